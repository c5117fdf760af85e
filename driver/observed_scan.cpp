/*
 * Computes the observed part of a marker's result, that is, all but the permutation p-value and
 * its deviation. observe loads the sample into the scan, takes the best cut and derives the counts
 * and statistics at that cut. scan_ahead does the same on a copy it keeps, so that a marker can be
 * scanned before its turn.
 */
#include "driver/observed_scan.h"

namespace talvo {

namespace {

// Variant 2: individuals of the subset with the given affection and a valid genotype.
int valid_with_affection(const MarkerSample& s, int subset_size, float affection) {
  // The subset is the first subset_size entries, so the lists must already be in scan order.
  int count = 0;
  for (int i = 0; i < subset_size; ++i) {
    const auto k = static_cast<std::size_t>(i);
    count += s.affection[k] == affection && tally(s.allele1[k], s.allele2[k]).valid();
  }
  return count;
}

}  // namespace

SubsetCounts subset_counts(const MarkerSample& sample, const OrderedScan& scan, int cut) {
  const int size = scan.subset_size(cut);
  // Here the cuts run over the affected alone: the subset size is itself the affected count, and
  // every cut is compared with the same unaffected individuals.
  if (!scan.whole_sample()) return {size, sample.numunaff};
  return {valid_with_affection(sample, size, kAffectedCode),
          valid_with_affection(sample, size, kUnaffectedCode)};
}

MarkerResult observe(const RunParams& p, const MarkerSample& sample, OrderedScan& scan) {
  const bool whole_sample = scan.whole_sample();
  if (whole_sample) {
    scan.load(sample.affection.data(), sample.allele1.data(), sample.allele2.data());
  } else {
    scan.set_unaffected_row(sample.unaff_allele1, sample.unaff_allele2);
    scan.load(nullptr, sample.aff_allele1.data(), sample.aff_allele2.data());
  }
  // With no cut below the floor the first cut is reported, with pval.raw at the floor.
  const ScanMinimum best = scan.scan(kScanFloor, -1.0, standard_tests());

  MarkerResult result;
  result.pval_raw = best.pvalue;
  result.cuttrait = scan.cut_value(best.best_cut_index);
  result.numaff = sample.numaff;
  result.numunaff = sample.numunaff;
  const SubsetCounts subset = subset_counts(sample, scan, best.best_cut_index);
  result.numaff_subset = subset.affected;
  result.numunaff_subset = subset.unaffected;
  // The controls follow the variant: those within the cut when everybody is ordered, otherwise all
  // the unaffected.
  const CutStatistics stats =
      cut_statistics(scan.table(best.best_cut_index),
                     whole_sample ? result.numunaff_subset : sample.numunaff, result.numaff_subset);
  result.freq_case = stats.freq_case;
  result.freq_control = stats.freq_control;
  result.odds_ratio = stats.odds_ratio;
  result.lower_ci = stats.lower_ci;
  result.upper_ci = stats.upper_ci;
  result.total_permutation = p.total_permutation;
  return result;
}

void scan_ahead(const RunParams& p, const MarkerSample& sample, ObservedScan& into) {
  into.sample = sample;
  // The copied pointer could lead to another scan, or back to into itself, so it is cleared.
  into.sample.observed = nullptr;
  into.scan.emplace(p, into.sample);
  if (into.scan->cut_count() < 1) {
    // An empty scan tells defer_marker to drop the marker without a row; into.result is not set in
    // that case.
    into.scan.reset();
  } else {
    into.result = observe(p, into.sample, *into.scan);
  }
}

}  // namespace talvo
