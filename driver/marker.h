// What the loading half of the driver (entry, parameters, per-marker sample)
// hands to the analysing half (scan, permutation test, result and detail
// files). Internal to the library.
#ifndef TALVO_DRIVER_MARKER_H
#define TALVO_DRIVER_MARKER_H

#include <cstdio>
#include <string>
#include <vector>

namespace talvo {

// The six run parameters, converted as the entry converts them.
struct RunParams {
  int test_variant = 1;     // 1: TALVO1 (affected ordered), 0: TALVO2 (everybody ordered)
  int test_kind = 0;        // 0: "hom", 1: "risk"
  int covariate_order = 0;  // 0: ascending, 1: descending
  double pvalue_threshold = 0.05;
  int total_permutation = 0;
  int detail_rule = 0;  // 1: pval.perm < 0.05, 2: < 0.05 / marker_count, else none
};

class MarkerPipeline;
struct ObservedScan;

// What stays fixed for one call of the analysis.
struct RunContext {
  RunParams params;
  int marker_count = 0;
  std::FILE* result_file = nullptr;  // header already written
  // Set when markers are worked on several threads: analyse_marker then
  // hands the replicates and the output over to it. The extract's
  // identifiers, sex, affection and covariate must then stay in place
  // between markers (only the alleles change).
  MarkerPipeline* pipeline = nullptr;
  int threads = 1;
};

// One marker's extract, every row in extract order, before any filtering.
// Identifiers are kept as the pedigree file writes them; the other five
// fields are the 32-bit float values the analysis works with.
struct Extract {
  std::vector<std::string> family_id;
  std::vector<std::string> individual_id;
  std::vector<float> sex, affection, covariate, allele1, allele2;
  std::size_t rows() const { return affection.size(); }
};

// The individuals that passed the filter of an accepted marker.
struct MarkerSample {
  // Retained individuals, extract order.
  std::vector<float> affection, covariate, allele1, allele2;
  // Variant 1 only: the retained affected individuals, extract order.
  std::vector<float> aff_covariate, aff_allele1, aff_allele2;
  int numaff = 0;
  int numunaff = 0;  // variant 1: unaffected with a valid genotype
  // Variant 1 only: the unaffected row of the allele table (allele 1, allele 2 counts).
  int unaff_allele1 = 0;
  int unaff_allele2 = 0;
  // Set when the scan of these lists was done ahead of the marker's turn,
  // on a copy (the lists above stay in extract order); owned by whoever did
  // it, and kept until the marker has been handed to the analysis.
  ObservedScan* observed = nullptr;
};

// Scans an accepted marker, runs its permutation test, writes its detail
// file (when the rule asks for one) and its result row. The sample's lists
// may be reordered, overwritten or taken over. With a pipeline, the
// replicates, the detail file and the row may come later, in marker order,
// and the scan may come done with the sample.
void analyse_marker(const RunContext& run, const std::string& marker_name, const Extract& extract,
                    MarkerSample& sample);

}  // namespace talvo

#endif
