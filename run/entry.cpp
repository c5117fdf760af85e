// The analysis entries: TALVO, which ends the process on an orderly stop as
// its contract says, and talvo_checked, which hands the status to its host.
// Both run the same core.
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "input/extract_source.h"
#include "run/last_run.h"
#include "run/marker.h"
#include "run/marker_sequence.h"
#include "output/result_table.h"
#include "run/run_engines.h"
#include "run/run_params.h"
#include "run/shard.h"
#include "include/talvo.h"
#include "input/marker_map.h"
#include "input/pedigree.h"
#include "support/format.h"
#include "support/report.h"
#include "support/sink.h"
#include "support/text_file.h"

namespace talvo {
namespace {

const char* path_at(char** files, int index) {
  return files != nullptr ? files[index] : nullptr;
}

File open_or_fail(const char* path, const char* mode) {
  File file = open_file(path, mode);
  if (!file) fail_open(path != nullptr ? path : "");
  return file;
}

// The log is the first file a run writes; when it cannot be created the
// reason names the directory it was to be created in.
File open_log() {
  File log = open_file(kLogFileName, "w");
  if (!log) {
    const int error = errno;
    std::error_code ignored;
    const std::string directory = std::filesystem::current_path(ignored).string();
    fail_open(kLogFileName,
              std::string(std::strerror(error)) + " (in the directory " + directory + ")");
  }
  return log;
}

// A run must never write over one of its inputs, whatever path names it:
// refused before anything is written, the log included.
void refuse_inputs_as_outputs(const RunContext& run, const char* result_path) {
  const char* outputs[] = {kLogFileName, kExtractFileName, result_path};
  for (const char* output : outputs) {
    if (const auto input = run.input_named(output)) {
      refuse_output(output != nullptr ? output : "", *input);
    }
  }
}

// Duplicate names in the map are legal but make two rows that cannot be told
// apart: say which.
void warn_duplicate_names(const std::vector<std::string>& names) {
  std::map<std::string_view, int> seen;
  for (const std::string& name : names) ++seen[name];
  for (const std::string& name : names) {
    auto found = seen.find(name);
    if (found == seen.end() || found->second < 2) continue;
    warn("Warning: the marker name " + name + " appears " + decimal(found->second) +
         " times in the map\n");
    seen.erase(found);
  }
}

// Throws Stop for every orderly stop; the files close as it unwinds.
void run_analysis(char** files, double* params, const RunEngines& engines,
                  talvo_run_counts& counts) {
  const char* map_path = path_at(files, 0);
  const char* ped_path = path_at(files, 1);
  const char* result_path = path_at(files, 2);

  RunContext run;
  run.counts = &counts;
  run.engines = engines;
  ShardRun shard(shard_choice());
  shard.publish();  // nothing of an earlier run's shard stays reported
  shard.refuse_adaptive();
  run.shard = &shard;
  // In a shard after the first, the run's opening lines and log text belong
  // to shard 1.
  std::optional<ShardHold> opening;
  if (!shard.opens_run()) opening.emplace(ShardHold::Keep::errors_channel);
  std::set<std::string> detail_names;
  run.detail_names = &detail_names;
  run.note_input(map_path);
  run.note_input(ped_path);
  refuse_inputs_as_outputs(run, result_path);
  // Every run starts the log empty; the input routines append to it through
  // streams of their own, and this one stays open for the whole run.
  File log = open_log();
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
  warn_duplicate_names(names);
  std::fputs(kResultHeader, result.get());
  run.result_file = result.get();
  opening.reset();
  shard.set_marker_count(run.marker_count);
  counts.markers = shard.range().size();
  shard.note_start();

  const std::unique_ptr<ExtractSource> source = engines.pedigree(ped_path, run.marker_count);
  analyse_markers(run, names, *source);
  shard.note_exit();
  shard.publish();

  run.result_file = nullptr;
  if (!close_file(result)) fail_write(result_path);
  close_file(log);
  if (shard.closes_run()) say("\n Done!\n");
}

}  // namespace

int run_checked(char** files, double* params, const RunEngines& engines) {
  LastRunCounts keeper;
  return status_of([&] { run_analysis(files, params, engines, keeper.counts); });
}

}  // namespace talvo

extern "C" TALVO_API void TALVO(char** files, double* params) {
  const int status = talvo::run_checked(files, params, {});
  if (status != 0) talvo::exit_process(status);
}

extern "C" TALVO_API void talvo_checked(char** files, double* params, int* status) {
  const int result = talvo::run_checked(files, params, {});
  if (status != nullptr) *status = result;
}
