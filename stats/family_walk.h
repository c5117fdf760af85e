// The family-wise replicates of a block of up to 64 markers (variant 2) in
// one walk of each replicate's permutation, the block's markers side by side
// in SIMD lanes of bytes. Internal to the library.
//
// The block is laid out by extract row (each lane's code of the row, or 0
// where the lane's marker does not retain it) and walked in one common scan
// order of every row some lane retains (the rows sorted by covariate as each
// marker's own scan sorts its retained ones, so that each lane's scan order
// is the common order restricted to its rows). At position i of replicate r
// the base row is perm[R_i]: a lane that does not retain R_i adds nothing
// there (a presence mask per position); a lane that retains R_i but not
// perm[R_i] gets the padding and a fix, its code from the first row it
// retains along the cycle (add_family_marker's walk), listed per replicate
// by position. So each lane's running tables are exactly those of
// add_family_marker, at each of its cuts (its subset sizes, mapped to the
// positions of the common order).
//
// Each cut is decided against the replicate's minimum as the block has
// lowered it so far: in float32 with a guard band (kFamilyWalkGuard), a
// chi-square table whose statistic lies clearly below the minimum's miss
// value, and an exact-test table whose probability is provably above the
// minimum (bounded below by the smallest point probability its margins
// allow), provably miss; every other cut of a lane goes to the scalar path
// (provably_misses, then table_pvalue). The AVX-512 walk settles most cuts
// by integer compares against per-lane bounds that stay valid as the counts
// grow and the minimum falls (a largest |d| for chi-square tables, a largest
// smallest margin up to a position for exact-test tables), refreshed when a
// lane fails them. Each test only drops cuts that the scalar path would drop
// as missing a minimum at least the final one, so every minimum is the
// smallest of the same float p-values, bit for bit on every kernel path.
#ifndef TALVO_STATS_FAMILY_WALK_H
#define TALVO_STATS_FAMILY_WALK_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "stats/block_walk.h"
#include "stats/family_wise.h"

namespace talvo {

inline constexpr int kFamilyLanes = 64;
inline constexpr double kFamilyWalkGuard = 1e-4;
// Rows of the extract a block takes (16-bit counts of alleles, below kPackedTotal).
inline constexpr std::size_t kFamilyMaxRows = 16383;

// Whether marker's replicates may go into a block (variant 2, a sample the
// 16-bit counts hold); the others go to add_family_marker.
bool family_walks(const FamilyMarker& marker, std::size_t extract_rows);

struct FamilyBlock {
  int lanes = 0;
  bool risk = false;
  int positions = 0;                        // up to the last cut of any lane
  int largest_sample = 0;                   // retained individuals of the largest lane
  std::vector<std::uint32_t> order;         // by position: the extract row
  std::vector<std::uint64_t> retained;      // by extract row: the lanes retaining it
  std::vector<std::uint8_t> codes;          // extract row x kFamilyLanes: lane_code, or 0
  std::vector<std::uint8_t> present;        // position x kFamilyLanes: 0xFF where retained
  std::vector<std::uint64_t> present_bits;  // by position
  std::vector<std::uint64_t> cuts;          // by position: the lanes with a cut there
};

// The block of markers (at most kFamilyLanes, each family_walks, all of one
// run); lanes by the markers' rarer allele counts, ties in the markers'
// order. A marker whose own scan order is not the
// common order restricted to its rows (covariates that do not sort) is left
// out of the block and listed in left_out, for add_family_marker.
FamilyBlock family_block(const std::vector<const FamilyMarker*>& markers, std::size_t extract_rows,
                         std::vector<int>* left_out);

// Replicates [first, end) of the block, lowering minima.
void walk_family_block(const FamilyBlock& block, const FamilyPermutations& perms, int first,
                       int end, FamilyMinima& minima);
// The same on a chosen path (for tests; the path must run on this CPU).
void walk_family_block_on(KernelPath path, const FamilyBlock& block,
                          const FamilyPermutations& perms, int first, int end,
                          FamilyMinima& minima);

// Every replicate of markers (any number), in blocks of kFamilyLanes in their
// order, markers that do not walk in blocks through add_family_marker.
void add_family_markers(const std::vector<const FamilyMarker*>& markers, std::size_t extract_rows,
                        const FamilyPermutations& perms, FamilyMinima& minima);

// Gathers markers as they come (from any thread) into blocks and walks each
// full block's replicates: on threads of its own (threads > 1, in pieces of
// replicates), else at once on the thread that filled it. finish walks what
// is left and waits for every walk; its first failure goes on from there.
class FamilyBlockRunner {
 public:
  FamilyBlockRunner(const FamilyPermutations& perms, FamilyMinima& minima, std::size_t extract_rows,
                    int threads);
  ~FamilyBlockRunner();  // drops work not begun, waits for the rest
  FamilyBlockRunner(const FamilyBlockRunner&) = delete;
  FamilyBlockRunner& operator=(const FamilyBlockRunner&) = delete;
  void add(FamilyMarker marker);
  // markers more calls of marker_done are to come, each after its marker's
  // add (if any): the last one walks what the blocks hold at once, instead
  // of at finish, while the run's last turns are taken.
  void expect(int markers);
  void marker_done();
  void finish();

 private:
  struct Held;
  struct Piece {
    std::shared_ptr<Held> held;
    int first = 0, end = 0;
  };
  void walk_held(const std::shared_ptr<Held>& held);
  void work();

  const FamilyPermutations& perms_;
  FamilyMinima& minima_;
  std::size_t extract_rows_;
  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::vector<FamilyMarker> pending_;  // guarded by mutex_
  std::deque<Piece> pieces_;           // guarded by mutex_
  int busy_ = 0;                       // guarded by mutex_
  int expected_ = -1;                  // guarded by mutex_; -1: not counted
  bool stopping_ = false;              // guarded by mutex_
  std::exception_ptr failure_;         // guarded by mutex_
  std::vector<std::thread> threads_;
};

}  // namespace talvo

#endif
