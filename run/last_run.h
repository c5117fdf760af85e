// What the last analysis entry of the process did with its markers, kept for
// talvo_last_run_counts however the run ended. Internal to the library.
#ifndef TALVO_RUN_LAST_RUN_H
#define TALVO_RUN_LAST_RUN_H

#include "include/talvo.h"

namespace talvo {

// A run's counts as the library keeps them: the host's, and the detail files
// that could not be written.
struct RunCounts : talvo_run_counts {
  int detail_missing = 0;
};

// Counts a run's markers while alive and keeps them as the last run's at the end.
class LastRunCounts {
 public:
  LastRunCounts() = default;
  ~LastRunCounts();
  LastRunCounts(const LastRunCounts&) = delete;
  LastRunCounts& operator=(const LastRunCounts&) = delete;

  RunCounts counts{};
};

// The counts of the last run of the process (talvo_last_run_counts).
talvo_run_counts last_run_counts();

}  // namespace talvo

#endif
