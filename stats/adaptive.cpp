/*
 * Hands out a marker's replicates in growing pieces and finds, from the hits of each, the
 * replicate where the marker stops. A runner adds a piece, takes its log and reports it done;
 * finished pieces are then counted strictly in order, so the stop is the same whichever finishes
 * first. The mutex guards the lists and counts, while the stop index is atomic so that running
 * pieces can poll it without locking.
 */
#include "stats/adaptive.h"

#include <algorithm>

namespace talvo {

int adaptive_piece_cap(std::size_t individuals, int total, int threads) {
  // Individual-replicates of a piece at the cap: a few milliseconds.
  constexpr long long kCapWork = 1ll << 22;
  constexpr long long kSmallest = 4 * kFirstAdaptivePiece, kLargest = 1 << 16;
  const long long n = std::max<long long>(static_cast<long long>(individuals), 1);
  // A marker that runs long spreads over the threads before its last replicates.
  const long long spread = static_cast<long long>(total) / (2ll * std::max(threads, 1));
  // 1000 individuals, 100000 replicates and 8 threads give min(4194, 6250) = 4194; with 1000
  // replicates the spread is 62, which the lower bound raises to 128.
  return static_cast<int>(std::clamp(std::min(kCapWork / n, spread), kSmallest, kLargest));
}

AdaptiveStop::AdaptiveStop(int hits, int total, int cap) : hits_(hits), total_(total), cap_(cap) {}

bool AdaptiveStop::add_piece(Piece& piece) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (added_ >= total_ || stop_piece_.load(std::memory_order_relaxed) != kNoStop) return false;
  // A total of 200 with a cap of 128 gives pieces of 32, 64 and 104, the last cut to what is left.
  const long long grown = sizes_.empty() ? std::min(kFirstAdaptivePiece, cap_)
                                         : std::min(2ll * sizes_.back(), 1ll * cap_);
  piece.index = sizes_.size();
  piece.first = added_;
  piece.size = static_cast<int>(std::min<long long>(grown, total_ - added_));
  sizes_.push_back(piece.size);
  added_ += piece.size;
  positions_.emplace_back();
  done_.push_back(false);
  return true;
}

std::size_t AdaptiveStop::pieces() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sizes_.size();
}

HitLog AdaptiveStop::log_for(std::size_t i) const {
  std::lock_guard<std::mutex> lock(mutex_);
  HitLog log;
  log.wanted = settled_ == i ? hits_ - hits_settled_ : hits_;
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
  // A finished piece behind an unfinished one waits here, since the earlier one may still hold the
  // stop.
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
    // With hits_ at 5, a first piece of 32 with 3 hits leaves wanted at 2; if the next has hits at
    // 4, 9 and 20, the stop is its position 9, giving 32 + 10 = 42 replicates.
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
