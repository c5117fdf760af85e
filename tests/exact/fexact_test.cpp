// The exported fexact: results of tables with known p-values, argument
// checks, the workspace budget and what each error leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "exact/exact.h"
#include "tests/exact/brute.h"
#include "tests/exact/fexact_call.h"
#include "tests/support/recorder.h"

namespace {

using exact_test::lines;
using exact_test::Result;
using exact_test::run;
using talvo_test::Recorder;

const double kTol = std::exp(3.45254e-7);

bool same_bits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(Fexact, TextbookTwoByTwo) {
  Recorder cap;
  const Result res = run(2, 2, {3, 1, 1, 3});
  EXPECT_NEAR(res.observed_prob, 16.0 / 70.0 * kTol, 1e-15);
  EXPECT_NEAR(res.p_value, 34.0 / 70.0, 1e-15);
  EXPECT_EQ(cap.errors_on(1) + cap.all_but_errors_on(1), "");
}

struct Quiet {
  const char* name;
  int rows, cols;
  std::vector<double> cells;
  double p_value;
  double tolerance;
};

// Tables whose p-value follows from their margins alone.
TEST(Fexact, ClosedFormPValues) {
  const Quiet cases[] = {
      {"single row", 1, 4, {3, 0, 2, 5}, 1.0, 1e-15},
      {"single non-empty row", 2, 3, {3, 0, 2, 0, 5, 0}, 1.0, 1e-15},
      {"one table only", 2, 2, {4, 0, 0, 0}, 1.0, 1e-15},
      {"extreme of 4,4/4,4", 2, 2, {4, 0, 0, 4}, 2.0 / 70.0, 1e-15},
      // The mode: every table counts. The log-factorials summed up to 100000
      // carry about 1e-6 of rounding into the probabilities.
      {"2 x 2 with rows 50000", 2, 2, {25000, 25000, 25000, 25000}, 1.0, 1e-5},
  };
  for (const Quiet& q : cases) {
    Recorder cap;
    const Result res = run(q.rows, q.cols, q.cells);
    EXPECT_NEAR(res.p_value, q.p_value, q.tolerance) << q.name;
    EXPECT_EQ(cap.errors_on(1), "") << q.name;
  }
}

TEST(Fexact, TransposeAgrees) {
  // 3 x 2 is walked transposed: the same network as its 2 x 3 transpose.
  const Result tall = run(3, 2, {3, 1, 2, 1, 3, 5});
  const Result wide = run(2, 3, {3, 1, 1, 3, 2, 5});
  EXPECT_TRUE(same_bits(tall.p_value, wide.p_value));
  EXPECT_TRUE(same_bits(tall.observed_prob, wide.observed_prob));
  EXPECT_NEAR(wide.p_value, exact_test::brute_p_value(2, 3, {3, 1, 2, 1, 3, 5}), 1e-12);
}

TEST(Fexact, TruncatesEntries) {
  const Result fractional = run(2, 3, {2.7, 1.2, 1.99, 3.5, 2.01, 5.9});
  const Result whole = run(2, 3, {2, 1, 1, 3, 2, 5});
  EXPECT_TRUE(same_bits(fractional.p_value, whole.p_value));
  EXPECT_TRUE(same_bits(fractional.observed_prob, whole.observed_prob));
}

struct Failing {
  const char* name;
  int rows, cols, leading_dim;
  std::vector<double> cells;
  std::string text;
  double observed_prob, p_value;  // expected; NAN = a normal result
};

TEST(Fexact, ErrorsAndWhatTheyLeave) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double none = -12345.0;
  const Failing cases[] = {
      {"all zero", 2, 2, 2, {0, 0, 0, 0}, lines({3}), none, none},
      {"no rows", 0, 2, 0, {1, 2}, lines({3}), none, none},
      {"no columns", 2, 0, 2, {1, 2}, lines({3}), none, none},
      {"leading dim below rows", 3, 2, 2, {1, 2, 3, 4, 5, 6}, lines({1}), none, none},
      {"negative count", 2, 2, 2, {3, -2, 1, 3}, lines({2}), none, none},
      {"two negative counts", 2, 2, 2, {-1, 1, -0.5, 3}, lines({2, 2}), none, none},
      {"not a number", 2, 2, 2, {3, nan, 1, 3}, lines({2}), none, none},
      {"one column", 3, 1, 3, {1, 2, 3}, lines({4}), nan, 1.0},
      {"one cell", 1, 1, 1, {5}, lines({4}), nan, 1.0},
      {"tiny negative counts as 0", 2, 2, 2, {3, -1e-9, 1, 3}, lines({2}), nan, 5.0 / 35.0},
  };
  for (const Failing& f : cases) {
    Recorder cap;
    Result res{7.0, 7.0};
    int rows = f.rows, cols = f.cols, ld = f.leading_dim, ws = 1000000;
    const double e = -1.0, pc = 100.0, me = 0.0;
    fexact(&rows, &cols, f.cells.data(), &ld, &e, &pc, &me, &res.observed_prob, &res.p_value, &ws);
    EXPECT_EQ(cap.errors_on(1), f.text) << f.name;
    if (std::isnan(f.observed_prob)) {
      EXPECT_GT(res.observed_prob, 0.0) << f.name;
    } else {
      EXPECT_EQ(res.observed_prob, f.observed_prob) << f.name;
    }
    EXPECT_NEAR(res.p_value, f.p_value, 1e-12) << f.name;
  }
  // An entry of -1e-9 counts as 0: the same result as the table with 0.
  const Result zero = run(2, 2, {3, 0, 1, 3});
  const Result tiny = run(2, 2, {3, -1e-9, 1, 3});
  EXPECT_TRUE(same_bits(zero.p_value, tiny.p_value));
}

