// The analysis's 2 x 2 path against the general walk: the same bits over a
// wide grid of tables, the same messages, and totals past the fixed workspace.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "exact/exact.h"
#include "tests/exact/fexact_call.h"
#include "tests/support/recorder.h"

namespace {

using exact_test::lines;
using exact_test::Result;
using talvo_test::Recorder;

Result general(const std::vector<double>& cells, int workspace) {
  Result res{0.0, 0.0};
  talvo::fisher_exact(2, 2, cells.data(), 2, -1.0, 100.0, 0.0, &res.observed_prob, &res.p_value,
                      workspace);
  return res;
}

Result fast(const std::vector<double>& cells, talvo::LogFactorials& cache) {
  Result res{0.0, 0.0};
  talvo::fexact_2x2(cells.data(), &res.observed_prob, &res.p_value, cache);
  return res;
}

bool same_bits(const Result& a, const Result& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

std::string show(const std::vector<double>& cells) {
  std::string s;
  for (double x : cells) s += std::to_string(static_cast<long long>(x)) + " ";
  return s;
}

TEST(Fast2x2, SameBitsAsTheWalk) {
  std::vector<std::vector<double>> grid;
  // Every table with cells 0 .. 11 but the empty one.
  for (int a = 0; a < 12; ++a)
    for (int b = 0; b < 12; ++b)
      for (int c = 0; c < 12; ++c)
        for (int d = 0; d < 12; ++d)
          if (a + b + c + d > 0) grid.push_back({double(a), double(b), double(c), double(d)});
  // Larger totals, skewed as in the analysis and balanced, up to 20000.
  std::mt19937 gen(4);
  for (int i = 0; i < 3000; ++i) {
    const int total = 2 + static_cast<int>(gen() % (i < 2000 ? 600 : 20000));
    const int small = static_cast<int>(gen() % (1 + total / (i % 3 == 0 ? 2 : 20)));
    const int a = small == 0 ? 0 : static_cast<int>(gen() % (small + 1));
    const int c = static_cast<int>(gen() % (total - small + 1));
    grid.push_back({double(a), double(small - a), double(c), double(total - small - c)});
  }
  // Fractional entries are truncated alike.
  grid.push_back({2.7, 0.5, 3.99, 1.01});
  talvo::LogFactorials cache;
  int differ = 0;
  for (std::size_t i = 0; i < grid.size(); ++i) {
    const std::vector<double>& cells = grid[i];
    // The scan's fixed budget for every 16th table; for 2 x 2 tables the
    // walk never touches the node tables, so a budget just above the fixed
    // arrays gives the same (and spares the suite a 4 MB block per call).
    const double total = cells[0] + cells[1] + cells[2] + cells[3];
    const int budget = i % 16 == 0 ? 1000000 : static_cast<int>(2 * total) + 2000;
    const Result want = general(cells, budget);
    const Result got = fast(cells, cache);
    if (!same_bits(want, got)) {
      if (++differ < 10) ADD_FAILURE() << show(cells) << got.p_value << " vs " << want.p_value;
    }
  }
  EXPECT_EQ(differ, 0);
  EXPECT_GT(grid.size(), 20000u);
}

TEST(Fast2x2, TotalsBeyondTheFixedWorkspace) {
  // 1000000 units end at a total of 499184; the 2 x 2 path needs no
  // workspace and gives what a large enough one gives.
  talvo::LogFactorials cache;
  const std::vector<std::vector<double>> tables = {{3, 7, 299990, 200000},
                                                   {250000, 250010, 1, 4},
                                                   {30000, 30500, 300000, 299000},
                                                   {1, 0, 0, 800000}};
  for (const std::vector<double>& cells : tables) {
    Recorder cap;
    const Result got = fast(cells, cache);
    const double total = cells[0] + cells[1] + cells[2] + cells[3];
    const Result want = general(cells, talvo::fexact_workspace_size(static_cast<long long>(total)));
    EXPECT_EQ(cap.errors_on(1), "") << show(cells);
    EXPECT_TRUE(same_bits(got, want)) << show(cells) << got.p_value << " vs " << want.p_value;
    EXPECT_GT(got.p_value, 0.0);
    EXPECT_LE(got.p_value, 1.0 + 1e-12);
    // The fixed workspace cannot hold them.
    Recorder fixed_cap;
    EXPECT_EQ(general(cells, 1000000).p_value, -12345.0);
    EXPECT_EQ(fixed_cap.errors_on(1).substr(0, 17), lines({40}));
  }
  EXPECT_EQ(talvo::fexact_workspace_size(0), 1000000);
  EXPECT_EQ(talvo::fexact_workspace_size(600000), 2200000);
  EXPECT_EQ(talvo::fexact_workspace_size(4000000000LL), 2147483646);
}

TEST(Fast2x2, ErrorsAsTheWalkGivesThem) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::vector<double>> tables = {
      {0, 0, 0, 0}, {3, -1e-9, 1, 3}, {3, -2, 1, 3}, {nan, 1, 1, 1}, {1e12, 1, 1, 1}};
  talvo::LogFactorials cache;
  for (const std::vector<double>& cells : tables) {
    Recorder want_cap;
    const Result want = general(cells, 1000000);
    const std::string want_text = want_cap.errors_on(1);
    Recorder got_cap;
    const Result got = fast(cells, cache);
    EXPECT_EQ(got_cap.errors_on(1), want_text) << show(cells);
    EXPECT_TRUE(same_bits(got, want)) << show(cells);
    EXPECT_FALSE(want_text.empty());
  }
}

}  // namespace
