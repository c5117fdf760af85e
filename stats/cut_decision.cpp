#include "stats/cut_decision.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "exact/network.h"
#include "numeric/numeric.h"

namespace talvo {

namespace {

constexpr double kTinyAbsolute = 1e-40;  // the float p-value's absolute slack near underflow
constexpr std::uint64_t kDecided = 1ull << 63;
constexpr std::size_t kMemoSlots = 1u << 12;
// The exact test's p-value is at least the observed table's probability (its
// split's term, which the walk's tolerance keeps in, is one of the sum's
// non-negative terms). Below kPackedTotal a log-factorial is under 3.1e5, so
// the log-probability computed here and the walk's differ by under 1e-8: one
// above log(pval.raw) + kLogSlack has a term above pval.raw (1 + 9e-7), and
// its float p-value is above pval.raw. Above kLogFloor the term and its float
// are far from underflow.
constexpr double kLogSlack = 1e-6;
constexpr double kLogFloor = -80.0;

double upper_tail(double x) {
  return std::erfc(std::sqrt(x));
}

}  // namespace

ChiSquareCritical chi_square_critical(double pval_raw) {
  ChiSquareCritical c;
  if (!(pval_raw >= kSmallestCriticalPvalue && pval_raw < kReplicateFloor)) return c;
  // reach_x: Q(x) (1 + kGammqError) + tiny <= pval_raw for x >= reach_x, Q
  // being decreasing; miss_x: Q(x) (1 - kGammqError) - tiny > pval_raw for x <= miss_x.
  auto reaches = [pval_raw](double x) {
    return upper_tail(x) * (1.0 + kGammqError) + kTinyAbsolute <= pval_raw;
  };
  auto misses = [pval_raw](double x) {
    return upper_tail(x) * (1.0 - kGammqError) - kTinyAbsolute > pval_raw;
  };
  double lo = 0.0, hi = kVerifiedX;
  if (!reaches(hi) || !misses(lo)) return c;
  // Bisection down to neighbouring doubles, where it stands still.
  for (int i = 0; i < 200; ++i) {  // smallest x that reaches
    const double mid = 0.5 * (lo + hi);
    if (mid == lo || mid == hi) break;
    (reaches(mid) ? hi : lo) = mid;
  }
  const double reach_x = hi;
  lo = 0.0;
  hi = reach_x;
  for (int i = 0; i < 200; ++i) {  // largest x that misses
    const double mid = 0.5 * (lo + hi);
    if (mid == lo || mid == hi) break;
    (misses(mid) ? lo : hi) = mid;
  }
  const double miss_x = lo;
  // x = statistic / 2 and the float statistic lies within kStatisticError of the exact one.
  c.reach = 2.0 * reach_x / (1.0 - 2.0 * kStatisticError);
  c.miss = 2.0 * miss_x / (1.0 + 2.0 * kStatisticError);
  c.valid = c.miss > 0.0 && c.reach > c.miss;
  return c;
}

double exact_log_miss(double pval_raw) {
  return std::max(std::log(pval_raw) + kLogSlack, kLogFloor);
}

namespace {

// The same values as the exact test's (each entry depends on its index
// alone), kept per thread.
const double* thread_log_factorials(int upto) {
  thread_local LogFactorials factorials;
  return factorials.upto(upto);
}

// Whether the exact test's p-value of a table is clearly above pval, from
// a few of the terms it sums: the observed table's and its neighbours away
// from the distribution's middle, and those at the opposite tail's edge.
// Each term is chosen with the test's own comparison and taken as the same
// exp of the same exponent (the same doubles, the same order), so their sum
// is a part of the test's sum, exact to a few units in 1e-16 per term; the
// test's float rounding takes off at most 6e-8. A part more than a relative
// kQuickBand above pval misses; otherwise the test itself decides. Counts
// column-major as the exact test takes them; totals of fewer than
// kPackedTotal alleles.
constexpr double kQuickBand = 1e-6;
bool exact_clearly_above(const double* fact, int x11, int x21, int x12, int x22, double pval) {
  // Terms each side looks at before it leaves the table to the test.
  constexpr int kQuickTerms = 6;
  // Below this the float p-value nears float's underflow: the test decides.
  constexpr double kQuickFloor = 1e-30;
  if (!(pval >= kQuickFloor)) return false;
  const int total = x11 + x21 + x12 + x22;
  const int c1 = x11 + x21, c2 = x12 + x22;
  const int r1 = x11 + x12, r2 = x21 + x22;
  const int m1 = std::min(r1, r2), m2 = std::max(r1, r2);
  const int n = std::min(c1, c2), rest = std::max(c1, c2);
  double observed = kPathTolerance;
  observed += fact[c1] - (fact[x11] + fact[x21]);
  observed += fact[c2] - (fact[x12] + fact[x22]);
  const double rows_term = fact[total] - (fact[m1] + fact[m2]);
  const int low = std::max(0, n - m1), high = std::min(n, m2);
  // The test's exponent of the split d2 of the smaller column, and whether
  // it sums it.
  auto through_of = [&](int d2) {
    return fexact_split_exponent(fact, n, d2, rest, m1, m2, rows_term);
  };
  auto summed = [&](double through) {
    return 0.0 <= observed - through - rows_term && through > -750.0;
  };
  // The observed split: the smaller column's count in the larger row.
  const bool column1 = c1 <= c2;
  const bool row2_larger = r2 >= r1;
  const int observed_d2 = column1 ? (row2_larger ? x21 : x11) : (row2_larger ? x22 : x12);
  const double middle = static_cast<double>(n) * m2 / total;
  const int outward = observed_d2 >= middle ? 1 : -1;
  double sum = 0.0;
  auto clearly = [&] { return sum * (1.0 - kQuickBand) > pval; };
  // The observed tail, outward from the observed split; seen_from ..
  // seen_to, the splits it took, are not taken again.
  int seen_from = observed_d2, seen_to = observed_d2;
  for (int k = 0, d2 = observed_d2; k < kQuickTerms && d2 >= low && d2 <= high;
       ++k, d2 += outward) {
    const double through = through_of(d2);
    if (summed(through)) sum += std::exp(0.0 + through);
    if (clearly()) return true;
    seen_from = std::min(seen_from, d2);
    seen_to = std::max(seen_to, d2);
  }
  auto unseen = [&](int d2) { return d2 < seen_from || d2 > seen_to; };
  // The opposite tail: from its mirror image of the observed split to its
  // first summed split, then outward from there.
  int d2 = static_cast<int>(std::lround(2.0 * middle - observed_d2));
  d2 = std::clamp(d2, low, high);
  const int away = -outward;
  for (int k = 0; k < kQuickTerms && d2 >= low && d2 <= high; ++k) {
    const double through = through_of(d2);
    if (summed(through)) {
      // Inward while the splits are summed, to the tail's edge.
      while (d2 - away >= low && d2 - away <= high && summed(through_of(d2 - away)) &&
             (d2 - away - middle) * away > 0) {
        d2 -= away;
      }
      for (int j = 0; j < kQuickTerms && d2 >= low && d2 <= high; ++j, d2 += away) {
        const double t = through_of(d2);
        if (unseen(d2) && summed(t)) sum += std::exp(0.0 + t);
        if (clearly()) return true;
      }
      return false;
    }
    d2 += away;
  }
  return false;
}

// Whether a table is a most probable one of its margins: neither neighbour
// (one allele moved between the rows within its column totals) is more
// probable, in integers (the terms' ratios), which for the log-concave
// hypergeometric makes it a global maximum. Every table of its margins is
// then at most as probable, so the exact test sums them all (its tolerance
// is far above the terms' rounding): a p-value of 1 to within 1e-10, a
// float of at least 1 - 2^-24, above any pval.raw below kBelowWholeSum.
constexpr double kBelowWholeSum = 0.999;
bool most_probable(int u1, int u2, int a1, int a2) {
  const auto u1l = static_cast<long long>(u1), u2l = static_cast<long long>(u2);
  const auto a1l = static_cast<long long>(a1), a2l = static_cast<long long>(a2);
  return u1l * a2l <= (u2l + 1) * (a1l + 1) && u2l * a1l <= (u1l + 1) * (a2l + 1);
}

double log_miss_of(double pvalue) {
  return exact_log_miss(pvalue);
}

}  // namespace

CutDecider::CutDecider(double pval_raw) : CutDecider(pval_raw, chi_square_critical(pval_raw)) {}

CutDecider::CutDecider(double pval_raw, const ChiSquareCritical& critical)
    : pval_(pval_raw),
      log_miss_(exact_log_miss(pval_raw)),
      critical_(critical),
      memo_(kMemoSlots, 0) {}

bool CutDecider::reference(int u1, int u2, int a1, int a2) const {
  return static_cast<double>(table_pvalue(AlleleTable{u1, u2, a1, a2}, standard_tests())) <= pval_;
}

const double* CutDecider::log_factorials_for(int total) {
  return total <= factorials_upto_ ? factorials_ : thread_log_factorials(total);
}

bool CutDecider::clearly_misses(int u1, int u2, int a1, int a2) {
  return table_log_probability(log_factorials_for(u1 + u2 + a1 + a2), u1, u2, a1, a2) > log_miss_;
}

MissBound miss_bound(double pvalue) {
  return {pvalue, log_miss_of(pvalue), chi_square_critical(pvalue)};
}

namespace {

// The choice of test by the margins (see the header); totals of 1 .. kMarginTotalLimit - 1.
bool exact_by_margins(int u1, int u2, int a1, int a2) {
  const long long total = static_cast<long long>(u1) + u2 + a1 + a2;
  const long long r1 = static_cast<long long>(u1) + u2, r2 = static_cast<long long>(a1) + a2;
  const long long c1 = static_cast<long long>(u1) + a1, c2 = static_cast<long long>(u2) + a2;
  return std::min(r1, r2) * std::min(c1, c2) < 5 * total;
}

}  // namespace

bool provably_misses(const MissBound& bound, const double* log_factorials, int u1, int u2, int a1,
                     int a2) {
  const long long total = static_cast<long long>(u1) + u2 + a1 + a2;
  if (total == 0 || total >= kMarginTotalLimit) return false;
  if (exact_by_margins(u1, u2, a1, a2)) {
    return total < kPackedTotal &&
           table_log_probability(log_factorials, u1, u2, a1, a2) > bound.log_miss;
  }
  return chi_square_misses(bound.critical, u1, u2, a1, a2);
}

bool provably_misses(const MissBound& bound, int u1, int u2, int a1, int a2) {
  thread_local LogFactorials factorials;  // the same values as the exact test's, kept per thread
  const long long total = static_cast<long long>(u1) + u2 + a1 + a2;
  const int upto = total > 0 && total < kPackedTotal ? static_cast<int>(total) : 0;
  return provably_misses(bound, factorials.upto(upto), u1, u2, a1, a2);
}

bool CutDecider::exact_pvalue_reaches(int u1, int u2, int a1, int a2) {
  const double counts[4] = {static_cast<double>(u1), static_cast<double>(a1),
                            static_cast<double>(u2), static_cast<double>(a2)};
  double observed_prob = 0.0, p_value = 0.0;
  fexact_2x2(counts, &observed_prob, &p_value, report_);  // the thread's log-factorials
  return static_cast<double>(static_cast<float>(p_value)) <= pval_;
}

bool CutDecider::exact_reaches(int u1, int u2, int a1, int a2) {
  const long long total = static_cast<long long>(u1) + u2 + a1 + a2;
  // Tables whose counts pack into 15 bits each (so bit 63 stays free); the
  // 2 x 2 path takes them all without a message.
  if (total >= kPackedTotal) return exact_pvalue_reaches(u1, u2, a1, a2);
  if (clearly_misses(u1, u2, a1, a2)) return false;
  return exact_reaches_unclear(u1, u2, a1, a2);
}

bool CutDecider::exact_reaches_unclear(int u1, int u2, int a1, int a2) {
  if (pval_ < kBelowWholeSum && most_probable(u1, u2, a1, a2)) return false;
  const double* fact = log_factorials_for(u1 + u2 + a1 + a2);
  if (exact_clearly_above(fact, u1, a1, u2, a2, pval_)) return false;
  if (memo_used_ * 2 >= memo_.size()) return exact_pvalue_reaches(u1, u2, a1, a2);
  const std::uint64_t key =
      (static_cast<std::uint64_t>(u1) | static_cast<std::uint64_t>(u2) << 16 |
       static_cast<std::uint64_t>(a1) << 32 | static_cast<std::uint64_t>(a2) << 48) +
      1;
  std::size_t slot = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 52);
  for (;; slot = (slot + 1) & (memo_.size() - 1)) {
    const std::uint64_t entry = memo_[slot];
    if (entry == 0) break;
    if ((entry & ~kDecided) == key) return (entry & kDecided) != 0;
  }
  const bool decision = exact_pvalue_reaches(u1, u2, a1, a2);
  memo_[slot] = key | (decision ? kDecided : 0);
  ++memo_used_;
  return decision;
}

