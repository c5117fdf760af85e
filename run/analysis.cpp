// The analysis of one accepted marker after its observed scan: the plan of its
// permutation replicates, handed to the pipeline in pieces, and its detail
// file and result row once they are done.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "stats/adaptive.h"
#include "run/marker.h"
#include "run/marker_pipeline.h"
#include "run/open_batch.h"
#include "stats/batched_kernel.h"
#include "stats/observed_scan.h"
#include "output/output.h"
#include "stats/permutation_test.h"
#include "stats/replicate_engine.h"
#include "stats/scan.h"
#include "run/shard.h"
#include "random/perm_cache.h"
#include "random/perm_core.h"
#include "random/random.h"
#include "support/format.h"
#include "support/report.h"
#include "support/sink.h"
#include "support/text_file.h"

namespace talvo {

namespace {

// The marker's detail file name; a name another marker's detail file already
// has (two names that differ only in '/' against '_', or a name given twice)
// gets a number, with a warning.
std::string unique_detail_name(const RunConfig& config, RunLedger& ledger,
                               const std::string& marker_name) {
  const std::string wanted =
      detail_file_name(config.params.variant, marker_name) + config.detail_suffix;
  std::string name = wanted;
  for (int n = 2; ledger.detail_names.contains(name); ++n) name = wanted + "~" + decimal(n);
  if (name != wanted) {
    warn("Warning: the detail file " + wanted + " is taken by another marker; the detail file of " +
         marker_name + " is " + name + "\n");
  }
  ledger.detail_names.insert(name);
  return name;
}

void write_outputs(const MarkerRun& run, const std::string& marker_name, const Extract& extract,
                   const MarkerGenotypes& genotypes, const MarkerResult& result) {
  const RunConfig& config = *run.config;
  const RunParams& p = config.params;
  if (detail_file_wanted(p.detail, result.pval_perm, config.marker_count)) {
    const std::string path = unique_detail_name(config, *run.ledger, marker_name);
    if (const auto input = config.input_named(path.c_str())) refuse_output(path, *input);
    std::vector<float> allele1(genotypes.individuals()), allele2(genotypes.individuals());
    genotypes.alleles(allele1.data(), allele2.data());
    const std::string lines = format_detail_lines(extract, allele1.data(), allele2.data(),
                                                  p.variant, p.descending(), result.cuttrait);
    if (!replace_file(path, lines)) {
      const int error = errno;
      // A file of that name from an earlier run would pass for this run's.
      ::unlink(path.c_str());
      warn("Warning: could not write the detail file " + path + ": " + std::strerror(error) + "\n");
      ++run.ledger->counts->detail_missing;
    } else if (run.ledger->shard != nullptr) {
      run.ledger->shard->note_detail(detail_file_name(p.variant, marker_name), path);
    }
  }
  run.writer->write_row(marker_name, result);
}

// A marker whose replicates run on the pipeline, in pieces of consecutive
// replicates. Each piece starts from the generator state that the draws of
// everything before it leave, so the pieces draw exactly what one thread would.
struct MarkerReplicates : MarkerPipeline::State {
  std::string name;
  MarkerSample sample;  // scan order
  std::optional<OrderedScan> scan;
  MarkerResult result;
  MarkerGenotypes genotypes;  // of the extract, for the detail file
  struct Piece {
    int count = 0;
    long long first = 0;  // its first replicate
    // Where the piece draws from; an adaptive piece gives it back once it is
    // done, since a marker that runs long has many pieces.
    std::unique_ptr<GeneratorState> generator = std::make_unique<GeneratorState>();
    int exceed = 0;
  };
  // An adaptive marker's pieces are added while earlier ones run: a deque
  // keeps each where it is, and the mutex guards the additions.
  std::deque<Piece> pieces;
  std::mutex pieces_mutex;
  unsigned capacity = 0;       // of the permutation tables
  ChiSquareCritical critical;  // of pval.raw
  // Adaptive permutation: the stop, and where its pieces' tasks go.
  std::unique_ptr<AdaptiveStop> adaptive;
  MarkerPipeline::TaskAdder adder;
  // A fixed marker whose replicates run in a batch with other markers': the
  // generator before its draws, its batch and its place in it.
  std::optional<GeneratorState> start;
  std::shared_ptr<ReplicateBatch> batch;
  std::size_t in_batch = 0;
};

// How many pieces a marker's replicates are split into: one per thread at
// most, and none of less than about a millisecond's work (individuals times
// replicates), since each piece costs the caller's thread a generator copy and
// a worker's wake-up; markers with less work keep the threads busy side by side.
int piece_count(int threads, int total, std::size_t individuals) {
  constexpr long long kPieceWork = 1ll << 20;
  const long long work = static_cast<long long>(total) * static_cast<long long>(individuals);
  return static_cast<int>(std::clamp<long long>(work / kPieceWork, 1, std::max(threads, 1)));
}

// Makes sure the permutation tables hold the marker's sample and ties the
// run's cache to them; the marker's critical values.
void prepare_tables(const MarkerRun& run, std::size_t extract_rows, MarkerReplicates& job) {
  const std::size_t n = job.sample.affection.size();
  if (perm_capacity(myperm) < n) {
    // The workers of earlier markers read the tables.
    run.pipeline->complete_before_current();
    ensure_permutation_capacity(n, extract_rows);
  }
  job.capacity = perm_capacity(myperm);
  // Only here, on the caller's thread, may the cache change its tables; the
  // replicates of earlier markers use the same ones.
  run_perm_cache().prepare(myperm, run.config->engines.permutation_cache_budget);
  job.critical = chi_square_critical(job.result.pval_raw);
}

// Splits the marker's replicates into pieces, each with the generator state
// it starts from, and moves the process-wide generator past all of them.
void plan_pieces(const MarkerRun& run, MarkerReplicates& job) {
  const RunConfig& config = *run.config;
  const RunParams& p = config.params;
  const int total = p.total_permutation;
  const std::size_t n = job.sample.affection.size();
  const long long draws = draws_per_replicate(p.test);
  GeneratorRef process = process_generator();
  if (config.adaptive_hits > 0) {
    // On one thread, one piece that stops at the stop.
    const int cap = config.threads > 1 ? adaptive_piece_cap(n, total, config.threads) : total;
    job.adaptive = std::make_unique<AdaptiveStop>(config.adaptive_hits, total, cap);
    AdaptiveStop::Piece first;
    job.adaptive->add_piece(first);
    MarkerReplicates::Piece& piece = job.pieces.emplace_back();
    piece.count = first.size;
    copy_generator(process, piece.generator->ref());
    skip_ran1(process, static_cast<long long>(total) * draws);
    return;
  }
  const std::vector<int> sizes = piece_sizes(total, piece_count(config.threads, total, n));
  job.pieces.resize(sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    MarkerReplicates::Piece& piece = job.pieces[i];
    piece.count = sizes[i];
    copy_generator(process, piece.generator->ref());
    // Where this piece's draws leave the process-wide generator.
    skip_ran1(process, piece.count * draws);
  }
}

// Whether the marker's replicates join the run's open batch: a fixed run's
// marker that the batch takes, with draws within the batch's bytes.
bool batched(const MarkerRun& run, const MarkerReplicates& job) {
  const RunParams& p = run.config->params;
  const auto draws = static_cast<std::size_t>(p.total_permutation) *
                     static_cast<std::size_t>(draws_per_replicate(p.test));
  return run.batch != nullptr && draws * sizeof(std::uint32_t) <= kBatchBytes &&
         ReplicateBatch::takes(p, job.sample, *job.scan, job.result.pval_raw, job.capacity);
}

// The marker draws its replicates' indices now, on the caller's thread, and
// joins the open batch (a new one when there is none, it is sealed, or it
// drew for other tables); a batch full by now is sealed.
void join_batch(const MarkerRun& run, MarkerReplicates& job) {
  const RunConfig& config = *run.config;
  const RunParams& p = config.params;
  OpenBatch& open = *run.batch;
  if (!open.batch || open.shared->sealed() || open.capacity != job.capacity) {
    if (open.shared) run.pipeline->seal(*open.shared);
    // At most two batches held: the one before the last completes first.
    if (open.previous_last >= 0) run.pipeline->complete_through(open.previous_last);
    open.previous_last = open.last;
    auto batch = std::make_shared<ReplicateBatch>(p, job.capacity);
    ++open.opened;
    open.batch = batch;
    open.capacity = job.capacity;
    const int threads = config.threads;
    open.shared = run.pipeline->open_shared([batch, threads] {
      const std::size_t count = batch->plan(threads);
      std::vector<MarkerPipeline::Task> tasks;
      for (std::size_t t = 0; t < count; ++t) {
        tasks.emplace_back([batch, t](ReplicateCounter& replicates, Transcript&) {
          batch->run_task(t, run_perm_cache(), replicates);
        });
      }
      return tasks;
    });
  }
  GeneratorRef process = process_generator();
  job.start.emplace(process);
  std::vector<std::uint32_t> draws(static_cast<std::size_t>(p.total_permutation) *
                                   static_cast<std::size_t>(draws_per_replicate(p.test)));
  ran2_fill(process, draws.data(), draws.size());
  job.batch = open.batch;
  job.in_batch =
      open.batch->add(job.sample, *job.scan, job.result.pval_raw, job.critical, std::move(draws));
  open.last = run.pipeline->current_marker();
  // On several threads the first batch is small: the threads start on it
  // while the caller draws for the next.
  const std::size_t limit = config.threads > 1 && open.opened == 1 ? kFirstBatchBytes : kBatchBytes;
  if (open.batch->bytes() >= limit) run.pipeline->seal(*open.shared);
}

void run_piece(const RunParams& p, const ReplicateEngine& engine, MarkerReplicates& job,
               MarkerReplicates::Piece& piece, ReplicateCounter& replicates, Transcript& said,
               HitLog* hits) {
  ExactMessages exact(said);
  piece.exceed = engine.run({p, job.sample, *job.scan, job.result.pval_raw, job.critical,
                             run_perm_cache(), job.capacity, piece.count, piece.generator->ref(),
                             &replicates, hits, exact.report()});
}

MarkerPipeline::Task adaptive_piece_task(MarkerReplicates* job, MarkerReplicates::Piece* piece,
                                         std::size_t i, const RunParams& p,
                                         const ReplicateEngine* engine);

// Adds the adaptive marker's next piece, starting from next (where the draws
// of the piece before it end), beside the running one or after it is done;
// false when no piece follows.
bool add_next_piece(MarkerReplicates* job, const GeneratorState& next, const RunParams& p,
                    const ReplicateEngine* engine, bool beside) {
  AdaptiveStop::Piece added;
  if (!job->adaptive->add_piece(added)) return false;
  MarkerReplicates::Piece* created = nullptr;
  {
    std::lock_guard<std::mutex> lock(job->pieces_mutex);
    created = &job->pieces.emplace_back();
  }
  created->count = added.size;
  created->first = added.first;
  *created->generator = next;
  // A piece added when the one before is done is what the marker waits for;
  // one added beside a running piece only may be needed.
  job->adder.add(adaptive_piece_task(job, created, added.index, p, engine), !beside);
  return true;
}

// Piece i of an adaptive marker. Pieces below the cap run one after another,
// each adding the next when it is done, so that a marker that stops early
// runs little more than it needs; at the cap, a piece adds the next as it
// starts, so that a marker that runs long runs on every free thread.
MarkerPipeline::Task adaptive_piece_task(MarkerReplicates* job, MarkerReplicates::Piece* piece,
                                         std::size_t i, const RunParams& p,
                                         const ReplicateEngine* engine) {
  return [job, piece, i, p, engine](ReplicateCounter& replicates, Transcript& said) {
    AdaptiveStop& stop = *job->adaptive;
    if (!stop.needed(i)) {
      stop.piece_done(i, nullptr);
      return;
    }
    const bool last = piece->first + piece->count >= p.total_permutation;
    std::optional<GeneratorState> next;
    if (!last) {
      next.emplace(*piece->generator);
      skip_ran1(next->ref(), static_cast<long long>(piece->count) * draws_per_replicate(p.test));
    }
    const bool added_first =
        next && stop.beside(piece->count) && add_next_piece(job, *next, p, engine, true);
    HitLog log = stop.log_for(i);
    run_piece(p, *engine, *job, *piece, replicates, said, &log);
    piece->generator.reset();  // kept only by a piece that fails, for the run's stop
    stop.piece_done(i, &log);
    if (next && !added_first) add_next_piece(job, *next, p, engine, false);
  };
}

// An adaptive marker, every piece done: its replicates up to the stop.
// Returns the hits among those replicates.
int settle_adaptive(MarkerReplicates& job) {
  const AdaptiveStop::Outcome stop = job.adaptive->outcome();
  job.result.total_permutation = stop.replicates;
  return stop.hits;
}

}  // namespace

void analyse_marker(const MarkerRun& run, const std::string& marker_name, const Extract& extract,
                    MarkerGenotypes genotypes, MarkerSample& sample) {
  const RunParams& p = run.config->params;
  ObservedScan& observed = *sample.observed;
  // An accepted marker has at least 20 individuals in its list, hence a cut.
  if (!observed.scan) return;
  auto owned = std::make_unique<MarkerReplicates>();
  MarkerReplicates* job = owned.get();
  job->name = marker_name;
  job->result = observed.result;
  job->genotypes = std::move(genotypes);
  // The rule scan_ahead sorts by: these markers' lists are in the library's order.
  const bool permuted = replicates_run(p, job->result.pval_raw);
  if (permuted) {
    // Only the replicates read these; otherwise they go with the sample.
    job->sample = std::move(observed.sample);
    job->scan = std::move(observed.scan);
    prepare_tables(run, extract.rows(), *job);
    if (batched(run, *job)) {
      join_batch(run, *job);
    } else {
      plan_pieces(run, *job);
    }
  }

  const ReplicateEngine* engine = &run.config->engines.replicate_engine();
  MarkerPipeline::Work work;
  work.state = std::move(owned);
  work.replicates = permuted ? p.total_permutation : 0;
  if (job->adaptive) {
    work.tasks.push_back(adaptive_piece_task(job, &job->pieces.front(), 0, p, engine));
    // The pieces after the stop ran (if at all) only because their threads
    // were free: nothing of theirs reaches the run.
    work.tasks_used = [job] { return job->adaptive->outcome().pieces; };
  } else {
    for (MarkerReplicates::Piece& piece : job->pieces) {
      work.tasks.push_back(
          [job, &piece, p, engine](ReplicateCounter& replicates, Transcript& said) {
            run_piece(p, *engine, *job, piece, replicates, said, nullptr);
          });
    }
  }
  if (job->batch) work.shared = run.batch->shared;
  work.on_failure = [job](std::size_t i) {
    // The run stops where one thread would have: its generator as this
    // piece (or the batched marker) left it.
    if (job->batch) {
      copy_generator(job->start->ref(), process_generator());
    } else {
      copy_generator(job->pieces[i].generator->ref(), process_generator());
    }
  };
  const Extract* rows = &extract;
  work.finish = [job, run, rows] {
    const RunParams& params = run.config->params;
    int exceed = 0;
    for (const MarkerReplicates::Piece& piece : job->pieces) exceed += piece.exceed;
    MarkerResult& result = job->result;
    if (job->adaptive) exceed = settle_adaptive(*job);
    if (job->batch) {
      exceed = job->batch->exceed(job->in_batch);
      Transcript said;
      for (const std::string& message : job->batch->messages(job->in_batch)) {
        said.say_error(message);
      }
      said.pass_on();
      job->batch.reset();
    }
    const PermutationOutcome perm = job->adaptive
                                        ? permutation_summary(exceed, result.total_permutation)
                                        : permutation_outcome(params, result.pval_raw, exceed);
    result.pval_perm = perm.pval_perm;
    result.sd_pval = perm.sd_pval;
    write_outputs(run, job->name, *rows, job->genotypes, result);
    ++run.ledger->counts->analysed;
    if (permutation_runs(params, result.pval_raw)) ++run.ledger->counts->permuted;
  };
  // Before the first piece can run and add the next.
  job->adder = run.pipeline->adder();
  run.pipeline->submit(std::move(work));
}

}  // namespace talvo
