// A deterministic generated data set: a marker map and a pedigree file of
// `individuals` rows and `markers` markers, half affected, covariates with a
// few ties and missing values, alleles 1 and 2 with a few missing, and one
// marker in ten whose allele 1 is more common among the affected with low
// covariates (so that permutation tests have something to find).
#ifndef TALVO_BENCH_RUN_DATA_SET_H
#define TALVO_BENCH_RUN_DATA_SET_H

#include <string>

namespace talvo_bench {

// Writes dir/bench.map, dir/bench.ped and dir/randkem.txt unless they exist
// already from an earlier call with the same sizes.
void make_data_set(const std::string& dir, int individuals, int markers);

}  // namespace talvo_bench

#endif
