// The analysis entries: TALVO, which ends the process on an orderly stop as
// its contract says, and talvo_checked, which hands the status to its host.
// Both run the same core.
#include <algorithm>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/extract_source.h"
#include "driver/marker.h"
#include "driver/marker_pipeline.h"
#include "driver/observed_scan.h"
#include "driver/run_params.h"
#include "driver/sample.h"
#include "include/talvo.h"
#include "input/marker_map.h"
#include "input/pedigree.h"
#include "random/perm_core.h"
#include "random/random.h"
#include "support/report.h"
#include "support/sink.h"
#include "support/text_file.h"

namespace talvo {
namespace {

constexpr const char* result_header =
    "mark\tpval.raw\tpval.perm\tsd.pval\tfreq.case\tfreq.control\tcuttrait\tOR\tlowerCI\tupperCI\t"
    "total_permutation\tnumaff\tnumaff.subset\tnumunaff\tnumunaff.subset\n";

const char* path_at(char** files, int index) {
  return files != nullptr ? files[index] : nullptr;
}

// The per-marker preparation of the permutation test, on every path: the
// generators re-seeded from the seed file, the base permutations built (only
// by the first call of the process, for the extract's line count).
void prepare_permutations(int rows) {
  random_init(process_generator());
  perm_init(process_generator(), myperm, rows, 10);
}

// One marker's work ahead of its turn, on a worker: its alleles from the
// in-memory table, the filter and the observed scan, none of which draws from
// the generators. Each part's messages, log text and failure wait for the
// marker's turn, where the run on one thread meets them.
struct AheadMarker : MarkerPipeline::AheadJob {
  const ExtractSource* source = nullptr;
  const Extract* leading = nullptr;  // fixed once the table is read
  RunParams params;
  int marker = 0;

