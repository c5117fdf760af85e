// Whether a cut's 2 x 2 table reaches pval.raw, decided without its p-value
// wherever that provably gives the answer the p-value would give. Internal
// to the library.
//
// The decision is (double) table_pvalue(t) <= pval_raw, nothing else:
// - the choice of test: minimum_expected(t) < 5 exactly when
//   min(rows) * min(columns) < 5 * total, for totals below 2^22 (the smallest
//   expected count is min(rows) * min(columns) / total; below 5 it is at
//   most 5 - 1 / total, which rounds, in double and then in float, below
//   5.0f; at 5 or more it rounds to 5.0f or more);
// - the exact test's tables (rare alleles, small subsets): one whose own
//   probability is clearly above pval.raw misses (the p-value sums that
//   probability's term with others, none negative); the rest are memoised
//   per table (the test is a pure function of the table);
// - chi-square: cntab1's statistic is within kStatisticError (relative) of
//   the exact statistic N (ad - bc)^2 / (r1 r2 c1 c2) (four float roundings
//   of non-negative terms, each term exact to double precision), and its
//   p-value gammq(0.5, x) is within kGammqError (relative) of
//   erfc(sqrt(x)) for every float x in [0, kVerifiedX] where that is at least
//   1e-37 (checked for every float there by CutDecision.GammqBoundForEveryFloat
//   in tests/driver/cut_decision_test.cpp; the largest error found is 3.9e-6),
//   and at most 1e-36 where it is less.
//   So a statistic above a critical value (computed per pval.raw from erfc)
//   reaches and one below a second, slightly lower, critical value does not;
//   between the two, and outside the verified range, the p-value is computed.
#ifndef TALVO_STATS_CUT_DECISION_H
#define TALVO_STATS_CUT_DECISION_H

#include <cstdint>
#include <vector>

#include "stats/scan.h"
#include "exact/exact.h"

