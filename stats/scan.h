// The ordered-subset scan of one marker: scan order, cut values, the allele
// table of every cut and the choice of test. Internal to the library.
//
// A cut's subset is always a prefix of the scan order, so the allele counts of
// every cut come from running totals over the positions: a scan costs one pass
// over the individuals plus one test per cut, and a permutation replicate only
// reloads the genotypes and affections by position.
#ifndef TALVO_STATS_SCAN_H
#define TALVO_STATS_SCAN_H

#include <cstdint>
#include <vector>

#include "exact/exact.h"
#include "stats/marker_data.h"

namespace talvo {

// The 2 x 2 allele table: row 1 unaffected, row 2 affected; column 1 allele 1,
// column 2 allele 2.
struct AlleleTable {
  int u1 = 0, u2 = 0, a1 = 0, a2 = 0;
  bool operator==(const AlleleTable&) const = default;
};

// The two tests between which the scan chooses. Tests of this module may put
// recording doubles in; the analysis always uses standard_tests().
struct TableTests {
  // Fisher's exact p-value (fexact with the analysis's fixed arguments), its
  // messages into the report (null: through the output sink).
  double (*exact)(const AlleleTable&, ExactReport* report);
  // cntab1's chi-square p-value.
  float (*chi_square)(const AlleleTable&);
  // Where the exact test's messages go.
  ExactReport* report = nullptr;
};
const TableTests& standard_tests();

// Smallest of the four expected counts, each rounded to float, starting from 100.
float minimum_expected(const AlleleTable& t);

// The test of one cut: the exact test when the smallest expected count is
// below 5, otherwise the chi-square test. A table without any counted allele
// has no evidence either way and gets none (and the p-value 1): cntab1 would
// stop the run on its zero degrees of freedom and fexact would hand back its
// error value -12345.
enum class TableTest { none, exact, chi_square };
TableTest table_test(const AlleleTable& t);

// The p-value of one cut by its test (the exact test's rounded to float).
float table_pvalue(const AlleleTable& t, const TableTests& tests);

// Where the running minimum starts: the observed scan, and each replicate
// (so that a replicate without a cut below 0.98 still counts against a
// pval.raw of 0.99).
inline constexpr double kScanFloor = 0.99;
inline constexpr double kReplicateFloor = 0.98;

// The best cut of one scan.
struct ScanMinimum {
  double pvalue = 0;       // running minimum: the floor, or a float p-value widened
  int best_cut_index = 0;  // 0-based position in the cut list
  bool stopped_early = false;
};

// A scan's order as a sort leaves it: the ordered list's covariates in scan
// order and the cut values.
struct ScanLayout {
  bool whole_sample = false;  // variant 2: everybody ordered
  bool descending = false;
  std::vector<float> covariates;
  std::vector<float> cut_values;
};

// The fixed part of a marker's scan: the covariates in scan order, the cut
// values and each cut's subset size, and (variant 1) the unaffected row.
class OrderedScan {
 public:
  // Sorts the ordered list of the sample in place by covariate (with the
  // library's sort, whose order among equal covariates the replicates depend
  // on), reverses it for a descending scan and lists the cut values.
  // Requires an accepted sample (at least two individuals in the list).
  OrderedScan(const RunParams& params, MarkerSample& sample);
  // The same with the list sorted by order (its positions by ascending
  // covariate, in any order among equal covariates) instead of the library's
  // sort. Everything but the order among equal covariates (which only the
  // permutation replicates see) is what the library's sort gives: the
  // covariates in scan order, the cut values, each cut's subset (a subset
  // always ends with a whole run of equal covariates) and so every table.
  OrderedScan(const RunParams& params, MarkerSample& sample,
              const std::vector<std::uint32_t>& order);
  // The scan of a list already in scan order with its cut values.
  explicit OrderedScan(ScanLayout layout);

  bool whole_sample() const { return variant2_; }
  bool descending() const { return descending_; }
  int positions() const { return static_cast<int>(covariate_.size()); }
  int cut_count() const { return static_cast<int>(cut_values_.size()); }
  float cut_value(int cut) const { return cut_values_[static_cast<std::size_t>(cut)]; }
  // Individuals of the cut's subset: the longest prefix of the scan order
  // whose covariates all lie on the subset side of the cut value.
  int subset_size(int cut) const { return subset_size_[static_cast<std::size_t>(cut)]; }
  const std::vector<float>& covariates() const { return covariate_; }

  // Variant 1: the unaffected row, fixed for the observed scan.
  void set_unaffected_row(int u1, int u2) {
    unaffected_u1_ = u1;
    unaffected_u2_ = u2;
  }

  // Loads the genotypes' tally codes by position in scan order (variant 2
  // also the affections; variant 1 passes null, every position being affected).
  void load(const float* affection, const TallyCode* genotype);

  // The allele table of a cut for the data last loaded.
  AlleleTable table(int cut) const;

  // Runs over the cuts in order keeping the strict running minimum of their
  // p-values, starting from floor. Stops as soon as the minimum is at most
  // stop_at (a replicate that reaches the observed value counts whatever the
  // later cuts give); pass a negative stop_at to scan every cut.
  ScanMinimum scan(double floor, double stop_at, const TableTests& tests) const;

 private:
  void list_subsets();

  bool variant2_ = false;
  bool descending_ = false;
  std::vector<float> covariate_;
  std::vector<float> cut_values_;
  std::vector<int> subset_size_;
  int unaffected_u1_ = 0, unaffected_u2_ = 0;
  // Running allele counts (tally_lanes) of the affected and the unaffected
  // over the first k positions, k = 0 .. positions.
  std::vector<std::uint64_t> affected_, unaffected_;
};

// Frequencies, odds ratio and interval of the chosen cut, with IEEE
// infinities and not-a-numbers as they come.
struct CutStatistics {
  double freq_case = 0, freq_control = 0, odds_ratio = 0, lower_ci = 0, upper_ci = 0;
};
CutStatistics cut_statistics(const AlleleTable& t, int unaffected_count, int affected_count);

}  // namespace talvo

#endif
