#include "support/cancel.h"

#include <atomic>
#include <chrono>

#include "support/report.h"
#include "support/settings.h"

namespace talvo {
namespace {

// Often enough to stop within a blink, rarely enough that an expensive
// check (an R interrupt check walks R's event loop) costs nothing.
constexpr auto kPollInterval = std::chrono::milliseconds(20);

std::atomic<bool> run_cancelled{false};
// Only the caller's thread asks the host.
thread_local std::chrono::steady_clock::time_point last_poll{};

}  // namespace

void begin_cancellable_run() {
  run_cancelled.store(false);
  last_poll = {};
}

bool cancel_asked() {
  if (run_cancelled.load(std::memory_order_relaxed)) return true;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_poll < kPollInterval) return false;
  last_poll = now;
  const HostCancel check = host_cancel();
  if (check.cancel == nullptr) return false;
  if (check.cancel(check.ctx) == 0) return false;
  run_cancelled.store(true);
  // Straight to the host and the log, before what the markers under way would
  // say: their work is dropped.
  const char* text = "\nThe run was cancelled.\n";
  warn(text);
  append_log(text);
  return true;
}

void stop_cancelled() {
  throw Cancelled{{TALVO_STATUS_CANCELLED, {}}};
}

void leave_if_cancelled() {
  if (run_cancelled.load(std::memory_order_relaxed)) stop_cancelled();
}

}  // namespace talvo
