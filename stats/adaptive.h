// Adaptive permutation: a permuted marker stops drawing replicates once a
// given number of them have reached its pval.raw, the sequential Monte Carlo
// p-value of Besag and Clifford (Biometrika 78, 1991, 301-304). Its estimate
// is hits / replicates run when it stops early, with a relative error of
// about 1 / sqrt(hits). Internal to the library.
//
// The replicates are the fixed run's, in its order, from the generator state
// the fixed run gives the marker, so a marker's row is that of a fixed run of
// as many replicates, whatever the markers before it did. They run in pieces
// that grow from small to large, added one after another as the marker goes
// on: a marker that stops early has run little more than it needed. Each
// piece keeps the positions of its hits, so the stop (the replicate of the
// marker's hits-th hit) is found in replicate order whatever ran where; a
// piece wholly after a known stop is not run, and one running when the stop
// becomes known is abandoned.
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

// The first piece of an adaptive marker's replicates.
inline constexpr int kFirstAdaptivePiece = 32;

// The largest piece of an adaptive marker of individuals individuals and
// total replicates on threads threads: at most a few milliseconds of
// replicates, and small enough that a marker running all its replicates
// spreads over the threads; never below 128 replicates, so that a piece
// outweighs what starting it costs.
int adaptive_piece_cap(std::size_t individuals, int total, int threads);

// The stop of one adaptive marker of total replicates, put together from its
// pieces as they finish, in any order and on any thread. The pieces are
// added in replicate order: kFirstAdaptivePiece replicates (or all of them,
// for a cap of total), then each twice the one before, up to the cap.
class AdaptiveStop {
 public:
  // hits >= 1, total >= 1, cap >= 1.
  AdaptiveStop(int hits, int total, int cap);
  AdaptiveStop(const AdaptiveStop&) = delete;
  AdaptiveStop& operator=(const AdaptiveStop&) = delete;

  struct Piece {
    std::size_t index = 0;
    long long first = 0;  // its first replicate, 0-based
    int size = 0;
  };
  // Adds the next piece; false when every replicate has its piece or a stop
  // is known (no later piece is needed).
  bool add_piece(Piece& piece);
  // The pieces added so far.
  std::size_t pieces() const;
  // Whether pieces of size run beside the piece before them: only at the cap,
  // when the marker has shown that it runs long.
  bool beside(int size) const { return size >= cap_; }

  // Whether piece i may still be needed (no earlier piece holds the stop).
  bool needed(std::size_t i) const { return stop_piece_.load(std::memory_order_relaxed) >= i; }
  // The log piece i runs with: it wants the hits the pieces before it still
  // lack when they are all done, else all of them.
  HitLog log_for(std::size_t i) const;
  // Piece i is done: with log as it ran it (complete, or abandoned) or, when
  // skipped, null.
  void piece_done(std::size_t i, const HitLog* log);

  struct Outcome {
    int replicates = 0;      // run in replicate order up to the stop (or all)
    int hits = 0;            // among them
    std::size_t pieces = 0;  // the pieces that hold them
  };
  // Once every piece added is done.
  Outcome outcome() const;

 private:
  static constexpr std::size_t kNoStop = std::numeric_limits<std::size_t>::max();
  void settle_in_order();  // with mutex_ held

  int hits_ = 0;
  int total_ = 0;
  int cap_ = 0;
  std::atomic<std::size_t> stop_piece_{kNoStop};
  mutable std::mutex mutex_;
  std::vector<int> sizes_;                   // of the pieces added, in order
  long long added_ = 0;                      // replicates in them
  std::vector<std::vector<int>> positions_;  // of the pieces done, in order
  std::vector<bool> done_;
  std::size_t settled_ = 0;  // pieces counted in order
  int hits_settled_ = 0;     // their hits
};

}  // namespace talvo

#endif
