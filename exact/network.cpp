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

void fexact_report(ExactReport& report, int code) {
  std::string text;
  appendf(text, "FEXACT error %d.\n", code);
  report.messages.push_back(std::move(text));
}

void fexact_fail(ExactReport& report, int code) {
  fexact_report(report, code);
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

// One call's walk: the network's margins (its rows the smaller table
// dimension), the stage at hand, and which half of the node and path tables
// is read (the stage's mothers) and which built (their daughters).
struct Walk {
  Walk(const ExactTable& t, const ExactCutoffs& cut, const NetworkWorkspace& w)
      : table(t), cutoffs(cut), ws(w), eps(cut.expected > 0.0 ? cut.min_expected : 1e30) {}
  const ExactTable& table;
  const ExactCutoffs& cutoffs;
  const NetworkWorkspace& ws;
  const double eps;
  BoundScratch scratch{};
  int* open = nullptr;  // a daughter's open row totals
  const int* rows = nullptr;
  const int* cols = nullptr;
  int nr = 0;
  int nc = 0;
  bool transposed = false;
  int total = 0;
  bool short_keys = false;
  int key_digits = 0;
  double observed = kPathTolerance;
  double rows_term = 0.0;
  int k = 0;  // columns still to place, this stage's one included
  Stage stage;
  int read = 0;
  int build = 1;
  int entries = 0;    // path entries of the half being built
  int next_slot = 0;  // next node slot of the half read
  double p = 0.0;
};

double cell(const ExactTable& t, int i, int j) {
  return t.cells[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * t.leading_dim];
}

void clear_keys(int* keys, int count) {
  for (int i = 0; i < count; ++i) keys[i] = kEmptyKey;
}

// Path entries of one half: their values, multiplicities and the chain of each
// node's entries; low and high link the entries of a node into a search tree
// and serve only the half being built.
double& value_at(const Walk& w, int half, int e) {
  return w.ws.path_values[static_cast<std::size_t>(half) * w.ws.path_capacity + e];
}
int& freq_at(const Walk& w, int half, int e) {
  return w.ws.path_links[static_cast<std::size_t>(half) * w.ws.path_capacity + e];
}
int& chain_at(const Walk& w, int half, int e) {
  return w.ws.path_links[static_cast<std::size_t>(2 + half) * w.ws.path_capacity + e];
}
int& low_at(const Walk& w, int e) {
  return w.ws.path_links[static_cast<std::size_t>(4) * w.ws.path_capacity + e];
}
int& high_at(const Walk& w, int e) {
  return w.ws.path_links[static_cast<std::size_t>(5) * w.ws.path_capacity + e];
}

// Sorted row and column totals of the table and their orientation. Returns
// false after error 3 (an empty table); ends the call at a negative count.
bool read_margins(Walk& w) {
  const ExactTable& t = w.table;
  const NetworkWorkspace& ws = w.ws;
  const int rows = t.row_count;
  const int c = t.column_count;
  bool unusable = false;
  std::int64_t grand = 0;
  for (int i = 0; i < rows; ++i) {
    std::int64_t sum = 0;
    for (int j = 0; j < c; ++j) {
      const double x = cell(t, i, j);
      if (!(x >= -0.0001)) {
        fexact_report(*ws.report, 2);
        unusable = true;
        continue;
      }
      sum += static_cast<std::int64_t>(x);
    }
    grand += sum;
    ws.row_totals[i] =
        static_cast<int>(std::min<std::int64_t>(sum, std::numeric_limits<int>::max()));
  }
  // A negative count (or none at all) has no place in the log-factorial table.
  if (unusable || grand > std::numeric_limits<int>::max() / 2) throw ExactAbort{};
  w.total = static_cast<int>(grand);
  if (w.total == 0) {
    fexact_report(*ws.report, 3);
    return false;
  }
  for (int j = 0; j < c; ++j) {
    int sum = 0;
    for (int i = 0; i < rows; ++i) sum += static_cast<int>(cell(t, i, j));
    ws.column_totals[j] = sum;
  }
  if (!sort_ascending(rows, ws.row_totals, *ws.report) ||
      !sort_ascending(c, ws.column_totals, *ws.report)) {
    throw ExactAbort{};
  }
  // The network's rows are the smaller dimension.
  w.transposed = rows > c;
  w.rows = w.transposed ? ws.column_totals : ws.row_totals;
  w.cols = w.transposed ? ws.row_totals : ws.column_totals;
  w.nr = w.transposed ? c : rows;
  w.nc = w.transposed ? rows : c;
  return true;
}

// Radices of the node keys, one digit per open row total. Returns false after
// error 5, when a radix would leave the int range.
bool set_radices(Walk& w) {
  int* radices = w.ws.radices;
  const int* rows = w.rows;
  const int nr = w.nr;
  radices[0] = 1;
  for (int i = 1; i < nr; ++i) {
    if (rows[i - 1] + 1 > std::numeric_limits<int>::max() / radices[i - 1]) {
      fexact_report(*w.ws.report, 5);
      return false;
    }
    radices[i] = radices[i - 1] * (rows[i - 1] + 1);
  }
  // Keys whose highest digit would carry them past 31 bits leave that digit
  // out: all nodes of one stage share their total, which restores it.
  w.short_keys = nr >= 2 && static_cast<std::int64_t>(radices[nr - 1]) * (rows[nr - 1] + 1) - 1 >
                                std::numeric_limits<int>::max();
  w.key_digits = w.short_keys ? nr - 1 : nr;
  return true;
}

// Fills the log-factorials and returns the probability of the observed table;
// keeps its path value (raised by the tolerance, so that ties count) and the
// rows' term for the walk.
double observe(Walk& w) {
  const double* fact = w.ws.fact;
  fill_log_factorials(w.ws.fact, 0, w.total);
  for (int j = 0; j < w.nc; ++j) {
    int column_total = 0;
    double cells = 0.0;
    for (int i = 0; i < w.nr; ++i) {
      const int x = static_cast<int>(w.transposed ? cell(w.table, j, i) : cell(w.table, i, j));
      column_total += x;
      cells += fact[x];
    }
    w.observed += fact[column_total] - cells;
  }
  double row_part = 0.0;
  for (int i = 0; i < w.nr; ++i) row_part += fact[w.rows[i]];
  w.rows_term = fact[w.total] - row_part;
  return std::exp(w.observed - w.rows_term);
}

void enter_stage(Walk& w) {
  const int s = w.nc - w.k;
  w.stage.n = w.cols[s];
  w.stage.rest = 0;
  w.stage.spread = 0.0;
  for (int j = s + 1; j < w.nc; ++j) {
    w.stage.rest += w.cols[j];
    w.stage.spread += w.ws.fact[w.cols[j]];
  }
}

int encode(const Walk& w, const int* v) {
  std::int64_t key = 0;
  for (int i = 0; i < w.key_digits; ++i) key += static_cast<std::int64_t>(v[i]) * w.ws.radices[i];
  return static_cast<int>(key);
}

// The open row totals of node key into remaining.
void decode(const Walk& w, int key, int node_total) {
  int* m = w.ws.remaining;
  const int* radices = w.ws.radices;
  for (int i = w.key_digits - 1; i >= 1; --i) {
    m[i] = key / radices[i];
    key -= m[i] * radices[i];
  }
  m[0] = key;
  if (w.short_keys) {
    int sum = 0;
    for (int i = 0; i < w.nr - 1; ++i) sum += m[i];
    m[w.nr - 1] = node_total - sum;
  }
}

// A path entry of the half being built with no lower or higher neighbour yet.
int add_entry(Walk& w, double v, int g, int chain) {
  if (w.entries >= w.ws.path_capacity) fexact_fail(*w.ws.report, 7);
  const int e = w.entries++;
  value_at(w, w.build, e) = v;
  freq_at(w, w.build, e) = g;
  chain_at(w, w.build, e) = chain;
  low_at(w, e) = -1;
  high_at(w, e) = -1;
  return e;
}

// Finds the slot of daughter key in the node table being built, or claims an
// empty one, into *slot. Returns true when the daughter is new.
bool claim_node(const Walk& w, int key, int* slot) {
  const int kc = w.ws.key_capacity;
  if (kc <= 0) fexact_fail(*w.ws.report, 6);
  const int home = key % kc;
  const int* half = w.ws.node_keys + static_cast<std::size_t>(w.build) * kc;
  bool fresh = false;
  for (int i = 0; i < kc; ++i) {
    const int at = static_cast<int>((static_cast<std::int64_t>(home) + i) % kc);
    if (half[at] == key || half[at] == kEmptyKey) {
      fresh = half[at] == kEmptyKey;
      *slot = at;
      break;
    }
  }
  if (*slot < 0) fexact_fail(*w.ws.report, 6);
  return fresh;
}

// A new past-path value v with multiplicity g for the daughter `key` of the
// stage being built; slot caches the daughter's node slot for one mother.
void insert(Walk& w, int key, double v, int g, int* slot) {
  const std::size_t node_base = static_cast<std::size_t>(w.build) * w.ws.key_capacity;
  if (*slot < 0 && claim_node(w, key, slot)) {
    const int e = add_entry(w, v, g, -1);
    w.ws.node_keys[node_base + *slot] = key;
    w.ws.node_first[node_base + *slot] = e;
    return;
  }
  int e = w.ws.node_first[node_base + *slot];
  for (;;) {
    const double held = value_at(w, w.build, e);
    int* link;
    if (held < v - kPathTolerance) {
      link = &low_at(w, e);
    } else if (held > v + kPathTolerance) {
      link = &high_at(w, e);
    } else {
      // A multiplicity past the int range cannot be stored.
      int& freq = freq_at(w, w.build, e);
      if (__builtin_add_overflow(freq, g, &freq)) fexact_fail(*w.ws.report, 7);
      return;
    }
    if (*link == -1) {
      const int fresh = add_entry(w, v, g, chain_at(w, w.build, e));
      *link = fresh;
      chain_at(w, w.build, e) = fresh;
      return;
    }
    e = *link;
  }
}

// Slot of daughter key in the bound cache, claimed (and marked not yet
// evaluated) if new.
int bound_slot(const Walk& w, int key) {
  const int kc = w.ws.key_capacity;
  if (kc <= 0) fexact_fail(*w.ws.report, 6);
  const int slots = 2 * kc;
  const int home = key % slots;
  for (int i = 0; i < slots; ++i) {
    const int probe = static_cast<int>((static_cast<std::int64_t>(home) + i) % slots);
    if (w.ws.bound_keys[probe] == key) return probe;
    if (w.ws.bound_keys[probe] == kEmptyKey) {
      w.ws.bound_keys[probe] = key;
      w.ws.longest[probe] = 1.0;  // not yet evaluated
      return probe;
    }
  }
  fexact_fail(*w.ws.report, 6);
}

// Path bounds and chi-square constant of the subtable left below a daughter
// whose open rows (ascending, none empty) are open_rows[0 .. sub_rows-1].
void evaluate_bounds(const Walk& w, int at, const int* open_rows, int sub_rows) {
  const NetworkWorkspace& ws = w.ws;
  const Stage& stage = w.stage;
  const int sub_cols = w.k - 1;
  const int* sub_totals = w.cols + (w.nc - w.k) + 1;
  double value = 0.0;
  longest_path(sub_rows, open_rows, sub_cols, sub_totals, &value, stage.rest, w.scratch);
  ws.longest[at] = std::min(value, 0.0);
  value = stage.spread;
  shortest_path(sub_rows, open_rows, sub_cols, sub_totals, &value, w.scratch);
  ws.shortest[at] = std::min(0.0, value - stage.spread);
  ws.chi_constants[at] =
      chi_square_constant(sub_rows, open_rows, sub_cols, sub_totals, stage.rest, w.cutoffs.expected,
                          w.cutoffs.percent, w.eps, w.observed - w.rows_term, ws.fact);
}

// A daughter of the current mother (the workspace's split): past paths at most hi
// are summed, those below lo carried on (or approximated with chi), the rest
// dropped.
struct Daughter {
  double arc = 0.0;      // log(n!) - Sum log(d!) of the split
  double through = 0.0;  // what a path adds to reach the end through it
  double hi = 0.0;
  double lo = 0.0;
  double chi = kNoApproximation;
  int key = -1;  // node key; only for a daughter that leaves a subtable
  int df = 0;
};

Daughter assess_daughter(const Walk& w) {
  const double* fact = w.ws.fact;
  const int* m = w.ws.remaining;
  const int* d = w.ws.split;
  const int nr = w.nr;
  int* open = w.open;
  Daughter out;
  for (int i = 0; i < nr; ++i) open[i] = m[i] - d[i];
  double arc = fact[w.stage.n];
  for (int i = 0; i < nr; ++i) arc -= fact[d[i]];
  const bool completes = w.k - 1 <= 1;
  int f = 0;
  if (!completes) {
    if (!sort_ascending(nr, open, *w.ws.report)) throw ExactAbort{};
    while (open[f] == 0) ++f;
  }
  double through = fact[w.stage.rest];
  for (int i = f; i < nr; ++i) through -= fact[open[i]];
  through = through - w.rows_term + arc;
  out.arc = arc;
  out.through = through;
  if (completes) {
    out.hi = w.observed - through - w.rows_term;
    out.lo = out.hi;
  } else {
    out.key = encode(w, open);
    const int at = bound_slot(w, out.key);
    if (w.ws.longest[at] == 1.0) evaluate_bounds(w, at, open + f, nr - f);
    const double base = w.observed - w.stage.spread - arc;
    out.hi = base - w.ws.longest[at];
    out.lo = base - w.ws.shortest[at];
    out.chi = w.ws.chi_constants[at];
  }
  out.df = (nr - f - 1) * (w.k - 2);
  return out;
}

// Runs the mother's past paths (the root's one empty path) through daughter.
void pass_paths(Walk& w, const Daughter& daughter, bool root, int mother_first) {
  int node_slot = -1;
  auto visit = [&](double v, int g) {
    if (v <= daughter.hi) {
      w.p += g * std::exp(v + daughter.through);
    } else if (v < daughter.lo) {
      if (daughter.chi != kNoApproximation) {
        w.p += g * std::exp(v + daughter.through) *
               chi_square_tail(daughter.chi + 2.0 * (v + daughter.through), daughter.df);
      } else {
        insert(w, daughter.key, v + daughter.arc, g, &node_slot);
      }
    }
  };
  if (root) {
    visit(0.0, 1);
  } else {
    for (int e = mother_first; e != -1; e = chain_at(w, w.read, e)) {
      visit(value_at(w, w.read, e), freq_at(w, w.read, e));
    }
  }
}

// Takes the next mother off the half read into remaining and *mother_first,
// going on to the next stage (the halves swapped) when the half is empty.
// Returns false when no stage is left.
bool next_mother(Walk& w, int* mother_first) {
  const NetworkWorkspace& ws = w.ws;
  const int kc = ws.key_capacity;
  for (;;) {
    const int* half = ws.node_keys + static_cast<std::size_t>(w.read) * kc;
    while (w.next_slot < kc && half[w.next_slot] == kEmptyKey) ++w.next_slot;
    if (w.next_slot < kc) break;
    --w.k;
    std::swap(w.read, w.build);
    w.entries = 0;
    clear_keys(ws.bound_keys, 2 * kc);
    w.next_slot = 0;
    if (w.k < 2) return false;
    enter_stage(w);
  }
  const std::size_t at = static_cast<std::size_t>(w.read) * kc + w.next_slot;
  ++w.next_slot;
  const int key = ws.node_keys[at];
  ws.node_keys[at] = kEmptyKey;
  decode(w, key, w.stage.n + w.stage.rest);
  *mother_first = ws.node_first[at];
  return true;
}

void walk(const ExactTable& table, const ExactCutoffs& cutoffs, double* observed_prob,
          double* p_value, const NetworkWorkspace& ws) {
  const int rows = table.row_count;
  const int c = table.column_count;
  // A leading dimension below the row count would read past the caller's columns.
  if (table.leading_dim < rows) fexact_fail(*ws.report, 1);
  if (c < 2) fexact_report(*ws.report, 4);
  clear_keys(ws.node_keys, 2 * ws.key_capacity);
  clear_keys(ws.bound_keys, 2 * ws.key_capacity);
  *p_value = 0.0;

  Walk w(table, cutoffs, ws);
  if (!read_margins(w)) {
    *observed_prob = kNoResult;
    *p_value = kNoResult;
    return;
  }
  if (!set_radices(w)) return;
  *observed_prob = observe(w);

  w.scratch = BoundScratch{ws.fact,           ws.int_scratch, ws.real_scratch,
                           std::max(rows, c), rows + c + 1,   ws.report};
  w.open = ws.int_scratch + (bound_int_count(rows, c) - std::max(rows, c));
  w.k = w.nc;
  enter_stage(w);
  std::copy(w.rows, w.rows + w.nr, ws.remaining);
  bool root = true;
  int mother_first = -1;
  w.next_slot = ws.key_capacity;  // the root ends the first stage
  do {
    SplitWalker splits(w.nr, ws.remaining, ws.split);
    if (splits.first(w.stage.n)) {
      do {
        pass_paths(w, assess_daughter(w), root, mother_first);
      } while (splits.next());
    }
    root = false;
  } while (next_mother(w, &mother_first));
  *p_value = w.p;
}

}  // namespace

void exact_network(const ExactTable& table, const ExactCutoffs& cutoffs, double* observed_prob,
                   double* p_value, const NetworkWorkspace& workspace) {
  try {
    walk(table, cutoffs, observed_prob, p_value, workspace);
  } catch (const ExactAbort&) {
    *observed_prob = kNoResult;
    *p_value = kNoResult;
  }
}

}  // namespace talvo
