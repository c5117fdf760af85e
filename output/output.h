// The result row of an analysed marker and its optional detail file.
// Internal to the library.
#ifndef TALVO_OUTPUT_OUTPUT_H
#define TALVO_OUTPUT_OUTPUT_H

#include <string>
#include <vector>

#include "stats/marker_data.h"

namespace talvo {

// The fifteen values of one result row. The widths are part of the results:
// floats for pval.perm, sd.pval and the cut value, doubles for pval.raw, the
// frequencies, the odds ratio and its bounds; the row's printf formats print
// them as they are, so a wider or narrower type changes digits.
struct MarkerResult {
  double pval_raw = 0;
  float pval_perm = 0;
  float sd_pval = 0;
  double freq_case = 0;
  double freq_control = 0;
  float cuttrait = 0;
  double odds_ratio = 0;
  double lower_ci = 0;
  double upper_ci = 0;
  int total_permutation = 0;
  int numaff = 0;
  int numaff_subset = 0;
  int numunaff = 0;
  int numunaff_subset = 0;
};

// The row as written to the result table, ending with a line end.
std::string format_result_row(const std::string& marker_name, const MarkerResult& result);

// The header with the family-wise column last.
std::string family_wise_header();
// row (ending with its line end) with pval.fwer appended as its last field.
std::string with_family_wise(const std::string& row, double pval_fwer);
// Values one per line, each with every digit a double needs to read back
// unchanged ("%.17g").
std::string format_minima(const std::vector<double>& values);

// nominal: pval.perm below 0.05; bonferroni: below 0.05 / marker_count,
// compared as floats; none: never.
bool detail_file_wanted(DetailRule rule, float pval_perm, int marker_count);

// "TALVO1_" or "TALVO2_" and the whole marker name, in which '/' and '\'
// become '_' so that a name from the map cannot choose another directory.
std::string detail_file_name(Variant variant, const std::string& marker_name);
// The marker name as file names take it: '/' and '\' become '_'.
std::string file_safe_name(const std::string& marker_name);

// The lines of the detail file: every extract row with both alleles non-zero
// whose covariate lies on the subset side of cuttrait, and in variant 1 also
// every such unaffected row.
std::string format_detail_lines(const Extract& extract, Variant variant, bool descending,
                                float cuttrait);
// The same with the alleles taken from allele1 and allele2 (extract.rows() each).
std::string format_detail_lines(const Extract& extract, const float* allele1, const float* allele2,
                                Variant variant, bool descending, float cuttrait);

// Float to int toward zero; values without an int (NaN, out of range) give
// INT_MIN, as the processor's own conversion does.
int truncate_to_int(float value);

}  // namespace talvo

#endif
