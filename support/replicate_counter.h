// A marker's replicates done so far, for the host's progress reports. Tasks
// on a worker only count; the pipeline's caller polls the count. A task run
// on the caller's thread (a pipeline without workers) reports by itself.
// Counting is also where a replicate loop stops when the run is cancelled.
// Internal to the library.
#ifndef TALVO_SUPPORT_REPLICATE_COUNTER_H
#define TALVO_SUPPORT_REPLICATE_COUNTER_H

#include <atomic>

namespace talvo {

class ReplicateCounter {
 public:
  // A counter that only counts.
  ReplicateCounter() = default;
  // A counter that also reports every kReportEvery replicates and at the end.
  ReplicateCounter(int marker_count, long long total)
      : marker_count_(marker_count), total_(total), reports_(true) {}

  void add_one();
  // count replicates at once (a reporting counter still reports as add_one would).
  void add(long long count);
  long long done() const { return done_.load(std::memory_order_relaxed); }
  bool reports() const { return reports_; }

 private:
  // Progress goes to the host at most this often.
  static constexpr long long kReportEvery = 4096;
  // Replicates between two looks at the host's cancel check (which itself
  // asks the host only every few milliseconds).
  static constexpr long long kCancelEvery = 64;

  std::atomic<long long> done_{0};
  int marker_count_ = 0;
  long long total_ = 0;
  bool reports_ = false;
};

}  // namespace talvo

#endif
