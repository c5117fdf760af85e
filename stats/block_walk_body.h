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
  // The next fix, and past the last one a position no walk reaches.
  const std::size_t fix_count = fixes.positions.size();
  std::size_t f = 0;
  int next_fix = fix_count > 0 ? fixes.positions[0] : positions;
  for (int i = 0; i < positions && open != 0; ++i) {
    alignas(64) std::uint8_t row[kLanes], affection[kLanes];
    std::memcpy(row, codes + std::size_t{p[i]} * kBlockLanes, kLanes);
    if constexpr (kRisk) std::memcpy(affection, codes + std::size_t{q[i]} * kBlockLanes, kLanes);
    for (int m = 0; m < kLanes; ++m) {
      const std::uint8_t code =
          kRisk ? static_cast<std::uint8_t>((row[m] & 7) | (affection[m] & 0x18)) : row[m];
      add_code(code, m, b_nu, b_u2, b_na, b_a2);
    }
    if (i == next_fix) {
      // The lanes of smaller samples whose row here is another one: the
      // walk's row gave them nothing, their own gives this.
      const std::uint8_t* fix = fixes.rows.data() + f * kBlockLanes;
      for (int m = 0; m < kLanes; ++m) add_code(fix[m], m, b_nu, b_u2, b_na, b_a2);
      ++f;
      next_fix = f < fix_count ? fixes.positions[f] : positions;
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
    }
    const std::uint64_t reached = due & lane_bits<kLanes>(sure);
    const std::uint64_t exact_lanes = lane_bits<kLanes>(exact);
    std::uint64_t unsure = due & ~lane_bits<kLanes>(decided);
    if (factorials != nullptr) {
      // The exact-test tables that clearly miss, without the scalar call.
      for (std::uint64_t left = unsure & exact_lanes; left != 0; left &= left - 1) {
        const int m = __builtin_ctzll(left);
        if (clearly_misses(factorials, log_miss[m], 2 * n_u[m] - u2[m], u2[m], 2 * n_a[m] - a2[m],
                           a2[m])) {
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
      if (resolver.reaches(lane, 2 * n_u[lane] - u2[lane], u2[lane], 2 * n_a[lane] - a2[lane],
                           a2[lane])) {
        hits |= bit;
        open &= ~bit;
      }
    }
  }
  return hits;
}

}  // namespace

// This set's walk: the block's width, and "hom" or "risk".
std::uint64_t walk(const BlockLayout& layout, const std::uint16_t* p, const std::uint16_t* q,
                   const WalkFixes& fixes, std::uint64_t users, LaneResolver& resolver) {
  const bool narrow = layout.lanes <= kBlockLanes / 2;
  if (p == q) {
    return narrow ? walk_body<kBlockLanes / 2, false>(layout, p, q, fixes, users, resolver)
                  : walk_body<kBlockLanes, false>(layout, p, q, fixes, users, resolver);
  }
  return narrow ? walk_body<kBlockLanes / 2, true>(layout, p, q, fixes, users, resolver)
                : walk_body<kBlockLanes, true>(layout, p, q, fixes, users, resolver);
}

}  // namespace TALVO_WALK_NAMESPACE
}  // namespace talvo

// NOLINTEND(llvm-header-guard, misc-definitions-in-headers)
