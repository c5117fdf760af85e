/*
 * Publishes a run's counts when their holder is destroyed, also during unwinding.
 */
#include "run/last_run.h"

#include <mutex>

namespace talvo {
namespace {

std::mutex last_counts_mutex;
talvo_run_counts last_counts{};

}  // namespace

LastRunCounts::~LastRunCounts() {
  std::lock_guard<std::mutex> lock(last_counts_mutex);
  // Copies only the talvo_run_counts base; detail_missing stays behind.
  last_counts = counts;
}

talvo_run_counts last_run_counts() {
  std::lock_guard<std::mutex> lock(last_counts_mutex);
  return last_counts;
}

}  // namespace talvo
