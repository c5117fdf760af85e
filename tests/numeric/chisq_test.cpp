// Chi-square contingency analysis and the incomplete gamma function. The
// references are closed forms evaluated in double precision: Q(a, x) for
// whole and half-whole a (the only values a table's degrees of freedom give),
// Pearson's statistic over the non-empty rows and columns, and std::lgamma.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "numeric/numeric.h"
#include "talvo.h"
#include "tests/numeric/fatal_text.h"
#include "tests/support/recorder.h"

namespace {

using numeric_test::fatal_lines;

// Q(a, x) for a = 1/2, 1, 3/2, 2, ...: e^-x sum x^k/k! for whole a, plus
// erfc(sqrt x) and the half-power terms for half-whole a.
double q_reference(double a, double x) {
  // With a = dof / 2, whole and half-whole values of a need different closed forms, so the
  // function branches on whether a has a fraction.
  double q = 0.0;
  if (std::floor(a) == a) {
    double term = 1.0;
    // Runs a times, each term made from the one before: a = 2 adds 1 and then x, giving (1 + x)
    // e^-x.
    for (int k = 0; k < static_cast<int>(a); ++k) {
      q += term;
      term *= x / (k + 1);
    }
    return q * std::exp(-x);
  }
  q = std::erfc(std::sqrt(x));
  // Adds no term for a = 1/2, where erfc alone is the answer; a = 3/2 adds only k = 0. Working in
  // logarithms keeps the power and the gamma function from overflowing on their own.
  for (int k = 0; k + 0.5 < a; ++k) {
    q += std::exp(-x + (k + 0.5) * std::log(x) - std::lgamma(k + 1.5));
  }
  return q;
}

// Holds a table in imatrix form for the exported cntab1.
class Table {
 public:
  // Needs at least one row, and every row as long as the first, since cols_ comes from cells[0].
  explicit Table(const std::vector<std::vector<int>>& cells)
      : rows_(static_cast<int>(cells.size())), cols_(static_cast<int>(cells[0].size())) {
    // Both index ranges start at 1 and include their upper bound, so cells[0][0] lands in
    // m_[1][1].
    m_ = imatrix(1, rows_, 1, cols_);
    for (int i = 1; i <= rows_; ++i) {
      for (int j = 1; j <= cols_; ++j) m_[i][j] = cells[i - 1][j - 1];
    }
  }
  ~Table() { free_imatrix(m_, 1, rows_, 1, cols_); }
  // The destructor frees m_, so a copied Table would free the same matrix twice.
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;
  int** get() const { return m_; }
  int rows() const { return rows_; }
  int cols() const { return cols_; }

