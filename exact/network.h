// Internal pieces of the exact test: the network walk, its path bounds, the
// integer sort, the chi-square approximation of subtables and the error
// reporter. The analysis and hosts use exact/exact.h; these are exposed for
// the entry in fexact.cpp and for the tests.
//
// Every routine keeps its working state in its own call (locals and the
// caller's workspace), so calls on different threads never meet.
#ifndef TALVO_EXACT_NETWORK_H
#define TALVO_EXACT_NETWORK_H

#include <cstdint>

#include "exact/exact.h"

namespace talvo {

// Half-width within which two path sums count as equal; also added to the
// observed value so that tables tied with the observed one are counted.
inline constexpr double kPathTolerance = 3.45254e-7;
// Mark of an empty slot in the node table and the bound cache.
inline constexpr int kEmptyKey = -9999;
// Chi-square constant of a daughter that the approximation rule refused.
inline constexpr double kNoApproximation = -9876.0;
// Both results after error 3 and after every error that ends a call early.
inline constexpr double kNoResult = -12345.0;

// Thrown (after the message) by an error that ends the call; caught by
// exact_network and fisher_exact, which then set both results to kNoResult.
struct ExactAbort {};

// Adds "FEXACT error %d.\n" to the call's report and returns.
void fexact_report(ExactReport& report, int code);
// Adds the message of code and ends the call (throws ExactAbort).
[[noreturn]] void fexact_fail(ExactReport& report, int code);

// log(i!) for i = from .. to, by the recurrence of the exact test (odd i from
// i - 1, even i from its half), so that every table of any length holds the
// same bits at the same index. fact[0 .. from - 1] must be filled already.
void fill_log_factorials(double* fact, int from, int to);

// Scratch of the bound searches, carved from the workspace's int_scratch and
// real_scratch.
// stride: length of each int vector (at least the larger table dimension);
// levels: r + c + 1 of the table.
struct BoundScratch {
  const double* fact;
  int* ints;
  double* reals;
  int stride;
  int levels;
  ExactReport* report;  // the call's messages
};

// Lengths of the workspace's int_scratch and real_scratch for an r x c table:
// the scratch of the bound searches (and, at the end of int_scratch, the open
// row totals of the walk).
std::int64_t bound_int_count(int row_count, int column_count);
std::int64_t bound_real_count(int row_count, int column_count);

// Ascending in-place quicksort without recursion and at most ten pending
// segments (ample below 2,048 entries). Returns false after error 20, when
// some part was left unsorted. a[0 .. count - 1].
bool sort_ascending(int count, int* a, ExactReport& report);

// Adds Sum log(x!) of the most even table (each spread total divided as evenly
// as possible over the n target lines) to *value and sets *success, when that
// table meets the target totals; otherwise changes neither. targets ascending.
// scratch_a, scratch_b: m ints; scratch_c: n ints.
void even_table_value(int n, const int* targets, int m, const int* spread, double* value,
                      bool* success, const double* fact, int* scratch_a, int* scratch_b,
                      int* scratch_c);

// Decreases *value by the smallest Sum log(x!) over the tables with row
// totals row_totals[0 .. nr-1] and column totals col_totals[0 .. nc-1] (both
// ascending, common total `total`).
void longest_path(int nr, const int* row_totals, int nc, const int* col_totals, double* value,
                  int total, const BoundScratch& scratch);

// *value enters as Sum log(c!) over the columns and leaves as that sum less
// the largest Sum log(x!) found, or as 0 once the two are within the
// tolerance. Margins ascending.
void shortest_path(int nr, const int* row_totals, int nc, const int* col_totals, double* value,
                   const BoundScratch& scratch);

// Logarithm of the gamma function for z > 0 (Stirling's series after shifting
// z to at least 7).
double log_gamma_series(double z);

// Upper tail of the chi-square distribution with df degrees of freedom at x
// (series for the regularized lower incomplete gamma function).
double chi_square_tail(double x, int df);

// Chi-square constant of a daughter's subtable: open[0 .. nrows-1] (ascending,
// all above 0), cols[0 .. ncols-1] (ascending), total rest; or
// kNoApproximation when the rule refuses the approximation. eps: the
// smallest allowed expected count; observed_less_rows: O - D of the walk.
double chi_square_constant(int nrows, const int* open, int ncols, const int* cols, int rest,
                           double expected_cutoff, double percent_cutoff, double eps,
                           double observed_less_rows, const double* fact);

// The splits of one column total n over row totals m[0 .. rows-1]
// (d[i] <= m[i], Sum d = n), in the order the walk visits them: the first
// fills the highest rows, each next one moves a count to a lower row.
class SplitWalker {
 public:
  SplitWalker(int rows, const int* m, int* d) : rows_(rows), m_(m), d_(d) {}
  bool first(int n);
  bool next();

 private:
  // 1-based views, as the walk is stated row by row from 1 to rows.
  int& d(int i) { return d_[i - 1]; }
  int m(int i) const { return m_[i - 1]; }
  int rows_;
  const int* m_;
  int* d_;
  int cur_ = 0;
  int mark_ = 0;
  int last_ = 0;
};

// The table as fexact takes it: cells column-major, column j starting at
// cells[j * leading_dim].
struct ExactTable {
  int row_count;
  int column_count;
  const double* cells;
  int leading_dim;
};

// When a subtree may take the chi-square approximation instead of the walk
// (expected <= 0: never); see chi_square_constant.
struct ExactCutoffs {
  double expected;
  double percent;
  double min_expected;
};

// The arrays of the walk, carved by fisher_exact from its one block; small,
// large: the smaller and the larger table dimension.
struct NetworkWorkspace {
  double* fact;        // log(i!) for i = 0 .. total
  int* column_totals;  // large entries each, as are row_totals and radices
  int* row_totals;
  int* radices;  // of the node keys
  int* split;    // small entries each: the current split and node
  int* remaining;
  int* node_keys;       // node table: two halves (the stage read, the one built)
  int key_capacity;     // slots of one half; the bound cache has twice as many
  int* node_first;      // 2 * key_capacity: a node's first path entry
  double* path_values;  // 2 * path_capacity: past-path sums, per half
  int path_capacity;    // entries of one half
  int* path_links;      // 6 * path_capacity: multiplicities, chains, tree links
  double* longest;      // bound cache, 2 * key_capacity each
  double* shortest;
  double* chi_constants;
  int* bound_keys;
  int* int_scratch;      // bound_int_count entries
  double* real_scratch;  // bound_real_count entries
  ExactReport* report;   // the call's messages
};

// The network walk of Mehta and Patel (ACM TOMS Algorithm 643) over the
// workspace that fexact laid out. Sets *observed_prob and *p_value; after an
// error that ends the call both are kNoResult; after error 5 *p_value is 0
// and *observed_prob unchanged. The caller has checked that the total fits
// the log-factorial table.
void exact_network(const ExactTable& table, const ExactCutoffs& cutoffs, double* observed_prob,
                   double* p_value, const NetworkWorkspace& workspace);

}  // namespace talvo

#endif
