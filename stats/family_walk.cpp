#include "stats/family_walk.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <immintrin.h>

namespace talvo {

namespace {

constexpr std::uint64_t bit_of(int lane) {
  return 1ull << lane;
}

// One replicate's input to the walk: by position, each lane's code there
// (position x kFamilyLanes; 0 where the lane does not retain the position's
// row), as fill_rows_body makes them.
struct Replicate {
  const std::uint8_t* rows = nullptr;
};

// The exact-test bound's largest smallest margin: above it the cut goes to
// the scalar path.
constexpr int kExactLargest = 31;
// The bound is refreshed when the minimum falls below this part of it.
constexpr double kRefresh = 0.5;

// The replicate's minimum as the block has lowered it, and what the float
// test decides against: a bound at or above the minimum.
struct Running {
  double lowest = 0;
  MissBound bound;
  // A chi-square table whose float statistic is at most miss times its float
  // denominator misses the bound. An exact-test table whose smallest margin k
  // is at most kExactLargest, p the smaller of the other two margins, misses
  // it when (p - k + 1) >= ratio[k] (total - k + 1) in float: its probability
  // is at least the smallest point probability of its margins, C(p, k) /
  // C(total, k) >= ((p - k + 1) / (total - k + 1))^k, which is then above
  // the bound's probability with room (kFamilyWalkGuard) for every rounding.
  alignas(64) float ratio[kExactLargest + 1] = {};
  float miss = 0;
  void set_bound(const MissBound& b) {
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    bound = b;
    miss =
        b.critical.valid
            ? std::nextafter(static_cast<float>(b.critical.miss * (1.0 - kFamilyWalkGuard)), 0.0f)
            : -kInfinity;
    const double floor = std::exp(b.log_miss) * (1.0 + kFamilyWalkGuard);
    ratio[0] = 0.0f;  // a margin of 0: the table's probability is 1
    // Never falling with k (as the exact values do not), which the AVX-512
    // walk's horizons take for granted; a larger ratio settles less.
    for (int k = 1; k <= kExactLargest; ++k) {
      const double r = std::pow(floor, 1.0 / k) * (1.0 + 1e-12);
      ratio[k] = std::max(ratio[k - 1],
                          r >= 1.0 ? kInfinity : std::nextafter(static_cast<float>(r), kInfinity));
    }
  }
  void start(const MissBound& b) {
    set_bound(b);
    lowest = b.pvalue;
  }
};

// What the scalar path of a walk works with.
struct Scalar {
  const double* log_factorials = nullptr;
  TableTests tests;
  ExactReport* dropped = nullptr;
};

// A lane's cut that the float test leaves open: decided as add_family_marker
// decides it, lowering the running minimum.
[[gnu::noinline]] void open_cut(Running& run, const Scalar& s, int u1, int u2, int a1, int a2) {
  if (provably_misses(run.bound, s.log_factorials, u1, u2, a1, a2)) return;
  const float p = table_pvalue(AlleleTable{u1, u2, a1, a2}, s.tests);
  s.dropped->messages.clear();
  if (!(run.lowest > p)) return;
  run.lowest = p;
  if (!run.bound.critical.valid || run.lowest < run.bound.pvalue * kRefresh) {
    run.set_bound(miss_bound(run.lowest));
  }
}

// One replicate's walk over the block's positions, in plain loops over the
// lanes that the compiler vectorises. kLanes: the block's first lanes that
// the walk looks at.
template <int kLanes>
[[gnu::always_inline]] inline void walk_body(const FamilyBlock& b, const Replicate& rep,
                                             Running& run, const Scalar& s) {
  alignas(64) std::int32_t n_u[kLanes] = {}, u2[kLanes] = {}, n_a[kLanes] = {}, a2[kLanes] = {};
  alignas(64) std::int32_t t_u1[kLanes], t_a1[kLanes];
  alignas(64) std::uint8_t settled[kLanes];
  const std::uint64_t* cuts = b.cuts.data();
  const int positions = b.positions;
  for (int i = 0; i < positions; ++i) {
    const std::uint8_t* v = rep.rows + static_cast<std::size_t>(i) * kFamilyLanes;
    for (int m = 0; m < kLanes; ++m) {
      const std::uint8_t code = v[m];
      const auto to_u = static_cast<std::uint8_t>(-static_cast<int>((code & 0x18) == 0));
      const auto to_a = static_cast<std::uint8_t>(-static_cast<int>((code & 0x18) == 8));
      const std::uint8_t valid = code & 1, copies = (code >> 1) & 3;
      n_u[m] += valid & to_u;
      u2[m] += copies & to_u;
      n_a[m] += valid & to_a;
      a2[m] += copies & to_a;
    }
    const std::uint64_t due = cuts[i];
    if (due == 0) continue;
    const float miss = run.miss;
    for (int m = 0; m < kLanes; ++m) {
      const std::int32_t r1 = 2 * n_u[m], r2 = 2 * n_a[m], c2 = u2[m] + a2[m];
      const std::int32_t total = r1 + r2, c1 = total - c2;
      const std::int32_t u1 = r1 - u2[m], a1 = r2 - a2[m];
      const std::int32_t min_r = r1 < r2 ? r1 : r2, min_c = c1 < c2 ? c1 : c2;
      const bool chi_square = (min_r * min_c >= 5 * total) & (total > 0);
      const auto d = static_cast<float>(u1 * a2[m] - u2[m] * a1);
      const float numerator = static_cast<float>(total) * d * d;
      const float denominator = (static_cast<float>(r1) * static_cast<float>(r2)) *
                                (static_cast<float>(c1) * static_cast<float>(c2));
      const bool chi_misses = chi_square & (numerator <= miss * denominator);
      const std::int32_t k = min_r < min_c ? min_r : min_c;
      const std::int32_t p = min_r < min_c ? min_c : min_r;
      const float ratio = run.ratio[k < kExactLargest ? k : kExactLargest];
      const bool exact_misses =
          !chi_square & (k <= kExactLargest) &
          (static_cast<float>(p - k + 1) >= ratio * static_cast<float>(total - k + 1));
      // An empty table's p-value is 1, above every minimum.
      settled[m] =
          static_cast<std::uint8_t>(-static_cast<int>(chi_misses | exact_misses | (total == 0)));
      t_u1[m] = u1;
      t_a1[m] = a1;
    }
    for (std::uint64_t open = due & ~portable_lane_bits<kLanes>(settled); open != 0;
         open &= open - 1) {
      const int m = __builtin_ctzll(open);
      open_cut(run, s, t_u1[m], u2[m], t_a1[m], a2[m]);
    }
  }
}

[[gnu::always_inline]] inline void walk_lanes(const FamilyBlock& b, const Replicate& rep,
                                              Running& run, const Scalar& s) {
  if (b.lanes <= kFamilyLanes / 2) {
    walk_body<kFamilyLanes / 2>(b, rep, run, s);
  } else {
    walk_body<kFamilyLanes>(b, rep, run, s);
  }
}

using WalkFunction = void (*)(const FamilyBlock&, const Replicate&, Running&, const Scalar&);

void walk_portable(const FamilyBlock& b, const Replicate& rep, Running& run, const Scalar& s) {
  walk_lanes(b, rep, run, s);
}

__attribute__((target("avx2"))) void walk_avx2(const FamilyBlock& b, const Replicate& rep,
                                               Running& run, const Scalar& s) {
  walk_lanes(b, rep, run, s);
}

// The same walk in AVX-512 instructions: 32-bit counts of 16 lanes a
// register, the same integer tables and the same single float operations
// (conversions and products, no sums of products) as walk_body, so that it
// settles the same cuts.
#define TALVO_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq")))

// What settles a lane's cuts from one position of a walk on, in integer
// compares alone. Each bound holds at every later position, since a lane's
// margins only grow (r1, r2, c1 and c2; the total by at most 2 a position)
// and the replicate's minimum only falls:
// - a chi-square table whose |d| = |r1 a2 - u2 r2| is at most chi_limit: its
//   statistic is d^2 / f, f = r1 r2 c1 c2 / total, and f never falls (as
//   r1 r2 / (r1 + r2) and c1 c2 do not);
// - an exact-test table whose smallest margin k is at most k_limit, up to
//   position until: the bound on its probability, ((p - k + 1) / (total - k +
//   1))^k against ratio[k], falls with k and with the total and grows with p.
// A lane whose cut none of them settles gets fresh bounds (refreshed), and
// then the scalar path.
struct Settle {
  __m512i chi_limit, k_limit, until;
};

TALVO_AVX512 inline __m512 as_float(__m512i v) {
  return _mm512_cvtepi32_ps(v);
}

// The bounds from a lane's margins at position at. Integers up to 2^24 are
// exact in float; the factors 1 - 1e-5 and 1 - 1e-6 and the 1/16 of an allele
// leave room for the roundings of the few float operations (each at most
// 2^-24 of its result). NaN never passes a compare.
TALVO_AVX512 inline Settle refreshed(__m512i r1, __m512i r2, __m512i c1, __m512i c2, __m512i total,
                                     __m512i k, __m512i p, __m512i at, __m512 miss,
                                     __m512 ratio_low, __m512 ratio_high) {
  const __m512i none = _mm512_set1_epi32(-1);
  const __m512 zero = _mm512_setzero_ps();
  Settle s;
  const __m512 f = _mm512_div_ps(_mm512_mul_ps(_mm512_mul_ps(as_float(r1), as_float(r2)),
                                               _mm512_mul_ps(as_float(c1), as_float(c2))),
                                 _mm512_max_ps(as_float(total), _mm512_set1_ps(1.0f)));
  const __m512 square = _mm512_mul_ps(_mm512_mul_ps(miss, f), _mm512_set1_ps(1.0f - 1e-5f));
  const __mmask16 chi_valid = _mm512_cmp_ps_mask(square, zero, _CMP_GE_OQ);
  s.chi_limit = _mm512_mask_cvttps_epi32(
      none, chi_valid, _mm512_sqrt_ps(_mm512_min_ps(_mm512_set1_ps(1e18f), square)));
  // The largest smallest margin (k plus 0, 2, 4 or 8) that still keeps a
  // horizon of 4 positions, or k itself.
  s.k_limit = s.until = none;
  const __m512i largest = _mm512_set1_epi32(kExactLargest), one = _mm512_set1_epi32(1);
  const __m512i at_four = _mm512_add_epi32(at, _mm512_set1_epi32(4));
  for (const int extra : {0, 2, 4, 8}) {
    const __m512i limit = _mm512_min_epi32(_mm512_add_epi32(k, _mm512_set1_epi32(extra)), largest);
    const __m512i limit_one = _mm512_sub_epi32(limit, one);
    const __m512 ratio = _mm512_permutex2var_ps(ratio_low, limit, ratio_high);
    const __m512 reach = _mm512_div_ps(
        _mm512_mul_ps(as_float(_mm512_sub_epi32(p, limit_one)), _mm512_set1_ps(1.0f - 1e-6f)),
        ratio);
    const __m512 room = _mm512_min_ps(
        _mm512_set1_ps(1e9f),
        _mm512_sub_ps(_mm512_sub_ps(reach, as_float(_mm512_sub_epi32(total, limit_one))),
                      _mm512_set1_ps(0.0625f)));
    const __mmask16 fits = _mm512_cmp_ps_mask(room, zero, _CMP_GE_OQ);
    const __m512i until =
        _mm512_add_epi32(at, _mm512_cvttps_epi32(_mm512_mul_ps(room, _mm512_set1_ps(0.5f))));
    const __mmask16 take = extra == 0 ? fits : _mm512_mask_cmpge_epi32_mask(fits, until, at_four);
    s.k_limit = _mm512_mask_mov_epi32(s.k_limit, take, limit);
    s.until = _mm512_mask_mov_epi32(s.until, take, until);
  }
  return s;
}

// Per lane, the sign bit set where s does not settle the cut at position at:
// chi_room (the smaller margins' product less 5 total) negative for the lanes
// that take the exact test, d their |r1 a2 - u2 r2|, k their smallest margin.
// In vector logic, so that a group's test ends in a single mask (mask
// operations are the scarce ones).
[[gnu::always_inline]] TALVO_AVX512 inline __m512i unsettled(const Settle& s, __m512i chi_room,
                                                             __m512i d, __m512i k, __m512i at) {
  const __m512i chi = _mm512_sub_epi32(s.chi_limit, d);
  const __m512i exact =
      _mm512_or_si512(_mm512_sub_epi32(s.k_limit, k), _mm512_sub_epi32(s.until, at));
  return _mm512_ternarylogic_epi32(chi_room, exact, chi, 0xCA);  // chi_room < 0 ? exact : chi
}

// How many positions on every lane of a group surely still takes the
// chi-square test, from each lane's chi_room (the smaller margins' product
// less 5 total): the product never falls and 5 total grows by at most 10 a
// position (a sixteenth of the room is taken, for a shift); -1 - at, below
// every position, when some lane takes the exact test.
TALVO_AVX512 inline int chi_horizon(__m512i chi_room) {
  const int least = _mm512_reduce_min_epi32(chi_room);
  return least < 0 ? INT32_MIN / 2 : least >> 4;
}

// Positions between two looks at a group's horizon while it has exact-test
// lanes.
constexpr int kChiCheck = 16;

// The chi-square test's choice, as table_pvalue makes it, where this is not
// negative (an empty table counts as chi-square here: its d is 0).
[[gnu::always_inline]] TALVO_AVX512 inline __m512i chi_room_of(__m512i min_r, __m512i min_c,
                                                               __m512i total) {
  return _mm512_sub_epi32(_mm512_mullo_epi32(min_r, min_c),
                          _mm512_add_epi32(_mm512_slli_epi32(total, 2), total));
}

template <int kGroups>
[[gnu::always_inline]] TALVO_AVX512 inline void walk_body_avx512(const FamilyBlock& b,
                                                                 const Replicate& rep, Running& run,
                                                                 const Scalar& s) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i low16 = _mm512_set1_epi32(0xFFFF);
  const __m512i sign = _mm512_set1_epi32(INT32_MIN);
  const __m512i u_low = _mm512_load_si512(kPackedIncrements.unaffected);
  const __m512i u_high = _mm512_load_si512(kPackedIncrements.unaffected + 16);
  const __m512i a_low = _mm512_load_si512(kPackedIncrements.affected);
  const __m512i a_high = _mm512_load_si512(kPackedIncrements.affected + 16);
  // Per group of 16 lanes, packed (kPackedIncrements): r1 and u2 of the
  // unaffected, r2 and a2 of the affected.
  __m512i unaffected[kGroups], affected[kGroups];
  for (int q = 0; q < kGroups; ++q) unaffected[q] = affected[q] = zero;
  __m512 miss = _mm512_set1_ps(run.miss);
  __m512 ratio_low = _mm512_load_ps(run.ratio), ratio_high = _mm512_load_ps(run.ratio + 16);
  double bound_seen = run.bound.pvalue;
  Settle settle[kGroups];
  // Per group: up to which position every lane surely takes the chi-square
  // test (chi_horizon), and from which one on to look again.
  int chi_until[kGroups], chi_check[kGroups];
  for (int q = 0; q < kGroups; ++q) {
    settle[q].chi_limit = settle[q].k_limit = settle[q].until = _mm512_set1_epi32(-1);
    chi_until[q] = -1;
    chi_check[q] = 0;
  }
  const std::uint64_t* cuts = b.cuts.data();
  const int positions = b.positions;
  for (int i = 0; i < positions; ++i) {
    const __m512i v = _mm512_loadu_si512(rep.rows + static_cast<std::size_t>(i) * kFamilyLanes);
    for (int q = 0; q < kGroups; ++q) {
      __m128i bytes;
      switch (q) {
        case 0:
          bytes = _mm512_castsi512_si128(v);
          break;
        case 1:
          bytes = _mm512_extracti32x4_epi32(v, 1);
          break;
        case 2:
          bytes = _mm512_extracti32x4_epi32(v, 2);
          break;
        default:
          bytes = _mm512_extracti32x4_epi32(v, 3);
          break;
      }
      const __m512i code = _mm512_cvtepu8_epi32(bytes);
      unaffected[q] =
          _mm512_add_epi32(unaffected[q], _mm512_permutex2var_epi32(u_low, code, u_high));
      affected[q] = _mm512_add_epi32(affected[q], _mm512_permutex2var_epi32(a_low, code, a_high));
    }
    const std::uint64_t due = cuts[i];
    if (due == 0) continue;
    const __m512i at = _mm512_set1_epi32(i);
    std::uint64_t open = 0;
#pragma GCC unroll 4
    for (int q = 0; q < kGroups; ++q) {
      const auto due_q = static_cast<__mmask16>(due >> (16 * q));
      if (due_q == 0) continue;
      const __m512i r1 = _mm512_and_si512(unaffected[q], low16);
      const __m512i u2 = _mm512_srli_epi32(unaffected[q], 16);
      const __m512i r2 = _mm512_and_si512(affected[q], low16);
      const __m512i a2 = _mm512_srli_epi32(affected[q], 16);
      const __m512i d = _mm512_abs_epi32(
          _mm512_sub_epi32(_mm512_mullo_epi32(r1, a2), _mm512_mullo_epi32(u2, r2)));
      const __m512i total = _mm512_add_epi32(r1, r2);
      const __m512i c2 = _mm512_add_epi32(u2, a2), c1 = _mm512_sub_epi32(total, c2);
      const __m512i min_r = _mm512_min_epi32(r1, r2), min_c = _mm512_min_epi32(c1, c2);
      const __m512i k = _mm512_min_epi32(min_r, min_c);
      // Lanes without a cut here are tested too, and dropped only when some
      // lane fails: that keeps the mask work of the usual case to one test.
      // While every lane of the group surely takes the chi-square test, its
      // limit on |d| is all there is to test.
      __mmask16 open_q;
      if (i <= chi_until[q]) {
        open_q = _mm512_test_epi32_mask(_mm512_sub_epi32(settle[q].chi_limit, d), sign);
      } else {
        const __m512i room = chi_room_of(min_r, min_c, total);
        open_q = _mm512_test_epi32_mask(unsettled(settle[q], room, d, k, at), sign);
        if (i >= chi_check[q]) {
          chi_until[q] = i + chi_horizon(room);
          chi_check[q] = i + kChiCheck;
        }
      }
      if (open_q != 0) {
        open_q = static_cast<__mmask16>(open_q & due_q);
        if (open_q != 0) {
          const __m512i room = chi_room_of(min_r, min_c, total);
          settle[q] = refreshed(r1, r2, c1, c2, total, k, _mm512_max_epi32(min_r, min_c), at, miss,
                                ratio_low, ratio_high);
          open_q = static_cast<__mmask16>(
              _mm512_test_epi32_mask(unsettled(settle[q], room, d, k, at), sign) & due_q);
          chi_until[q] = i + chi_horizon(room);
          chi_check[q] = i + kChiCheck;
        }
      }
      open |= static_cast<std::uint64_t>(open_q) << (16 * q);
    }
    if (open == 0) continue;
    alignas(64) std::int32_t t_u[16 * kGroups], t_a[16 * kGroups];
    for (int q = 0; q < kGroups; ++q) {
      _mm512_store_si512(t_u + 16 * q, unaffected[q]);
      _mm512_store_si512(t_a + 16 * q, affected[q]);
    }
    for (; open != 0; open &= open - 1) {
      const int m = __builtin_ctzll(open);
      const int u2 = t_u[m] >> 16, a2 = t_a[m] >> 16;
      open_cut(run, s, (t_u[m] & 0xFFFF) - u2, u2, (t_a[m] & 0xFFFF) - a2, a2);
    }
    if (run.bound.pvalue != bound_seen) {
      bound_seen = run.bound.pvalue;
      miss = _mm512_set1_ps(run.miss);
      ratio_low = _mm512_load_ps(run.ratio);
      ratio_high = _mm512_load_ps(run.ratio + 16);
    }
  }
}

TALVO_AVX512 void walk_avx512(const FamilyBlock& b, const Replicate& rep, Running& run,
                              const Scalar& s) {
  if (b.lanes <= 16) {
    walk_body_avx512<1>(b, rep, run, s);
  } else if (b.lanes <= 32) {
    walk_body_avx512<2>(b, rep, run, s);
  } else {
    walk_body_avx512<4>(b, rep, run, s);
  }
}

WalkFunction walk_of(KernelPath path) {
  switch (path) {
    case KernelPath::avx512:
      return walk_avx512;
    case KernelPath::avx2:
      return walk_avx2;
    case KernelPath::portable:
      break;
  }
  return walk_portable;
}

// A position's row ORed with the lanes take of row t (patches further along
// the cycle).
inline void add_to_row(std::uint8_t* row, const std::uint8_t* codes_of_t, std::uint64_t take,
                       std::uint8_t mask) {
  for (; take != 0; take &= take - 1) {
    const int lane = __builtin_ctzll(take);
    row[lane] = static_cast<std::uint8_t>(row[lane] | (codes_of_t[lane] & mask));
  }
}

// A position's row: the lanes' codes of the base row where they retain the
// position's row (here), and of row t for the lanes take (their patch).
inline void fill_row_portable(std::uint8_t* row, const std::uint8_t* codes_of_base,
                              const std::uint8_t* here, const std::uint8_t* codes_of_t,
                              std::uint64_t take, std::uint8_t mask, bool first) {
  for (int lane = 0; lane < kFamilyLanes; ++lane) {
    const auto base = static_cast<std::uint8_t>(codes_of_base[lane] & here[lane] & mask);
    row[lane] = static_cast<std::uint8_t>(first ? base : row[lane] | base);
  }
  add_to_row(row, codes_of_t, take, mask);
}

TALVO_AVX512 inline void fill_row_avx512(std::uint8_t* row, const std::uint8_t* codes_of_base,
                                         std::uint64_t here, const std::uint8_t* codes_of_t,
                                         std::uint64_t take, std::uint8_t mask, bool first) {
  __m512i value = _mm512_or_si512(_mm512_maskz_loadu_epi8(here, codes_of_base),
                                  _mm512_maskz_loadu_epi8(take, codes_of_t));
  value = _mm512_and_si512(value, _mm512_set1_epi8(static_cast<char>(mask)));
  if (!first) value = _mm512_or_si512(value, _mm512_loadu_si512(row));
  _mm512_storeu_si512(row, value);
}

// Each position's row of the lanes' codes (the bits mask) under perm: the
// code of its base row (from, perm of the position's row) in the lanes that
// retain both; for the lanes that retain the position's row but not its base
// row, the code of the first row each retains along the cycle; 0 in the
// lanes that do not retain the position's row. The rows are written whole
// (kFirst) or ORed into (the affection's permutation under "risk"). Nearly
// always the base row's successor on the cycle settles every patched lane at
// once: the rest (deep) follow the cycle further afterwards.
template <bool kFirst, bool kAvx512>
[[gnu::always_inline]] inline void fill_rows_body(const FamilyBlock& b, const std::uint32_t* perm,
                                                  std::uint8_t mask, std::uint32_t* from,
                                                  std::uint8_t* rows,
                                                  std::vector<std::uint32_t>& deep) {
  const std::uint64_t* retained = b.retained.data();
  const std::uint64_t* present = b.present_bits.data();
  const std::uint32_t* order = b.order.data();
  const std::uint8_t* codes = b.codes.data();
  const auto positions = static_cast<std::size_t>(b.positions);
  deep.resize(positions);
  const std::uint8_t* here = b.present.data();
  std::size_t count = 0;
  for (std::size_t i = 0; i < positions; ++i) {
    const std::uint32_t f = perm[order[i]];
    from[i] = f;
    const std::uint64_t missing = present[i] & ~retained[f];
    const std::uint32_t t = perm[f];
    const std::uint64_t take = missing & retained[t];
    std::uint8_t* row = rows + i * kFamilyLanes;
    const std::uint8_t* codes_of_base = codes + std::size_t{f} * kFamilyLanes;
    const std::uint8_t* codes_of_t = codes + std::size_t{t} * kFamilyLanes;
    if constexpr (kAvx512) {
      fill_row_avx512(row, codes_of_base, present[i], codes_of_t, take, mask, kFirst);
    } else {
      fill_row_portable(row, codes_of_base, here + i * kFamilyLanes, codes_of_t, take, mask,
                        kFirst);
    }
    deep[count] = static_cast<std::uint32_t>(i);
    count += static_cast<std::size_t>((missing & ~take) != 0);
  }
  for (std::size_t c = 0; c < count; ++c) {
    const std::uint32_t i = deep[c];
    std::uint32_t t = perm[from[i]];
    for (std::uint64_t left = present[i] & ~retained[from[i]] & ~retained[t]; left != 0;) {
      t = perm[t];
      const std::uint64_t take = left & retained[t];
      add_to_row(rows + std::size_t{i} * kFamilyLanes, codes + std::size_t{t} * kFamilyLanes, take,
                 mask);
      left &= ~take;
    }
  }
}

using RowsFunction = void (*)(const FamilyBlock&, const std::uint32_t*, std::uint8_t,
                              std::uint32_t*, std::uint8_t*, std::vector<std::uint32_t>&);

template <bool kFirst>
void fill_rows_portable(const FamilyBlock& b, const std::uint32_t* perm, std::uint8_t mask,
                        std::uint32_t* from, std::uint8_t* rows, std::vector<std::uint32_t>& deep) {
  fill_rows_body<kFirst, false>(b, perm, mask, from, rows, deep);
}

template <bool kFirst>
TALVO_AVX512 void fill_rows_avx512(const FamilyBlock& b, const std::uint32_t* perm,
                                   std::uint8_t mask, std::uint32_t* from, std::uint8_t* rows,
                                   std::vector<std::uint32_t>& deep) {
  fill_rows_body<kFirst, true>(b, perm, mask, from, rows, deep);
}

template <bool kFirst>
RowsFunction rows_of(KernelPath path) {
  return path == KernelPath::avx512 ? fill_rows_avx512<kFirst> : fill_rows_portable<kFirst>;
}

// A thread's scratch for its walks. A walk on the runner's threads is a piece
// of 32 replicates, and allocating (and zeroing) these anew for each showed
// on many threads as page faults and waits on the kernel's memory locks.
// Every log-factorial depends on its index alone.
struct WalkScratch {
  LogFactorials factorials;
  std::vector<std::uint32_t> from_g, from_a, deep;
  std::vector<std::uint8_t> rows;
};

WalkScratch& walk_scratch() {
  thread_local WalkScratch scratch;
  return scratch;
}

}  // namespace

