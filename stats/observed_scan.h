// The observed scan of an accepted marker: every field of its result row but
// the permutation ones. It makes no random draws, so it can also be worked
// out on any thread ahead of the marker's turn. Internal to the library.
#ifndef TALVO_STATS_OBSERVED_SCAN_H
#define TALVO_STATS_OBSERVED_SCAN_H

#include <cstdint>
#include <optional>
#include <vector>

#include "stats/marker_data.h"
#include "output/output.h"
#include "stats/scan.h"

namespace talvo {

// The subset sizes a result row reports for cut (numaff.subset and
// numunaff.subset) with the data of sample loaded (scan order). Variant 1:
// every individual of the subset, and the unaffected with a valid genotype;
// variant 2: the affected and the unaffected of the subset with a valid genotype.
struct SubsetCounts {
  int affected = 0, unaffected = 0;
};
SubsetCounts subset_counts(const MarkerSample& sample, const OrderedScan& scan, int cut);

// Scans the data loaded from sample (in scan order, as scan left it) over
// every cut; the permutation fields stay unset.
MarkerResult observe(const RunParams& p, const MarkerSample& sample, OrderedScan& scan,
                     ExactReport* report = nullptr);

// A marker's scan done ahead of its turn, on a copy of its sample.
struct ObservedScan {
  MarkerSample sample;              // scan order
  std::optional<OrderedScan> scan;  // none when the scan has no cut
  MarkerResult result;              // when scan is set
};

// The extract's rows by ascending covariate, equal covariates in row order:
// one sort for every marker's observed scan.
std::vector<std::uint32_t> covariate_order(const std::vector<float>& covariate);

// The run's covariate order, for scan_ahead, with the extract row of each
// entry of the sample's sorted list (filter_sample's rows).
struct RunOrder {
  const std::vector<std::uint32_t>* by_covariate = nullptr;
  const std::vector<std::uint32_t>* rows = nullptr;
};

// Scan order and observed scan of an accepted sample, which stays as it is.
// With the run's order, the list of a marker without replicates is sorted by
// it (its order among equal covariates is seen by nothing else); a marker
// with replicates is sorted by the library's sort all the same. The exact
// test's messages go to report (null: through the output sink).
void scan_ahead(const RunParams& p, const MarkerSample& sample, ObservedScan& into,
                const RunOrder& order = {}, ExactReport* report = nullptr);

}  // namespace talvo

#endif