TEST(Fexact, KeyRadixOverflowLeavesObservedProb) {
  // Row totals 50000 x 3: the third radix would pass 31 bits.
  Recorder cap;
  Result res{7.0, 7.0};
  int rows = 3, cols = 3, ws = 1000000;
  std::vector<double> cells = {20000, 20000, 10000, 20000, 10000, 20000, 10000, 20000, 20000};
  const double e = -1.0, pc = 100.0, me = 0.0;
  fexact(&rows, &cols, cells.data(), &rows, &e, &pc, &me, &res.observed_prob, &res.p_value, &ws);
  EXPECT_EQ(cap.errors_on(1), lines({5}));
  EXPECT_EQ(res.p_value, 0.0);
  EXPECT_EQ(res.observed_prob, 7.0);
}

TEST(Fexact, OddWorkspaceRoundsDown) {
  // 499184 is the largest 2 x 2 total 1000000 units hold; one more fails.
  for (double total : {40.0, 499184.0, 499186.0}) {
    Recorder even_cap;
    const Result even = run(2, 2, {total / 2, 0, 0, total / 2}, 1000000);
    const std::string even_text = even_cap.errors_on(1);
    Recorder odd_cap;
    const Result odd = run(2, 2, {total / 2, 0, 0, total / 2}, 1000001);
    EXPECT_EQ(odd_cap.errors_on(1), even_text) << total;
    EXPECT_TRUE(same_bits(even.p_value, odd.p_value)) << total;
    EXPECT_TRUE(same_bits(even.observed_prob, odd.observed_prob)) << total;
  }
}