 private:
  int rows_;
  int cols_;
  int** m_;
};

struct Results {
  float chi_square, dof, p_value, cramers_v, contingency;
};

Results run_cntab1(const Table& t) {
  Results r{};
  cntab1(t.get(), t.rows(), t.cols(), &r.chi_square, &r.dof, &r.p_value, &r.cramers_v,
         &r.contingency);
  return r;
}

TEST(Cntab1, WorkedTable) {
  // Row sums are 30 and 70, column sums 40 and 60, and 10 * 40 - 20 * 30 = -200, so the statistic
  // is 100 * 200^2 / (30 * 70 * 40 * 60) = 0.79365.
  const Table t({{10, 20}, {30, 40}});
  const Results r = run_cntab1(t);
  EXPECT_NEAR(r.chi_square, 0.79365f, 5e-6);
  EXPECT_EQ(r.dof, 1.0f);
  EXPECT_NEAR(r.p_value, 0.37300f, 5e-6);
  EXPECT_NEAR(r.cramers_v, 0.08909f, 5e-6);
  EXPECT_NEAR(r.contingency, 0.08874f, 5e-6);
  // The same to float precision against the exact values.
  const double chi = 100.0 * 200.0 * 200.0 / (30.0 * 70.0 * 40.0 * 60.0);
  EXPECT_FLOAT_EQ(r.chi_square, static_cast<float>(chi));
  // With one degree of freedom Q(1/2, chi / 2) reduces to erfc(sqrt(chi / 2)).
  EXPECT_NEAR(r.p_value, std::erfc(std::sqrt(chi / 2)), 2e-7);
  // The smaller dimension less one is 1 here and drops out: sqrt(0.79365 / 100) = 0.08909.
  EXPECT_FLOAT_EQ(r.cramers_v, static_cast<float>(std::sqrt(chi / 100.0)));
  EXPECT_FLOAT_EQ(r.contingency, static_cast<float>(std::sqrt(chi / (chi + 100.0))));
}

TEST(Cntab1, TablesAgreeWithPearsonOverTheirNonEmptyRowsAndColumns) {
  // Each table has at least two non-empty rows and two non-empty columns; with fewer, m would be 0
  // and the reference for cramers_v would divide by zero.
  const std::vector<std::vector<std::vector<int>>> tables = {
      {{12, 5}, {7, 30}},
      {{1000, 2000}, {2500, 1500}},
      {{5, 9, 14}, {20, 3, 8}},
      {{5, 9, 14}, {0, 0, 0}, {20, 3, 8}},          // empty row: dof 2, m = 1
      {{5, 0, 14}, {20, 0, 8}, {7, 0, 7}},          // empty column: dof 2, m = 1
      {{3, 8, 1, 9}, {4, 4, 6, 2}, {10, 1, 5, 5}},  // dof 6, m = 2
      {{50, 60}, {55, 45}, {70, 20}, {10, 90}, {33, 33}},
      {{200000, 190000}, {185000, 210000}},  // totals far beyond 100000
  };
  for (const auto& cells : tables) {
    SCOPED_TRACE(testing::PrintToString(cells));
    std::vector<double> row(cells.size(), 0.0), col(cells[0].size(), 0.0);
    double total = 0.0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      for (std::size_t j = 0; j < cells[0].size(); ++j) {
        row[i] += cells[i][j];
        col[j] += cells[i][j];
        total += cells[i][j];
      }
    }
    double chi = 0.0;
    int r_nonempty = 0, c_nonempty = 0;
    for (const double v : row) r_nonempty += v > 0;
    for (const double v : col) c_nonempty += v > 0;
    for (std::size_t i = 0; i < row.size(); ++i) {
      for (std::size_t j = 0; j < col.size(); ++j) {
        // An empty row or column has an expected count of 0, and its term would be 0 / 0, a NaN
        // that spoils the whole sum.
        if (row[i] == 0 || col[j] == 0) continue;
        const double e = row[i] * col[j] / total;
        chi += (cells[i][j] - e) * (cells[i][j] - e) / e;
      }
    }
    const int dof = (r_nonempty - 1) * (c_nonempty - 1);
    const int m = std::min(r_nonempty, c_nonempty) - 1;

    const Table t(cells);
    const Results r = run_cntab1(t);
    EXPECT_EQ(r.dof, static_cast<float>(dof));
    // The tolerance scales with the statistic, because float error is relative and tables with
    // large counts can give large values.
    EXPECT_NEAR(r.chi_square, chi, 2e-6 * chi);
    // dof / 2.0 is whole or half-whole, as q_reference needs: dof 1 gives 0.5 and dof 6 gives 3.
    EXPECT_NEAR(r.p_value, q_reference(dof / 2.0, chi / 2), 1e-6);
    EXPECT_NEAR(r.cramers_v, std::sqrt(chi / (total * m)), 1e-6);
    EXPECT_NEAR(r.contingency, std::sqrt(chi / (chi + total)), 1e-6);
  }
}

TEST(Cntab1, TableWithAnEmptyRowEndsTheProcess) {
  // One non-empty row leaves dof = 0 * 1 = 0, so gammq gets a = 0 and refuses it.
  const Table t({{10, 20}, {0, 0}});
  // The death test runs the call in a child process, so the exit does not end the suite and the
  // second table can follow.
  EXPECT_EXIT(run_cntab1(t), testing::ExitedWithCode(1),
              fatal_lines("Invalid arguments in routine gammq"));
  const Table column({{0, 20}, {0, 7}});
  EXPECT_EXIT(run_cntab1(column), testing::ExitedWithCode(1),
              fatal_lines("Invalid arguments in routine gammq"));
}

