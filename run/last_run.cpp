#include "run/last_run.h"

#include <mutex>

namespace talvo {
namespace {

std::mutex last_counts_mutex;
talvo_run_counts last_counts{};

}  // namespace

LastRunCounts::~LastRunCounts() {
  std::lock_guard<std::mutex> lock(last_counts_mutex);
  last_counts = counts;
}

}  // namespace talvo

extern "C" TALVO_API void talvo_last_run_counts(talvo_run_counts* counts) {
  if (counts == nullptr) return;
  std::lock_guard<std::mutex> lock(talvo::last_counts_mutex);
  *counts = talvo::last_counts;
}
