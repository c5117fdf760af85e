#include "stats/block_walk.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace talvo {

namespace {

// The lanes whose bytes are 0xFF, of 64 bytes of 0x00 or 0xFF: in each word,
// byte k keeps its bit k, and the product sums the eight bytes, distinct
// bits without carries, into the top byte.
template <int kLanes>
[[gnu::always_inline]] inline std::uint64_t lane_bits(const std::uint8_t* bytes) {
  std::uint64_t bits = 0;
  for (int w = 0; w < kLanes / 8; ++w) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes + 8 * w, 8);
    bits |= (((word & 0x8040201008040201ull) * 0x0101010101010101ull) >> 56) << (8 * w);
  }
  return bits;
}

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

// The loops below run over the 64 lanes with fixed bounds and no branches,
// so that the compiler turns each into a few instructions of the target's
// widest registers; the integer sums are exact and the float products are
// single IEEE operations, the same on every target.
// kLanes: the block's first lanes that the walk looks at (a block of at most
// 32 markers walks half the width).
template <int kLanes>
[[gnu::always_inline]] inline std::uint64_t walk_body(const BlockLayout& layout,
                                                      const std::uint16_t* p,
                                                      const std::uint16_t* q, std::uint64_t users,
                                                      LaneResolver& resolver) {
  // Below this many lanes with a cut at a position, the scalar decision of
  // each costs less than one of all the lanes.
  constexpr int kScalarLanes = 6;
  std::uint64_t open = users;  // lanes whose replicate has not reached yet
  std::uint64_t hits = 0;
  // Per lane: unaffected and affected individuals with a valid genotype, and
  // their copies of allele 2.
  alignas(64) std::int16_t n_u[kLanes] = {}, u2[kLanes] = {}, n_a[kLanes] = {}, a2[kLanes] = {};
  // The same since the last flush into them, in bytes: at most two a
  // position, so they flush at least every kFlushEvery positions.
  constexpr int kFlushEvery = 127;
  alignas(64) std::uint8_t b_nu[kLanes] = {}, b_u2[kLanes] = {}, b_na[kLanes] = {},
                           b_a2[kLanes] = {};
  int pending = 0;
  alignas(64) std::int32_t t_u1[kLanes], t_u2[kLanes], t_a1[kLanes], t_a2[kLanes];
  alignas(64) std::uint8_t sure[kLanes], decided[kLanes], exact[kLanes];
  const double* log_miss = layout.log_miss;
  const double* factorials = layout.log_factorials;
  const float* reach = layout.reach;
  const float* miss = layout.miss;
  const float* top = layout.top;
  const std::uint8_t* codes = layout.codes.data();
  const std::uint64_t* cuts = layout.cuts.data();
  const int positions = layout.positions;
  for (int i = 0; i < positions && open != 0; ++i) {
    alignas(64) std::uint8_t genotype[kLanes], affection[kLanes];
    std::memcpy(genotype, codes + std::size_t{p[i]} * kBlockLanes, kLanes);
    std::memcpy(affection, codes + std::size_t{q[i]} * kBlockLanes, kLanes);
    for (int m = 0; m < kLanes; ++m) {
      const std::uint8_t code = (genotype[m] & 7) | (affection[m] & 0x18);
      const auto to_u = static_cast<std::uint8_t>(-static_cast<int>((code & 0x18) == 0));
      const auto to_a = static_cast<std::uint8_t>(-static_cast<int>((code & 0x18) == 8));
      const std::uint8_t valid = code & 1, copies = (code >> 1) & 3;
      b_nu[m] = static_cast<std::uint8_t>(b_nu[m] + (valid & to_u));
      b_u2[m] = static_cast<std::uint8_t>(b_u2[m] + (copies & to_u));
      b_na[m] = static_cast<std::uint8_t>(b_na[m] + (valid & to_a));
      b_a2[m] = static_cast<std::uint8_t>(b_a2[m] + (copies & to_a));
    }
    const std::uint64_t due = cuts[i] & open;
    if (due == 0 && ++pending < kFlushEvery) continue;
    pending = 0;
    for (int m = 0; m < kLanes; ++m) {
      n_u[m] = static_cast<std::int16_t>(n_u[m] + b_nu[m]);
      u2[m] = static_cast<std::int16_t>(u2[m] + b_u2[m]);
      n_a[m] = static_cast<std::int16_t>(n_a[m] + b_na[m]);
      a2[m] = static_cast<std::int16_t>(a2[m] + b_a2[m]);
      b_nu[m] = b_u2[m] = b_na[m] = b_a2[m] = 0;
    }
    if (due == 0) continue;
    if (__builtin_popcountll(due) <= kScalarLanes) {
      // A few lanes cut here (tied covariates): each decided on its own.
      for (std::uint64_t left = due; left != 0; left &= left - 1) {
        const int m = __builtin_ctzll(left);
        const int u1 = 2 * n_u[m] - u2[m], a1 = 2 * n_a[m] - a2[m];
        if (factorials != nullptr && exact_table(u1, u2[m], a1, a2[m]) &&
            clearly_misses(factorials, log_miss[m], u1, u2[m], a1, a2[m])) {
          continue;
        }
        if (resolver.reaches(m, u1, u2[m], a1, a2[m])) {
          hits |= 1ull << m;
          open &= ~(1ull << m);
        }
      }
      continue;
    }
    for (int m = 0; m < kLanes; ++m) {
      const std::int32_t r1 = 2 * n_u[m], r2 = 2 * n_a[m], c2 = u2[m] + a2[m];
      const std::int32_t total = r1 + r2, c1 = total - c2;
      const std::int32_t u1 = r1 - u2[m], a1 = r2 - a2[m];
      const std::int32_t min_r = r1 < r2 ? r1 : r2, min_c = c1 < c2 ? c1 : c2;
      // A chi-square table: smallest expected count 5 or more, in integers.
      const bool chi_square = min_r * min_c >= 5 * total && total > 0;
      const auto d = static_cast<float>(u1 * a2[m] - u2[m] * a1);
      const float numerator = static_cast<float>(total) * d * d;
      const float denominator = static_cast<float>(r1 * r2) * static_cast<float>(c1 * c2);
      const bool reaches =
          chi_square & (numerator >= reach[m] * denominator) & (numerator <= top[m] * denominator);
      const bool misses = chi_square & (numerator <= miss[m] * denominator);
      sure[m] = static_cast<std::uint8_t>(-static_cast<int>(reaches));
      decided[m] = static_cast<std::uint8_t>(-static_cast<int>(reaches | misses));
      exact[m] = static_cast<std::uint8_t>(-static_cast<int>(!chi_square & (total > 0)));
      t_u1[m] = u1;
      t_u2[m] = u2[m];
      t_a1[m] = a1;
      t_a2[m] = a2[m];
    }
    const std::uint64_t reached = due & lane_bits<kLanes>(sure);
    const std::uint64_t exact_lanes = lane_bits<kLanes>(exact);
    std::uint64_t unsure = due & ~lane_bits<kLanes>(decided);
    if (factorials != nullptr) {
      // The exact-test tables that clearly miss, without the scalar call.
      for (std::uint64_t left = unsure & exact_lanes; left != 0; left &= left - 1) {
        const int m = __builtin_ctzll(left);
        if (clearly_misses(factorials, log_miss[m], t_u1[m], t_u2[m], t_a1[m], t_a2[m])) {
          unsure &= ~(1ull << m);
        }
      }
    }
    hits |= reached;
    open &= ~reached;
    while (unsure != 0) {
      const int lane = __builtin_ctzll(unsure);
      const std::uint64_t bit = 1ull << lane;
      unsure &= unsure - 1;
      if (resolver.reaches(lane, t_u1[lane], t_u2[lane], t_a1[lane], t_a2[lane])) {
        hits |= bit;
        open &= ~bit;
      }
    }
  }
  return hits;
}

