#include "support/replicate_counter.h"

#include "support/cancel.h"
#include "support/sink.h"

namespace talvo {

void ReplicateCounter::add_one() {
  const long long done = done_.fetch_add(1, std::memory_order_relaxed) + 1;
  // A reporting counter counts on the caller's thread, where the host may be
  // asked whether to go on; a worker only learns the answer.
  if (!reports_) {
    leave_if_cancelled();
  } else if (done % kCancelEvery == 0) {
    poll_cancel();
  }
  // The count of markers done is the host's to keep (-1: not known here).
  if (reports_ && (done % kReportEvery == 0 || done == total_)) {
    report_progress(-1, marker_count_, done, total_);
  }
}

void ReplicateCounter::add(long long count) {
  if (reports_) {
    for (long long i = 0; i < count; ++i) add_one();
    return;
  }
  leave_if_cancelled();
  done_.fetch_add(count, std::memory_order_relaxed);
}

}  // namespace talvo
