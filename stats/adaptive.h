// Adaptive permutation: a permuted marker stops drawing replicates once a
// given number of them have reached its pval.raw, the sequential Monte Carlo
// p-value of Besag and Clifford (Biometrika 78, 1991, 301-304). Its estimate
// is hits / replicates run when it stops early, with a relative error of
// about 1 / sqrt(hits). Internal to the library.
//
// The replicates are the fixed run's, in its order, split into pieces that
// run on any thread. Each piece keeps the positions of its hits, so the stop
// (the replicate of the marker's hits-th hit) is found in replicate order
// whatever ran where; a piece wholly after a known stop is not run, and one
// running when the stop becomes known is abandoned. The marker then leaves
// the generator where a run on one thread that stopped there leaves it.
#ifndef TALVO_STATS_ADAPTIVE_H
#define TALVO_STATS_ADAPTIVE_H

#include <atomic>
#include <cstddef>
#include <limits>
#include <mutex>
#include <vector>

namespace talvo {

// What one piece of replicates records for the stop: the positions (0-based
// within the piece, in order) of its replicates that reach pval.raw. A piece
// needs no replicate after its own wanted-th hit: the marker stops there or
// earlier. The runners look at abandoned() between batches of replicates.
struct HitLog {
  int wanted = 0;
  std::vector<int> positions;
  // The first piece known to hold the stop, and this piece's index.
  const std::atomic<std::size_t>* stop_piece = nullptr;
  std::size_t piece = 0;

  // Records a hit at position; true when the piece needs no more replicates.
  bool hit(int position) {
    positions.push_back(position);
    return static_cast<int>(positions.size()) >= wanted;
  }
  // Whether an earlier piece holds the stop, so this piece's result is not used.
  bool abandoned() const {
    return stop_piece != nullptr && stop_piece->load(std::memory_order_relaxed) < piece;
  }
};

// Pieces for an adaptive marker of total replicates (>= 1) on threads
// threads: one piece on one thread; otherwise rounds of one piece per thread,
// 32 replicates each at first and twice as many each round, up to the fixed
// run's piece size. A marker that stops early wastes at most about one round.
std::vector<int> adaptive_piece_sizes(int total, int threads);

// The stop of one adaptive marker, put together from its pieces as they
// finish, in any order and on any thread.
class AdaptiveStop {
 public:
  // hits >= 1; sizes: the pieces' replicate counts, in replicate order.
  AdaptiveStop(int hits, const std::vector<int>& sizes);
  AdaptiveStop(const AdaptiveStop&) = delete;
  AdaptiveStop& operator=(const AdaptiveStop&) = delete;

  // Whether piece i may still be needed (no earlier piece holds the stop).
  bool needed(std::size_t i) const { return stop_piece_.load(std::memory_order_relaxed) >= i; }
  // The log piece i runs with.
  HitLog log_for(std::size_t i) const;
  // Piece i is done: with log as it ran it (complete, or abandoned) or, when
  // skipped, null.
  void piece_done(std::size_t i, const HitLog* log);

  struct Outcome {
    int replicates = 0;      // run in replicate order up to the stop (or all)
    int hits = 0;            // among them
    std::size_t pieces = 0;  // the pieces that hold them
  };
  // Once every piece is done.
  Outcome outcome() const;

 private:
  static constexpr std::size_t kNoStop = std::numeric_limits<std::size_t>::max();
  void settle_in_order();  // with mutex_ held

  int hits_ = 0;
  std::vector<int> sizes_;
  std::atomic<std::size_t> stop_piece_{kNoStop};
  mutable std::mutex mutex_;
  std::vector<std::vector<int>> positions_;  // of the pieces done, in order
  std::vector<bool> done_;
  std::size_t settled_ = 0;  // pieces counted in order
  int hits_settled_ = 0;     // their hits
};

}  // namespace talvo

#endif
