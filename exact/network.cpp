// The network algorithm of Mehta and Patel for Fisher's exact test of an
// r x c table (ACM TOMS Algorithm 643). One stage per column: a node is the
// vector of row totals still open, an arc one split of the next column total.
// Each node keeps the distinct sums of its past paths (merged within the
// tolerance) with their multiplicities; the path bounds decide whole subtrees.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "exact/network.h"
#include "support/sink.h"

namespace talvo {

void fexact_report(int code) {
  emitf(Channel::out, Kind::error, "FEXACT error %d.\n", code);
}

void fexact_fail(int code) {
  fexact_report(code);
  throw ExactAbort{};
}

void fill_log_factorials(double* fact, int from, int to) {
  for (int i = from; i <= to; ++i) {
    if (i <= 1) {
      fact[i] = 0.0;
    } else if (i == 2) {
      fact[i] = std::log(2.0);
    } else if (i % 2 == 1) {
      fact[i] = fact[i - 1] + std::log(static_cast<double>(i));
    } else {
      // log i as log 2 plus the logarithm of its half.
      fact[i] = fact[i - 1] + fact[2] + fact[i / 2] - fact[i / 2 - 1];
    }
  }
}

std::int64_t bound_int_count(int row_count, int column_count) {
  const std::int64_t k = static_cast<std::int64_t>(row_count) + column_count + 1;
  const std::int64_t c = std::max(row_count, column_count);
  return std::max(5 * k + 2 * k * c, 7 * c + 800);
}

std::int64_t bound_real_count(int row_count, int column_count) {
  const std::int64_t k = static_cast<std::int64_t>(row_count) + column_count + 1;
  const std::int64_t c = std::max(row_count, column_count);
  return std::max(c + 401, k);
}

bool SplitWalker::first(int n) {
  for (int i = 1; i <= rows_; ++i) d(i) = 0;
  int remaining = n;
  last_ = rows_;
  cur_ = rows_;
  for (int i = rows_; i >= 1; --i) {
    d(i) = std::min(remaining, m(i));
    remaining -= d(i);
    cur_ = i;
    if (d(last_) == 0) --last_;
    if (remaining == 0) break;
  }
  mark_ = 0;
  return remaining == 0;
}

bool SplitWalker::next() {
  if (mark_ == 0) {
    mark_ = rows_ + 1;
    for (int i = 1; i <= rows_; ++i) {
      if (d(i) != m(i)) {
        mark_ = i;
        break;
      }
    }
  }
  // Move one count from the current row to the nearest lower row with room.
  if (d(cur_) > 0 && cur_ > mark_) {
    --d(cur_);
    --cur_;
    while (cur_ > 1 && m(cur_) == 0) --cur_;
    int j = cur_;
    while (j > 1 && d(j) >= m(j)) --j;
    ++d(j);
    if (j == mark_ && d(j) == m(j)) mark_ = cur_;
    return true;
  }
  // Otherwise take one count from the next higher occupied row and pour all
  // counts below it back in from the top down.
  for (;;) {
    int h = 0;
    for (int i = cur_ + 1; i <= last_; ++i) {
      if (d(i) > 0) {
        h = i;
        break;
      }
    }
    if (h == 0) return false;
    int t = 1;
    for (int i = 1; i <= cur_; ++i) {
      t += d(i);
      d(i) = 0;
    }
    for (int i = h - 1;; --i) {
      const int give = std::min(t, m(i));
      d(i) = give;
      t -= give;
      cur_ = i;
      if (t == 0 || i == 1) break;
    }
    if (t > 0) {
      if (h != last_) {
        cur_ = h;
        continue;
      }
      return false;
    }
    --d(h);
    mark_ = cur_ + 1;
    for (int i = 1; i <= cur_; ++i) {
      if (d(i) < m(i)) {
        mark_ = i;
        break;
      }
    }
    return true;
  }
}

namespace {

struct Stage {
  int n = 0;            // the column total placed at this stage
  int rest = 0;         // total of the columns placed after it
  double spread = 0.0;  // Sum log(c!) over those columns
};

void walk(int row_count, int column_count, const double* table, int leading_dim,
          double expected_cutoff, double percent_cutoff, double min_expected, double* observed_prob,
          double* p_value, double* fact, int* column_totals, int* row_totals, int* radices,
          int* split, int* remaining, int* node_keys, int key_capacity, int* node_first,
          double* path_values, int path_capacity, int* path_links, double* longest,
          double* shortest, double* chi_constants, int* bound_keys, int* int_scratch,
          double* real_scratch) {
  const int r = row_count;
  const int c = column_count;
  // A leading dimension below the row count would read past the caller's columns.
  if (leading_dim < r) fexact_fail(1);
  if (c < 2) fexact_report(4);

  const int kc = key_capacity;
  const int pc = path_capacity;
  for (int i = 0; i < 2 * kc; ++i) {
    node_keys[i] = kEmptyKey;
    bound_keys[i] = kEmptyKey;
  }
  *p_value = 0.0;
  const double eps = expected_cutoff > 0.0 ? min_expected : 1e30;

  auto cell = [&](int i, int j) {
    return table[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * leading_dim];
  };
  bool unusable = false;
  std::int64_t grand = 0;
  for (int i = 0; i < r; ++i) {
    std::int64_t sum = 0;
    for (int j = 0; j < c; ++j) {
      const double x = cell(i, j);
      if (!(x >= -0.0001)) {
        fexact_report(2);
        unusable = true;
        continue;
      }
      sum += static_cast<std::int64_t>(x);
    }
    grand += sum;
    row_totals[i] = static_cast<int>(std::min<std::int64_t>(sum, std::numeric_limits<int>::max()));
  }
  // A negative count (or none at all) has no place in the log-factorial table.
  if (unusable || grand > std::numeric_limits<int>::max() / 2) throw ExactAbort{};
  const int total = static_cast<int>(grand);
  if (total == 0) {
    fexact_report(3);
    *observed_prob = kNoResult;
    *p_value = kNoResult;
    return;
  }
  for (int j = 0; j < c; ++j) {
    int sum = 0;
    for (int i = 0; i < r; ++i) sum += static_cast<int>(cell(i, j));
    column_totals[j] = sum;
  }
  if (!sort_ascending(r, row_totals) || !sort_ascending(c, column_totals)) throw ExactAbort{};

  // The network's rows are the smaller dimension.
  const bool transposed = r > c;
  const int* rows = transposed ? column_totals : row_totals;
  const int* cols = transposed ? row_totals : column_totals;
  const int R = transposed ? c : r;
  const int C = transposed ? r : c;

  radices[0] = 1;
  for (int i = 1; i < R; ++i) {
    if (rows[i - 1] + 1 > std::numeric_limits<int>::max() / radices[i - 1]) {
      fexact_report(5);
      return;
    }
    radices[i] = radices[i - 1] * (rows[i - 1] + 1);
  }
  // Keys whose highest digit would carry them past 31 bits leave that digit
  // out: all nodes of one stage share their total, which restores it.
  const bool short_keys =
      R >= 2 && static_cast<std::int64_t>(radices[R - 1]) * (rows[R - 1] + 1) - 1 >
                    std::numeric_limits<int>::max();
  const int key_digits = short_keys ? R - 1 : R;

  fill_log_factorials(fact, 0, total);

  double observed = kPathTolerance;
  for (int j = 0; j < C; ++j) {
    int column_total = 0;
    double cells = 0.0;
    for (int i = 0; i < R; ++i) {
      const int x = static_cast<int>(transposed ? cell(j, i) : cell(i, j));
      column_total += x;
      cells += fact[x];
    }
    observed += fact[column_total] - cells;
  }
  double row_part = 0.0;
  for (int i = 0; i < R; ++i) row_part += fact[rows[i]];
  const double rows_term = fact[total] - row_part;
  *observed_prob = std::exp(observed - rows_term);

  const BoundScratch scratch{fact, int_scratch, real_scratch, std::max(r, c), r + c + 1};
  int* open = int_scratch + (bound_int_count(r, c) - std::max(r, c));
  int* m = remaining;
  int* d = split;

  auto value_at = [&](int half, int e) -> double& {
    return path_values[static_cast<std::size_t>(half) * pc + e];
  };
  auto freq_at = [&](int half, int e) -> int& {
    return path_links[static_cast<std::size_t>(half) * pc + e];
  };
  auto chain_at = [&](int half, int e) -> int& {
    return path_links[static_cast<std::size_t>(2 + half) * pc + e];
  };
  auto low_at = [&](int e) -> int& { return path_links[static_cast<std::size_t>(4) * pc + e]; };
  auto high_at = [&](int e) -> int& { return path_links[static_cast<std::size_t>(5) * pc + e]; };

  int k = C;
  Stage stage;
  auto enter_stage = [&] {
    const int s = C - k;
    stage.n = cols[s];
    stage.rest = 0;
    stage.spread = 0.0;
    for (int j = s + 1; j < C; ++j) {
      stage.rest += cols[j];
      stage.spread += fact[cols[j]];
    }
  };
  int read = 0;
  int build = 1;
  int entries = 0;
  double p = 0.0;

  auto encode = [&](const int* v) {
    std::int64_t key = 0;
    for (int i = 0; i < key_digits; ++i) key += static_cast<std::int64_t>(v[i]) * radices[i];
    return static_cast<int>(key);
  };
  auto decode = [&](int key, int node_total) {
    for (int i = key_digits - 1; i >= 1; --i) {
      m[i] = key / radices[i];
      key -= m[i] * radices[i];
    }
    m[0] = key;
    if (short_keys) {
      int sum = 0;
      for (int i = 0; i < R - 1; ++i) sum += m[i];
      m[R - 1] = node_total - sum;
    }
  };

  // A new past-path value w with multiplicity g for the daughter `key` of the
  // stage being built; slot caches the daughter's node slot for one mother.
  auto insert = [&](int key, double w, int g, int* slot) {
    if (*slot < 0) {
      if (kc <= 0) fexact_fail(6);
      const int home = key % kc;
      int* half = node_keys + static_cast<std::size_t>(build) * kc;
      bool fresh = false;
      for (int i = 0; i < kc; ++i) {
        const int at = static_cast<int>((static_cast<std::int64_t>(home) + i) % kc);
        if (half[at] == key || half[at] == kEmptyKey) {
          fresh = half[at] == kEmptyKey;
          *slot = at;
          break;
        }
      }
      if (*slot < 0) fexact_fail(6);
      if (fresh) {
        if (entries >= pc) fexact_fail(7);
        const int e = entries++;
        half[*slot] = key;
        node_first[static_cast<std::size_t>(build) * kc + *slot] = e;
        value_at(build, e) = w;
        freq_at(build, e) = g;
        chain_at(build, e) = -1;
        low_at(e) = -1;
        high_at(e) = -1;
        return;
      }
    }
    int e = node_first[static_cast<std::size_t>(build) * kc + *slot];
    for (;;) {
      const double held = value_at(build, e);
      int* link;
      if (held < w - kPathTolerance) {
        link = &low_at(e);
      } else if (held > w + kPathTolerance) {
        link = &high_at(e);
      } else {
        // A multiplicity past the int range cannot be stored.
        if (__builtin_add_overflow(freq_at(build, e), g, &freq_at(build, e))) fexact_fail(7);
        return;
      }
      if (*link == -1) {
        if (entries >= pc) fexact_fail(7);
        const int fresh = entries++;
        *link = fresh;
        chain_at(build, fresh) = chain_at(build, e);
        chain_at(build, e) = fresh;
        value_at(build, fresh) = w;
        freq_at(build, fresh) = g;
        low_at(fresh) = -1;
        high_at(fresh) = -1;
        return;
      }
      e = *link;
    }
  };

  // Evaluates the daughter of split d and runs the mother's past paths
  // through it: summed, carried into the next stage, or dropped.
  auto daughter = [&](bool root, int mother_first) {
    const int s = C - k;
    for (int i = 0; i < R; ++i) open[i] = m[i] - d[i];
    double arc = fact[stage.n];
    for (int i = 0; i < R; ++i) arc -= fact[d[i]];
    const bool completes = k - 1 <= 1;
    int f = 0;
    if (!completes) {
      if (!sort_ascending(R, open)) throw ExactAbort{};
      while (open[f] == 0) ++f;
    }
    double through = fact[stage.rest];
    for (int i = f; i < R; ++i) through -= fact[open[i]];
    through = through - rows_term + arc;

    double hi;
    double lo;
    double chi = kNoApproximation;
    int key = -1;
    if (completes) {
      hi = observed - through - rows_term;
      lo = hi;
    } else {
      key = encode(open);
      if (kc <= 0) fexact_fail(6);
      const int slots = 2 * kc;
      const int home = key % slots;
      int at = -1;
      for (int i = 0; i < slots; ++i) {
        const int probe = static_cast<int>((static_cast<std::int64_t>(home) + i) % slots);
        if (bound_keys[probe] == key) {
          at = probe;
          break;
        }
        if (bound_keys[probe] == kEmptyKey) {
          at = probe;
          bound_keys[probe] = key;
          longest[probe] = 1.0;  // not yet evaluated
          break;
        }
      }
      if (at < 0) fexact_fail(6);
      const int sub_rows = R - f;
      const int sub_cols = k - 1;
      const int* sub_totals = cols + s + 1;
      if (longest[at] == 1.0) {
        double value = 0.0;
        longest_path(sub_rows, open + f, sub_cols, sub_totals, &value, stage.rest, scratch);
        longest[at] = std::min(value, 0.0);
        value = stage.spread;
        shortest_path(sub_rows, open + f, sub_cols, sub_totals, &value, scratch);
        shortest[at] = std::min(0.0, value - stage.spread);
        chi_constants[at] =
            chi_square_constant(sub_rows, open + f, sub_cols, sub_totals, stage.rest,
                                expected_cutoff, percent_cutoff, eps, observed - rows_term, fact);
      }
      const double base = observed - stage.spread - arc;
      hi = base - longest[at];
      lo = base - shortest[at];
      chi = chi_constants[at];
    }
    const int df = (R - f - 1) * (k - 2);
    int node_slot = -1;
    auto visit = [&](double v, int g) {
      if (v <= hi) {
        p += g * std::exp(v + through);
      } else if (v < lo) {
        if (chi != kNoApproximation) {
          p += g * std::exp(v + through) * chi_square_tail(chi + 2.0 * (v + through), df);
        } else {
          insert(key, v + arc, g, &node_slot);
        }
      }
    };
    if (root) {
      visit(0.0, 1);
    } else {
      for (int e = mother_first; e != -1; e = chain_at(read, e)) {
        visit(value_at(read, e), freq_at(read, e));
      }
    }
  };

  enter_stage();
  std::copy(rows, rows + R, m);
  bool root = true;
  int mother_first = -1;
  int next_slot = kc;  // the root ends the first stage
  for (;;) {
    SplitWalker splits(R, m, d);
    if (splits.first(stage.n)) {
      do {
        daughter(root, mother_first);
      } while (splits.next());
    }
    root = false;
    for (;;) {
      const int* half = node_keys + static_cast<std::size_t>(read) * kc;
      while (next_slot < kc && half[next_slot] == kEmptyKey) ++next_slot;
      if (next_slot < kc) break;
      --k;
      std::swap(read, build);
      entries = 0;
      for (int i = 0; i < 2 * kc; ++i) bound_keys[i] = kEmptyKey;
      next_slot = 0;
      if (k < 2) {
        *p_value = p;
        return;
      }
      enter_stage();
    }
    const std::size_t at = static_cast<std::size_t>(read) * kc + next_slot;
    ++next_slot;
    const int key = node_keys[at];
    node_keys[at] = kEmptyKey;
    decode(key, stage.n + stage.rest);
    mother_first = node_first[at];
  }
}

}  // namespace

void exact_network(int row_count, int column_count, const double* table, int leading_dim,
                   double expected_cutoff, double percent_cutoff, double min_expected,
                   double* observed_prob, double* p_value, double* fact, int* column_totals,
                   int* row_totals, int* radices, int* split, int* remaining, int* node_keys,
                   int key_capacity, int* node_first, double* path_values, int path_capacity,
                   int* path_links, double* longest, double* shortest, double* chi_constants,
                   int* bound_keys, int* int_scratch, double* real_scratch) {
  try {
    walk(row_count, column_count, table, leading_dim, expected_cutoff, percent_cutoff, min_expected,
         observed_prob, p_value, fact, column_totals, row_totals, radices, split, remaining,
         node_keys, key_capacity, node_first, path_values, path_capacity, path_links, longest,
         shortest, chi_constants, bound_keys, int_scratch, real_scratch);
  } catch (const ExactAbort&) {
    *observed_prob = kNoResult;
    *p_value = kNoResult;
  }
}

}  // namespace talvo
