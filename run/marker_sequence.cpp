#include "run/marker_sequence.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "run/marker_pipeline.h"
#include "stats/family_wise.h"
#include "run/open_batch.h"
#include "stats/observed_scan.h"
#include "stats/sample.h"
#include "run/shard.h"
#include "random/perm_cache.h"
#include "random/perm_core.h"
#include "random/random.h"
#include "support/cancel.h"
#include "support/report.h"
#include "stats/replicate_engine.h"
#include "support/settings.h"
#include "support/sink.h"

namespace talvo {
namespace {

// The per-marker preparation of the permutation test: the generators
// re-seeded from the seed file, the base permutations built (only by the
// first call of the process, for the extract's line count).
void prepare_permutations(int rows) {
  random_init(process_generator());
  perm_init(process_generator(), myperm, rows, 10);
}

// What one stage of a marker's work ahead of its turn left for the turn:
// what it said, and its failure.
struct StageOutcome {
  Transcript said;
  std::exception_ptr failure;
  // Says what the stage said in the turn's place, then goes on with its failure.
  void meet(Transcript& turn) const {
    turn.append(said);
    if (failure) std::rethrow_exception(failure);
  }
};

// An allele code other than 0, 1 and 2 (3, -1, 1.5) adds nothing to the
// allele counts, as the reader defines it, but is most likely a recoding
// mistake: said once per marker, with the first individual that has one.
void say_odd_alleles(const std::string& marker, const Extract& leading,
                     const MarkerGenotypes& genotypes, Transcript& said) {
  const auto counted = [](float a) { return a == 0.0f || a == 1.0f || a == 2.0f; };
  long long count = 0;
  const OddAlleles* first = nullptr;
  for (const OddAlleles& g : genotypes.odd()) {
    if (counted(g.allele1) && counted(g.allele2)) continue;
    if (first == nullptr) first = &g;
    ++count;
  }
  if (first == nullptr) return;
  const std::size_t i = first->individual;
  const bool named = i < leading.family_id.size() && i < leading.individual_id.size();
  said.emitf(
      Channel::err, Kind::error,
      "Warning: marker %s: %lld individual%s allele codes other than 0, 1 and 2, which add "
      "nothing to the allele counts (the first: %s %s, with %g and %g).\n",
      marker.c_str(), count, count == 1 ? " has" : "s have",
      named ? leading.family_id[i].c_str() : "row",
      named ? leading.individual_id[i].c_str() : decimal(static_cast<long long>(i) + 1).c_str(),
      static_cast<double>(first->allele1), static_cast<double>(first->allele2));
}

// One marker's sample: its alleles loaded, the filter and the observed scan,
// none of which draws from the generators, so it runs ahead of the marker's
// turn on a worker. Each stage's transcript and failure wait for the
// marker's turn, where the run on one thread meets them.
struct MarkerLoad : MarkerPipeline::AheadJob {
  ExtractSource* source = nullptr;
  RunParams params;
  int marker = 0;
  const std::string* name = nullptr;
  // The fields every marker shares, fixed once the source is prepared, and
  // (when the replicate engine allows it) their rows by covariate.
  const Extract* leading = nullptr;
  const std::vector<std::uint32_t>* by_covariate = nullptr;
  // The analysis's family-wise replicates, for a marker of the shard.
  FamilyWiseRun* family = nullptr;

  MarkerGenotypes genotypes;
  MarkerSample sample;                   // extract order; the scan rides along
  std::vector<std::uint32_t> list_rows;  // of the sorted list, with by_covariate
  std::vector<std::uint32_t> retained;   // extract rows of the sample, with family
  ObservedScan observed;
  SampleOutcome outcome = SampleOutcome::accepted;
  StageOutcome load, filter, scan;

  void strip() override {
    genotypes = MarkerGenotypes{};
    sample = MarkerSample{};
    list_rows = std::vector<std::uint32_t>{};
    retained = std::vector<std::uint32_t>{};
    observed = ObservedScan{};
    outcome = SampleOutcome::accepted;
    load = StageOutcome{};
    filter = StageOutcome{};
    scan = StageOutcome{};
    error = nullptr;
  }

  void run() override {
    run_stages();
    if (family == nullptr) return;
    try {
      family->marker_done();
    } catch (...) {
      if (!scan.failure) scan.failure = std::current_exception();
    }
  }