std::uint64_t walk_portable(const BlockLayout& layout, const std::uint16_t* p,
                            const std::uint16_t* q, std::uint64_t users, LaneResolver& resolver) {
  return layout.lanes <= kBlockLanes / 2 ? walk_body<kBlockLanes / 2>(layout, p, q, users, resolver)
                                         : walk_body<kBlockLanes>(layout, p, q, users, resolver);
}

__attribute__((target("avx2"))) std::uint64_t walk_avx2(const BlockLayout& layout,
                                                        const std::uint16_t* p,
                                                        const std::uint16_t* q, std::uint64_t users,
                                                        LaneResolver& resolver) {
  return layout.lanes <= kBlockLanes / 2 ? walk_body<kBlockLanes / 2>(layout, p, q, users, resolver)
                                         : walk_body<kBlockLanes>(layout, p, q, users, resolver);
}

__attribute__((target("avx512f,avx512bw,avx512vl,avx512dq"))) std::uint64_t walk_avx512(
    const BlockLayout& layout, const std::uint16_t* p, const std::uint16_t* q, std::uint64_t users,
    LaneResolver& resolver) {
  return layout.lanes <= kBlockLanes / 2 ? walk_body<kBlockLanes / 2>(layout, p, q, users, resolver)
                                         : walk_body<kBlockLanes>(layout, p, q, users, resolver);
}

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

