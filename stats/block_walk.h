// One walk of a permutation for a block of up to 64 markers, with SIMD lanes
// across the markers. Internal to the library.
//
// The block's size is its largest sample; a lane of a smaller sample reads
// the same rows, and where its own restriction of the permutation differs
// (the cycle walk leaves another of its individuals there) a fix row holds
// its code instead (WalkFixes).
//
// The block's codes are laid out position-major: row j holds every lane's
// j-th individual of the sample (scan order), one byte each. A walk reads the
// rows in the order of a permutation restricted to the sample (uint16
// positions: the samples walked here hold fewer than 65,536 individuals),
// adds each row to 16-bit lane accumulators and, at every position that is a
// cut of some lane still open, decides the cut of every lane at once in
// float32 against the lane's own critical values. The float decision takes a
// guard band (kWalkGuard, relative) on both sides of each critical value, far
// wider than the float statistic's rounding error (a few units in 1e-7):
// outside the band it is the decision the scalar CutDecider's critical
// values give; lanes inside the band, lanes whose smallest expected count is
// below 5 (the exact test) and empty tables go to the lane's resolver, which
// decides them as the scalar path does. So every decision is the scalar
// path's, bit for bit, whichever instruction set ran it.
#ifndef TALVO_STATS_BLOCK_WALK_H
#define TALVO_STATS_BLOCK_WALK_H

#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "stats/cut_decision.h"

namespace talvo {

inline constexpr int kBlockLanes = 64;
inline constexpr double kWalkGuard = 1e-4;
// Samples a block takes: 16-bit accumulators of allele counts and 32-bit
// products of margins (both below 2^15 alleles).
inline constexpr int kBlockMaxIndividuals = 16383;

// The lanes whose bytes are 0xFF, of kLanes bytes of 0x00 or 0xFF, as bits,
// in plain code: in each word byte k keeps its bit k, and the product sums
// the eight bytes, distinct bits without carries, into the top byte.
template <int kLanes>
[[gnu::always_inline]] inline std::uint64_t portable_lane_bits(const std::uint8_t* bytes) {
  std::uint64_t bits = 0;
  for (int w = 0; w < kLanes / 8; ++w) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes + 8 * w, 8);
    bits |= (((word & 0x8040201008040201ull) * 0x0101010101010101ull) >> 56) << (8 * w);
  }
  return bits;
}

// The instruction sets a walk is compiled for; chosen at run time, the same
// results on each.
enum class KernelPath { portable, avx2, avx512 };
const char* kernel_path_name(KernelPath path);
// The best path this CPU runs.
KernelPath best_kernel_path();
// The path walks take: TALVO_KERNEL (portable, avx2 or avx512) where the CPU
// runs it, else the best path; a test may force one (nullopt: back to that).
KernelPath kernel_path();
void force_kernel_path(std::optional<KernelPath> path);

// One lane's byte: bit 0 a valid genotype, bits 1-2 its copies of allele 2,
// bits 3-4 the affection (0 unaffected, 1 affected, 2 other).
inline std::uint8_t lane_code(bool valid, int allele2_copies, int affection) {
  return static_cast<std::uint8_t>((valid ? 1 : 0) | allele2_copies << 1 | affection << 3);
}

// A lane code's increments of packed counts (two 16-bit halves of a 32-bit
// lane, as the AVX-512 walks keep them), indexed by the code's five bits: for the
// unaffected, 2 per valid genotype (r1) in the low half and the copies of
// allele 2 (u2) in the high half; the same for the affected (r2, a2).
struct PackedIncrements {
  alignas(64) std::int32_t unaffected[32] = {};
  alignas(64) std::int32_t affected[32] = {};
  constexpr PackedIncrements() {
    for (int code = 0; code < 32; ++code) {
      const std::int32_t packed = 2 * (code & 1) | ((code >> 1) & 3) << 16;
      if ((code & 0x18) == 0) unaffected[code] = packed;
      if ((code & 0x18) == 8) affected[code] = packed;
    }
  }
};
inline constexpr PackedIncrements kPackedIncrements{};