  std::vector<float> allele1, allele2;
  MarkerSample sample;  // extract order; the scan rides along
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
        source->load_alleles(marker, allele1, allele2);
      } catch (...) {
        load_error = std::current_exception();
        return;
      }
    }
    try {
      outcome =
          filter_sample(params.test_variant, *leading, allele1.data(), allele2.data(), sample);
    } catch (...) {
      filter_error = std::current_exception();
      return;
    }
    if (outcome != SampleOutcome::accepted) return;
    MessageHold hold(&scan_messages);
    LogHold log_hold(&scan_log);
    try {
      scan_ahead(params, sample, observed);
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

File open_or_fail(const char* path, const char* mode) {
  File file = open_file(path, mode);
  if (!file) fail_open(path != nullptr ? path : "");
  return file;
}

// Throws Stop for every orderly stop; the files close as it unwinds.
void run_analysis(char** files, double* params) {
  const char* map_path = path_at(files, 0);
  const char* ped_path = path_at(files, 1);
  const char* result_path = path_at(files, 2);

  // Every run starts the log empty; the input routines append to it through
  // streams of their own, and this one stays open for the whole run.
  File log = open_or_fail(log_file_name, "w");
  RunContext run;
  run.params = read_run_params(params);
  // Only a run whose parameters passed replaces an earlier result table.
  File result = open_or_fail(result_path, "w");

  const std::vector<std::string> names = read_marker_map(map_path);
  run.marker_count = static_cast<int>(names.size());
  emitf(Channel::out, Kind::info, "\nTotal marker: %d\n", run.marker_count);
  if (run.marker_count < 1) {
    say_error("\n\n There is no marker in your data file\n");
    stop(1);
  }
  std::fputs(result_header, result.get());
  run.result_file = result.get();

  Extract extract;
  Extract leading;  // the fields every marker shares, alleles empty
  MarkerSample sample;
  const ExtractEngine engine = extract_engine();
  const std::unique_ptr<ExtractSource> source =
      make_extract_source(engine, ped_path, run.marker_count);
  // One marker's part on the caller's thread, up to the hand-over to the analysis.
  auto load_and_analyse = [&](int k) {
    const int rows = source->prepare(k);
    say("Marker " + names[k] + " ...\n");
    source->load(k, rows, extract);
    prepare_permutations(rows);
    const SampleOutcome outcome = filter_sample(run.params.test_variant, extract, sample);
    announce_sample(run.params.test_variant, sample, outcome);
    if (outcome == SampleOutcome::accepted) analyse_marker(run, names[k], extract, sample);
  };

  // The literal engine rereads every marker's extract from its file, so it
  // stays on one thread: the reference as the documented run makes it.
  run.threads = engine == ExtractEngine::in_memory ? analysis_threads() : 1;
  if (run.threads <= 1 || !source->loads_apart()) {
    int k = 0;
    try {
      for (; k < run.marker_count; ++k) {
        load_and_analyse(k);
        report_progress(k + 1, run.marker_count, 0, 0);
      }
    } catch (...) {
      source->leave_extract(k);
      throw;
    }
  } else {
    // Enough markers ahead to keep every thread busy, few enough to bound memory.
    const std::size_t window = static_cast<std::size_t>(std::max(8, 4 * run.threads));
    const int lookahead = std::max(4, 2 * run.threads);
    // Outlives the pipeline, whose workers may be running these.
    std::deque<std::unique_ptr<AheadMarker>> ahead;  // next markers first
    std::optional<MarkerPipeline> pipeline;
    pipeline.emplace(run.threads, run.marker_count, window);
    run.pipeline = &*pipeline;
    int next_ahead = 0;
    // The turn of marker k, as load_and_analyse takes it, with the loading,
    // filter and scan done ahead on the workers.
    auto take_turn = [&](int k) {
      const int rows = source->prepare(k);
      if (k == 0) {
        source->load_leading(leading);
        extract = leading;
      }
      for (; next_ahead < run.marker_count && next_ahead <= k + lookahead; ++next_ahead) {
        auto job = std::make_unique<AheadMarker>();
        job->source = source.get();
        job->leading = &leading;
        job->params = run.params;
        job->marker = next_ahead;
        pipeline->submit_ahead(job.get());
        ahead.push_back(std::move(job));
      }
      say("Marker " + names[k] + " ...\n");
      pipeline->wait_ahead(*ahead.front());
      const std::unique_ptr<AheadMarker> job = std::move(ahead.front());
      ahead.pop_front();
      if (job->error) std::rethrow_exception(job->error);
      pass_on(job->load_messages, job->load_log);
      if (job->load_error) std::rethrow_exception(job->load_error);
      extract.allele1.swap(job->allele1);
      extract.allele2.swap(job->allele2);
      prepare_permutations(rows);
      if (job->filter_error) std::rethrow_exception(job->filter_error);
      announce_sample(run.params.test_variant, job->sample, job->outcome);
      pass_on(job->scan_messages, job->scan_log);
      if (job->scan_error) std::rethrow_exception(job->scan_error);
      if (job->outcome == SampleOutcome::accepted) {
        analyse_marker(run, names[k], extract, job->sample);
      }
    };
    try {
      for (int k = 0; k < run.marker_count; ++k) {
        pipeline->begin_marker(k);
        bool stopped = false;
        try {
          take_turn(k);
        } catch (...) {
          // An earlier marker's failure, met while completing it, goes on as it is.
          if (pipeline->failed_marker() >= 0) throw;
          pipeline->fail_marker(std::current_exception());
          stopped = true;
        }
        pipeline->end_marker();
        if (stopped) break;
      }
      pipeline->complete_all();
    } catch (...) {
      run.pipeline = nullptr;
      const int failed = pipeline->failed_marker();
      pipeline.reset();
      source->leave_extract(failed);
      throw;
    }
    run.pipeline = nullptr;
  }

  run.result_file = nullptr;
  if (!close_file(result)) fail_write(result_path);
  close_file(log);
  say("\n Done!\n");
}

int run_with_status(char** files, double* params) {
  try {
    stop_on_bad_alloc([&] { run_analysis(files, params); });
  } catch (const Stop& stopped) {
    return stopped.status;
  } catch (const std::exception& failure) {
    // Nothing may cross the plain interface into a host that cannot catch it.
    warn(std::string("Error: ") + failure.what() + "\nexiting...\n");
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace talvo

extern "C" TALVO_API void TALVO(char** files, double* params) {
  const int status = talvo::run_with_status(files, params);
  if (status != 0) talvo::exit_process(status);
}

extern "C" TALVO_API void talvo_checked(char** files, double* params, int* status) {
  const int result = talvo::run_with_status(files, params);
  if (status != nullptr) *status = result;
}
