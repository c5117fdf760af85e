// Path bounds of the network algorithm (Mehta and Patel, ACM TOMS 643): the
// smallest and the largest Sum log(x!) over the tables with given margins,
// which let the walk sum or drop whole subtrees, and the integer sort they use.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "exact/network.h"
#include "support/sink.h"

namespace talvo {

bool sort_ascending(int count, int* a) {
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
      fexact_report(20);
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
int level_key(const int* totals, int count, std::int64_t radix) {
  std::int64_t key = static_cast<std::int64_t>(totals[0]) * radix + totals[1];
  for (int q = 2; q < count; ++q) {
    if (key > std::numeric_limits<int>::max()) break;
    key = key * radix + totals[q];
  }
  if (key > std::numeric_limits<int>::max()) {
    emit(Channel::out, Kind::error, "Bug in FEXACT: gave negative key \n");
    throw ExactAbort{};
  }
  return static_cast<int>(key);
}

}  // namespace

void longest_path(int nr, const int* r, int nc, const int* c, double* value, int total,
                  const BoundScratch& scratch) {
  const double* fact = scratch.fact;
  const int stride = scratch.stride;
  int* row = scratch.ints;      // working rows: the longer dimension, ascending
  int* col = row + stride;      // working columns of the current node, ascending
  int* before = col + stride;   // total of columns q .. Q-1 of the node
  int* x = before + stride;     // the split being generated
  int* upper = x + stride;      // its count windows' upper ends
  int* fresh = upper + stride;  // the new column totals of a complete split
  int* keys = fresh + stride;   // level table, two halves
  int* pushed = keys + 2 * kLevelSlots;
  double* best_of = scratch.reals;
  double* partial = best_of + 2 * kLevelSlots;

  for (int q = 0; q <= nc; ++q) partial[q] = 0.0;
  for (int i = 0; i < 2 * kLevelSlots; ++i) keys[i] = -1;

  if (nr <= 1) {
    if (nr == 1) {
      for (int j = 0; j < nc; ++j) *value -= fact[c[j]];
    }
    return;
  }
  if (nc <= 1) {
    if (nc == 1) {
      for (int i = 0; i < nr; ++i) *value -= fact[r[i]];
    }
    return;
  }
  if (nr * nc == 4) {
    // The mode of the 2 x 2 hypergeometric table.
    const int y1 = static_cast<int>(static_cast<std::int64_t>(r[0] + 1) * (c[0] + 1) / (total + 2));
    const int y2 = r[0] - y1;
    *value -= fact[y1] + fact[y2] + fact[c[0] - y1] + fact[c[1] - y2];
    return;
  }

  double base = 0.0;
  bool even = false;
  if (r[nr - 1] <= r[0] + nc) even_table_value(nr, r, nc, c, &base, &even, fact, x, upper, fresh);
  if (!even && c[nc - 1] <= c[0] + nr) {
    even_table_value(nc, c, nr, r, &base, &even, fact, x, upper, fresh);
  }
  if (even) {
    *value -= base;
    return;
  }

  int P = nr >= nc ? nr : nc;
  const int Q = nr >= nc ? nc : nr;
  std::copy(nr >= nc ? r : c, (nr >= nc ? r : c) + P, row);
  std::copy(nr >= nc ? c : r, (nr >= nc ? c : r) + Q, col);
  int M = total;
  const std::int64_t radix = col[Q - 1] + 1;
  double best = 1e10;
  int w = 0;
  int fill = 0;
  int read = 1;
  int filled[2] = {0, 0};
  base = 0.0;

  auto set_before = [&] {
    before[0] = M;
    for (int q = 1; q < Q; ++q) before[q] = before[q - 1] - col[q - 1];
  };

  // Count window of column q for a row with t left: around the proportional
  // share, where the most even splits lie; cut to the counts that still
  // complete a table.
  auto window = [&](int q, int t, int* first_count) {
    const int rest_cols = Q - 1 - q;
    const int u = col[q];
    const double m_rest = before[q];
    const int first = static_cast<int>(static_cast<double>(t + 1) * (u + 1) /
                                           (m_rest + static_cast<double>(P - 1) * rest_cols + 1) -
                                       kPathTolerance);
    const double share =
        static_cast<double>(t + rest_cols) * (u + P - 1) / (m_rest + (P - 1) + rest_cols);
    int top = q == 0 ? static_cast<int>(share) : first + static_cast<int>(share - first + 1) - 1;
    *first_count = std::max(first, std::max(0, t - (before[q] - u)));
    top = std::min(top, std::min(t, u));
    upper[q] = top;
  };

  auto complete = [&](double v) {
    if (P == 2) {
      for (int q = 0; q < Q; ++q) v += fact[col[q] - x[q]];
      best = std::min(best, v);
    } else if (P == 3 && Q == 2) {
      // The last two rows form a 2 x 2 table: take its mode.
      const int t2 = M - row[w] + 2;
      const int a = col[0] - x[0];
      const int e = col[1] - x[1];
      const int y1 = static_cast<int>(static_cast<std::int64_t>(row[w + 1] + 1) * (a + 1) / t2);
      const int y2 = row[w + 1] - y1;
      v = v + fact[y1] + fact[y2] + fact[a - y1] + fact[e - y2];
      best = std::min(best, v);
    } else {
      for (int q = 0; q < Q; ++q) fresh[q] = col[q] - x[q];
      if (!sort_ascending(Q, fresh)) throw ExactAbort{};
      const int key = level_key(fresh, Q, radix);
      const int home = key % kLevelSlots;
      int* half_keys = keys + fill * kLevelSlots;
      double* half_best = best_of + fill * kLevelSlots;
      for (int i = 0; i < kLevelSlots; ++i) {
        const int slot = (home + i) % kLevelSlots;
        if (half_keys[slot] == -1) {
          half_keys[slot] = key;
          half_best[slot] = v;
          pushed[fill * kLevelSlots + filled[fill]++] = slot;
          return;
        }
        if (half_keys[slot] == key) {
          half_best[slot] = std::min(half_best[slot], v);
          return;
        }
      }
      fexact_fail(30);
    }
  };

  // Every split of working row w over the node's columns, column 0 outermost,
  // counts ascending; the last column takes what is left of the row.
  auto split_row = [&] {
    int q = 0;
    int t = row[w];
    window(0, t, &x[0]);
    for (;;) {
      if (x[q] > upper[q]) {
        if (q == 0) return;
        --q;
        t += x[q];
        ++x[q];
        continue;
      }
      partial[q + 1] = partial[q] + fact[x[q]];
      if (q == Q - 2) {
        x[Q - 1] = t - x[q];
        partial[Q] = partial[Q - 1] + fact[x[Q - 1]];
        complete(base + partial[Q]);
        ++x[q];
      } else {
        t -= x[q];
        ++q;
        window(q, t, &x[q]);
      }
    }
  };

  set_before();
  split_row();
  for (;;) {
    while (filled[read] > 0) {
      const int slot = pushed[read * kLevelSlots + --filled[read]];
      int key = keys[read * kLevelSlots + slot];
      keys[read * kLevelSlots + slot] = -1;
      base = best_of[read * kLevelSlots + slot];
      for (int q = Q - 1; q >= 1; --q) {
        col[q] = static_cast<int>(key % radix);
        key = static_cast<int>(key / radix);
      }
      col[0] = key;
      set_before();
      double trial = base;
      bool fits = false;
      if (row[w + P - 1] <= row[w] + Q) {
        even_table_value(P, row + w, Q, col, &trial, &fits, fact, x, upper, fresh);
      }
      if (!fits && col[Q - 1] <= col[0] + P) {
        even_table_value(Q, col, P, row + w, &trial, &fits, fact, x, upper, fresh);
      }
      if (fits) {
        best = std::min(best, trial);
        continue;
      }
      split_row();
    }
    if (P > 2 && filled[fill] > 0) {
      std::swap(fill, read);
      M -= row[w];
      ++w;
      --P;
      continue;
    }
    *value -= best;
    return;
  }
}

void shortest_path(int nr, const int* r, int nc, const int* c, double* value,
                   const BoundScratch& scratch) {
  const double* fact = scratch.fact;
  if (nr == 1) {
    for (int j = 0; j < nc; ++j) *value -= fact[c[j]];
    return;
  }
  if (nc == 1) {
    for (int i = 0; i < nr; ++i) *value -= fact[r[i]];
    return;
  }
  if (nr * nc == 4) {
    if (r[1] <= c[1]) {
      *value = *value - fact[r[1]] - fact[c[0]] - fact[c[1] - r[1]];
    } else {
      *value = *value - fact[c[1]] - fact[r[0]] - fact[r[1] - c[1]];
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
  for (int i = 0; i < nr; ++i) rows_at(0)[i] = r[nr - 1 - i];
  for (int j = 0; j < nc; ++j) cols_at(0)[j] = c[nc - 1 - j];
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
