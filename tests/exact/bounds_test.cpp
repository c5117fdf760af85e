// Path bounds, the integer sort and the chi-square pieces, against cases
// worked by hand and against enumeration of every table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "exact/network.h"
#include "tests/exact/brute.h"
#include "tests/support/recorder.h"

namespace {

using talvo_test::Recorder;

// Log-factorials and bound scratch sized for margins of up to `dim` entries.
struct Bounds {
  explicit Bounds(int dim, int total = 400)
      : fact(total + 1),
        ints(talvo::bound_int_count(dim, dim)),
        reals(talvo::bound_real_count(dim, dim)) {
    talvo::fill_log_factorials(fact.data(), 0, total);
    scratch = {fact.data(), ints.data(), reals.data(), dim, 2 * dim + 1, &report};
  }
  double longest(std::vector<int> r, std::vector<int> c) {
    int total = 0;
    for (int v : r) total += v;
    double value = 0.0;
    talvo::longest_path(static_cast<int>(r.size()), r.data(), static_cast<int>(c.size()), c.data(),
                        &value, total, scratch);
    return value;
  }
  double shortest(std::vector<int> r, std::vector<int> c) {
    double value = 0.0;
    for (int v : c) value += fact[v];
    talvo::shortest_path(static_cast<int>(r.size()), r.data(), static_cast<int>(c.size()), c.data(),
                         &value, scratch);
    return value;
  }
  std::vector<double> fact;
  std::vector<int> ints;
  std::vector<double> reals;
  talvo::ExactReport report;
  talvo::BoundScratch scratch{};
};

TEST(SortAscending, SortsInPlace) {
  std::mt19937 gen(11);
  const std::vector<std::vector<int>> fixed = {
      {}, {5}, {1, 2, 3, 4}, {4, 3, 2, 1}, {2, 2, 2}, {3, 1, 3, 1, 3}, {0, 9, 0, 9, 5, 5, 0}};
  std::vector<std::vector<int>> all = fixed;
  for (int n : {17, 100, 2047}) {
    std::vector<int> v(n);
    for (int& x : v) x = static_cast<int>(gen() % 7);  // many repeats
    all.push_back(v);
    std::vector<int> w(n);
    for (int& x : w) x = static_cast<int>(gen() % 100000);
    all.push_back(w);
  }
  for (std::vector<int> v : all) {
    std::vector<int> want = v;
    std::sort(want.begin(), want.end());
    talvo::ExactReport report;
    EXPECT_TRUE(talvo::sort_ascending(static_cast<int>(v.size()), v.data(), report));
    EXPECT_EQ(v, want);
    EXPECT_TRUE(report.messages.empty());
  }
}

TEST(EvenTable, WorkedCases) {
  Bounds b(4);
  std::vector<int> s1(2), s2(2), s3(2);
  const int spread[] = {4, 4};
  const int uneven[] = {3, 5};
  double value = 1.0;
  bool ok = false;
  talvo::even_table_value(2, uneven, 2, spread, &value, &ok, b.fact.data(), s1.data(), s2.data(),
                          s3.data());
  EXPECT_FALSE(ok);
  EXPECT_EQ(value, 1.0);
  const int even[] = {4, 4};
  talvo::even_table_value(2, even, 2, spread, &value, &ok, b.fact.data(), s1.data(), s2.data(),
                          s3.data());
  EXPECT_TRUE(ok);
  EXPECT_NEAR(value, 1.0 + 4 * std::log(2.0), 1e-14);
}

TEST(PathBounds, WorkedCases) {
  Bounds b(4);
  EXPECT_NEAR(b.longest({4, 4}, {4, 4}), -4 * std::log(2.0), 1e-14);
  EXPECT_NEAR(b.shortest({3, 5}, {4, 4}), 2 * std::log(24.0) - std::log(144.0), 1e-13);
}

// Random ascending margins: r rows and c columns with the same total.
std::pair<std::vector<int>, std::vector<int>> margins(std::mt19937& gen, int r, int c, int total) {
  std::vector<int> rows(r, 0), cols(c, 0);
  for (int i = 0; i < total; ++i) {
    ++rows[gen() % r];
    ++cols[gen() % c];
  }
  std::sort(rows.begin(), rows.end());
  std::sort(cols.begin(), cols.end());
  return {rows, cols};
}

TEST(PathBounds, AgreeWithEnumeration) {
  // longest: the smallest Sum log(x!) over the tables; shortest: S less the
  // largest, or 0 once that reaches S. Both must be exact for the walk's
  // decisions to be right.
  std::mt19937 gen(643);
  Bounds b(6);
  int checked = 0;
  for (int trial = 0; trial < 600; ++trial) {
    const int r = 1 + static_cast<int>(gen() % 4);
    const int c = 1 + static_cast<int>(gen() % 5);
    const int total = 1 + static_cast<int>(gen() % (r * c <= 8 ? 24 : 13));
    auto [rows, cols] = margins(gen, r, c, total);
    double smallest = 1e300;
    double largest = -1e300;
    exact_test::each_table(rows, cols, [&](const std::vector<int>& t) {
      const double s = exact_test::sum_log_factorials(t);
      smallest = std::min(smallest, s);
      largest = std::max(largest, s);
    });
    double spread = 0.0;
    for (int v : cols) spread += b.fact[v];
    EXPECT_NEAR(b.longest(rows, cols), -smallest, 1e-9) << r << "x" << c << " " << total;
    const double shortest = b.shortest(rows, cols);
    if (shortest != 0.0) {
      EXPECT_NEAR(shortest, spread - largest, 1e-9) << r << "x" << c << " " << total;
    } else {
      EXPECT_LE(spread - 2 * largest, 3.45254e-7 + 1e-9) << r << "x" << c << " " << total;
    }
    ++checked;
  }
  EXPECT_EQ(checked, 600);
}

TEST(PathBounds, FullLevelTableAndOverflowingKeyEndTheCall) {
  struct Case {
    std::vector<int> rows, cols;
    std::string text;
  } cases[] = {
      // More than 200 distinct nodes on one level of the search.
      {{11, 17, 20, 37, 45, 46, 53}, {4, 37, 39, 47, 50, 52}, "FEXACT error 30.\n"},
      // Five columns of up to 140: a level key would need more than 31 bits.
      {{10, 40, 90, 160, 200}, {60, 80, 100, 120, 140}, "Bug in FEXACT: gave negative key \n"},
  };
  Bounds b(8, 600);
  for (const Case& c : cases) {
    b.report.messages.clear();
    EXPECT_THROW(b.longest(c.rows, c.cols), talvo::ExactAbort);
    ASSERT_EQ(b.report.messages.size(), 1u);
    EXPECT_EQ(b.report.messages[0], c.text);
  }
}

TEST(ChiSquare, TailAndLogGamma) {
  // The series is good to about 2e-11.
  EXPECT_NEAR(talvo::log_gamma_series(1.0), 0.0, 1e-10);
  EXPECT_NEAR(talvo::log_gamma_series(2.0), 0.0, 1e-10);
  EXPECT_NEAR(talvo::log_gamma_series(0.5), 0.5 * std::log(M_PI), 1e-10);
  EXPECT_NEAR(talvo::log_gamma_series(30.5), std::lgamma(30.5), 1e-11);
  EXPECT_EQ(talvo::chi_square_tail(0.0, 3), 1.0);
  EXPECT_EQ(talvo::chi_square_tail(-2.0, 3), 1.0);
  EXPECT_EQ(talvo::chi_square_tail(5.0, 0), 1.0);
  // Two degrees of freedom: the tail is exp(-x/2).
  for (double x : {0.1, 1.0, 4.0, 12.0}) {
    EXPECT_NEAR(talvo::chi_square_tail(x, 2), std::exp(-x / 2), 2e-6) << x;
  }
  // One degree of freedom: the tail is erfc(sqrt(x/2)).
  for (double x : {0.5, 3.84, 10.0}) {
    EXPECT_NEAR(talvo::chi_square_tail(x, 1), std::erfc(std::sqrt(x / 2)), 2e-6) << x;
  }
}

TEST(ChiSquare, RuleRefuses) {
  Bounds b(4);
  const int open[] = {10, 20, 30};
  const int cols[] = {15, 20, 25};
  const int empty[] = {0, 30, 30};
  auto constant = [&](const int* c, double cutoff, double percent, double eps) {
    return talvo::chi_square_constant(3, open, 3, c, 60, cutoff, percent, eps, -3.0, b.fact.data());
  };
  // Smallest expected count 10 * 15 / 60 = 2.5.
  EXPECT_EQ(constant(cols, 5.0, 80.0, 2.5), talvo::kNoApproximation);
  EXPECT_NE(constant(cols, 2.5, 100.0, 2.4), talvo::kNoApproximation);
  // Expected counts of 5 or more: 6 of the 9 cells.
  EXPECT_NE(constant(cols, 5.0, 66.0, 1.0), talvo::kNoApproximation);
  EXPECT_EQ(constant(cols, 5.0, 67.0, 1.0), talvo::kNoApproximation);
  EXPECT_EQ(constant(empty, 1.0, 0.0, -1.0), talvo::kNoApproximation);
  // Off: the walk's threshold 1e30 refuses every subtable.
  EXPECT_EQ(constant(cols, -1.0, 0.0, 1e30), talvo::kNoApproximation);
}

}  // namespace