namespace talvo {

inline constexpr double kStatisticError = 1e-6;  // allowed: 2.4e-7 + double rounding
inline constexpr double kGammqError = 1e-4;      // allowed; the tests require 2e-5
inline constexpr double kVerifiedX = 1024.0;     // of gammq(0.5, x), x = chi-square / 2
// Below this pval.raw every chi-square cut computes its p-value.
inline constexpr double kSmallestCriticalPvalue = 1e-30;

// The critical values of the chi-square statistic for one pval.raw: a
// statistic of at least reach (and at most kVerifiedX * 2 * (1 - 2e-6)) reaches,
// one of at most miss does not. valid false: no shortcut.
struct ChiSquareCritical {
  bool valid = false;
  double reach = 0, miss = 0;
  double top = kVerifiedX * 2.0 * (1.0 - 4.0 * kStatisticError);  // of the verified range
};
// Totals below this decide the choice of test by the margins (see above).
inline constexpr long long kMarginTotalLimit = 1ll << 22;
// Exact-test tables below this total are judged by their own probability.
inline constexpr long long kPackedTotal = 32768;
ChiSquareCritical chi_square_critical(double pval_raw);
// An exact-test table (of fewer than 32,768 alleles) whose log-probability,
// from the exact test's log-factorials, is above this misses pval_raw.
double exact_log_miss(double pval_raw);
// The log of a 2 x 2 table's own probability (hypergeometric, margins fixed)
// from log-factorials f (f[k] = log k!), in the one order of sums that the
// scalar decision and the batched walk both use, so that both decide alike.
inline double table_log_probability(const double* f, int u1, int u2, int a1, int a2) {
  const int c1 = u1 + a1, c2 = u2 + a2;
  return (f[c1] - (f[u1] + f[a1])) + (f[c2] - (f[u2] + f[a2])) -
         (f[c1 + c2] - (f[u1 + u2] + f[a1 + a2]));
}

// Whether a cut's p-value is provably above a bound (its float p-value widened
// is greater), decided from the table alone: the chi-square statistic below the
// bound's miss value, or an exact-test table whose own probability lies above
// the bound. false: the p-value must be computed to tell.
struct MissBound {
  double pvalue = 0;
  double log_miss = 0;  // an exact-test table's log-probability above it misses
  ChiSquareCritical critical;
};
MissBound miss_bound(double pvalue);
bool provably_misses(const MissBound& bound, int u1, int u2, int a1, int a2);
// The same with log_factorials (LogFactorials::upto the table's total) at hand.
bool provably_misses(const MissBound& bound, const double* log_factorials, int u1, int u2, int a1,
                     int a2);
// The chi-square part on its own, for a table that takes the chi-square test
// (margins r1, r2, c1, c2, total below kMarginTotalLimit): its statistic at
// most the miss value. Every product is of integers or of doubles, so that
// any compilation (fused multiply-adds or not) gives the same answer.
inline bool chi_square_misses(const ChiSquareCritical& critical, int u1, int u2, int a1, int a2) {
  const double total = static_cast<double>(u1) + u2 + a1 + a2;
  const double d = static_cast<double>(u1) * a2 - static_cast<double>(u2) * a1;
  const double numerator = total * d * d;
  const double denominator = (static_cast<double>(u1) + u2) * (static_cast<double>(a1) + a2) *
                             (static_cast<double>(u1) + a1) * (static_cast<double>(u2) + a2);
  return critical.valid && numerator <= critical.miss * denominator;
}

class CutDecider {
 public:
  explicit CutDecider(double pval_raw);
  // With the critical values of pval_raw already computed (chi_square_critical).
  CutDecider(double pval_raw, const ChiSquareCritical& critical);
  // (double) table_pvalue(t, standard_tests()) <= pval_raw. The common case,
  // a chi-square table clear of the critical band, is decided here inline.
  bool reaches(int u1, int u2, int a1, int a2) {
    const long long r1 = static_cast<long long>(u1) + u2, r2 = static_cast<long long>(a1) + a2;
    const long long c1 = static_cast<long long>(u1) + a1, c2 = static_cast<long long>(u2) + a2;
    const long long total = r1 + r2;
    if (critical_.valid && total < kMarginTotalLimit &&
        (r1 < r2 ? r1 : r2) * (c1 < c2 ? c1 : c2) >= 5 * total) {
      const double d =
          static_cast<double>(static_cast<long long>(u1) * a2 - static_cast<long long>(u2) * a1);
      const double numerator = static_cast<double>(total) * d * d;
      const double denominator = static_cast<double>(r1 * r2) * static_cast<double>(c1 * c2);
      if (numerator <= critical_.miss * denominator) return false;
      if (numerator >= critical_.reach * denominator && numerator <= critical_.top * denominator) {
        return true;
      }
    }
    return decide(u1, u2, a1, a2);
  }
  // An exact-test table of fewer than kPackedTotal alleles whose own
  // probability does not show that it misses (exact_log_miss of pval_raw,
  // table_log_probability): decided from there, as reaches decides it.
  bool exact_reaches_unclear(int u1, int u2, int a1, int a2);
  // Log-factorials up to upto (LogFactorials's values) that the exact-test
  // shortcuts read instead of the thread's own copy.
  void use_log_factorials(const double* log_factorials, int upto) {
    factorials_ = log_factorials;
    factorials_upto_ = upto;
  }
  // The same through table_pvalue itself, for tests.
  bool reference(int u1, int u2, int a1, int a2) const;
  // Where the exact test's messages go (null: through the output sink).
  void report_to(ExactReport* report) { report_ = report; }

 private:
  bool exact_reaches(int u1, int u2, int a1, int a2);
  // fexact_2x2's float p-value at most pval_raw.
  bool exact_pvalue_reaches(int u1, int u2, int a1, int a2);
  // Log-factorials up to total: use_log_factorials's, or the thread's.
  const double* log_factorials_for(int total);
  // An exact-test table whose own probability shows that it misses, without
  // its p-value (counts below kPackedTotal in all).
  bool clearly_misses(int u1, int u2, int a1, int a2);
  // The whole decision, without the inline shortcut.
  bool decide(int u1, int u2, int a1, int a2);

  double pval_;
  double log_miss_;  // a log-probability above it misses
  ChiSquareCritical critical_;
  // Open addressing: key + 1 (0 empty), decision in bit 63.
  std::vector<std::uint64_t> memo_;
  std::size_t memo_used_ = 0;
  ExactReport* report_ = nullptr;
  const double* factorials_ = nullptr;
  int factorials_upto_ = -1;
};

}  // namespace talvo

#endif
