// The one-line progress display of a run on a terminal.
#ifndef TALVO_CLI_PROGRESS_H
#define TALVO_CLI_PROGRESS_H

#include <chrono>
#include <string>

namespace talvo_cli {

struct Progress {
  int markers_done = 0, markers_total = 0;
  long long replicates_done = 0, replicates_total = 0;
};

// The library reports a marker once it is finished (markers_done counts it,
// no replicates) and, while a marker's permutation test runs, its replicates
// done and due, with markers_done -1 for "unchanged". merge_report keeps the
// display's state from such reports.
Progress merge_report(const Progress& last, const Progress& report);

// The text of the display, e.g.
// "markers 12/40 | replicates 3000/8000 | elapsed 0:07 | remaining ~0:11",
// the replicates those of the marker under way.
// The estimate appears once there is enough done to extrapolate from.
std::string progress_text(const Progress& p, double elapsed_seconds);

// "M:SS", or "H:MM:SS" from an hour on.
std::string clock_text(double seconds);

// Draws progress_text on standard error, overwriting itself in place, at most
// a few times a second. Disabled, every call does nothing.
class ProgressLine {
 public:
  explicit ProgressLine(bool enabled);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void update(const Progress& report);
  // Wipes the line, so that other output starts at the left margin; the next
  // update draws it again.
  void clear();

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled_;
  bool shown_ = false;
  Clock::time_point start_;
  Clock::time_point last_draw_;
  bool drawn_once_ = false;
  Progress state_;
};

}  // namespace talvo_cli

#endif
