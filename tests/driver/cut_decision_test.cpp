// The decided cuts against the p-values they stand for: every decision of
// CutDecider is the decision (double) table_pvalue(t) <= pval.raw, at the
// boundary (pval.raw equal to a table's p-value, and the double just below
// it), at pval.raw 0.99 and 0.98, for many tables of both tests and for
// exact-test tables around their own probability; and the
// bound on gammq that the critical statistics rest on, for every float.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "stats/cut_decision.h"
#include "stats/scan.h"
#include "exact/exact.h"
#include "numeric/numeric.h"
#include "tests/support/split_mix.h"

namespace {

using talvo::AlleleTable;
using talvo::CutDecider;

using Rng = talvo_test::SplitMix;

// Tables as cuts make them: rows of up to 2 * individuals alleles, allele-1
// shares from rare to common, and some near their expectation.
std::vector<AlleleTable> tables(int count, std::uint64_t seed) {
  Rng rng{seed};
  std::vector<AlleleTable> out;
  for (int i = 0; i < count; ++i) {
    const int scale = 1 << rng.below(12);
    const int r1 = rng.below(2 * scale + 1), r2 = rng.below(2 * scale + 1);
    const int share = rng.below(1001);  // per mille of allele 1
    const int spread = rng.below(4) == 0 ? 1 + scale / 4 : 1 + rng.below(8);
    auto split = [&](int row) {
      int a = static_cast<int>(static_cast<long long>(row) * share / 1000) +
              rng.below(2 * spread + 1) - spread;
      return std::clamp(a, 0, row);
    };
    const int u1 = split(r1), a1 = split(r2);
    out.push_back({u1, r1 - u1, a1, r2 - a1});
  }
  return out;
}

double pvalue(const AlleleTable& t) {
  return static_cast<double>(talvo::table_pvalue(t, talvo::standard_tests()));
}

TEST(CutDecision, ATableWhosePvalueIsPvalRawReachesItAndNotTheDoubleBelow) {
  int exact = 0, chi = 0;
  for (const AlleleTable& t : tables(4000, 1)) {
    const double p = pvalue(t);
    if (!(p < talvo::kReplicateFloor)) continue;
    (talvo::minimum_expected(t) < 5.0f ? exact : chi)++;
    CutDecider at(p);
    EXPECT_TRUE(at.reaches(t.u1, t.u2, t.a1, t.a2))
        << t.u1 << " " << t.u2 << " " << t.a1 << " " << t.a2;
    CutDecider below(std::nextafter(p, -1.0));
    EXPECT_FALSE(below.reaches(t.u1, t.u2, t.a1, t.a2))
        << t.u1 << " " << t.u2 << " " << t.a1 << " " << t.a2;
    CutDecider above(std::nextafter(p, 2.0));
    EXPECT_TRUE(above.reaches(t.u1, t.u2, t.a1, t.a2));
  }
  EXPECT_GT(exact, 200);
  EXPECT_GT(chi, 200);
}

TEST(CutDecision, EveryDecisionIsThePvaluesDecision) {
  const std::vector<AlleleTable> all = tables(60000, 2);
  std::vector<double> pvals = {
      0.99, 0.98, std::nextafter(0.98, 0.0), 0.5, 0.05, 1e-3, 1e-8, 1e-14, 1e-29, 1e-31, 0.0};
  for (int i = 0; i < 40; ++i) pvals.push_back(pvalue(all[static_cast<std::size_t>(i * 997)]));
  for (double pval : pvals) {
    CutDecider decider(pval);
    int reached = 0;
    for (const AlleleTable& t : all) {
      const bool want = pvalue(t) <= pval;
      reached += want;
      ASSERT_EQ(decider.reaches(t.u1, t.u2, t.a1, t.a2), want)
          << "pval " << pval << " table " << t.u1 << " " << t.u2 << " " << t.a1 << " " << t.a2;
      // Asked again: the memo's answer.
      ASSERT_EQ(decider.reaches(t.u1, t.u2, t.a1, t.a2), want);
    }
    if (pval > 1e-3 && pval < 0.9) {
      EXPECT_GT(reached, 0);
    }
  }
}

TEST(CutDecision, NoShortcutAtTheFloors) {
  // From kReplicateFloor up every replicate counts anyway; no critical values.
  EXPECT_FALSE(talvo::chi_square_critical(0.99).valid);
  EXPECT_FALSE(talvo::chi_square_critical(0.98).valid);
  EXPECT_FALSE(talvo::chi_square_critical(1e-31).valid);
  EXPECT_TRUE(talvo::chi_square_critical(0.05).valid);
  EXPECT_TRUE(talvo::chi_square_critical(std::nextafter(0.98, 0.0)).valid);
}

// An exact-test table misses without its p-value where its own probability
// is clearly above pval.raw: at pval.raw around that probability (the doubles
// next to it, and a few millionths off), around the other tables' p-values,
// and near the log-probability floor (tables of probability about e^-80,
// pval.raw 0 and 1e-35), every decision is still the p-value's.
TEST(CutDecision, ExactTablesAroundTheirOwnProbability) {
  std::vector<AlleleTable> exact;
  for (const AlleleTable& t : tables(20000, 3)) {
    if (talvo::minimum_expected(t) < 5.0f && exact.size() < 300) exact.push_back(t);
  }
  const std::size_t random_tables = exact.size();
  // All of allele 1 in the 10 alleles of one row and the other row large:
  // probabilities 1 / C(N + 10, 10), from about e^-73 to e^-84.
  for (int big = 8000; big <= 24000; big += 1000) {
    for (int j = 0; j <= 2; ++j) exact.push_back({10 - j, j, j, big - j});
  }
  std::vector<double> pvals = {0.0, 1e-35, std::exp(-80.0)};
  for (std::size_t i = 0; i < exact.size(); i += 7) {
    const AlleleTable& t = exact[i];
    const double counts[4] = {static_cast<double>(t.u1), static_cast<double>(t.a1),
                              static_cast<double>(t.u2), static_cast<double>(t.a2)};
    double observed = 0.0, p_value = 0.0;
    talvo::fexact_2x2(counts, &observed, &p_value);
    for (double pval : {observed, std::nextafter(observed, 0.0), std::nextafter(observed, 2.0),
                        observed * (1 - 1e-6), observed * (1 + 1e-6), observed * (1 - 3e-6),
                        observed * (1 + 3e-6), pvalue(t), std::nextafter(pvalue(t), 0.0)}) {
      pvals.push_back(pval);
    }
  }
  int reached = 0, missed = 0;
  for (double pval : pvals) {
    CutDecider decider(pval);
    for (const AlleleTable& t : exact) {
      const bool want = pvalue(t) <= pval;
      (want ? reached : missed)++;
      ASSERT_EQ(decider.reaches(t.u1, t.u2, t.a1, t.a2), want)
          << "pval " << pval << " table " << t.u1 << " " << t.u2 << " " << t.a1 << " " << t.a2;
    }
  }
  EXPECT_GT(random_tables, 200u);
  EXPECT_GT(reached, 1000);
  EXPECT_GT(missed, 1000);
}

// Every split of a few small margins (rare alleles, small subsets), the most
// probable ones among them: at pval.raw just below and above each most
// probable table's own probability (so that its own probability does not
// decide it), at large pval.raw and just below 1, every decision is the
// p-value's.
TEST(CutDecision, EverySplitOfSmallMargins) {
  struct Margins {
    int r1, r2, c2;
  };
  const Margins margins[] = {{200, 200, 3},   {200, 210, 6}, {90, 400, 9}, {31, 29, 12},
                             {1000, 1000, 1}, {18, 20, 20},  {300, 60, 4}};
  int most_probable = 0;
  for (const Margins& m : margins) {
    std::vector<AlleleTable> splits;
    double top = 0.0;
    for (int a2 = 0; a2 <= m.c2; ++a2) {
      const int u2 = m.c2 - a2;
      if (u2 > m.r1 || a2 > m.r2) continue;
      splits.push_back({m.r1 - u2, u2, m.r2 - a2, a2});
      const double counts[4] = {static_cast<double>(m.r1 - u2), static_cast<double>(m.r2 - a2),
                                static_cast<double>(u2), static_cast<double>(a2)};
      double observed = 0.0, p_value = 0.0;
      talvo::fexact_2x2(counts, &observed, &p_value);
      top = std::max(top, observed);
      if (p_value > 0.99) ++most_probable;
    }
    for (const double pval :
         {top * 0.999, top * 1.001, 0.3, 0.6, 0.97, 0.9989, 0.9991, std::nextafter(1.0, 0.0)}) {
      CutDecider decider(pval);
      for (const AlleleTable& t : splits) {
        ASSERT_EQ(decider.reaches(t.u1, t.u2, t.a1, t.a2), pvalue(t) <= pval)
            << "pval " << pval << " table " << t.u1 << " " << t.u2 << " " << t.a1 << " " << t.a2;
      }
    }
  }
  EXPECT_GE(most_probable, 7);
}

// The bound behind the critical statistics (cut_decision.h): for every float
// x in [0, kVerifiedX], gammq(0.5, x) is within 2e-5 of erfc(sqrt(x))
// (relative) where that is at least 1e-37, and at most 1e-36 where it is less.
// Sanitizer builds check every 61st float.
TEST(CutDecision, GammqBoundForEveryFloat) {
#ifdef TALVO_SANITIZED
  const unsigned stride = 61;
#else
  const unsigned stride = 1;
#endif
  float end_value = static_cast<float>(talvo::kVerifiedX);
  unsigned end = 0;
  std::memcpy(&end, &end_value, sizeof end);
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<double> worst(threads, 0.0);
  std::vector<unsigned> bad(threads, 0);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (unsigned bits = t * stride; bits <= end; bits += threads * stride) {
        float x = 0.0f;
        std::memcpy(&x, &bits, sizeof x);
        const double p = talvo::gammq(0.5f, x);
        const double q = std::erfc(std::sqrt(static_cast<double>(x)));
        if (q >= 1e-37) {
          const double error = std::fabs(p - q) / q;
          if (error > worst[t]) worst[t] = error;
        } else if (p > 1e-36) {
          ++bad[t];
        }
      }
    });
  }
  for (std::thread& t : pool) t.join();
  double largest = 0.0;
  for (unsigned t = 0; t < threads; ++t) {
    largest = std::max(largest, worst[t]);
    EXPECT_EQ(bad[t], 0u);
  }
  EXPECT_LT(largest, 2e-5);
  RecordProperty("largest_relative_error", std::to_string(largest));
}

}  // namespace