bool family_walks(const FamilyMarker& marker, std::size_t extract_rows) {
  return marker.whole_sample && extract_rows <= kFamilyMaxRows && !marker.subset_size.empty() &&
         marker.scan_from.size() == marker.rows.size();
}

FamilyBlock family_block(const std::vector<const FamilyMarker*>& markers, std::size_t extract_rows,
                         std::vector<int>* left_out) {
  FamilyBlock b;
  const std::size_t n = extract_rows;
  const int count = static_cast<int>(markers.size());
  if (count == 0) return b;
  b.risk = markers.front()->risk;
  // Every row some marker retains, with its covariate, sorted as each
  // marker's scan sorts its own rows.
  std::vector<float> covariate(n, 0.0f);
  std::vector<std::uint64_t> any(n, 0);
  for (int m = 0; m < count; ++m) {
    const FamilyMarker& f = *markers[static_cast<std::size_t>(m)];
    for (std::size_t k = 0; k < f.scan_from.size(); ++k) {
      const std::uint32_t row = f.rows[f.scan_from[k]];
      covariate[row] = f.layout.covariates[k];
      any[row] |= bit_of(m);
    }
  }
  std::vector<std::uint32_t> order;
  for (std::size_t row = 0; row < n; ++row) {
    if (any[row] != 0) order.push_back(static_cast<std::uint32_t>(row));
  }
  std::stable_sort(order.begin(), order.end(), [&covariate](std::uint32_t x, std::uint32_t y) {
    return covariate[x] < covariate[y];
  });
  if (markers.front()->layout.descending) std::reverse(order.begin(), order.end());
  // Each marker's cuts at positions of the common order; a marker is taken
  // when the first s of its rows there are the first s of its own scan at
  // each cut of size s (they are the same rows, so the same table).
  std::vector<int> rank(n, 0);
  std::vector<const FamilyMarker*> taken;
  std::vector<std::vector<int>> cut_positions;
  std::vector<std::uint64_t> lane_of(static_cast<std::size_t>(count), 0);
  for (int m = 0; m < count; ++m) {
    const FamilyMarker& f = *markers[static_cast<std::size_t>(m)];
    for (std::size_t k = 0; k < f.scan_from.size(); ++k) {
      rank[f.rows[f.scan_from[k]]] = static_cast<int>(k);
    }
    std::vector<int> at;
    std::size_t j = 0;
    const std::size_t cut_count = f.subset_size.size();
    while (j < cut_count && f.subset_size[j] <= 0) ++j;  // empty subsets: p-value 1
    int seen = 0, top = -1;
    bool same = true;
    for (std::size_t pos = 0; pos < order.size() && j < cut_count; ++pos) {
      const std::uint32_t row = order[pos];
      if ((any[row] & bit_of(m)) == 0) continue;
      ++seen;
      top = std::max(top, rank[row]);
      bool cut_here = false;
      for (; j < cut_count && f.subset_size[j] == seen; ++j) cut_here = true;
      if (!cut_here) continue;
      if (top != seen - 1) same = false;
      at.push_back(static_cast<int>(pos));
    }
    if (j < cut_count || !same) {
      if (left_out != nullptr) left_out->push_back(m);
      continue;
    }
    taken.push_back(&f);
    cut_positions.push_back(std::move(at));
  }
  // Lanes by their rarer allele's count: the common markers' groups then take
  // the chi-square test in every lane from early on, which the AVX-512 walk
  // tests for less. A replicate's minimum is the same in any lane order.
  {
    std::vector<std::pair<int, std::size_t>> by_minor;
    for (std::size_t t = 0; t < taken.size(); ++t) {
      int copies = 0, alleles = 0;
      for (const TallyCode code : taken[t]->genotype) {
        if (code == kNoTally) continue;
        copies += code;
        alleles += 2;
      }
      by_minor.emplace_back(std::min(copies, alleles - copies), t);
    }
    std::stable_sort(by_minor.begin(), by_minor.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<const FamilyMarker*> sorted_taken;
    std::vector<std::vector<int>> sorted_cuts;
    for (const auto& [minor, t] : by_minor) {
      sorted_taken.push_back(taken[t]);
      sorted_cuts.push_back(std::move(cut_positions[t]));
    }
    taken.swap(sorted_taken);
    cut_positions.swap(sorted_cuts);
  }
  b.lanes = static_cast<int>(taken.size());
  b.order = std::move(order);
  b.retained.assign(n, 0);
  b.codes.assign(n * kFamilyLanes, 0);
  for (int lane = 0; lane < b.lanes; ++lane) {
    const FamilyMarker& f = *taken[static_cast<std::size_t>(lane)];
    b.largest_sample = std::max(b.largest_sample, static_cast<int>(f.rows.size()));
    for (std::size_t i = 0; i < f.rows.size(); ++i) {
      const TallyCode code = f.genotype[i];
      const bool valid = code != kNoTally;
      b.retained[f.rows[i]] |= bit_of(lane);
      b.codes[std::size_t{f.rows[i]} * kFamilyLanes + static_cast<std::size_t>(lane)] =
          lane_code(valid, valid ? code : 0, f.affection_code[i]);
    }
    for (const int pos : cut_positions[static_cast<std::size_t>(lane)]) {
      b.positions = std::max(b.positions, pos + 1);
    }
  }
  const auto positions = static_cast<std::size_t>(b.positions);
  b.cuts.assign(positions, 0);
  for (int lane = 0; lane < b.lanes; ++lane) {
    for (const int pos : cut_positions[static_cast<std::size_t>(lane)]) {
      b.cuts[static_cast<std::size_t>(pos)] |= bit_of(lane);
    }
  }
  b.present_bits.resize(positions);
  b.present.assign(positions * kFamilyLanes, 0);
  for (std::size_t i = 0; i < positions; ++i) {
    const std::uint64_t bits = b.retained[b.order[i]];
    b.present_bits[i] = bits;
    for (int lane = 0; lane < kFamilyLanes; ++lane) {
      if ((bits & bit_of(lane)) != 0)
        b.present[i * kFamilyLanes + static_cast<std::size_t>(lane)] = 0xFF;
    }
  }
  return b;
}

void walk_family_block_on(KernelPath path, const FamilyBlock& block,
                          const FamilyPermutations& perms, int first, int end,
                          FamilyMinima& minima) {
  if (block.lanes == 0 || block.positions == 0) return;
  // The replicates' exact-test messages would be new output of a run; the
  // observed scans have said any the markers' tables give.
  ExactReport dropped;
  Scalar s;
  s.tests = standard_tests();
  s.tests.report = &dropped;
  s.dropped = &dropped;
  WalkScratch& scratch = walk_scratch();
  s.log_factorials = scratch.factorials.upto(2 * block.largest_sample + 2);
  const WalkFunction walk = walk_of(path);
  const auto positions = static_cast<std::size_t>(block.positions);
  std::vector<std::uint32_t>& from_g = scratch.from_g;
  std::vector<std::uint32_t>& from_a = scratch.from_a;
  std::vector<std::uint32_t>& deep = scratch.deep;
  // Each replicate writes its rows whole: what a row held before never shows.
  std::vector<std::uint8_t>& rows = scratch.rows;
  from_g.resize(positions);
  if (block.risk) from_a.resize(positions);
  rows.resize(positions * kFamilyLanes);
  const RowsFunction first_rows = rows_of<true>(path);
  const RowsFunction more_rows = rows_of<false>(path);
  const std::size_t individuals = perms.individuals();
  auto prefetch = [individuals](const std::uint32_t* values) {
    constexpr std::size_t kLine = 64 / sizeof(std::uint32_t);
    for (std::size_t i = 0; i < individuals; i += kLine) __builtin_prefetch(values + i);
  };
  for (int r = first; r < end; ++r) {
    // The next replicate's permutations on their way to the cache while this
    // one is walked: they are read in no order that hardware prefetching
    // follows.
    if (r + 1 < end) {
      prefetch(perms.genotypes(r + 1));
      if (block.risk) prefetch(perms.affections(r + 1));
    }
    if (block.risk) {
      first_rows(block, perms.genotypes(r), 0x07, from_g.data(), rows.data(), deep);
      more_rows(block, perms.affections(r), 0x18, from_a.data(), rows.data(), deep);
    } else {
      first_rows(block, perms.genotypes(r), 0xFF, from_g.data(), rows.data(), deep);
    }
    Replicate rep;
    rep.rows = rows.data();
    Running run;
    const MissBound& bound = minima.bound(r);
    run.start(bound);
    walk(block, rep, run, s);
    if (run.lowest < bound.pvalue) minima.lower(r, run.lowest);
  }
}

void walk_family_block(const FamilyBlock& block, const FamilyPermutations& perms, int first,
                       int end, FamilyMinima& minima) {
  walk_family_block_on(kernel_path(), block, perms, first, end, minima);
}

void add_family_markers(const std::vector<const FamilyMarker*>& markers, std::size_t extract_rows,
                        const FamilyPermutations& perms, FamilyMinima& minima) {
  std::vector<const FamilyMarker*> block;
  auto walk_block = [&] {
    std::vector<int> left_out;
    const FamilyBlock b = family_block(block, extract_rows, &left_out);
    for (const int m : left_out)
      add_family_marker(*block[static_cast<std::size_t>(m)], perms, minima);
    walk_family_block(b, perms, 0, perms.replicates(), minima);
    block.clear();
  };
  for (const FamilyMarker* m : markers) {
    if (!family_walks(*m, extract_rows)) {
      add_family_marker(*m, perms, minima);
      continue;
    }
    block.push_back(m);
    if (block.size() == static_cast<std::size_t>(kFamilyLanes)) walk_block();
  }
  if (!block.empty()) walk_block();
}

// A full block's markers and layout, shared by the pieces of its replicates.
struct FamilyBlockRunner::Held {
  std::vector<FamilyMarker> markers;
  FamilyBlock block;
};

namespace {
// Replicates per piece of a block's walk on the runner's threads.
constexpr int kPieceReplicates = 32;
}  // namespace

FamilyBlockRunner::FamilyBlockRunner(const FamilyPermutations& perms, FamilyMinima& minima,
                                     std::size_t extract_rows, int threads)
    : perms_(perms), minima_(minima), extract_rows_(extract_rows) {
  pending_.reserve(kFamilyLanes);
  if (threads > 1) {
    for (int t = 0; t < threads; ++t) threads_.emplace_back([this] { work(); });
  }
}

FamilyBlockRunner::~FamilyBlockRunner() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    pieces_.clear();
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void FamilyBlockRunner::add(FamilyMarker marker) {
  auto held = std::make_shared<Held>();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back(std::move(marker));
    if (pending_.size() < static_cast<std::size_t>(kFamilyLanes)) return;
    held->markers.swap(pending_);
    pending_.reserve(kFamilyLanes);
  }
  walk_held(held);
}

