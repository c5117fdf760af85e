// The permutation test of one marker: how its replicates split into pieces,
// and the share of them that reach the observed smallest p-value. Internal
// to the library.
#ifndef TALVO_STATS_PERMUTATION_TEST_H
#define TALVO_STATS_PERMUTATION_TEST_H

#include <cstddef>
#include <vector>

#include "stats/marker_data.h"

namespace talvo {

struct PermutationOutcome {
  float pval_perm = 0;
  float sd_pval = 0;
};

// pval.perm = exceed / total and its standard error, both rounded to float;
// fewer than one replicate gives not-a-number for both (0 / 0).
PermutationOutcome permutation_summary(int exceed_count, int total_permutation);

// The permutation fields of a marker's row: the summary of its replicates
// when it got the test, otherwise pval.raw (as a float) with sd.pval 1.
PermutationOutcome permutation_outcome(const RunParams& p, double pval_raw, int exceed_count);

// Generator draws of one replicate: one permutation ("hom") or two ("risk"),
// one draw each.
inline int draws_per_replicate(TestKind test) {
  return test == TestKind::risk ? 2 : 1;
}

// How a marker's total replicates (>= 1) split into consecutive pieces for
// threads threads: at most one piece per thread, none of fewer than about 32
// replicates but the last, in order; every count up to INT_MAX.
std::vector<int> piece_sizes(int total, int threads);

// Whether the marker gets the test: pval.raw strictly below the threshold.
inline bool permutation_runs(const RunParams& p, double pval_raw) {
  return p.pvalue_threshold > pval_raw;
}
// Whether any replicate of the marker runs.
inline bool replicates_run(const RunParams& p, double pval_raw) {
  return permutation_runs(p, pval_raw) && p.total_permutation >= 1;
}

// Makes sure the process-wide permutation tables hold at least count
// elements; otherwise rebuilds them for max(count, rebuild_size), drawing from
// the generator at that point. Tables too small come from a first marker of
// the process with an empty extract, or from a later run in the same process
// with a larger pedigree.
void ensure_permutation_capacity(std::size_t count, std::size_t rebuild_size);

}  // namespace talvo

#endif