struct BlockLayout {
  int individuals = 0;              // n, the largest lane's sample size
  int positions = 0;                // the largest cut size of any lane
  int lanes = 0;                    // one past the highest lane with a cut
  long long lane_cuts = 0;          // the cuts of every lane
  std::vector<std::uint8_t> codes;  // individuals rows x kBlockLanes
  std::vector<std::uint64_t> cuts;  // per position i: the lanes with a cut of size i + 1
  // Per lane, guard-banded: a statistic at least reach (and at most top)
  // times the denominator reaches, one at most miss times it misses.
  float reach[kBlockLanes] = {}, miss[kBlockLanes] = {}, top[kBlockLanes] = {};
  // Per lane, exact_log_miss of its pval.raw; and the exact test's
  // log-factorials up to twice the individuals (read only), so that an
  // exact-test table that clearly misses is decided in the lanes too, with
  // the scalar decision's own sums.
  double log_miss[kBlockLanes] = {};
  const double* log_factorials = nullptr;
  // Lanes of smaller samples than individuals: each size with its lanes,
  // ascending by size. Such a lane's rows from its size on hold empty codes.
  std::vector<std::pair<int, std::uint64_t>> smaller;

  explicit BlockLayout(int n = 0);
  // Lane's critical values from the scalar decider's (invalid: every
  // chi-square cut goes to the resolver).
  void set_critical(int lane, const ChiSquareCritical& critical);
  void set_log_miss(int lane, double log_miss_value) { log_miss[lane] = log_miss_value; }
  // Marks a cut of size (1 .. n) for lane.
  void add_cut(int lane, int size);
  // Lane's sample holds size (<= individuals) individuals.
  void set_size(int lane, int size);
};

// A walk of a block reads, at position i, row p[i] of the permutation
// restricted to the block's size. For a lane of a smaller sample, the
// restriction to its own size (the same cycle walk) differs exactly where
// p[i] (or q[i]) is beyond its size: the block's row is an empty code for it
// there, and the fix row holds its own code instead (its genotype from its
// p row, its affection from its q row).
struct WalkFixes {
  std::vector<int> positions;      // ascending
  std::vector<std::uint8_t> rows;  // kBlockLanes codes per position, empty where no fix
};
// A walk's way through its fixes, position by position.
class FixCursor {
 public:
  FixCursor(const WalkFixes& fixes, int positions)
      : fixes_(fixes),
        end_(positions),
        next_(fixes.positions.empty() ? positions : fixes.positions.front()) {}
  // Position i's fix row (kBlockLanes codes), or null; i ascending.
  const std::uint8_t* at(int i) {
    if (i != next_) return nullptr;
    const std::uint8_t* row = fixes_.rows.data() + taken_ * kBlockLanes;
    ++taken_;
    next_ = taken_ < fixes_.positions.size() ? fixes_.positions[taken_] : end_;
    return row;
  }

 private:
  const WalkFixes& fixes_;
  int end_;
  int next_;  // the next fix's position, end_ past the last
  std::size_t taken_ = 0;
};

// The fixes of layout's smaller lanes under full permutations full_p (and
// full_q, "risk"; null for "hom"), and p, q, the same restricted to
// layout.individuals.
void block_fixes(const BlockLayout& layout, const unsigned* full_p, const unsigned* full_q,
                 const std::uint16_t* p, const std::uint16_t* q, WalkFixes& fixes);

// Decides what the float test leaves open, exactly (CutDecider::reaches).
class LaneResolver {
 public:
  virtual ~LaneResolver() = default;
  virtual bool reaches(int lane, int u1, int u2, int a1, int a2) = 0;
  // The same for an exact-test table whose own probability the walk found
  // not to show a miss (clearly_misses against the lane's log_miss).
  virtual bool exact_reaches(int lane, int u1, int u2, int a1, int a2) {
    return reaches(lane, u1, u2, a1, a2);
  }
};

// The lanes of users whose replicate reaches: some cut of theirs decides so.
// p (and q, "risk": where the affection comes from; p again for "hom") hold
// layout.individuals positions.
// fixes: block_fixes of the same permutations (empty without smaller lanes).
std::uint64_t walk_block(const BlockLayout& layout, const std::uint16_t* p, const std::uint16_t* q,
                         const WalkFixes& fixes, std::uint64_t users, LaneResolver& resolver);
// One lane's replicate alone, scalar, up to its first cut that reaches: for
// an index that few lanes use.
bool walk_lane(const BlockLayout& layout, const std::uint16_t* p, const std::uint16_t* q,
               const WalkFixes& fixes, int lane, LaneResolver& resolver);
// The same on a chosen path (for tests; the path must run on this CPU).
std::uint64_t walk_block_on(KernelPath path, const BlockLayout& layout, const std::uint16_t* p,
                            const std::uint16_t* q, const WalkFixes& fixes, std::uint64_t users,
                            LaneResolver& resolver);

}  // namespace talvo

#endif
