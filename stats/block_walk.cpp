#include "stats/block_walk.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <immintrin.h>

namespace talvo {

namespace {

// An exact-test table whose own probability shows that it misses, by the
// scalar decision's sums (CutDecider: the same doubles in the same order).
[[gnu::always_inline]] inline bool clearly_misses(const double* f, double log_miss, int u1, int u2,
                                                  int a1, int a2) {
  return table_log_probability(f, u1, u2, a1, a2) > log_miss;
}

// Whether a table takes the exact test: its smallest expected count below 5,
// in integers (a table of no allele takes neither test).
[[gnu::always_inline]] inline bool exact_table(int u1, int u2, int a1, int a2) {
  const int r1 = u1 + u2, r2 = a1 + a2, c1 = u1 + a1, c2 = u2 + a2, total = r1 + r2;
  return total > 0 && (r1 < r2 ? r1 : r2) * (c1 < c2 ? c1 : c2) < 5 * total;
}

// A lane the float test left open: an exact-test table that clearly misses
// is settled here, with the scalar decision's own sums; the rest go to the
// resolver, an exact-test table as one whose own probability was looked at.
[[gnu::always_inline]] inline bool settle_open_lane(const double* factorials,
                                                    const double* log_miss, bool exact, int lane,
                                                    int u1, int u2, int a1, int a2,
                                                    LaneResolver& resolver) {
  if (exact && factorials != nullptr) {
    if (clearly_misses(factorials, log_miss[lane], u1, u2, a1, a2)) return false;
    return resolver.exact_reaches(lane, u1, u2, a1, a2);
  }
  return resolver.reaches(lane, u1, u2, a1, a2);
}

// How many positions an exact-test table whose own log-probability is room
// above its lane's log_miss surely keeps missing while one column's total
// (minor, of total alleles) stays: each position adds at most one
// individual, whose alleles then go to the other column, and that
// multiplies the table's probability by at least (1 - minor / (total + 1))^2
// (the other factors of the change are at least 1, and total only grows).
// The log of that is above -2 minor / (total + 1 - minor); the room keeps
// 3e-8 for the log-probabilities' roundings (under 1e-8 each below
// kPackedTotal alleles).
int exact_horizon(double room, int minor, int total, int positions) {
  constexpr double kRoundings = 3e-8;
  const double left = room - kRoundings;
  if (!(left > 0.0)) return 0;
  if (minor == 0) return positions;
  const double steps = left * (total + 1 - minor) / (2.0 * minor * (1.0 + 1e-9));
  return steps >= positions ? positions : static_cast<int>(steps);
}

}  // namespace

}  // namespace talvo

// The walk, once per instruction set: the same source compiled for each,
// inside GCC's target region or clang's attribute region for the set.
#define TALVO_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define TALVO_TARGET_BEGIN(isa) \
  TALVO_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define TALVO_TARGET_END TALVO_PRAGMA(clang attribute pop)
#else
#define TALVO_TARGET_BEGIN(isa) TALVO_PRAGMA(GCC push_options) TALVO_PRAGMA(GCC target(isa))
#define TALVO_TARGET_END TALVO_PRAGMA(GCC pop_options)
#endif

#define TALVO_WALK_NAMESPACE portable_walk
#define TALVO_WALK_BITS 0
#include "stats/block_walk_body.h"
#undef TALVO_WALK_NAMESPACE
#undef TALVO_WALK_BITS

TALVO_TARGET_BEGIN("avx2")
#define TALVO_WALK_NAMESPACE avx2_walk
#define TALVO_WALK_BITS 2
#include "stats/block_walk_body.h"
#undef TALVO_WALK_NAMESPACE
#undef TALVO_WALK_BITS
TALVO_TARGET_END

TALVO_TARGET_BEGIN("avx512f,avx512bw,avx512vl,avx512dq")
#define TALVO_WALK_NAMESPACE avx512_walk
#define TALVO_WALK_BITS 512
#include "stats/block_walk_body.h"
#undef TALVO_WALK_NAMESPACE
#undef TALVO_WALK_BITS
TALVO_TARGET_END

