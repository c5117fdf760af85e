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

// One marker's sample: its alleles loaded, the filter and the observed scan,
// none of which draws from the generators, so it runs ahead of the marker's
// turn on a worker. Each part's messages, log text and failure wait for the
// marker's turn, where the run on one thread meets them.
struct MarkerLoad : MarkerPipeline::AheadJob {
  ExtractSource* source = nullptr;
  RunParams params;
  int marker = 0;
  // The fields every marker shares, fixed once the source is prepared, and
  // (when the replicate engine allows it) their rows by covariate.
  const Extract* leading = nullptr;
  const std::vector<std::uint32_t>* by_covariate = nullptr;

  MarkerGenotypes genotypes;
  MarkerSample sample;                   // extract order; the scan rides along
  std::vector<std::uint32_t> list_rows;  // of the sorted list, with by_covariate
  ObservedScan observed;
  SampleOutcome outcome = SampleOutcome::accepted;
  std::vector<HeldMessage> load_messages, scan_messages;
  std::string load_log, scan_log;
  std::exception_ptr load_error, filter_error, scan_error;

  void run() override {
    {
      MessageHold hold(&load_messages);
      LogHold log_hold(&load_log);
      try {
        source->load_genotypes(marker, genotypes);
      } catch (...) {
        load_error = std::current_exception();
        return;
      }
    }
    try {
      outcome = filter_sample(params.test_variant, *leading, genotypes, sample,
                              by_covariate != nullptr ? &list_rows : nullptr);
    } catch (...) {
      filter_error = std::current_exception();
      return;
    }
    if (outcome != SampleOutcome::accepted) return;
    MessageHold hold(&scan_messages);
    LogHold log_hold(&scan_log);
    try {
      const RunOrder order{by_covariate, by_covariate != nullptr ? &list_rows : nullptr};
      scan_ahead(params, sample, observed, order);
      sample.observed = &observed;
    } catch (...) {
      scan_error = std::current_exception();
    }
  }
};

// Held messages and log text, passed on in their place of the run.
void pass_on(const std::vector<HeldMessage>& messages, const std::string& log_text) {
  emit_held(messages);
  if (!log_text.empty()) append_log(log_text);
}

class MarkerSequence {
 public:
  MarkerSequence(RunContext& run, const std::vector<std::string>& names, ExtractSource& source)
      : run_(run), names_(names), source_(source) {}

  void run_all();

 private:
  void take_turn(int k);
  void load_ahead(int up_to);
  // A marker before the shard's first: its turn without a word, its draws
  // skipped instead of made.
  void lead_in_turn(int k);

  RunContext& run_;
  const std::vector<std::string>& names_;
  ExtractSource& source_;
  Extract extract_;
  Extract leading_;                          // the fields every marker shares, alleles empty
  std::vector<std::uint32_t> by_covariate_;  // leading_'s rows, when the engine scans by them
  std::optional<MarkerPipeline> pipeline_;
  int lookahead_ = 0;
  // Outlives the pipeline's work on them; next markers first.
  std::deque<std::unique_ptr<MarkerLoad>> ahead_;
  int next_ahead_ = 0;
  int first_ = 0;  // the shard's first marker; those before it only lead in
  int end_ = 0;    // one past the shard's last marker
  // An adaptive marker sets the generator only when it is complete: the next
  // re-seeding waits for it.
  bool generator_pending_ = false;
};

void MarkerSequence::run_all() {
  run_.threads = analysis_threads();
  run_.adaptive_hits = adaptive_hits();
  const int workers = run_.threads > 1 ? run_.threads : 0;
  // Enough markers ahead to keep every worker busy, few enough to bound memory.
  const std::size_t window = workers > 0 ? static_cast<std::size_t>(std::max(8, 4 * workers)) : 0;
  lookahead_ = workers > 0 ? std::max(4, 2 * workers) : 0;
  pipeline_.emplace(workers, run_.marker_count, window);
  run_.pipeline = &*pipeline_;
  const MarkerRange range =
      run_.shard != nullptr ? run_.shard->range() : MarkerRange{0, run_.marker_count};
  first_ = range.first;
  end_ = range.end;
  begin_cancellable_run();
  try {
    for (int k = 0; k < range.end; ++k) {
      poll_cancel();
      if (k == first_ && run_.shard != nullptr) run_.shard->note_entry();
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
    if (range.size() == 0 && run_.shard != nullptr) run_.shard->note_entry();
    pipeline_->complete_all();
  } catch (...) {
    run_.pipeline = nullptr;
    const int failed = pipeline_->failed_marker();
    pipeline_.reset();
    // No replicate runs any more: the run's composed permutations go.
    run_perm_cache().release();
    source_.leave_extract(failed);
    throw;
  }
  run_.pipeline = nullptr;
  run_perm_cache().release();
}

void MarkerSequence::load_ahead(int up_to) {
  for (; next_ahead_ < end_ && next_ahead_ <= up_to; ++next_ahead_) {
    auto job = std::make_unique<MarkerLoad>();
    job->source = &source_;
    job->params = run_.params;
    job->marker = next_ahead_;
    job->leading = &leading_;
    if (!by_covariate_.empty()) job->by_covariate = &by_covariate_;
    pipeline_->submit_ahead(job.get());
    ahead_.push_back(std::move(job));
  }
}

void MarkerSequence::lead_in_turn(int k) {
  // Its messages and log text are its own shard's; a failure still says why.
  ShardHold silent(ShardHold::Keep::nothing);
  take_turn(k);
}

void MarkerSequence::take_turn(int k) {
  const int rows = source_.prepare(k);
  if (k == 0) {
    source_.load_leading(leading_);
    extract_ = leading_;
    if (run_.engines.replicate_engine().scans_in_run_order()) {
      by_covariate_ = covariate_order(leading_.covariate);
    }
  }
  load_ahead(k + lookahead_);
  say("Marker " + names_[k] + " ...\n");
  pipeline_->wait_ahead(*ahead_.front());
  const std::unique_ptr<MarkerLoad> job = std::move(ahead_.front());
  ahead_.pop_front();
  if (job->error) std::rethrow_exception(job->error);
  pass_on(job->load_messages, job->load_log);
  if (job->load_error) std::rethrow_exception(job->load_error);
  if (generator_pending_) {
    pipeline_->complete_before_current();
    generator_pending_ = false;
  }
  prepare_permutations(rows);
  if (job->filter_error) std::rethrow_exception(job->filter_error);
  announce_sample(run_.params.test_variant, job->sample, job->outcome);
  pass_on(job->scan_messages, job->scan_log);
  if (job->scan_error) std::rethrow_exception(job->scan_error);
  if (k < first_) {
    if (job->outcome == SampleOutcome::accepted) lead_in_replicates(run_, rows, job->sample);
    return;
  }
  if (job->outcome == SampleOutcome::too_few_affected) ++run_.counts->too_few_affected;
  if (job->outcome == SampleOutcome::too_few_unaffected) ++run_.counts->too_few_unaffected;
  if (job->outcome == SampleOutcome::accepted) {
    generator_pending_ =
        analyse_marker(run_, names_[k], extract_, std::move(job->genotypes), job->sample);
  }
}

}  // namespace

void analyse_markers(RunContext& run, const std::vector<std::string>& names,
                     ExtractSource& source) {
  MarkerSequence(run, names, source).run_all();
}

}  // namespace talvo
