// The exact test's entry: argument checks, the one working block and its
// partition into the arrays of the network walk, and the 2 x 2 path of the
// analysis, which gives the walk's results without the block.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>

#include "exact/exact.h"
#include "exact/network.h"
#include "support/sink.h"
#include "include/talvo.h"

namespace talvo {

namespace {

struct FreeBlock {
  void operator()(void* p) const { std::free(p); }
};

void no_result(double* observed_prob, double* p_value) {
  *observed_prob = kNoResult;
  *p_value = kNoResult;
}

// Units that one step of key_capacity costs in arrays 9 to 16.
constexpr int kUnitsPerKey = 318;

// Largest total whose log-factorial table and fixed arrays of a 2 x 2 table
// fit the largest workspace an int can name.
constexpr std::int64_t kLargest2x2Total = (std::numeric_limits<int>::max() - 1 - 1632) / 2 - 1;

void fisher_exact_into(int row_count, int column_count, const double* table, int leading_dim,
                       double expected_cutoff, double percent_cutoff, double min_expected,
                       double* observed_prob, double* p_value, int workspace_size,
                       ExactReport& report) {
  const std::int64_t budget = workspace_size > 0 ? 2 * (workspace_size / 2) : 0;
  // calloc: the block must start zero-filled, and large fresh blocks come
  // zeroed from the system without a pass over them.
  std::unique_ptr<double, FreeBlock> block(static_cast<double*>(std::calloc(
      static_cast<std::size_t>(std::max<std::int64_t>(budget / 2, 1)), sizeof(double))));
  if (!block) {
    fexact_report(report, 40);
    no_result(observed_prob, p_value);
    return;
  }
  if (leading_dim < row_count) {
    // The table's columns cannot be told apart; reading on could leave the array.
    fexact_report(report, 1);
    no_result(observed_prob, p_value);
    return;
  }
  bool unusable = false;
  double counted = 0.0;
  if (row_count >= 1) {
    for (int i = 0; i < row_count; ++i) {
      for (int j = 0; j < column_count; ++j) {
        const double x =
            table[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * leading_dim];
        if (!(x >= 0.0)) fexact_report(report, 2);  // a negative entry, or none at all
        if (!(x >= -0.0001)) {
          unusable = true;
        } else {
          counted += std::trunc(x);
        }
      }
    }
  }
  if (unusable) {
    no_result(observed_prob, p_value);
    return;
  }
  if (row_count <= 0 || counted == 0.0) {
    fexact_report(report, 3);
    no_result(observed_prob, p_value);
    return;
  }
  // A total past any budget an int can name is simply too large.
  const std::int64_t total =
      counted > 4e9 ? std::int64_t{4000000000} : static_cast<std::int64_t>(counted);

  const int small = std::min(row_count, column_count);
  const int large = std::max(row_count, column_count);
  std::int64_t used = 0;
  bool short_of_room = false;
  auto place = [&](std::int64_t count, bool reals) {
    if (reals && used % 2 != 0) ++used;
    const std::int64_t start = used;
    used += std::max<std::int64_t>(count, 0) * (reals ? 2 : 1);
    if (used > budget) {
      fexact_report(report, 40);
      short_of_room = true;
    }
    return start;
  };
  const std::int64_t fact_at = place(total + 1, true);
  const std::int64_t column_totals_at = place(large, false);
  const std::int64_t row_totals_at = place(large, false);
  const std::int64_t radices_at = place(large, false);
  const std::int64_t split_at = place(small, false);
  const std::int64_t remaining_at = place(small, false);
  const std::int64_t int_scratch_at = place(bound_int_count(row_count, column_count), false);
  const std::int64_t real_scratch_at = place(bound_real_count(row_count, column_count), true);
  // Everything beyond the fixed arrays goes to the node tables and stores.
  const std::int64_t keys = (budget - used) / kUnitsPerKey - 1;
  const int key_capacity = static_cast<int>(keys);
  const int path_capacity = 30 * key_capacity;
  const std::int64_t node_keys_at = place(2 * keys, false);
  const std::int64_t node_first_at = place(2 * keys, false);
  const std::int64_t path_values_at = place(2 * std::int64_t{path_capacity}, true);
  const std::int64_t path_links_at = place(6 * std::int64_t{path_capacity}, false);
  const std::int64_t longest_at = place(2 * keys, true);
  const std::int64_t shortest_at = place(2 * keys, true);
  const std::int64_t chi_at = place(2 * keys, true);
  const std::int64_t bound_keys_at = place(2 * keys, false);
  if (short_of_room) {
    no_result(observed_prob, p_value);
    return;
  }

  int* units = reinterpret_cast<int*>(block.get());
  auto ints = [units](std::int64_t at) { return units + at; };
  auto reals = [units](std::int64_t at) { return reinterpret_cast<double*>(units + at); };
  const NetworkWorkspace workspace{.fact = reals(fact_at),
                                   .column_totals = ints(column_totals_at),
                                   .row_totals = ints(row_totals_at),
                                   .radices = ints(radices_at),
                                   .split = ints(split_at),
                                   .remaining = ints(remaining_at),
                                   .node_keys = ints(node_keys_at),
                                   .key_capacity = key_capacity,
                                   .node_first = ints(node_first_at),
                                   .path_values = reals(path_values_at),
                                   .path_capacity = path_capacity,
                                   .path_links = ints(path_links_at),
                                   .longest = reals(longest_at),
                                   .shortest = reals(shortest_at),
                                   .chi_constants = reals(chi_at),
                                   .bound_keys = ints(bound_keys_at),
                                   .int_scratch = ints(int_scratch_at),
                                   .real_scratch = reals(real_scratch_at),
                                   .report = &report};
  exact_network({row_count, column_count, table, leading_dim},
                {expected_cutoff, percent_cutoff, min_expected}, observed_prob, p_value, workspace);
}

}  // namespace

void fisher_exact(int row_count, int column_count, const double* table, int leading_dim,
                  double expected_cutoff, double percent_cutoff, double min_expected,
                  double* observed_prob, double* p_value, int workspace_size, ExactReport* report) {
  ExactReport own;
  fisher_exact_into(row_count, column_count, table, leading_dim, expected_cutoff, percent_cutoff,
                    min_expected, observed_prob, p_value, workspace_size,
                    report != nullptr ? *report : own);
  // Nothing else speaks during a call, so its messages may come at its end.
  for (const std::string& message : own.messages) emit(Channel::out, Kind::error, message);
}

int fexact_workspace_size(long long total, int base) {
  constexpr long long kLargestEven = std::numeric_limits<int>::max() - 1;
  const long long extra = std::clamp(total, 0LL, kLargestEven);
  return static_cast<int>(std::min(kLargestEven, static_cast<long long>(base) + 2 * extra));
}

const double* LogFactorials::upto(int n) {
  const std::size_t have = values_.size();
  if (have < static_cast<std::size_t>(n) + 1) {
    // Grow geometrically; every entry depends on its index only.
    const std::size_t want =
        std::max({static_cast<std::size_t>(n) + 1, 2 * have, static_cast<std::size_t>(1024)});
    values_.resize(want);
    fill_log_factorials(values_.data(), static_cast<int>(have), static_cast<int>(want - 1));
  }
  return values_.data();
}

void fexact_2x2(const double counts[4], double* observed_prob, double* p_value,
                LogFactorials& cache, ExactReport* report) {
  // The walk of a 2 x 2 table has one stage whose daughters all complete the
  // table: the sum over the splits of the smaller column total below, in the
  // walk's order and with its operations, so the bits agree.
  bool plain = true;
  std::int64_t sum = 0;
  for (int q = 0; q < 4; ++q) {
    const double x = counts[q];
    if (!(x >= 0.0 && x < 2147483648.0)) {
      plain = false;
    } else {
      sum += static_cast<std::int64_t>(x);
    }
  }
  if (!plain || sum == 0 || sum > kLargest2x2Total) {
    // Errors, and totals no workspace holds, go the general way for their
    // messages; the workspace is the one a large enough budget gives.
    const int budget = plain && sum <= kLargest2x2Total ? fexact_workspace_size(sum) : 1000000;
    fisher_exact(2, 2, counts, 2, -1.0, 100.0, 0.0, observed_prob, p_value, budget, report);
    return;
  }
  const int x11 = static_cast<int>(counts[0]);
  const int x21 = static_cast<int>(counts[1]);
  const int x12 = static_cast<int>(counts[2]);
  const int x22 = static_cast<int>(counts[3]);
  const int total = static_cast<int>(sum);
  const double* fact = cache.upto(total);
  const int c1 = x11 + x21;
  const int c2 = x12 + x22;
  const int m1 = std::min(x11 + x12, x21 + x22);
  const int m2 = std::max(x11 + x12, x21 + x22);
  const int n = std::min(c1, c2);
  const int rest = std::max(c1, c2);

  double observed = kPathTolerance;
  observed += fact[c1] - (fact[x11] + fact[x21]);
  observed += fact[c2] - (fact[x12] + fact[x22]);
  const double rows_term = fact[total] - (fact[m1] + fact[m2]);
  *observed_prob = std::exp(observed - rows_term);

  double p = 0.0;
  for (int d2 = std::min(n, m2); d2 >= 0 && n - d2 <= m1; --d2) {
    const double through = fexact_split_exponent(fact, n, d2, rest, m1, m2, rows_term);
    // exp is 0 below about -745.2: adding it would change nothing.
    if (0.0 <= observed - through - rows_term && through > -750.0) p += std::exp(0.0 + through);
  }
  *p_value = p;
}

void fexact_2x2(const double counts[4], double* observed_prob, double* p_value,
                ExactReport* report) {
  thread_local LogFactorials cache;
  fexact_2x2(counts, observed_prob, p_value, cache, report);
}

}  // namespace talvo
