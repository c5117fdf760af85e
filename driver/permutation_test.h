// The permutation test of one marker: replicates of the scan on shuffled
// genotypes and affections, and the share of them that reach the observed
// smallest p-value. Internal to the library.
#ifndef TALVO_DRIVER_PERMUTATION_TEST_H
#define TALVO_DRIVER_PERMUTATION_TEST_H

#include <cstddef>
#include <vector>

#include "driver/marker.h"
#include "driver/scan.h"

namespace talvo {

struct PermutationOutcome {
  float pval_perm = 0;
  float sd_pval = 0;
  int exceed_count = 0;
  bool ran = false;  // false: pval.raw was not below the threshold
};

// pval.perm = exceed / total and its standard error, both rounded to float;
// fewer than one replicate gives not-a-number for both (0 / 0).
PermutationOutcome permutation_summary(int exceed_count, int total_permutation);

// One replicate's shuffle of the three inputs (allele 1, allele 2,
// affection) into the three outputs, count elements each. test_kind 0 moves
// the three together ("hom"), 1 moves the affections by a second, independent
// permutation ("risk").
class Shuffler {
 public:
  virtual ~Shuffler() = default;
  virtual void shuffle(int test_kind, const float* allele1, const float* allele2,
                       const float* affection, float* out_allele1, float* out_allele2,
                       float* out_affection, int count) = 0;
};

// permutation2 / permutation4 on the process-wide generator and permutation
// tables (the same draws and results), composing into storage of its own.
class TableShuffler : public Shuffler {
 public:
  void shuffle(int test_kind, const float* allele1, const float* allele2, const float* affection,
               float* out_allele1, float* out_allele2, float* out_affection, int count) override;

 private:
  std::vector<unsigned> scratch_;
};

// Makes sure the process-wide permutation tables hold at least count
// elements; otherwise rebuilds them for max(count, rebuild_size), drawing from
// the generator at that point. Tables too small come from a first marker of
// the process with an empty extract, or from a later run in the same process
// with a larger pedigree.
void ensure_permutation_capacity(std::size_t count, std::size_t rebuild_size);

// Runs the test for a scanned marker. sample holds the retained lists (variant
// 2 in scan order, as the scan left them; variant 1 with the affected list in
// scan order, whose allele fields the replicates overwrite). scan is the
// marker's scan, its covariates and cuts unchanged; its loaded data is
// replaced. extract_rows is the marker's extract line count. shuffler: null
// for the process-wide tables (rebuilt first when too small).
PermutationOutcome permutation_test(const RunContext& run, std::size_t extract_rows,
                                    MarkerSample& sample, OrderedScan& scan, double pval_raw,
                                    Shuffler* shuffler = nullptr,
                                    const TableTests& tests = standard_tests());

}  // namespace talvo

#endif