bool CutDecider::decide(int u1, int u2, int a1, int a2) {
  const long long total = static_cast<long long>(u1) + u2 + a1 + a2;
  if (total == 0) return 1.0 <= pval_;
  const long long r1 = static_cast<long long>(u1) + u2, r2 = static_cast<long long>(a1) + a2;
  const long long c1 = static_cast<long long>(u1) + a1, c2 = static_cast<long long>(u2) + a2;
  bool exact = false;
  if (total < kMarginTotalLimit) {
    exact = std::min(r1, r2) * std::min(c1, c2) < 5 * total;
  } else {
    exact = minimum_expected(AlleleTable{u1, u2, a1, a2}) < 5.0f;
  }
  if (exact) return exact_reaches(u1, u2, a1, a2);
  if (critical_.valid) {
    const double d =
        static_cast<double>(static_cast<long long>(u1) * a2 - static_cast<long long>(u2) * a1);
    const double numerator = static_cast<double>(total) * d * d;
    const double denominator = static_cast<double>(r1) * static_cast<double>(r2) *
                               static_cast<double>(c1) * static_cast<double>(c2);
    if (numerator <= critical_.miss * denominator) return false;
    if (numerator >= critical_.reach * denominator && numerator <= critical_.top * denominator) {
      return true;
    }
  }
  return static_cast<double>(chi_square_2x2_pvalue(u1, u2, a1, a2)) <= pval_;
}

}  // namespace talvo