  void run_stages() {
    try {
      source->load_genotypes(marker, genotypes);
      say_odd_alleles(*name, *leading, genotypes, load.said);
    } catch (...) {
      load.failure = std::current_exception();
      return;
    }
    try {
      outcome = filter_sample(params.variant, *leading, genotypes, sample,
                              by_covariate != nullptr ? &list_rows : nullptr,
                              family != nullptr ? &retained : nullptr);
    } catch (...) {
      filter.failure = std::current_exception();
      return;
    }
    if (outcome != SampleOutcome::accepted) return;
    try {
      ExactMessages exact(scan.said);
      const RunOrder order{by_covariate, by_covariate != nullptr ? &list_rows : nullptr};
      scan_ahead(params, sample, observed, order, exact.report());
      sample.observed = &observed;
      if (family != nullptr && observed.scan) {
        family->add(
            family_marker(params, sample, retained, leading->rows(), *observed.scan, by_covariate));
      }
    } catch (...) {
      scan.failure = std::current_exception();
    }
  }
};

class MarkerSequence {
 public:
  MarkerSequence(const RunConfig& config, ShardRun& shard, RunCounts& counts,
                 const ResultWriter& writer, const std::vector<std::string>& names,
                 ExtractSource& source)
      : config_(config), writer_(writer), names_(names), source_(source) {
    ledger_.counts = &counts;
    ledger_.shard = &shard;
  }

  void run_all();

 private:
  void take_turn(int k);
  // The rest of marker k's turn, with its job ahead done.
  void use_job(int k, int rows, MarkerLoad& job, Transcript& turn);
  void load_ahead(int up_to);
  // A marker before the shard's first: its turn without a word, its draws
  // skipped instead of made.
  void lead_in_turn(int k);

  // What this marker's analysis works with: the sequence's own parts.
  MarkerRun marker_run() {
    return {&config_, &ledger_, &writer_, &*pipeline_, batching_ ? &batch_ : nullptr};
  }

