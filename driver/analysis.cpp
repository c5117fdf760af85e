// The analysis of one accepted marker: scan, permutation test, detail file and
// result row; on one thread in one go, or handed to the pipeline.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "driver/marker.h"
#include "driver/marker_pipeline.h"
#include "driver/observed_scan.h"
#include "driver/output.h"
#include "driver/permutation_test.h"
#include "driver/scan.h"
#include "random/perm_core.h"
#include "random/random.h"
#include "support/sink.h"

namespace talvo {

namespace {

void write_outputs(const RunContext& run, const std::string& marker_name, const Extract& extract,
                   const float* allele1, const float* allele2, const MarkerResult& r) {
  const RunParams& p = run.params;
  if (detail_file_wanted(p.detail_rule, r.pval_perm, run.marker_count)) {
    const std::string path = detail_file_name(p.test_variant, marker_name);
    const std::string lines = format_detail_lines(extract, allele1, allele2, p.test_variant,
                                                  p.covariate_order == 1, r.cuttrait);
    if (!write_text_file(path, lines)) {
      warn("Warning: could not write the detail file " + path + "\n");
    }
  }
  if (run.result_file != nullptr) {
    const std::string row = format_result_row(marker_name, r);
    std::fwrite(row.data(), 1, row.size(), run.result_file);
  }
}

// A marker whose replicates run on the pipeline's workers, in pieces of
// consecutive replicates. Each piece starts from the generator state that
// the draws of everything before it leave, so the pieces draw exactly what
// one thread would.
struct DeferredMarker : MarkerPipeline::State {
  std::string name;
  MarkerSample sample;  // scan order
  std::optional<OrderedScan> scan;
  MarkerResult result;
  bool permuted = false;
  std::vector<float> allele1, allele2;  // of the extract, for the detail file
  struct Piece {
    int first = 1, count = 0;
    GeneratorState generator;
    int exceed = 0;
  };
  std::vector<Piece> pieces;
};

// Fewer replicates than this do not pay for a piece of their own.
constexpr int min_piece_replicates = 32;

void defer_marker(const RunContext& run, const std::string& marker_name, const Extract& extract,
                  MarkerSample& sample) {
  const RunParams& p = run.params;
  auto owned = std::make_unique<DeferredMarker>();
  DeferredMarker* job = owned.get();
  job->name = marker_name;
  if (sample.observed) {
    // Scanned ahead of its turn.
    ObservedScan& ahead = *sample.observed;
    if (!ahead.scan) return;
    job->sample = std::move(ahead.sample);
    job->scan = std::move(ahead.scan);
    job->result = ahead.result;
  } else {
    job->sample = std::move(sample);
    job->scan.emplace(p, job->sample);
    if (job->scan->cut_count() < 1) return;
    job->result = observe(p, job->sample, *job->scan);
  }
  job->allele1 = extract.allele1;
  job->allele2 = extract.allele2;

  const int total = p.total_permutation;
  job->permuted = permutation_runs(p, job->result.pval_raw);
  if (job->permuted && total >= 1) {
    const std::size_t n = job->sample.affection.size();
    if (perm_capacity(myperm) < n) {
      // The workers of earlier markers read the tables.
      run.pipeline->complete_before_current();
      ensure_permutation_capacity(n, extract.rows());
    }
    const int pieces = std::clamp(total / min_piece_replicates, 1, std::max(1, run.threads));
    const int per_piece = (total + pieces - 1) / pieces;
    const int draws = draws_per_replicate(p.test_kind);
    GeneratorRef process = process_generator();
    for (int first = 1; first <= total; first += per_piece) {
      DeferredMarker::Piece piece;
      piece.first = first;
      piece.count = std::min(per_piece, total - first + 1);
      piece.generator = GeneratorState(process);
      // Where this piece's draws leave the process-wide generator.
      for (long long d = 0; d < static_cast<long long>(piece.count) * draws; ++d) ran2(process);
      job->pieces.push_back(std::move(piece));
    }
  }

  MarkerPipeline::Work work;
  work.state = std::move(owned);
  work.replicates = job->permuted && total >= 1 ? total : 0;
  const RunParams params = p;
  const int marker_count = run.marker_count;
  for (std::size_t i = 0; i < job->pieces.size(); ++i) {
    work.tasks.push_back([job, i, params, marker_count](std::atomic<long long>& done) {
      DeferredMarker::Piece& piece = job->pieces[i];
      MarkerSample sample = job->sample;
      OrderedScan scan = *job->scan;
      GeneratorShuffler shuffler(piece.generator.ref());
      piece.exceed = replicates_reaching(params, marker_count, sample, scan, job->result.pval_raw,
                                         piece.first, piece.count, params.total_permutation,
                                         shuffler, standard_tests(), &done);
    });
  }
  work.on_failure = [job](std::size_t i) {
    // The run stops where one thread would have: its generator as this
    // piece left it.
    copy_generator(job->pieces[i].generator.ref(), process_generator());
  };
  const RunContext context = run;
  const Extract* rows = &extract;
  work.finish = [job, context, rows] {
    MarkerResult& r = job->result;
    if (job->permuted) {
      int exceed = 0;
      for (const DeferredMarker::Piece& piece : job->pieces) exceed += piece.exceed;
      const PermutationOutcome perm = permutation_summary(exceed, context.params.total_permutation);
      r.pval_perm = perm.pval_perm;
      r.sd_pval = perm.sd_pval;
    } else {
      r.pval_perm = static_cast<float>(r.pval_raw);
      r.sd_pval = 1.0f;
    }
    write_outputs(context, job->name, *rows, job->allele1.data(), job->allele2.data(), r);
  };
  run.pipeline->submit(std::move(work));
}

}  // namespace

void analyse_marker(const RunContext& run, const std::string& marker_name, const Extract& extract,
                    MarkerSample& sample) {
  if (run.pipeline != nullptr) {
    defer_marker(run, marker_name, extract, sample);
    return;
  }
  const RunParams& p = run.params;
  OrderedScan scan(p, sample);
  // An accepted marker has at least 20 individuals in its list, hence a cut.
  if (scan.cut_count() < 1) return;
  MarkerResult r = observe(p, sample, scan);
  const PermutationOutcome perm = permutation_test(run, extract.rows(), sample, scan, r.pval_raw);
  r.pval_perm = perm.pval_perm;
  r.sd_pval = perm.sd_pval;
  write_outputs(run, marker_name, extract, extract.allele1.data(), extract.allele2.data(), r);
}

}  // namespace talvo
