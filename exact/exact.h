// Fisher's exact test for the rest of the library: the reentrant core behind
// the exported fexact, the workspace size for a table of a given total, and
// the 2 x 2 path of the analysis.
#ifndef TALVO_EXACT_EXACT_H
#define TALVO_EXACT_EXACT_H

#include <string>
#include <vector>

namespace talvo {

// What one call of the exact test has to say ("FEXACT error %d.\n" and the
// like), in order: the analysis keeps it for the marker's place in the run.
struct ExactReport {
  std::vector<std::string> messages;
};

// The exported fexact with its arguments by value: the same checks, messages,
// workspace budget (workspace_size units of 4 bytes) and results. Reentrant:
// everything a call works on is its own. The messages go to report, or (null)
// through the output sink at the end of the call.
void fisher_exact(int row_count, int column_count, const double* table, int leading_dim,
                  double expected_cutoff, double percent_cutoff, double min_expected,
                  double* observed_prob, double* p_value, int workspace_size,
                  ExactReport* report = nullptr);

// A workspace_size that holds the log-factorial table of a table with `total`
// counts on top of `base` units, so that the network keeps base's room however
// large the total; capped at the largest even int.
int fexact_workspace_size(long long total, int base = 1000000);

// log(i!) for i = 0 .. n as the exact test computes them, grown on demand and
// kept between calls; one per thread.
class LogFactorials {
 public:
  const double* upto(int n);

 private:
  std::vector<double> values_;
};

// The exponent of fexact_2x2's term for the split (n - d2, d2) of the smaller
// column n over rows m1 <= m2 (rest the other column, rows_term the rows'
// log-multinomial): the same operations in the same order wherever a caller
// must reproduce a term bit for bit.
inline double fexact_split_exponent(const double* fact, int n, int d2, int rest, int m1, int m2,
                                    double rows_term) {
  const int d1 = n - d2;
  double arc = fact[n];
  arc -= fact[d1];
  arc -= fact[d2];
  double through = fact[rest];
  through -= fact[m1 - d1];
  through -= fact[m2 - d2];
  return through - rows_term + arc;
}

// The analysis's exact test of a 2 x 2 table: counts column-major (cell (1,1),
// (2,1), (1,2), (2,2)). Gives bit for bit what fexact gives with the scan's
// fixed arguments (row_count = column_count = leading_dim = 2, expected_cutoff -1.0,
// percent_cutoff 100.0, min_expected 0.0) and a workspace large enough for the
// total (1000000 units below totals of about 498,000), messages included, but
// without a workspace. The first form keeps its log-factorials in `cache`; the
// second in a cache of the calling thread.
// Its messages go to report as fisher_exact's do.
void fexact_2x2(const double counts[4], double* observed_prob, double* p_value,
                LogFactorials& cache, ExactReport* report = nullptr);
void fexact_2x2(const double counts[4], double* observed_prob, double* p_value,
                ExactReport* report = nullptr);

}  // namespace talvo

#endif