TEST(Cntab1, CoreStopsWithoutEndingTheProcess) {
  // Must be in place before pass_on, which releases the messages the stop was carrying.
  talvo_test::Recorder capture;
  const Table t({{10, 20}, {0, 0}});
  try {
    talvo::cntab1(t.get(), 2, 2);
    // Reached only if no stop is thrown; FAIL then leaves the test at once.
    FAIL() << "cntab1 returned";
  } catch (const talvo::Stop& stop) {
    stop.said.pass_on();
    EXPECT_EQ(stop.status, 1);
  }
  EXPECT_EQ(capture.errors_on(2), numeric_test::fatal_text("Invalid arguments in routine gammq"));
}

TEST(Gammq, AgreesWithClosedFormsOnBothPaths) {
  for (const float a : {0.5f, 1.0f, 1.5f, 2.0f, 3.0f, 4.5f, 10.0f}) {
    // The values of x fall on both sides of a + 1: for a = 0.5, 1.4 takes the series and 1.5 the
    // continued fraction; for a = 10 only 15 and 40 reach the fraction.
    for (const float x : {0.001f, 0.1f, 0.5f, 1.0f, 1.4f, 1.5f, 2.0f, 3.3f, 7.0f, 15.0f, 40.0f}) {
      SCOPED_TRACE(testing::Message() << "a " << a << " x " << x);
      const double q = q_reference(a, x);
      // The fixed part of the tolerance decides when q is tiny, as for a = 0.5 and x = 40, where
      // the relative part allows almost nothing.
      EXPECT_NEAR(gammq(a, x), q, 3e-7 + 6e-7 * q);
    }
  }
}

TEST(Gammq, KnownValues) {
  EXPECT_FLOAT_EQ(gammq(1.0f, 2.0f), static_cast<float>(std::exp(-2.0)));
  EXPECT_NEAR(gammq(1.0f, 2.0f), 0.135335, 1e-6);
  // Q(a, 0) covers the whole integral, so the result must be exactly 1, without tolerance.
  for (const float a : {0.5f, 1.0f, 7.0f}) EXPECT_EQ(gammq(a, 0.0f), 1.0f) << a;
}

TEST(Gammq, SwitchesToTheContinuedFractionAtXEqualsAPlusOne) {
  for (const float a : {0.5f, 1.0f, 3.0f}) {
    SCOPED_TRACE(a);
    float value = 0.0f, gln = 0.0f;
    // At x = a + 1 itself gammq must return what gcf writes, bit for bit.
    gcf(&value, a, a + 1.0f, &gln);
    EXPECT_EQ(std::bit_cast<uint32_t>(gammq(a, a + 1.0f)), std::bit_cast<uint32_t>(value));
    // The nearest float below the switch goes to gser, which gives the lower part P, so gammq
    // returns 1 - P.
    const float below = std::nextafter(a + 1.0f, 0.0f);
    gser(&value, a, below, &gln);
    EXPECT_EQ(gammq(a, below), 1.0f - value);
    // gln holds what gser left, having overwritten the value from gcf.
    EXPECT_FLOAT_EQ(gln, static_cast<float>(std::lgamma(a)));
  }
}

TEST(Gammln, AgreesWithLgamma) {
  EXPECT_NEAR(gammln(1.0f), 0.0f, 1e-6);
  EXPECT_NEAR(gammln(2.0f), 0.0f, 1e-6);
  EXPECT_FLOAT_EQ(gammln(0.5f), static_cast<float>(std::log(std::sqrt(M_PI))));
  EXPECT_NEAR(gammln(0.5f), 0.5723649, 1e-6);
  for (const float x : {0.01f, 0.3f, 1.5f, 3.0f, 7.25f, 20.0f, 123.0f, 5000.0f}) {
    const double g = std::lgamma(static_cast<double>(x));
    // The fixed part is for values near 0; for x = 5000 the reference is about 37583, so the
    // relative part allows about 0.038.
    EXPECT_NEAR(gammln(x), g, 1e-6 + 1e-6 * std::fabs(g)) << x;
  }
}