void BlockLayout::add_cut(int lane, int size) {
  cuts[static_cast<std::size_t>(size - 1)] |= 1ull << lane;
  if (size > positions) positions = size;
  if (lane >= lanes) lanes = lane + 1;
}

std::uint64_t walk_block_on(KernelPath path, const BlockLayout& layout, const std::uint16_t* p,
                            const std::uint16_t* q, std::uint64_t users, LaneResolver& resolver) {
  switch (path) {
    case KernelPath::avx512:
      return walk_avx512(layout, p, q, users, resolver);
    case KernelPath::avx2:
      return walk_avx2(layout, p, q, users, resolver);
    case KernelPath::portable:
      break;
  }
  return walk_portable(layout, p, q, users, resolver);
}

bool walk_lane(const BlockLayout& layout, const std::uint16_t* p, const std::uint16_t* q, int lane,
               LaneResolver& resolver) {
  const std::uint8_t* codes = layout.codes.data() + lane;
  const std::uint64_t* cuts = layout.cuts.data();
  const std::uint64_t bit = 1ull << lane;
  int n_u = 0, u2 = 0, n_a = 0, a2 = 0;
  for (int i = 0; i < layout.positions; ++i) {
    const int code = (codes[std::size_t{p[i]} * kBlockLanes] & 7) |
                     (codes[std::size_t{q[i]} * kBlockLanes] & 0x18);
    const int to_u = -static_cast<int>((code & 0x18) == 0);
    const int to_a = -static_cast<int>((code & 0x18) == 8);
    const int valid = code & 1, copies = (code >> 1) & 3;
    n_u += valid & to_u;
    u2 += copies & to_u;
    n_a += valid & to_a;
    a2 += copies & to_a;
    if ((cuts[i] & bit) == 0) continue;
    const int u1 = 2 * n_u - u2, a1 = 2 * n_a - a2;
    if (layout.log_factorials != nullptr && exact_table(u1, u2, a1, a2) &&
        clearly_misses(layout.log_factorials, layout.log_miss[lane], u1, u2, a1, a2)) {
      continue;
    }
    if (resolver.reaches(lane, u1, u2, a1, a2)) return true;
  }
  return false;
}

std::uint64_t walk_block(const BlockLayout& layout, const std::uint16_t* p, const std::uint16_t* q,
                         std::uint64_t users, LaneResolver& resolver) {
  return walk_block_on(kernel_path(), layout, p, q, users, resolver);
}

}  // namespace talvo
