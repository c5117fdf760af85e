// Path bounds of the network algorithm (Mehta and Patel, ACM TOMS 643): the
// smallest and the largest Sum log(x!) over the tables with given margins,
// which let the walk sum or drop whole subtrees, and the integer sort they use.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "exact/network.h"
#include "support/sink.h"

namespace talvo {

bool sort_ascending(int count, int* a, ExactReport& report) {
  // Deferring the larger part keeps the stack at ten segments for fewer than
  // 2,048 entries.
  constexpr int kMaxPending = 10;
  int pending_lo[kMaxPending];
  int pending_hi[kMaxPending];
  int pending = 0;
  bool complete = true;
  int lo = 0;
  int hi = count - 1;
  for (;;) {
    if (lo >= hi) {
      if (pending == 0) return complete;
      --pending;
      lo = pending_lo[pending];
      hi = pending_hi[pending];
      continue;
    }
    const int pivot = a[lo];
    int i = lo + 1;
    int j = hi;
    for (;;) {
      while (i <= hi && a[i] < pivot) ++i;
      while (a[j] > pivot) --j;
      if (i >= j) break;
      std::swap(a[i], a[j]);
      ++i;
      --j;
    }
    std::swap(a[lo], a[j]);
    if (pending == kMaxPending) {
      fexact_report(report, 20);
      complete = false;
      lo = hi;  // both parts stay as they are; go on with the pending ones
      continue;
    }
    if (j - lo < hi - j) {
      pending_lo[pending] = j + 1;
      pending_hi[pending] = hi;
      hi = j - 1;
    } else {
      pending_lo[pending] = lo;
      pending_hi[pending] = j - 1;
      lo = j + 1;
    }
    ++pending;
  }
}

void even_table_value(int n, const int* targets, int m, const int* spread, double* value,
                      bool* success, const double* fact, int* scratch_a, int* scratch_b,
                      int* scratch_c) {
  int* even = scratch_a;   // each spread total's share per target line
  int* extra = scratch_b;  // how many lines get one more
  int* at_least = scratch_c;
  int shares = 0;
  for (int j = 0; j < m; ++j) {
    even[j] = spread[j] / n;
    extra[j] = spread[j] % n;
    shares += even[j];
  }
  for (int l = 1; l < n; ++l) {
    int count = 0;
    for (int j = 0; j < m; ++j) count += extra[j] >= l ? 1 : 0;
    at_least[l - 1] = count;
  }
  // The largest targets must be reachable: the l largest lines of the even
  // table together hold l * shares plus the extras they take.
  if (n > 1) {
    int acc = shares + at_least[0] - targets[n - 1];
    if (acc < 0) return;
    for (int l = 2; l < n; ++l) {
      acc += shares + at_least[l - 1] - targets[n - l];
      if (acc < 0) return;
    }
  }
  for (int j = 0; j < m; ++j) {
    *value += extra[j] * fact[even[j] + 1] + (n - extra[j]) * fact[even[j]];
  }
  *success = true;
}

namespace {

constexpr int kLevelSlots = 200;

// Level key of a vector of column totals, digits below radix; a key that does
// not fit 31 bits would alias another node, so it ends the call.
int level_key(const int* totals, int count, std::int64_t radix, ExactReport& report) {
  std::int64_t key = static_cast<std::int64_t>(totals[0]) * radix + totals[1];
  for (int q = 2; q < count; ++q) {
    if (key > std::numeric_limits<int>::max()) break;
    key = key * radix + totals[q];
  }
  if (key > std::numeric_limits<int>::max()) {
    report.messages.emplace_back("Bug in FEXACT: gave negative key \n");
    throw ExactAbort{};
  }
  return static_cast<int>(key);
}

// The search of longest_path: the working rows (the longer dimension) are
// split one at a time over the columns of a node, and the column totals left
// by each split form the nodes of the next level, held in a two-half table
// (the level read and the one filled) with the best value reaching each.
struct LongestSearch {
  explicit LongestSearch(const BoundScratch& s)
      : fact(s.fact),
        row(s.ints),
        col(row + s.stride),
        before(col + s.stride),
        x(before + s.stride),
        upper(x + s.stride),
        fresh(upper + s.stride),
        keys(fresh + s.stride),
        pushed(keys + 2 * kLevelSlots),
        best_of(s.reals),
        partial(best_of + 2 * kLevelSlots),
        report(s.report) {}
  const double* fact;
  int* row;     // working rows, ascending
  int* col;     // working columns of the current node, ascending
  int* before;  // total of columns q .. col_count-1 of the node
  int* x;       // the split being generated
  int* upper;   // its count windows' upper ends
  int* fresh;   // the new column totals of a complete split
  int* keys;    // level table, two halves
  int* pushed;  // the slots of each half in the order filled
  double* best_of;
  double* partial;  // Sum log(x!) over the split's first q counts
  ExactReport* report;
  int row_count = 0;  // working rows not yet split
  int col_count = 0;
  int left = 0;       // total of those rows
  int first_row = 0;  // the row being split
  std::int64_t radix = 0;
  double best = 1e10;
  double base = 0.0;  // value of the node being split
  int fill = 0;
  int read = 1;
  int filled[2] = {0, 0};
};

// Adds the value of the most even table to *value when one meets the margins
// (either way round); true then.
bool even_bound(int nr, const int* row_totals, int nc, const int* c, double* value,
                const LongestSearch& s) {
  bool fits = false;
  if (row_totals[nr - 1] <= row_totals[0] + nc)
    even_table_value(nr, row_totals, nc, c, value, &fits, s.fact, s.x, s.upper, s.fresh);
  if (!fits && c[nc - 1] <= c[0] + nr) {
    even_table_value(nc, c, nr, row_totals, value, &fits, s.fact, s.x, s.upper, s.fresh);
  }
  return fits;
}

// Margins whose smallest Sum log(x!) needs no search: one row or column, the
// 2 x 2 table (its mode), or a most even table. Returns false for the rest.
bool longest_direct(int nr, const int* row_totals, int nc, const int* c, double* value, int total,
                    const LongestSearch& s) {
  const double* fact = s.fact;
  if (nr <= 1) {
    if (nr == 1) {
      for (int j = 0; j < nc; ++j) *value -= fact[c[j]];
    }
    return true;
  }
  if (nc <= 1) {
    if (nc == 1) {
      for (int i = 0; i < nr; ++i) *value -= fact[row_totals[i]];
    }
    return true;
  }
  if (nr * nc == 4) {
    // The mode of the 2 x 2 hypergeometric table.
    const int y1 =
        static_cast<int>(static_cast<std::int64_t>(row_totals[0] + 1) * (c[0] + 1) / (total + 2));
    const int y2 = row_totals[0] - y1;
    *value -= fact[y1] + fact[y2] + fact[c[0] - y1] + fact[c[1] - y2];
    return true;
  }
  double base = 0.0;
  if (even_bound(nr, row_totals, nc, c, &base, s)) {
    *value -= base;
    return true;
  }
  return false;
}

void set_before(LongestSearch& s) {
  s.before[0] = s.left;
  for (int q = 1; q < s.col_count; ++q) s.before[q] = s.before[q - 1] - s.col[q - 1];
}

// Count window of column q for a row with t left: around the proportional
// share, where the most even splits lie; cut to the counts that still
// complete a table.
void window(LongestSearch& s, int q, int t, int* first_count) {
  const int np = s.row_count;
  const int rest_cols = s.col_count - 1 - q;
  const int u = s.col[q];
  const double m_rest = s.before[q];
  const int first = static_cast<int>(static_cast<double>(t + 1) * (u + 1) /
                                         (m_rest + static_cast<double>(np - 1) * rest_cols + 1) -
                                     kPathTolerance);
  const double share =
      static_cast<double>(t + rest_cols) * (u + np - 1) / (m_rest + (np - 1) + rest_cols);
  int top = q == 0 ? static_cast<int>(share) : first + static_cast<int>(share - first + 1) - 1;
  *first_count = std::max(first, std::max(0, t - (s.before[q] - u)));
  top = std::min(top, std::min(t, u));
  s.upper[q] = top;
}

// The node a complete split leaves, with value v, into the level being filled.
void push_node(LongestSearch& s, double v) {
  const int nq = s.col_count;
  for (int q = 0; q < nq; ++q) s.fresh[q] = s.col[q] - s.x[q];
  if (!sort_ascending(nq, s.fresh, *s.report)) throw ExactAbort{};
  const int key = level_key(s.fresh, nq, s.radix, *s.report);
  const int home = key % kLevelSlots;
  int* half_keys = s.keys + s.fill * kLevelSlots;
  double* half_best = s.best_of + s.fill * kLevelSlots;
  for (int i = 0; i < kLevelSlots; ++i) {
    const int slot = (home + i) % kLevelSlots;
    if (half_keys[slot] == -1) {
      half_keys[slot] = key;
      half_best[slot] = v;
      s.pushed[s.fill * kLevelSlots + s.filled[s.fill]++] = slot;
      return;
    }
    if (half_keys[slot] == key) {
      half_best[slot] = std::min(half_best[slot], v);
      return;
    }
  }
  fexact_fail(*s.report, 30);
}

// A complete split of value v: the end of a path when at most two rows are
// left after it, else a node of the next level.
void complete_split(LongestSearch& s, double v) {
  const double* fact = s.fact;
  const int nq = s.col_count;
  if (s.row_count == 2) {
    for (int q = 0; q < nq; ++q) v += fact[s.col[q] - s.x[q]];
    s.best = std::min(s.best, v);
  } else if (s.row_count == 3 && nq == 2) {
    // The last two rows form a 2 x 2 table: take its mode.
    const int w = s.first_row;
    const int t2 = s.left - s.row[w] + 2;
    const int a = s.col[0] - s.x[0];
    const int e = s.col[1] - s.x[1];
    const int y1 = static_cast<int>(static_cast<std::int64_t>(s.row[w + 1] + 1) * (a + 1) / t2);
    const int y2 = s.row[w + 1] - y1;
    v = v + fact[y1] + fact[y2] + fact[a - y1] + fact[e - y2];
    s.best = std::min(s.best, v);
  } else {
    push_node(s, v);
  }
}

// Every split of the working row over the node's columns, column 0
// outermost, counts ascending; the last column takes what is left of the row.
void split_row(LongestSearch& s) {
  const double* fact = s.fact;
  const int nq = s.col_count;
  int* x = s.x;
  double* partial = s.partial;
  int q = 0;
  int t = s.row[s.first_row];
  window(s, 0, t, &x[0]);
  for (;;) {
    if (x[q] > s.upper[q]) {
      if (q == 0) return;
      --q;
      t += x[q];
      ++x[q];
      continue;
    }
    partial[q + 1] = partial[q] + fact[x[q]];
    if (q == nq - 2) {
      x[nq - 1] = t - x[q];
      partial[nq] = partial[nq - 1] + fact[x[nq - 1]];
      complete_split(s, s.base + partial[nq]);
      ++x[q];
    } else {
      t -= x[q];
      ++q;
      window(s, q, t, &x[q]);
    }
  }
}

// Takes the last node pushed off the level read: settles it directly when a
// most even table meets its margins, else splits the next row over it.
void expand_node(LongestSearch& s) {
  const int nq = s.col_count;
  const int slot = s.pushed[s.read * kLevelSlots + --s.filled[s.read]];
  int key = s.keys[s.read * kLevelSlots + slot];
  s.keys[s.read * kLevelSlots + slot] = -1;
  s.base = s.best_of[s.read * kLevelSlots + slot];
  for (int q = nq - 1; q >= 1; --q) {
    s.col[q] = static_cast<int>(key % s.radix);
    key = static_cast<int>(key / s.radix);
  }
  s.col[0] = key;
  set_before(s);
  double trial = s.base;
  if (even_bound(s.row_count, s.row + s.first_row, nq, s.col, &trial, s)) {
    s.best = std::min(s.best, trial);
    return;
  }
  split_row(s);
}

}  // namespace

void longest_path(int nr, const int* row_totals, int nc, const int* col_totals, double* value,
                  int total, const BoundScratch& scratch) {
  LongestSearch s(scratch);
  for (int q = 0; q <= nc; ++q) s.partial[q] = 0.0;
  for (int i = 0; i < 2 * kLevelSlots; ++i) s.keys[i] = -1;
  if (longest_direct(nr, row_totals, nc, col_totals, value, total, s)) return;

  const bool rows_longer = nr >= nc;
  s.row_count = rows_longer ? nr : nc;
  s.col_count = rows_longer ? nc : nr;
  std::copy(rows_longer ? row_totals : col_totals,
            (rows_longer ? row_totals : col_totals) + s.row_count, s.row);
  std::copy(rows_longer ? col_totals : row_totals,
            (rows_longer ? col_totals : row_totals) + s.col_count, s.col);
  s.left = total;
  s.radix = s.col[s.col_count - 1] + 1;

  set_before(s);
  split_row(s);
  for (;;) {
    while (s.filled[s.read] > 0) expand_node(s);
    if (s.row_count > 2 && s.filled[s.fill] > 0) {
      std::swap(s.fill, s.read);
      s.left -= s.row[s.first_row];
      ++s.first_row;
      --s.row_count;
      continue;
    }
    *value -= s.best;
    return;
  }
}

void shortest_path(int nr, const int* row_totals, int nc, const int* col_totals, double* value,
                   const BoundScratch& scratch) {
  const double* fact = scratch.fact;
  if (nr == 1) {
    for (int j = 0; j < nc; ++j) *value -= fact[col_totals[j]];
    return;
  }
  if (nc == 1) {
    for (int i = 0; i < nr; ++i) *value -= fact[row_totals[i]];
    return;
  }
  if (nr * nc == 4) {
    if (row_totals[1] <= col_totals[1]) {
      *value =
          *value - fact[row_totals[1]] - fact[col_totals[0]] - fact[col_totals[1] - row_totals[1]];
    } else {
      *value =
          *value - fact[col_totals[1]] - fact[row_totals[0]] - fact[row_totals[1] - col_totals[1]];
    }
    return;
  }

  // Depth-first search over the vertex tables: each level saturates one
  // pairing of a row with a column; vectors descending.
  enum { kChoice, kSpan, kSide, kRows, kCols, kInfo };
  const int stride = scratch.stride;
  int* info = scratch.ints;
  int* vectors = scratch.ints + kInfo * scratch.levels;
  double* partial = scratch.reals;
  auto rows_at = [&](int level) { return vectors + 2 * stride * level; };
  auto cols_at = [&](int level) { return vectors + 2 * stride * level + stride; };
  constexpr int kSideRows = 0;
  constexpr int kSideCols = 1;

  auto choose = [&](int level) {
    int* in = info + kInfo * level;
    const int P = in[kRows];
    const int Q = in[kCols];
    const int a = rows_at(level)[0];
    const int e = cols_at(level)[0];
    if (a > e) {
      if (P >= Q) {
        in[kSpan] = Q - 1;
        in[kSide] = kSideCols;
      } else {
        in[kSpan] = P;
        in[kSide] = kSideRows;
      }
    } else if (a < e) {
      if (P <= Q) {
        in[kSpan] = P - 1;
        in[kSide] = kSideRows;
      } else {
        in[kSpan] = Q;
        in[kSide] = kSideCols;
      }
    } else if (P <= Q) {
      in[kSpan] = P - 1;
      in[kSide] = kSideRows;
    } else {
      in[kSpan] = Q - 1;
      in[kSide] = kSideCols;
    }
    in[kChoice] = 1;
  };

  // Removes entry at of v[0 .. len-1]; moves a lowered entry to keep v descending.
  auto remove_at = [](int* v, int len, int at) { std::copy(v + at + 1, v + len, v + at); };
  auto sink_at = [](int* v, int len, int at) {
    while (at + 1 < len && v[at + 1] > v[at]) {
      std::swap(v[at], v[at + 1]);
      ++at;
    }
  };

  const double spread = *value;
  double most = 0.0;
  int level = 0;
  for (int i = 0; i < nr; ++i) rows_at(0)[i] = row_totals[nr - 1 - i];
  for (int j = 0; j < nc; ++j) cols_at(0)[j] = col_totals[nc - 1 - j];
  info[kRows] = nr;
  info[kCols] = nc;
  partial[0] = 0.0;
  choose(0);
  for (;;) {
    const int* in = info + kInfo * level;
    int P = in[kRows];
    int Q = in[kCols];
    const int l = in[kChoice];
    int* rows = rows_at(level + 1);
    int* cols = cols_at(level + 1);
    std::copy(rows_at(level), rows_at(level) + P, rows);
    std::copy(cols_at(level), cols_at(level) + Q, cols);
    const int ri = in[kSide] == kSideRows ? l - 1 : 0;
    const int ci = in[kSide] == kSideRows ? 0 : l - 1;
    const int p = rows[ri];
    const int q = cols[ci];
    double y = partial[level] + fact[std::min(p, q)];
    if (p == q) {
      remove_at(rows, P--, ri);
      remove_at(cols, Q--, ci);
    } else if (p > q) {
      remove_at(cols, Q--, ci);
      rows[ri] = p - q;
      sink_at(rows, P, ri);
    } else {
      remove_at(rows, P--, ri);
      cols[ci] = q - p;
      sink_at(cols, Q, ci);
    }
    bool leaf = true;
    if (P == 1) {
      for (int j = 0; j < Q; ++j) y += fact[cols[j]];
    } else if (Q == 1) {
      for (int i = 0; i < P; ++i) y += fact[rows[i]];
    } else {
      leaf = false;
    }
    if (!leaf) {
      ++level;
      info[kInfo * level + kRows] = P;
      info[kInfo * level + kCols] = Q;
      partial[level] = y;
      choose(level);
      continue;
    }
    if (y > most) {
      most = y;
      if (spread - most <= kPathTolerance) {
        *value = 0.0;
        return;
      }
    }
    // The rest of the leaf's level is not tried; resume above it with the
    // next choice whose total differs from the one before.
    bool resumed = false;
    while (!resumed && level > 0) {
      --level;
      int* up = info + kInfo * level;
      const int* side = up[kSide] == kSideRows ? rows_at(level) : cols_at(level);
      for (int next = up[kChoice] + 1; next <= up[kSpan]; ++next) {
        if (side[next - 1] < side[next - 2]) {
          up[kChoice] = next;
          resumed = true;
          break;
        }
      }
    }
    if (!resumed) break;
  }
  *value = spread - most;
  if (*value - most <= kPathTolerance) *value = 0.0;
}

}  // namespace talvo
