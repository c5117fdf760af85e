/*
 * Finds a marker's best cut on the unpermuted data and fills its result with the p-value, cut
 * value, group counts and case/control statistics. scan_ahead drives this on its own copy of the
 * sample, building the scan first because observe loads the lists and reads subsets by position. A
 * run-wide covariate order, when given, serves a first pass; a second pass from a fresh copy
 * follows only if replicates will run.
 */
#include "stats/observed_scan.h"

#include <algorithm>

#include "stats/permutation_test.h"

namespace talvo {

namespace {

// Variant 2: individuals of the subset, affected and unaffected, with a valid genotype.
struct ValidCounts {
  int affected = 0, unaffected = 0;
};
ValidCounts valid_in_subset(const MarkerSample& s, int subset_size) {
  ValidCounts counts;
  for (int i = 0; i < subset_size; ++i) {
    const auto k = static_cast<std::size_t>(i);
    // Bitwise arithmetic on 0/1 values keeps the loop free of branches; an individual whose
    // affection is neither code counts in neither group.
    const int valid = s.genotype[k] != kNoTally;
    counts.affected += valid & static_cast<int>(is_code(s.affection[k], kAffectedCode));
    counts.unaffected += valid & static_cast<int>(is_code(s.affection[k], kUnaffectedCode));
  }
  return counts;
}

}  // namespace

SubsetCounts subset_counts(const MarkerSample& sample, const OrderedScan& scan, int cut) {
  const int size = scan.subset_size(cut);
  // The scan covers affected individuals only here, so the subset size is already the affected
  // count, and every cut faces the same unaffected group.
  if (!scan.whole_sample()) return {size, sample.numunaff};
  const ValidCounts valid = valid_in_subset(sample, size);
  return {valid.affected, valid.unaffected};
}

MarkerResult observe(const RunParams& p, const MarkerSample& sample, OrderedScan& scan,
                     ExactReport* report) {
  const bool whole_sample = scan.whole_sample();
  if (whole_sample) {
    scan.load(sample.affection.data(), sample.genotype.data());
  } else {
    scan.set_unaffected_row(sample.unaff_allele1, sample.unaff_allele2);
    scan.load(nullptr, sample.aff_genotype.data());
  }
  // With no cut below the floor the first cut is reported, with pval.raw at the floor.
  TableTests tests = standard_tests();
  tests.report = report;
  const ScanMinimum best = scan.scan(kScanFloor, -1.0, tests);

  MarkerResult result;
  result.pval_raw = best.pvalue;
  result.cuttrait = scan.cut_value(best.best_cut_index);
  result.numaff = sample.numaff;
  result.numunaff = sample.numunaff;
  const SubsetCounts subset = subset_counts(sample, scan, best.best_cut_index);
  result.numaff_subset = subset.affected;
  result.numunaff_subset = subset.unaffected;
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

std::vector<std::uint32_t> covariate_order(const std::vector<float>& covariate) {
  std::vector<std::uint32_t> rows(covariate.size());
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::uint32_t>(i);
  // Stable, so equal covariates keep row order: {3, 1, 3} gives {1, 0, 2}. A NaN would break the
  // ordering the sort relies on.
  std::stable_sort(rows.begin(), rows.end(), [&covariate](std::uint32_t a, std::uint32_t b) {
    return covariate[a] < covariate[b];
  });
  return rows;
}

namespace {

// The positions of the sorted list by ascending covariate: the run's order
// restricted to the list's rows.
std::vector<std::uint32_t> list_order(const RunOrder& order) {
  const std::vector<std::uint32_t>& rows = *order.rows;
  // Indexed by run row, with ~0u marking rows outside the list. With rows {1, 3, 4} and
  // by_covariate {4, 0, 3, 1, 2}, the result is {2, 1, 0}. Each listed row must be below
  // by_covariate's size.
  std::vector<std::uint32_t> position(order.by_covariate->size(), ~0u);
  for (std::size_t j = 0; j < rows.size(); ++j) position[rows[j]] = static_cast<std::uint32_t>(j);
  std::vector<std::uint32_t> sorted;
  sorted.reserve(rows.size());
  for (const std::uint32_t row : *order.by_covariate) {
    if (position[row] != ~0u) sorted.push_back(position[row]);
  }
  return sorted;
}

void scan_sorted(const RunParams& p, ObservedScan& into, ExactReport* report) {
  // observe needs a cut to report, so without one the scan is emptied and result stays untouched;
  // callers must test scan before reading result.
  if (into.scan->cut_count() < 1) {
    into.scan.reset();
  } else {
    into.result = observe(p, into.sample, *into.scan, report);
  }
}

}  // namespace

void scan_ahead(const RunParams& p, const MarkerSample& sample, ObservedScan& into,
                const RunOrder& order, ExactReport* report) {
  into.sample = sample;
  into.sample.observed = nullptr;
  if (order.by_covariate != nullptr && order.rows != nullptr) {
    into.scan.emplace(p, into.sample, list_order(order));
    scan_sorted(p, into, report);
    // The order of the tests matters: result is filled only when scan survives.
    if (!into.scan || !replicates_run(p, into.result.pval_raw)) return;
    // The replicates see the order among equal covariates: the library's sort.
    into.sample = sample;
    into.sample.observed = nullptr;
  }
  into.scan.emplace(p, into.sample);
  scan_sorted(p, into, report);
}

}  // namespace talvo