  const RunConfig& config_;
  RunLedger ledger_;
  const ResultWriter& writer_;
  const std::vector<std::string>& names_;
  ExtractSource& source_;
  Extract extract_;
  Extract leading_;                          // the fields every marker shares, alleles empty
  std::vector<std::uint32_t> by_covariate_;  // leading_'s rows, when the engine scans by them
  std::optional<MarkerPipeline> pipeline_;
  int lookahead_ = 0;
  // Outlives the pipeline's work on them; next markers first.
  std::deque<std::unique_ptr<MarkerLoad>> ahead_;
  std::vector<std::unique_ptr<MarkerLoad>> spare_;  // stripped, for the next jobs
  int next_ahead_ = 0;
  int first_ = 0;  // the shard's first marker; those before it only lead in
  int end_ = 0;    // one past the shard's last marker
  // A fixed run's markers gather their replicates in batches.
  bool batching_ = false;
  OpenBatch batch_;
};

void MarkerSequence::run_all() {
  const int workers = config_.threads > 1 ? config_.threads : 0;
  // Enough markers ahead to keep every worker busy, few enough to bound memory.
  // Adaptive markers hold more: most of them run one short piece at a time,
  // and markers side by side in their first replicates share permutations.
  const int held_per_worker = config_.adaptive_hits > 0 ? 16 : 4;
  const std::size_t window =
      workers > 0 ? static_cast<std::size_t>(std::max(8, held_per_worker * workers)) : 0;
  // Jobs ahead wait in the queue while the workers (and, with family-wise
  // replicates, the threads walking their blocks) are busy: many ahead keep
  // the turns from waiting on one. take_turn bounds them by their bytes.
  lookahead_ = workers > 0 ? (config_.family != nullptr ? 32 : 8) * workers : 0;
  batching_ = config_.adaptive_hits == 0 && !config_.params.affected_only() &&
              config_.engines.replicate_engine().walks_batched();
  pipeline_.emplace(workers, config_.marker_count, window);
  const MarkerRange range = ledger_.shard->range();
  first_ = range.first;
  end_ = range.end;
  begin_cancellable_run();
  try {
    for (int k = 0; k < range.end; ++k) {
      poll_cancel();
      if (k == first_) ledger_.shard->note_entry();
      pipeline_->begin_marker(k);
      bool stopped = false;
      try {
        if (k < first_) {
          lead_in_turn(k);
        } else {
          take_turn(k);
        }
      } catch (const Cancelled&) {
        // The markers before this one are dropped, not completed.
        throw;
      } catch (...) {
        // An earlier marker's failure, met while completing it, goes on as it is.
        if (pipeline_->failed_marker() >= 0) throw;
        pipeline_->fail_marker(std::current_exception());
        stopped = true;
      }
      pipeline_->end_marker();
      if (stopped) break;
    }
    if (range.size() == 0) ledger_.shard->note_entry();
    pipeline_->complete_all();
    if (config_.family != nullptr) config_.family->finish_blocks();
  } catch (...) {
    const int failed = pipeline_->failed_marker();
    pipeline_.reset();
    if (config_.family != nullptr) config_.family->stop_blocks();
    // No replicate runs any more: the run's composed permutations go.
    run_perm_cache().release();
    source_.leave_extract(failed);
    throw;
  }
  run_perm_cache().release();
}

void MarkerSequence::load_ahead(int up_to) {
  // The last turns find every job loaded: nothing to take back or submit.
  if (next_ahead_ >= end_ || next_ahead_ > up_to) return;
  std::vector<MarkerPipeline::AheadJob*> jobs;
  // Jobs of earlier markers, stripped, before new ones.
  for (std::unique_ptr<MarkerPipeline::AheadJob>& stripped : pipeline_->take_stripped()) {
    // Only this sequence's jobs are released to its pipeline.
    spare_.emplace_back(static_cast<MarkerLoad*>(stripped.release()));
  }
  for (; next_ahead_ < end_ && next_ahead_ <= up_to; ++next_ahead_) {
    std::unique_ptr<MarkerLoad> job;
    if (spare_.empty()) {
      job = std::make_unique<MarkerLoad>();
    } else {
      job = std::move(spare_.back());
      spare_.pop_back();
      job->done.store(false, std::memory_order_relaxed);
    }
    job->source = &source_;
    job->params = config_.params;
    job->marker = next_ahead_;
    job->name = &names_[static_cast<std::size_t>(next_ahead_)];
    job->leading = &leading_;
    job->by_covariate = by_covariate_.empty() ? nullptr : &by_covariate_;
    job->family = next_ahead_ >= first_ ? config_.family : nullptr;
    jobs.push_back(job.get());
    ahead_.push_back(std::move(job));
  }
  pipeline_->submit_ahead(jobs);
}

void MarkerSequence::lead_in_turn(int k) {
  // What it says belongs to its own shard; a failure still says why.
  take_turn(k);
  pipeline_->turn() = Transcript{};
}

void MarkerSequence::take_turn(int k) {
  const int rows = source_.prepare(k);
  if (k == 0) {
    source_.load_leading(leading_);
    extract_ = leading_;
    if (config_.engines.replicate_engine().scans_in_run_order()) {
      by_covariate_ = covariate_order(leading_.covariate);
    }
    if (config_.family != nullptr) {
      config_.family->draw(leading_.rows(), config_.threads);
      config_.family->start_blocks(config_.threads);
      config_.family->expect(end_ - first_);
    }
    if (lookahead_ > 0) {
      // Bytes a row of each job ahead (genotypes, sample, scan; and the
      // family-wise marker), as measured on 1,000 rows.
      const std::size_t per_row = config_.family != nullptr ? 160 : 48;
      const std::size_t per_job = per_row * std::max<std::size_t>(leading_.rows(), 1);
      lookahead_ = std::clamp(static_cast<int>(std::min<std::size_t>(
                                  kAheadHeldBytes / per_job, static_cast<std::size_t>(lookahead_))),
                              std::min(2 * config_.threads, lookahead_), lookahead_);
    }
    if (batching_) {
      // Enough markers held to fill a batch's blocks, within about
      // kBatchHeldBytes of their samples.
      const std::size_t per_marker =
          48 * std::max<std::size_t>(leading_.rows(), 1) +
          4 * static_cast<std::size_t>(std::max(config_.params.total_permutation, 0));
      pipeline_->set_window(std::max<std::size_t>(
          pipeline_->window(),
          std::clamp<std::size_t>(kBatchHeldBytes / per_marker, 1, kBatchWindow)));
    }
  }
  // The jobs ahead go out a lot at a time (a quarter of the lookahead), so
  // that a turn seldom wakes a worker.
  if (next_ahead_ <= k || next_ahead_ + std::max(1, lookahead_ / 4) <= k + lookahead_ + 1) {
    load_ahead(k + lookahead_);
  }
  Transcript& turn = pipeline_->turn();
  turn.say("Marker " + names_[k] + " ...\n");
  pipeline_->wait_ahead(*ahead_.front());
  std::unique_ptr<MarkerLoad> job = std::move(ahead_.front());
  ahead_.pop_front();
  use_job(k, rows, *job, turn);
  pipeline_->release(std::move(job));
}

void MarkerSequence::use_job(int k, int rows, MarkerLoad& job, Transcript& turn) {
  if (job.error) std::rethrow_exception(job.error);
  job.load.meet(turn);
  prepare_permutations(rows);
  job.filter.meet(turn);
  announce_sample(config_.params.variant, job.sample, job.outcome, turn);
  job.scan.meet(turn);
  if (k < first_) {
    if (job.outcome == SampleOutcome::accepted) {
      lead_in_replicates(config_.params, *pipeline_, rows, job.sample);
    }
    return;
  }
  if (job.outcome == SampleOutcome::too_few_affected) ++ledger_.counts->too_few_affected;
  if (job.outcome == SampleOutcome::too_few_unaffected) ++ledger_.counts->too_few_unaffected;
  if (job.outcome == SampleOutcome::accepted) {
    analyse_marker(marker_run(), names_[k], extract_, std::move(job.genotypes), job.sample);
  }
}

}  // namespace

void analyse_markers(const RunConfig& config, ShardRun& shard, RunCounts& counts,
                     const ResultWriter& writer, const std::vector<std::string>& names,
                     ExtractSource& source) {
  MarkerSequence(config, shard, counts, writer, names, source).run_all();
}

}  // namespace talvo
