#include "stats/adaptive.h"

#include <algorithm>

#include "stats/permutation_test.h"

namespace talvo {

std::vector<int> adaptive_piece_sizes(int total, int threads) {
  if (threads <= 1) return {total};
  // The fixed run's largest piece: beyond it rounds stop growing.
  const int largest = piece_sizes(total, threads).front();
  std::vector<int> sizes;
  int size = 32;
  for (int left = total; left > 0;) {
    for (int t = 0; t < threads && left > 0; ++t) {
      sizes.push_back(std::min(left, size));
      left -= sizes.back();
    }
    size = size > largest / 2 ? largest : 2 * size;
  }
  return sizes;
}

AdaptiveStop::AdaptiveStop(int hits, const std::vector<int>& sizes)
    : hits_(hits), sizes_(sizes), positions_(sizes.size()), done_(sizes.size(), false) {}

HitLog AdaptiveStop::log_for(std::size_t i) const {
  HitLog log;
  log.wanted = hits_;
  log.stop_piece = &stop_piece_;
  log.piece = i;
  return log;
}

void AdaptiveStop::piece_done(std::size_t i, const HitLog* log) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (log != nullptr) positions_[i] = log->positions;
  done_[i] = true;
  settle_in_order();
}

void AdaptiveStop::settle_in_order() {
  if (stop_piece_.load(std::memory_order_relaxed) != kNoStop) return;
  for (; settled_ < done_.size() && done_[settled_]; ++settled_) {
    hits_settled_ += static_cast<int>(positions_[settled_].size());
    if (hits_settled_ >= hits_) {
      stop_piece_.store(settled_, std::memory_order_relaxed);
      return;
    }
  }
}

AdaptiveStop::Outcome AdaptiveStop::outcome() const {
  std::lock_guard<std::mutex> lock(mutex_);
  Outcome out;
  for (std::size_t i = 0; i < sizes_.size(); ++i) {
    const std::vector<int>& hits = positions_[i];
    const int wanted = hits_ - out.hits;
    if (static_cast<int>(hits.size()) >= wanted) {
      // The marker's hits-th hit: its replicate is the last one run.
      out.replicates += hits[static_cast<std::size_t>(wanted - 1)] + 1;
      out.hits = hits_;
      out.pieces = i + 1;
      return out;
    }
    out.replicates += sizes_[i];
    out.hits += static_cast<int>(hits.size());
  }
  out.pieces = sizes_.size();
  return out;
}

}  // namespace talvo