TEST(Fexact, WorkspaceBoundary) {
  // Arrays 1 to 8 of a 2 x 2 table take 2N + 1632 units; each array that
  // ends past the budget prints code 40, and so does every one after it.
  auto forties = [](int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += lines({40});
    return text;
  };
  const struct Case {
    int total, workspace;
    std::string text;
  } cases[] = {
      {499184, 1000000, ""},
      {499186, 1000000, forties(9)},  // array 8 is the first past the budget
      {100, 1832, ""},                // no room for nodes, and none needed
      {100, 1830, forties(9)},
      {100, 200, forties(16)},  // not even the log-factorials
      {10, 0, forties(16)},
      {10, -5, forties(16)},
  };
  for (const Case& c : cases) {
    const int q = c.total / 4;
    const std::vector<double> cells = {double(q), q + 1.0, q + 1.0, c.total - 3.0 * q - 2};
    Recorder cap;
    const Result res = run(2, 2, cells, c.workspace);
    EXPECT_EQ(cap.errors_on(1), c.text) << c.total << " in " << c.workspace;
    if (c.text.empty()) {
      const Result roomy = run(2, 2, cells, 4000000);
      EXPECT_TRUE(same_bits(res.p_value, roomy.p_value)) << c.total;
      EXPECT_GT(res.p_value, 0.1);
    } else {
      EXPECT_EQ(res.p_value, -12345.0);
      EXPECT_EQ(res.observed_prob, -12345.0);
    }
  }
}

TEST(Fexact, ExhaustedTablesEndTheCall) {
  // Node tables and stores far too small for the table: code 6 or 7, once,
  // and the call returns with no result.
  const std::vector<double> cells = {3, 5, 2, 6, 4, 1, 7, 2, 5, 3, 6, 4, 2, 5, 3,
                                     4, 6, 2, 5, 3, 4, 2, 6, 5, 3, 4, 5, 6, 2, 4};
  for (int workspace : {6000, 8000, 12000}) {
    Recorder cap;
    const Result res = run(5, 6, cells, workspace);
    const std::string text = cap.errors_on(1);
    EXPECT_TRUE(text == lines({6}) || text == lines({7})) << text;
    EXPECT_EQ(res.p_value, -12345.0);
    EXPECT_EQ(res.observed_prob, -12345.0);
  }
}

// A column-major table with these margins (north-west corner fill).
std::vector<double> with_margins(std::vector<int> rows, std::vector<int> cols) {
  const std::size_t r = rows.size();
  std::vector<double> cells(r * cols.size(), 0.0);
  for (std::size_t i = 0, j = 0; i < r && j < cols.size();) {
    const int x = std::min(rows[i], cols[j]);
    cells[i + j * r] = x;
    rows[i] -= x;
    cols[j] -= x;
    if (rows[i] == 0) ++i;
    if (cols[j] == 0) ++j;
  }
  return cells;
}

TEST(Fexact, BoundSearchFailuresEndTheCall) {
  // The first daughter's subtable overflows the level table of the longest
  // path search (code 30) or its 31-bit level keys.
  struct Case {
    std::vector<int> rows, cols;
    std::string text;
  } cases[] = {
      {{11, 17, 20, 37, 45, 46, 54}, {1, 4, 37, 39, 47, 50, 52}, lines({30})},
      {{12, 41, 91, 161, 200}, {5, 60, 80, 100, 120, 140}, "Bug in FEXACT: gave negative key \n"},
  };
  for (const Case& c : cases) {
    Recorder cap;
    const Result res = run(static_cast<int>(c.rows.size()), static_cast<int>(c.cols.size()),
                           with_margins(c.rows, c.cols));
    EXPECT_EQ(cap.errors_on(1), c.text);
    EXPECT_EQ(res.p_value, -12345.0);
    EXPECT_EQ(res.observed_prob, -12345.0);
  }
}

TEST(Fexact, ApproximationOffWhenRuleRefuses) {
  // With the approximation switched on but a percentage no subtable meets,
  // the walk is the exact one, bit for bit.
  const std::vector<double> cells = {8, 3, 5, 6, 2, 9, 4, 7, 5, 3, 8, 6};
  int rows = 3, cols = 4, ws = 1000000;
  Result exact{0, 0}, refused{0, 0};
  double e = -1.0, pc = 100.0, me = 0.0;
  fexact(&rows, &cols, cells.data(), &rows, &e, &pc, &me, &exact.observed_prob, &exact.p_value,
         &ws);
  e = 1.0;
  pc = 101.0;
  fexact(&rows, &cols, cells.data(), &rows, &e, &pc, &me, &refused.observed_prob, &refused.p_value,
         &ws);
  EXPECT_TRUE(same_bits(exact.p_value, refused.p_value));
}

}  // namespace