namespace talvo {

namespace {

bool cpu_runs(KernelPath path) {
  switch (path) {
    case KernelPath::avx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
    case KernelPath::avx2:
      return __builtin_cpu_supports("avx2");
    case KernelPath::portable:
      return true;
  }
  return false;
}

KernelPath chosen_path() {
  static const KernelPath chosen = [] {
    if (const char* wanted = std::getenv("TALVO_KERNEL")) {
      for (KernelPath path : {KernelPath::portable, KernelPath::avx2, KernelPath::avx512}) {
        if (std::strcmp(wanted, kernel_path_name(path)) == 0 && cpu_runs(path)) return path;
      }
    }
    return best_kernel_path();
  }();
  return chosen;
}

constexpr int kNotForced = -1;
std::atomic<int> forced{kNotForced};

}  // namespace

const char* kernel_path_name(KernelPath path) {
  switch (path) {
    case KernelPath::avx512:
      return "avx512";
    case KernelPath::avx2:
      return "avx2";
    case KernelPath::portable:
      return "portable";
  }
  return "portable";
}

KernelPath best_kernel_path() {
  if (cpu_runs(KernelPath::avx512)) return KernelPath::avx512;
  if (cpu_runs(KernelPath::avx2)) return KernelPath::avx2;
  return KernelPath::portable;
}

KernelPath kernel_path() {
  const int f = forced.load(std::memory_order_relaxed);
  return f == kNotForced ? chosen_path() : static_cast<KernelPath>(f);
}

void force_kernel_path(std::optional<KernelPath> path) {
  forced.store(path ? static_cast<int>(*path) : kNotForced, std::memory_order_relaxed);
}

BlockLayout::BlockLayout(int n)
    : individuals(n),
      codes(static_cast<std::size_t>(n) * kBlockLanes, lane_code(false, 0, 2)),
      cuts(static_cast<std::size_t>(n), 0) {}

void BlockLayout::set_critical(int lane, const ChiSquareCritical& critical) {
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  if (!critical.valid) {
    reach[lane] = kInfinity;
    top[lane] = 0.0f;
    miss[lane] = -kInfinity;
    return;
  }
  reach[lane] = std::nextafter(static_cast<float>(critical.reach * (1.0 + kWalkGuard)), kInfinity);
  miss[lane] = std::nextafter(static_cast<float>(critical.miss * (1.0 - kWalkGuard)), 0.0f);
  top[lane] = std::nextafter(static_cast<float>(critical.top * (1.0 - kWalkGuard)), 0.0f);
}

void BlockLayout::set_size(int lane, int size) {
  if (size >= individuals) return;
  auto at = std::find_if(smaller.begin(), smaller.end(),
                         [size](const auto& group) { return group.first >= size; });
  if (at == smaller.end() || at->first != size) at = smaller.insert(at, {size, 0});
  at->second |= std::uint64_t{1} << lane;
}

void BlockLayout::add_cut(int lane, int size) {
  cuts[static_cast<std::size_t>(size - 1)] |= 1ull << lane;
  ++lane_cuts;
  if (size > positions) positions = size;
  if (lane >= lanes) lanes = lane + 1;
}

std::uint64_t walk_block_on(KernelPath path, const BlockLayout& layout, const std::uint16_t* p,
                            const std::uint16_t* q, const WalkFixes& fixes, std::uint64_t users,
                            LaneResolver& resolver) {
  switch (path) {
    case KernelPath::avx512:
      return avx512_walk::walk(layout, p, q, fixes, users, resolver);
    case KernelPath::avx2:
      return avx2_walk::walk(layout, p, q, fixes, users, resolver);
    case KernelPath::portable:
      break;
  }
  return portable_walk::walk(layout, p, q, fixes, users, resolver);
}

bool walk_lane(const BlockLayout& layout, const std::uint16_t* p, const std::uint16_t* q,
               const WalkFixes& fixes, int lane, LaneResolver& resolver) {
  const std::uint8_t* codes = layout.codes.data() + lane;
  const std::uint64_t* cuts = layout.cuts.data();
  const std::uint64_t bit = 1ull << lane;
  FixCursor fix_at(fixes, layout.positions);
  int n_u = 0, u2 = 0, n_a = 0, a2 = 0;
  auto add = [&](int code) {
    const int to_u = -static_cast<int>((code & 0x18) == 0);
    const int to_a = -static_cast<int>((code & 0x18) == 8);
    const int valid = code & 1, copies = (code >> 1) & 3;
    n_u += valid & to_u;
    u2 += copies & to_u;
    n_a += valid & to_a;
    a2 += copies & to_a;
  };
  for (int i = 0; i < layout.positions; ++i) {
    add((codes[std::size_t{p[i]} * kBlockLanes] & 7) |
        (codes[std::size_t{q[i]} * kBlockLanes] & 0x18));
    if (const std::uint8_t* fix = fix_at.at(i)) add(fix[lane]);
    if ((cuts[i] & bit) == 0) continue;
    const int u1 = 2 * n_u - u2, a1 = 2 * n_a - a2;
    if (settle_open_lane(layout.log_factorials, layout.log_miss, exact_table(u1, u2, a1, a2), lane,
                         u1, u2, a1, a2, resolver)) {
      return true;
    }
  }
  return false;
}

void block_fixes(const BlockLayout& layout, const unsigned* full_p, const unsigned* full_q,
                 const std::uint16_t* p, const std::uint16_t* q, WalkFixes& fixes) {
  fixes.positions.clear();
  fixes.rows.clear();
  if (layout.smaller.empty()) return;
  const std::uint8_t empty = lane_code(false, 0, 2);
  const std::uint8_t* codes = layout.codes.data();
  const int smallest = layout.smaller.front().first;
  // The first row below size along the cycle from row (row >= size).
  auto below = [](const unsigned* full, unsigned row, int size) {
    while (row >= static_cast<unsigned>(size)) row = full[row];
    return row;
  };
  for (int i = 0; i < layout.positions; ++i) {
    const int from = std::max<int>(p[i], q[i]);
    if (from < smallest) continue;
    bool started = false;
    for (const auto& [size, lanes] : layout.smaller) {
      if (size > from) break;   // p[i] and q[i] both within this size and the larger ones
      if (size <= i) continue;  // position i is beyond this sample
      if (!started) {
        fixes.positions.push_back(i);
        fixes.rows.resize(fixes.rows.size() + kBlockLanes, empty);
        started = true;
      }
      const unsigned gp = p[i] < size ? p[i] : below(full_p, p[i], size);
      const unsigned gq = full_q == nullptr ? gp : q[i] < size ? q[i] : below(full_q, q[i], size);
      std::uint8_t* row = &fixes.rows[fixes.rows.size() - kBlockLanes];
      for (std::uint64_t left = lanes; left != 0; left &= left - 1) {
        const int lane = std::countr_zero(left);
        row[lane] = static_cast<std::uint8_t>((codes[std::size_t{gp} * kBlockLanes + lane] & 7) |
                                              (codes[std::size_t{gq} * kBlockLanes + lane] & 0x18));
      }
    }
  }
}

std::uint64_t walk_block(const BlockLayout& layout, const std::uint16_t* p, const std::uint16_t* q,
                         const WalkFixes& fixes, std::uint64_t users, LaneResolver& resolver) {
  return walk_block_on(kernel_path(), layout, p, q, fixes, users, resolver);
}

}  // namespace talvo