void FamilyBlockRunner::walk_held(const std::shared_ptr<Held>& held) {
  std::vector<const FamilyMarker*> pointers;
  for (const FamilyMarker& m : held->markers) pointers.push_back(&m);
  std::vector<int> left_out;
  held->block = family_block(pointers, extract_rows_, &left_out);
  for (const int m : left_out) {
    add_family_marker(*pointers[static_cast<std::size_t>(m)], perms_, minima_);
  }
  const int replicates = perms_.replicates();
  if (threads_.empty()) {
    walk_family_block(held->block, perms_, 0, replicates, minima_);
    return;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (int first = 0; first < replicates; first += kPieceReplicates) {
      pieces_.push_back({held, first, std::min(replicates, first + kPieceReplicates)});
    }
  }
  wake_.notify_all();
}

void FamilyBlockRunner::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !pieces_.empty(); });
    if (pieces_.empty()) return;  // stopping
    Piece piece = std::move(pieces_.front());
    pieces_.pop_front();
    ++busy_;
    lock.unlock();
    std::exception_ptr failed;
    try {
      walk_family_block(piece.held->block, perms_, piece.first, piece.end, minima_);
    } catch (...) {
      failed = std::current_exception();
    }
    piece.held.reset();
    lock.lock();
    if (failed && !failure_) failure_ = failed;
    --busy_;
    if (pieces_.empty() && busy_ == 0) idle_.notify_all();
  }
}

