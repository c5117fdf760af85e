// The analysis of one accepted marker: scan, permutation test, detail file and
// result row.
#include <cstdio>

#include "driver/marker.h"
#include "driver/output.h"
#include "driver/permutation_test.h"
#include "driver/scan.h"
#include "numeric/sink.h"

namespace talvo {

namespace {

// Variant 2: individuals of the subset with the given affection and a valid genotype.
int valid_with_affection(const MarkerSample& s, int subset_size, float affection) {
  int count = 0;
  for (int i = 0; i < subset_size; ++i) {
    const auto k = static_cast<std::size_t>(i);
    count += s.affection[k] == affection && tally(s.allele1[k], s.allele2[k]).valid();
  }
  return count;
}

}  // namespace

void analyse_marker(const RunContext& run, const std::string& marker_name, const Extract& extract,
                    MarkerSample& sample) {
  const RunParams& p = run.params;
  OrderedScan scan(p, sample);
  // An accepted marker has at least 20 individuals in its list, hence a cut.
  if (scan.cut_count() < 1) return;
  const bool whole_sample = scan.whole_sample();
  if (whole_sample) {
    scan.load(sample.affection.data(), sample.allele1.data(), sample.allele2.data());
  } else {
    scan.set_unaffected_row(sample.unaff_allele1, sample.unaff_allele2);
    scan.load(nullptr, sample.aff_allele1.data(), sample.aff_allele2.data());
  }
  // With no cut below the floor the first cut is reported, with pval.raw at the floor.
  const ScanMinimum best = scan.scan(scan_floor, -1.0, standard_tests());

  MarkerResult r;
  r.pval_raw = best.pvalue;
  r.cuttrait = scan.cut_value(best.best_cut_index);
  const int size = scan.subset_size(best.best_cut_index);
  r.numaff = sample.numaff;
  r.numunaff = sample.numunaff;
  if (whole_sample) {
    r.numaff_subset = valid_with_affection(sample, size, 2.0f);
    r.numunaff_subset = valid_with_affection(sample, size, 1.0f);
  } else {
    r.numaff_subset = size;
    r.numunaff_subset = sample.numunaff;
  }
  const CutStatistics stats =
      cut_statistics(scan.table(best.best_cut_index),
                     whole_sample ? r.numunaff_subset : sample.numunaff, r.numaff_subset);
  r.freq_case = stats.freq_case;
  r.freq_control = stats.freq_control;
  r.odds_ratio = stats.odds_ratio;
  r.lower_ci = stats.lower_ci;
  r.upper_ci = stats.upper_ci;
  r.total_permutation = p.total_permutation;

  const PermutationOutcome perm = permutation_test(run, extract.rows(), sample, scan, r.pval_raw);
  r.pval_perm = perm.pval_perm;
  r.sd_pval = perm.sd_pval;

  if (detail_file_wanted(p.detail_rule, r.pval_perm, run.marker_count)) {
    const std::string path = detail_file_name(p.test_variant, marker_name);
    const std::string lines =
        format_detail_lines(extract, p.test_variant, p.covariate_order == 1, r.cuttrait);
    if (!write_text_file(path, lines)) {
      warn("Warning: could not write the detail file " + path + "\n");
    }
  }
  if (run.result_file != nullptr) {
    const std::string row = format_result_row(marker_name, r);
    std::fwrite(row.data(), 1, row.size(), run.result_file);
  }
}

}  // namespace talvo
