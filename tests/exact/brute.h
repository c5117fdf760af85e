// Independent references for the exact-test suite: every table with given
// margins, enumerated directly, and what follows from them.
#ifndef TALVO_TESTS_EXACT_BRUTE_H
#define TALVO_TESTS_EXACT_BRUTE_H

#include <cmath>
#include <functional>
#include <vector>

namespace exact_test {

// Calls visit(cells) for every table (row-major cells) with these margins.
inline void each_table(const std::vector<int>& rows, const std::vector<int>& cols,
                       const std::function<void(const std::vector<int>&)>& visit) {
  const int r = static_cast<int>(rows.size());
  const int c = static_cast<int>(cols.size());
  std::vector<int> cells(r * c, 0);
  std::vector<int> col_left = cols;
  std::function<void(int, int, int)> fill = [&](int i, int j, int row_left) {
    if (i == r - 1) {  // the last row takes what the columns have left
      for (int q = 0; q < c; ++q) cells[i * c + q] = col_left[q];
      visit(cells);
      return;
    }
    if (j == c - 1) {
      if (row_left > col_left[j]) return;
      cells[i * c + j] = row_left;
      col_left[j] -= row_left;
      fill(i + 1, 0, rows[i + 1]);
      col_left[j] += row_left;
      return;
    }
    for (int x = 0; x <= std::min(row_left, col_left[j]); ++x) {
      cells[i * c + j] = x;
      col_left[j] -= x;
      fill(i, j + 1, row_left - x);
      col_left[j] += x;
    }
  };
  fill(0, 0, rows[0]);
}

inline double sum_log_factorials(const std::vector<int>& cells) {
  double s = 0.0;
  for (int x : cells) s += std::lgamma(x + 1.0);
  return s;
}

// Two-sided p-value of a row-major table by enumeration: the tables no more
// probable than the observed one, up to a relative 1e-7 for ties.
inline double brute_p_value(int r, int c, const std::vector<int>& cells) {
  std::vector<int> rows(r, 0), cols(c, 0);
  for (int i = 0; i < r; ++i) {
    for (int j = 0; j < c; ++j) {
      rows[i] += cells[i * c + j];
      cols[j] += cells[i * c + j];
    }
  }
  int total = 0;
  for (int v : rows) total += v;
  double fixed = -std::lgamma(total + 1.0);
  for (int v : rows) fixed += std::lgamma(v + 1.0);
  for (int v : cols) fixed += std::lgamma(v + 1.0);
  const double observed = fixed - sum_log_factorials(cells);
  double p = 0.0;
  each_table(rows, cols, [&](const std::vector<int>& t) {
    const double lp = fixed - sum_log_factorials(t);
    if (lp <= observed + 1e-7) p += std::exp(lp);
  });
  return p;
}

}  // namespace exact_test

#endif