void FamilyBlockRunner::expect(int markers) {
  const std::lock_guard<std::mutex> lock(mutex_);
  expected_ = markers;
}

void FamilyBlockRunner::marker_done() {
  std::vector<FamilyMarker> last;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (expected_ < 0 || --expected_ > 0) return;
    last.swap(pending_);
  }
  if (last.empty()) return;
  auto held = std::make_shared<Held>();
  held->markers = std::move(last);
  walk_held(held);
}

void FamilyBlockRunner::finish() {
  auto held = std::make_shared<Held>();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    held->markers.swap(pending_);
  }
  if (!held->markers.empty()) walk_held(held);
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return pieces_.empty() && busy_ == 0; });
  if (failure_) std::rethrow_exception(failure_);
}

void FamilyWiseRun::start_blocks(int threads) {
  if (perms && !blocks) {
    blocks = std::make_shared<FamilyBlockRunner>(*perms, minima, perms->individuals(), threads);
  }
}

void FamilyWiseRun::add(FamilyMarker marker) {
  if (blocks && family_walks(marker, perms->individuals())) {
    blocks->add(std::move(marker));
  } else {
    add_family_marker(marker, *perms, minima);
  }
}

void FamilyWiseRun::expect(int markers) {
  if (blocks) blocks->expect(markers);
}

void FamilyWiseRun::marker_done() {
  if (blocks) blocks->marker_done();
}

void FamilyWiseRun::finish_blocks() {
  if (!blocks) return;
  const std::shared_ptr<FamilyBlockRunner> runner = std::move(blocks);
  runner->finish();
}

void FamilyWiseRun::stop_blocks() {
  blocks.reset();
}

}  // namespace talvo
