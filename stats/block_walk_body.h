// The block walk's loop, included by stats/block_walk.cpp once per
// instruction set, each time inside that set's target region and namespace
// (TALVO_WALK_NAMESPACE; TALVO_WALK_BITS 0 portable, 2 AVX2, 512 AVX-512),
// so that one source gives every path, and the compiler widens each loop to
// the registers of its set. Not a header of its own: no include guard.
// NOLINTBEGIN(llvm-header-guard, misc-definitions-in-headers)

namespace talvo {
namespace TALVO_WALK_NAMESPACE {
namespace {

// The lanes whose bytes are 0xFF, of kLanes bytes of 0x00 or 0xFF, as bits.
template <int kLanes>
[[gnu::always_inline]] inline std::uint64_t lane_bits(const std::uint8_t* bytes) {
#if TALVO_WALK_BITS == 512
  if constexpr (kLanes == 64) {
    return _mm512_movepi8_mask(_mm512_loadu_si512(bytes));
  } else {
    return static_cast<std::uint32_t>(
        _mm256_movepi8_mask(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes))));
  }
#elif TALVO_WALK_BITS == 2
  std::uint64_t bits = 0;
  for (int w = 0; w < kLanes / 32; ++w) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32 * w));
    bits |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(v))} << (32 * w);
  }
  return bits;
#else
  return portable_lane_bits<kLanes>(bytes);
#endif
}

// Adds the individual of code (lane_code) to lane m's byte counts.
[[gnu::always_inline]] inline void add_code(std::uint8_t code, int m, std::uint8_t* nu,
                                            std::uint8_t* u2, std::uint8_t* na, std::uint8_t* a2) {
  const auto to_u = static_cast<std::uint8_t>(-static_cast<int>((code & 0x18) == 0));
  const auto to_a = static_cast<std::uint8_t>(-static_cast<int>((code & 0x18) == 8));
  const std::uint8_t valid = code & 1, copies = (code >> 1) & 3;
  nu[m] = static_cast<std::uint8_t>(nu[m] + (valid & to_u));
  u2[m] = static_cast<std::uint8_t>(u2[m] + (copies & to_u));
  na[m] = static_cast<std::uint8_t>(na[m] + (valid & to_a));
  a2[m] = static_cast<std::uint8_t>(a2[m] + (copies & to_a));
}