TEST(IncompleteGamma, FailuresEndTheProcessWithTheirText) {
  float value = 0.0f, gln = 0.0f;
  // gser is called directly for a negative x because gammq refuses it first. The last two cases
  // reach their routine by comparing x with a + 1: 990 < 1001 takes the series, 10001 = 10000 + 1
  // the continued fraction.
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[] { gammq(0.0f, 1.0f); }, "Invalid arguments in routine gammq"},
      {[] { gammq(-1.0f, 1.0f); }, "Invalid arguments in routine gammq"},
      {[] { gammq(1.0f, -0.5f); }, "Invalid arguments in routine gammq"},
      {[&] { gser(&value, 1.0f, -1.0f, &gln); }, "x less than 0 in routine gser"},
      {[] { gammq(1000.0f, 990.0f); }, "a too large, ITMAX too small in routine gser"},
      {[] { gammq(10000.0f, 10001.0f); }, "a too large, ITMAX too small in gcf"},
  };
  for (const auto& [call, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EXIT(call(), testing::ExitedWithCode(1), fatal_lines(text));
  }
}

// Both throw a stop, or both give the same bits.
void expect_fast_path_matches(int n11, int n12, int n21, int n22) {
  // Index 0 is a spare slot, so the cells sit at [1][1] to [2][2], as in Table.
  const int row1[3] = {0, n11, n12};
  const int row2[3] = {0, n21, n22};
  const int* const rows[3] = {nullptr, row1, row2};
  // When both calls stop, both results stay 0 and the comparison of bits passes, so the flags
  // alone decide.
  bool general_stopped = false, fast_stopped = false;
  float general = 0.0f, fast = 0.0f;
  try {
    general = talvo::cntab1(rows, 2, 2).p_value;
  } catch (const talvo::Stop& stopped) {
    stopped.said.pass_on();
    general_stopped = true;
  }
  try {
    fast = talvo::chi_square_2x2_pvalue(n11, n12, n21, n22);
  } catch (const talvo::Stop& stopped) {
    stopped.said.pass_on();
    fast_stopped = true;
  }
  // ASSERT returns from this helper only, which is why the callers wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  ASSERT_EQ(general_stopped, fast_stopped) << n11 << " " << n12 << " " << n21 << " " << n22;
  ASSERT_EQ(std::bit_cast<uint32_t>(general), std::bit_cast<uint32_t>(fast))
      << n11 << " " << n12 << " " << n21 << " " << n22 << ": " << general << " vs " << fast;
}

TEST(ChiSquare2x2, FastPathGivesTheBitsOfCntab1) {
  talvo_test::Recorder quiet;  // degenerate tables stop with a message
  const int counts[] = {0,  1,   2,    3,    4,     5,     7,     10,     20,    41,
                        99, 500, 1234, 9999, 25000, 60001, 99999, 150000, 400000};
  // Four nested loops over 19 counts make 19^4 = 130321 tables, zeros included, so empty rows and
  // columns reach both paths.
  for (const int a : counts) {
    for (const int b : counts) {
      for (const int c : counts) {
        for (const int d : counts) ASSERT_NO_FATAL_FAILURE(expect_fast_path_matches(a, b, c, d));
      }
    }
  }
  // Tables of the kind the scan builds: every count large enough.
  std::mt19937 gen(20240611);
  // No count can be 0 here, so each of these tables has dof 1.
  std::uniform_int_distribution<int> count(5, 120000);
  for (int k = 0; k < 100000; ++k) {
    const int a = count(gen), b = count(gen), c = count(gen), d = count(gen);
    ASSERT_NO_FATAL_FAILURE(expect_fast_path_matches(a, b, c, d));
  }
  // One degenerate table left its message: dof 0 stops with the gammq text.
  EXPECT_NE(quiet.errors_on(2).find("Invalid arguments in routine gammq"), std::string::npos);
}

}  // namespace
