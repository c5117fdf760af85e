// The analysis entries: TALVO, which ends the process on an orderly stop as
// its contract says, and talvo_checked, which hands the status to its host.
// Both run the same core.
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "driver/extract_source.h"
#include "driver/marker.h"
#include "driver/marker_sequence.h"
#include "driver/result_table.h"
#include "driver/run_params.h"
#include "include/talvo.h"
#include "input/marker_map.h"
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

// Throws Stop for every orderly stop; the files close as it unwinds.
void run_analysis(char** files, double* params) {
  const char* map_path = path_at(files, 0);
  const char* ped_path = path_at(files, 1);
  const char* result_path = path_at(files, 2);

  // Every run starts the log empty; the input routines append to it through
  // streams of their own, and this one stays open for the whole run.
  File log = open_or_fail(kLogFileName, "w");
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
  std::fputs(kResultHeader, result.get());
  run.result_file = result.get();

  // The pedigree: read once into memory, or (the literal engine) written to
  // the extract file and read back for every marker.
  const std::unique_ptr<ExtractSource> source =
      make_extract_source(extract_engine(), ped_path, run.marker_count);
  analyse_markers(run, names, *source);

  run.result_file = nullptr;
  if (!close_file(result)) fail_write(result_path);
  close_file(log);
  say("\n Done!\n");
}

int run_with_status(char** files, double* params) {
  return status_of([&] { run_analysis(files, params); });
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
