/*
 * Turns computed marker values into text and decides whether a marker gets a detail file. The
 * functions return their results and share no state, so they can be called in any order and
 * writing is left to the caller. A row is formatted first, and its family-wise p-value can be
 * spliced on later to match the extended header. Column order and number formats here define the
 * table's layout.
 */
#include "output/output.h"

#include <climits>
#include <cstdio>
#include <memory>

#include "output/result_table.h"
#include "support/sink.h"
#include "support/text_file.h"

namespace talvo {

int truncate_to_int(float value) {
  // Written as a negated range test so that NaN, which fails both comparisons, also takes this
  // branch. The upper bound is exclusive because 2147483648 is one past the largest int.
  if (!(value >= -2147483648.0f && value < 2147483648.0f)) return INT_MIN;
  return static_cast<int>(value);
}

std::string family_wise_header() {
  std::string header = kResultHeader;
  // The header ends in a line end, so size() - 1 inserts the new column name just before it.
  header.insert(header.size() - 1, "\tpval.fwer");
  return header;
}

std::string with_family_wise(const std::string& row, double pval_fwer) {
  // Emptiness is tested first because back() on an empty string is undefined.
  std::string out(row, 0, row.empty() || row.back() != '\n' ? row.size() : row.size() - 1);
  appendf(out, "\t%10e\n", pval_fwer);
  return out;
}

std::string format_minima(const std::vector<double>& values) {
  std::string text;
  for (const double v : values) appendf(text, "%.17g\n", v);
  return text;
}

std::string format_result_row(const std::string& marker_name, const MarkerResult& result) {
  // The fields must stay in kResultHeader's order.
  std::string row = marker_name;
  row += '\t';
  appendf(row, "%10e\t", result.pval_raw);
  appendf(row, "%10e\t", static_cast<double>(result.pval_perm));
  appendf(row, "%f\t", static_cast<double>(result.sd_pval));
  appendf(row, "%f\t", result.freq_case);
  appendf(row, "%f\t", result.freq_control);
  appendf(row, "%f\t", static_cast<double>(result.cuttrait));
  appendf(row, "%f\t", result.odds_ratio);
  appendf(row, "%f\t", result.lower_ci);
  appendf(row, "%f\t", result.upper_ci);
  appendf(row, "%d\t", result.total_permutation);
  appendf(row, "%d\t", result.numaff);
  appendf(row, "%d\t", result.numaff_subset);
  appendf(row, "%d\t", result.numunaff);
  appendf(row, "%d\n", result.numunaff_subset);
  return row;
}

bool detail_file_wanted(DetailRule rule, float pval_perm, int marker_count) {
  // Widening matters at the boundary: 0.05f is slightly above the double 0.05, so it does not
  // count as below.
  if (rule == DetailRule::nominal) return static_cast<double>(pval_perm) < 0.05;
  if (rule == DetailRule::bonferroni) return pval_perm < static_cast<float>(0.05 / marker_count);
  return false;
}

std::string file_safe_name(const std::string& marker_name) {
  std::string name;
  for (char c : marker_name) name += (c == '/' || c == '\\') ? '_' : c;
  return name;
}

std::string detail_file_name(Variant variant, const std::string& marker_name) {
  return (variant == Variant::affected ? "TALVO1_" : "TALVO2_") + file_safe_name(marker_name);
}

std::string format_detail_lines(const Extract& extract, Variant variant, bool descending,
                                float cuttrait) {
  return format_detail_lines(extract, extract.allele1.data(), extract.allele2.data(), variant,
                             descending, cuttrait);
}

std::string format_detail_lines(const Extract& extract, const float* allele1, const float* allele2,
                                Variant variant, bool descending, float cuttrait) {
  std::string text;
  const std::size_t rows = extract.rows();
  for (std::size_t i = 0; i < rows; ++i) {
    if (allele1[i] == kMissingAllele || allele2[i] == kMissingAllele) continue;
    const float c = extract.covariate[i];
    // Both directions include the cut itself: with a cut of 40, descending keeps 40 and 55,
    // ascending keeps 40 and 12.
    const bool on_side = descending ? c >= cuttrait : c <= cuttrait;
    if (!on_side && !(variant == Variant::affected && extract.affection[i] == kUnaffectedCode))
      continue;
    // Identifiers as the pedigree file writes them.
    text += extract.family_id[i];
    text += '\t';
    text += extract.individual_id[i];
    text += '\t';
    appendf(text, "%d\t", truncate_to_int(extract.sex[i]));
    appendf(text, "%d\t", truncate_to_int(extract.affection[i]));
    appendf(text, "%f\t", static_cast<double>(c));
    appendf(text, "%d\t", truncate_to_int(allele1[i]));
    appendf(text, "%d\n", truncate_to_int(allele2[i]));
  }
  return text;
}

}  // namespace talvo
