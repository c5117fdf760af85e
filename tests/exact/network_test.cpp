// The network walk: its split order, log-factorials, p-values against direct
// enumeration, key handling for large margins, and concurrent calls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "exact/exact.h"
#include "exact/network.h"
#include "tests/exact/brute.h"
#include "tests/exact/fexact_call.h"
#include "tests/support/recorder.h"

namespace {

using exact_test::Result;
using exact_test::run;
using talvo_test::Recorder;

// Checks the walker against a plain recursive enumeration of the ways to put n counts into rows
// that hold at most m[i] each.
TEST(SplitWalker, VisitsEverySplitOnce) {
  std::mt19937 gen(7);
  for (int trial = 0; trial < 400; ++trial) {
    const int rows = 1 + static_cast<int>(gen() % 5);
    std::vector<int> m(rows);
    int capacity = 0;
    for (int& v : m) {
      v = static_cast<int>(gen() % 5);  // zeros included
      capacity += v;
    }
    std::sort(m.begin(), m.end());
    // n never exceeds the capacity, so at least one split exists; with all margins zero it is the
    // single all-zero split.
    const int n = capacity == 0 ? 0 : static_cast<int>(gen() % (capacity + 1));
    std::set<std::vector<int>> want;
    std::vector<int> d(rows, 0);
    // Tries every count per row and keeps a vector only if nothing is left over: m = {1, 2} with n
    // = 2 gives {0, 2} and {1, 1}.
    std::function<void(int, int)> all = [&](int i, int left) {
      if (i == rows) {
        if (left == 0) want.insert(d);
        return;
      }
      for (int x = 0; x <= std::min(left, m[i]); ++x) {
        d[i] = x;
        all(i + 1, left - x);
      }
      // Leaves d all zero again when the recursion ends; the walker below takes the same array.
      d[i] = 0;
    };
    all(0, n);
    std::vector<std::vector<int>> seen;
    talvo::SplitWalker walker(rows, m.data(), d.data());
    if (walker.first(n)) {
      // The size limit stops a walker that repeats itself after one split too many, which is
      // enough to fail the count below.
      do {
        seen.push_back(d);
      } while (walker.next() && seen.size() <= want.size());
    }
    // The count catches repeats, which the set comparison would swallow; the sets catch missed or
    // wrong splits.
    EXPECT_EQ(seen.size(), want.size()) << "trial " << trial;
    EXPECT_EQ(std::set<std::vector<int>>(seen.begin(), seen.end()), want) << "trial " << trial;
    // The first split fills the highest rows.
    if (!seen.empty()) {
      EXPECT_EQ(seen[0][rows - 1], std::min(n, m[rows - 1]));
    }
  }
}

TEST(LogFactorials, RecurrenceAndGrowth) {
  std::vector<double> whole(5001);
  talvo::fill_log_factorials(whole.data(), 0, 5000);
  for (int i : {0, 1, 2, 3, 4, 10, 99, 100, 4999, 5000}) {
    // The 1 in the tolerance keeps it above zero for 0! and 1!, whose logarithm is 0.
    EXPECT_NEAR(whole[i], std::lgamma(i + 1.0), 1e-12 * (1 + whole[i])) << i;
  }
  // Grown in pieces, the table holds the same bits at every index.
  talvo::LogFactorials grown;
  grown.upto(3);
  grown.upto(1500);
  const double* g = grown.upto(5000);
  EXPECT_EQ(std::memcmp(g, whole.data(), sizeof(double) * whole.size()), 0);
}

TEST(Network, PValuesAgreeWithEnumeration) {
  std::mt19937 gen(2024);
  for (int trial = 0; trial < 150; ++trial) {
    const int r = 2 + static_cast<int>(gen() % 3);
    const int c = 2 + static_cast<int>(gen() % 3);
    // Larger shapes get smaller totals, because the reference visits every table with the same
    // margins.
    const int total = 1 + static_cast<int>(gen() % (r * c <= 6 ? 30 : 16));
    std::vector<int> cells(r * c, 0);  // row-major
    std::vector<double> weight(r * c);
    // Squared weights run from 1 to 10000, so margins come out uneven and some rows or columns may
    // be empty.
    for (double& w : weight) w = std::pow(static_cast<double>(gen() % 100 + 1), 2);
    std::discrete_distribution<int> pick(weight.begin(), weight.end());
    for (int i = 0; i < total; ++i) ++cells[pick(gen)];
    std::vector<double> column_major(r * c);
    for (int i = 0; i < r; ++i) {
      // The reference reads cells row by row, fexact column by column.
      for (int j = 0; j < c; ++j) column_major[i + j * r] = cells[i * c + j];
    }
    Recorder cap;
    const Result res = run(r, c, column_major);
    const double want = exact_test::brute_p_value(r, c, cells);
    EXPECT_NEAR(res.p_value, want, 1e-9 * want + 1e-14) << r << "x" << c << " trial " << trial;
    EXPECT_EQ(cap.errors_on(1), "");
  }
}

TEST(Network, KeysOfLargeMarginsDropTheirLastDigit) {
  // Row totals 50000 and 50000 with three columns: keys up to 50001^2 would
  // pass 31 bits. The small columns keep the network small.
  const std::vector<double> cells = {1, 0, 0, 2, 49999, 49998};
  Recorder cap;
  const Result res = run(2, 3, cells, 4000000);
  EXPECT_EQ(cap.errors_on(1), "");
  // The tables differ only in where the three small counts go; by enumeration
  // of those: column 1 (total 1) and column 2 (total 2) over the two rows.
  double fixed = 2 * std::lgamma(50001.0) + std::lgamma(2.0) + std::lgamma(3.0) +
                 std::lgamma(99998.0) - std::lgamma(100001.0);
  // Log-probability of the table whose first row is a, b, 50000 - a - b; the second is then 1 - a,
  // 2 - b, 49997 + a + b, and lgamma(x + 1) is ln x!.
  auto lp = [&](int a, int b) {
    return fixed - std::lgamma(a + 1.0) - std::lgamma(1.0 - a + 1) - std::lgamma(b + 1.0) -
           std::lgamma(2.0 - b + 1) - std::lgamma(50000.0 - a - b + 1) -
           std::lgamma(49998.0 + a + b);
  };
  const double observed = lp(1, 0);
  double want = 0.0;
  for (int a = 0; a <= 1; ++a) {
    for (int b = 0; b <= 2; ++b) {
      // The slack matters here: (1, 0) and (0, 2) are the same table with its rows swapped, so
      // they tie apart from rounding. With (0, 0) and (1, 2) also counted, the sum is about 1/2.
      if (lp(a, b) <= observed + 1e-7) want += std::exp(lp(a, b));
    }
  }
  EXPECT_NEAR(res.p_value, want, 1e-9);
}

TEST(Network, ConcurrentCallsMatchSerialOnes) {
  struct Table {
    int r, c;
    std::vector<double> cells;
  };
  const std::vector<Table> tables = {
      {2, 2, {3, 1, 1, 3}},
      {2, 3, {3, 1, 1, 3, 2, 5}},
      {3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {3, 4, {2, 0, 3, 1, 4, 2, 0, 5, 1, 3, 2, 2}},
      {4, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 2, 3, 4, 5, 6, 7}},
      {2, 2, {12, 30, 7, 41}},
      {4, 3, {5, 0, 2, 1, 0, 3, 4, 1, 2, 2, 0, 6}},
  };
  std::vector<Result> serial;
  std::vector<Result> serial_2x2;
  for (const Table& t : tables) {
    serial.push_back(run(t.r, t.c, t.cells));
    Result fast{0, 0};
    if (t.r == 2 && t.c == 2) talvo::fexact_2x2(t.cells.data(), &fast.observed_prob, &fast.p_value);
    // Other shapes store zeros, so that index i means the same table in both lists.
    serial_2x2.push_back(fast);
  }
  constexpr int kThreads = 8;
  // One slot per thread, sized beforehand, so the threads count without a lock.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int id = 0; id < kThreads; ++id) {
    // id is copied because the loop goes on changing it; everything else is shared by reference
    // and outlives the joins.
    threads.emplace_back([&, id] {
      for (int round = 0; round < 6; ++round) {
        for (std::size_t n = 0; n < tables.size(); ++n) {
          // Thread 3 starts at table 3 and wraps to table 0 at n = 4, so different shapes run side
          // by side.
          const std::size_t i = (n + id) % tables.size();  // each thread its own order
          const Table& t = tables[i];
          const Result got = run(t.r, t.c, t.cells);
          if (std::memcmp(&got, &serial[i], sizeof got) != 0) ++mismatches[id];
          if (t.r == 2 && t.c == 2) {
            Result fast{0, 0};
            talvo::fexact_2x2(t.cells.data(), &fast.observed_prob, &fast.p_value);
            if (std::memcmp(&fast, &serial_2x2[i], sizeof fast) != 0) ++mismatches[id];
          }
        }
      }
    });
  }
  // The counts may be read only after every thread has been joined.
  for (std::thread& t : threads) t.join();
  for (int id = 0; id < kThreads; ++id) EXPECT_EQ(mismatches[id], 0) << "thread " << id;
}

}  // namespace