// The loops below run over the lanes with fixed bounds and no branches, so
// that the compiler turns each into a few instructions of the target's
// registers; the integer sums are exact and the float products are single
// IEEE operations, the same on every target.
// kLanes: the block's first lanes that the walk looks at (a block of at most
// 32 markers walks half the width); kRisk: affection from q's rows (under
// "hom" p and q are one, and a row is read once).
template <int kLanes, bool kRisk>
[[gnu::always_inline]] inline std::uint64_t walk_body(const BlockLayout& layout,
                                                      const std::uint16_t* p,
                                                      const std::uint16_t* q,
                                                      const WalkFixes& fixes, std::uint64_t users,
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
  // position (a fix replaces the walk's row for its lanes), so they flush at
  // least every kFlushEvery positions.
  constexpr int kFlushEvery = 127;
  alignas(64) std::uint8_t b_nu[kLanes] = {}, b_u2[kLanes] = {}, b_na[kLanes] = {},
                           b_a2[kLanes] = {};
  int pending = 0;
  alignas(64) std::uint8_t sure[kLanes], decided[kLanes], exact[kLanes];
  const double* log_miss = layout.log_miss;
  const double* factorials = layout.log_factorials;
  const float* reach = layout.reach;
  const float* miss = layout.miss;
  const float* top = layout.top;
  const std::uint8_t* codes = layout.codes.data();
  const std::uint64_t* cuts = layout.cuts.data();
  const int positions = layout.positions;
  FixCursor fix_at(fixes, positions);
  for (int i = 0; i < positions && open != 0; ++i) {
    alignas(64) std::uint8_t row[kLanes], affection[kLanes];
    std::memcpy(row, codes + std::size_t{p[i]} * kBlockLanes, kLanes);
    if constexpr (kRisk) std::memcpy(affection, codes + std::size_t{q[i]} * kBlockLanes, kLanes);
    for (int m = 0; m < kLanes; ++m) {
      const std::uint8_t code =
          kRisk ? static_cast<std::uint8_t>((row[m] & 7) | (affection[m] & 0x18)) : row[m];
      add_code(code, m, b_nu, b_u2, b_na, b_a2);
    }
    if (const std::uint8_t* fix = fix_at.at(i)) {
      // The lanes of smaller samples whose row here is another one: the
      // walk's row gave them nothing, their own gives this.
      for (int m = 0; m < kLanes; ++m) add_code(fix[m], m, b_nu, b_u2, b_na, b_a2);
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
        if (settle_open_lane(factorials, log_miss, exact_table(u1, u2[m], a1, a2[m]), m, u1, u2[m],
                             a1, a2[m], resolver)) {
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
    }
    const std::uint64_t reached = due & lane_bits<kLanes>(sure);
    const std::uint64_t exact_lanes = lane_bits<kLanes>(exact);
    std::uint64_t unsure = due & ~lane_bits<kLanes>(decided);
    hits |= reached;
    open &= ~reached;
    while (unsure != 0) {
      const int lane = __builtin_ctzll(unsure);
      const std::uint64_t bit = 1ull << lane;
      unsure &= unsure - 1;
      const int u1 = 2 * n_u[lane] - u2[lane], a1 = 2 * n_a[lane] - a2[lane];
      if (settle_open_lane(factorials, log_miss, (exact_lanes & bit) != 0, lane, u1, u2[lane], a1,
                           a2[lane], resolver)) {
        hits |= bit;
        open &= ~bit;
      }
    }
  }
  return hits;
}

#if TALVO_WALK_BITS == 512
// The walk in AVX-512 instructions: each lane's counts stay in registers,
// 16 lanes to a 32-bit register, packed two to a lane (both below 2^15); a
// row is added by looking its codes up in kPackedIncrements. The integers
// are walk_body's; the float statistic takes a few roundings of its own,
// each far inside the guard band, so that outside the band it decides as
// walk_body does. Every position with a cut decides its groups
// with due lanes in registers, however few: that costs less here than the
// scalar decision of a few lanes.
// kHorizon: exact-test lanes that clearly miss keep that for as long as
// exact_horizon says (which pays where most positions have cuts).
template <int kGroups, bool kRisk, bool kHorizon>
[[gnu::noinline]] std::uint64_t walk_body_512(const BlockLayout& layout, const std::uint16_t* p,
                                              const std::uint16_t* q, const WalkFixes& fixes,
                                              std::uint64_t users, LaneResolver& resolver) {
  std::uint64_t open = users;
  std::uint64_t hits = 0;
  const __m512i u_low = _mm512_load_si512(kPackedIncrements.unaffected);
  const __m512i u_high = _mm512_load_si512(kPackedIncrements.unaffected + 16);
  const __m512i a_low = _mm512_load_si512(kPackedIncrements.affected);
  const __m512i a_high = _mm512_load_si512(kPackedIncrements.affected + 16);
  const __m512i low16 = _mm512_set1_epi32(0xFFFF);
  const __m512i genotype_bits = _mm512_set1_epi32(7);
  const __m512i zero = _mm512_setzero_si512();
  __m512i unaffected[kGroups], affected[kGroups];
  for (int g = 0; g < kGroups; ++g) unaffected[g] = affected[g] = zero;
  const double* log_miss = layout.log_miss;
  const double* factorials = layout.log_factorials;
  const std::uint8_t* codes = layout.codes.data();
  const std::uint64_t* cuts = layout.cuts.data();
  const int positions = layout.positions;
  FixCursor fix_at(fixes, positions);
  alignas(64) std::int32_t packed_u[16 * kGroups], packed_a[16 * kGroups];
  // Per lane, from its last exact-test table that clearly missed: the
  // position up to which a table whose column minor_total had this total
  // then (column 1 where minor_one has the lane's bit, else 2) keeps it
  // still surely misses (see exact_horizon), and that total.
  alignas(64) std::int32_t miss_until[16 * kGroups], minor_total[16 * kGroups];
  if constexpr (kHorizon) {
    for (int m = 0; m < 16 * kGroups; ++m) miss_until[m] = -1, minor_total[m] = 0;
  }
  std::uint64_t minor_one = 0;
  // Per group, what settles its cuts in integers while every lane there
  // surely takes the chi-square test: up to position chi_until (from the
  // smaller margins' products, which never fall, against 5 totals, which
  // grow by at most 10 a position), a table whose |d| = |r1 a2 - u2 r2| is at
  // most the lane's chi_limit misses (its statistic is d^2 / f with f = r1 r2
  // c1 c2 / total, which never falls either, and the limit was at most the
  // square root of the lane's miss times f). Refreshed whenever the group
  // takes the float test.
  __m512i chi_limit[kGroups];
  int chi_until[kGroups];
  for (int g = 0; g < kGroups; ++g) {
    chi_limit[g] = _mm512_set1_epi32(-1);
    chi_until[g] = -1;
  }
  const __m512i sign = _mm512_set1_epi32(INT32_MIN);
  auto add_row = [&](const std::uint8_t* row, const std::uint8_t* affection)
      __attribute__((always_inline)) {
    for (int g = 0; g < kGroups; ++g) {
      __m512i code =
          _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16 * g)));
      if constexpr (kRisk) {
        if (affection != nullptr) {
          const __m512i from = _mm512_cvtepu8_epi32(
              _mm_loadu_si128(reinterpret_cast<const __m128i*>(affection + 16 * g)));
          // The genotype's bits from row, the affection's from the other.
          code = _mm512_ternarylogic_epi32(genotype_bits, code, from, 0xCA);
        }
      }
      unaffected[g] =
          _mm512_add_epi32(unaffected[g], _mm512_permutex2var_epi32(u_low, code, u_high));
      affected[g] = _mm512_add_epi32(affected[g], _mm512_permutex2var_epi32(a_low, code, a_high));
    }
  };
  auto store_counts = [&]() __attribute__((always_inline)) {
    for (int g = 0; g < kGroups; ++g) {
      _mm512_store_si512(packed_u + 16 * g, unaffected[g]);
      _mm512_store_si512(packed_a + 16 * g, affected[g]);
    }
  };
  // Lane m's table from the stored counts: u1, u2, a1, a2.
  auto table = [&](int m, int& u1, int& u2, int& a1, int& a2) {
    u2 = packed_u[m] >> 16;
    u1 = (packed_u[m] & 0xFFFF) - u2;
    a2 = packed_a[m] >> 16;
    a1 = (packed_a[m] & 0xFFFF) - a2;
  };
  for (int i = 0; i < positions && open != 0; ++i) {
    add_row(codes + std::size_t{p[i]} * kBlockLanes,
            kRisk ? codes + std::size_t{q[i]} * kBlockLanes : nullptr);
    // Fix rows hold whole codes, their own genotype and affection.
    if (const std::uint8_t* fix = fix_at.at(i)) add_row(fix, nullptr);
    const std::uint64_t due = cuts[i] & open;
    if (due == 0) continue;
    const __m512i position = _mm512_set1_epi32(i);
    std::uint64_t reached = 0, decided = 0, exact_lanes = 0;
    // Each group with its own code (g a constant), so that the counts stay
    // in registers rather than in an array indexed at run time.
    auto decide_group = [&](auto group) {
      constexpr int g = decltype(group)::value;
      const auto due_g = static_cast<__mmask16>(due >> (16 * g));
      if (due_g == 0) return;
      const __m512i r1 = _mm512_and_si512(unaffected[g], low16);
      const __m512i u2 = _mm512_srli_epi32(unaffected[g], 16);
      const __m512i r2 = _mm512_and_si512(affected[g], low16);
      const __m512i a2 = _mm512_srli_epi32(affected[g], 16);
      // d = u1 a2 - u2 a1 = r1 a2 - u2 r2, exact in 32 bits (counts below 2^15).
      const __m512i d_int =
          _mm512_sub_epi32(_mm512_mullo_epi32(r1, a2), _mm512_mullo_epi32(u2, r2));
      if (i <= chi_until[g] &&
          _mm512_mask_test_epi32_mask(
              due_g, _mm512_sub_epi32(chi_limit[g], _mm512_abs_epi32(d_int)), sign) == 0) {
        decided |= std::uint64_t{due_g} << (16 * g);
        return;
      }
      const __m512i c2 = _mm512_add_epi32(u2, a2), total = _mm512_add_epi32(r1, r2);
      const __m512i c1 = _mm512_sub_epi32(total, c2);
      const __m512i margins =
          _mm512_mullo_epi32(_mm512_min_epi32(r1, r2), _mm512_min_epi32(c1, c2));
      const __m512i five_total = _mm512_add_epi32(_mm512_slli_epi32(total, 2), total);
      const __mmask16 filled = _mm512_mask_cmpgt_epi32_mask(due_g, total, zero);
      // A chi-square table: smallest expected count 5 or more, in integers.
      const __mmask16 chi_square = _mm512_mask_cmpge_epi32_mask(filled, margins, five_total);
      const auto exact_g = static_cast<__mmask16>(filled & ~chi_square);
      exact_lanes |= std::uint64_t{exact_g} << (16 * g);
      if (kHorizon && exact_g != 0) {
        // Exact-test tables within their lane's horizon: the column then
        // smaller still holds the same alleles, so they surely miss.
        const __m512i column =
            _mm512_mask_blend_epi32(static_cast<__mmask16>(minor_one >> (16 * g)), c2, c1);
        const __mmask16 kept =
            _mm512_mask_cmpeq_epi32_mask(exact_g, column, _mm512_load_si512(minor_total + 16 * g));
        decided |= std::uint64_t{_mm512_mask_cmpge_epi32_mask(
                       kept, _mm512_load_si512(miss_until + 16 * g), position)}
                   << (16 * g);
      }
      if (chi_square == 0) return;
      const __m512 d = _mm512_cvtepi32_ps(d_int);
      const __m512 total_f = _mm512_cvtepi32_ps(total);
      const __m512 numerator = _mm512_mul_ps(_mm512_mul_ps(total_f, d), d);
      const __m512 denominator = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_mullo_epi32(r1, r2)),
                                               _mm512_cvtepi32_ps(_mm512_mullo_epi32(c1, c2)));
      const __m512 lane_miss = _mm512_loadu_ps(layout.miss + 16 * g);
      {
        // The integer test's limits from here on (see chi_limit): the
        // factor 1 - 1e-5 leaves room for these few roundings, each at most
        // 2^-24 of its result; NaN and negatives pass no compare. Lanes in
        // no use count as taking the test.
        const __m512 square =
            _mm512_mul_ps(_mm512_div_ps(_mm512_mul_ps(lane_miss, denominator),
                                        _mm512_max_ps(total_f, _mm512_set1_ps(1.0f))),
                          _mm512_set1_ps(1.0f - 1e-5f));
        chi_limit[g] = _mm512_mask_cvttps_epi32(
            _mm512_set1_epi32(-1), _mm512_cmp_ps_mask(square, _mm512_setzero_ps(), _CMP_GE_OQ),
            _mm512_sqrt_ps(_mm512_min_ps(_mm512_set1_ps(1e18f), square)));
        const __m512i room = _mm512_mask_blend_epi32(static_cast<__mmask16>(users >> (16 * g)),
                                                     _mm512_set1_epi32(INT32_MAX),
                                                     _mm512_sub_epi32(margins, five_total));
        const int least = _mm512_reduce_min_epi32(room);
        chi_until[g] = least < 0 ? -1 : i + (least >> 4);
      }
      // The float units bound the walk: a table that misses (nearly all) is
      // told by one product and one comparison; only the others take the
      // reach and top ones.
      const __mmask16 misses = _mm512_mask_cmp_ps_mask(
          chi_square, numerator, _mm512_mul_ps(lane_miss, denominator), _CMP_LE_OQ);
      decided |= std::uint64_t{misses} << (16 * g);
      const auto left = static_cast<__mmask16>(chi_square & ~misses);
      if (left == 0) return;
      const __mmask16 above = _mm512_mask_cmp_ps_mask(
          left, numerator, _mm512_mul_ps(_mm512_loadu_ps(layout.reach + 16 * g), denominator),
          _CMP_GE_OQ);
      const __mmask16 sure = _mm512_mask_cmp_ps_mask(
          above, numerator, _mm512_mul_ps(_mm512_loadu_ps(layout.top + 16 * g), denominator),
          _CMP_LE_OQ);
      reached |= std::uint64_t{sure} << (16 * g);
      decided |= std::uint64_t{sure} << (16 * g);
    };
    [&]<int... G>(std::integer_sequence<int, G...>) __attribute__((always_inline)) {
      (decide_group(std::integral_constant<int, G>{}), ...);
    }
    (std::make_integer_sequence<int, kGroups>{});
    reached &= due;
    std::uint64_t unsure = due & ~decided;
    hits |= reached;
    open &= ~reached;
    if (unsure == 0) continue;
    store_counts();
    while (unsure != 0) {
      const int lane = __builtin_ctzll(unsure);
      const std::uint64_t bit = 1ull << lane;
      unsure &= unsure - 1;
      int u1, u2, a1, a2;
      table(lane, u1, u2, a1, a2);
      bool reaches = false;
      if (kHorizon && (exact_lanes & bit) != 0 && factorials != nullptr) {
        // settle_open_lane's exact-test lane, the clear miss's room kept.
        const double log_p = table_log_probability(factorials, u1, u2, a1, a2);
        if (log_p > log_miss[lane]) {
          const bool one = u1 + a1 < u2 + a2;
          minor_total[lane] = one ? u1 + a1 : u2 + a2;
          minor_one = one ? minor_one | bit : minor_one & ~bit;
          miss_until[lane] = i + exact_horizon(log_p - log_miss[lane], minor_total[lane],
                                               u1 + u2 + a1 + a2, positions);
          continue;
        }
        reaches = resolver.exact_reaches(lane, u1, u2, a1, a2);
      } else {
        reaches = settle_open_lane(factorials, log_miss, (exact_lanes & bit) != 0, lane, u1, u2, a1,
                                   a2, resolver);
      }
      if (reaches) {
        hits |= bit;
        open &= ~bit;
      }
    }
  }
  return hits;
}
#endif

}  // namespace

