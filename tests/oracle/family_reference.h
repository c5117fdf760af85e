// The plain family-wise reference the library's family-wise replicates are
// held to: every marker's observed scan by the library's own path (filter,
// the library's sort, cut values), then for every replicate the permuted
// sample built afresh by following each individual's cycle of the
// replicate's permutation, sorted again by the library's sort, and every
// cut's p-value computed.
#ifndef TALVO_TESTS_ORACLE_FAMILY_REFERENCE_H
#define TALVO_TESTS_ORACLE_FAMILY_REFERENCE_H

#include <string>
#include <vector>

#include "stats/family_wise.h"
#include "stats/marker_data.h"

namespace talvo {

// The markers' extracts of a pedigree file's text (family, individual,
// father, mother, sex, affection, covariate, then two allele columns per
// marker), as the library's extract holds them.
std::vector<Extract> extracts_of_pedigree(const std::string& ped_text, int markers);

// Each replicate's smallest p-value over every cut of every analysed
// marker, from the replicate floor.
std::vector<double> reference_family_minima(const RunParams& p, const std::vector<Extract>& markers,
                                            const FamilySeed& seed, int replicates);

// The family-wise part of every accepted marker with a cut, as a run makes
// it (the library's filter, observed scan and family_marker).
std::vector<FamilyMarker> family_markers_of(const RunParams& p,
                                            const std::vector<Extract>& markers);

}  // namespace talvo

#endif