// This set's walk: the block's width, and "hom" or "risk".
std::uint64_t walk(const BlockLayout& layout, const std::uint16_t* p, const std::uint16_t* q,
                   const WalkFixes& fixes, std::uint64_t users, LaneResolver& resolver) {
  const bool narrow = layout.lanes <= kBlockLanes / 2;
#if TALVO_WALK_BITS == 512
  // Horizons where the lanes cut at most positions (continuous covariates).
  if (2 * layout.lane_cuts >= static_cast<long long>(layout.positions) * layout.lanes) {
    if (p == q) {
      return narrow ? walk_body_512<2, false, true>(layout, p, q, fixes, users, resolver)
                    : walk_body_512<4, false, true>(layout, p, q, fixes, users, resolver);
    }
    return narrow ? walk_body_512<2, true, true>(layout, p, q, fixes, users, resolver)
                  : walk_body_512<4, true, true>(layout, p, q, fixes, users, resolver);
  }
  if (p == q) {
    return narrow ? walk_body_512<2, false, false>(layout, p, q, fixes, users, resolver)
                  : walk_body_512<4, false, false>(layout, p, q, fixes, users, resolver);
  }
  return narrow ? walk_body_512<2, true, false>(layout, p, q, fixes, users, resolver)
                : walk_body_512<4, true, false>(layout, p, q, fixes, users, resolver);
#else
  if (p == q) {
    return narrow ? walk_body<kBlockLanes / 2, false>(layout, p, q, fixes, users, resolver)
                  : walk_body<kBlockLanes, false>(layout, p, q, fixes, users, resolver);
  }
  return narrow ? walk_body<kBlockLanes / 2, true>(layout, p, q, fixes, users, resolver)
                : walk_body<kBlockLanes, true>(layout, p, q, fixes, users, resolver);
#endif
}

}  // namespace TALVO_WALK_NAMESPACE
}  // namespace talvo

// NOLINTEND(llvm-header-guard, misc-definitions-in-headers)
