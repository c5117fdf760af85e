// The plain replicate engines the replicate kernel is held to: every
// replicate shuffles the float arrays by the permutation tables and scans
// every cut of them, and every marker's list is sorted by the library's sort.
#ifndef TALVO_TESTS_ORACLE_REFERENCE_REPLICATES_H
#define TALVO_TESTS_ORACLE_REFERENCE_REPLICATES_H

#include <vector>

#include "random/random.h"
#include "stats/adaptive.h"
#include "run/marker.h"
#include "support/replicate_counter.h"
#include "stats/permutation_test.h"
#include "stats/replicate_engine.h"
#include "stats/scan.h"

namespace talvo {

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

// permutation2 / permutation4 from the process-wide tables (read only) with
// the draws of a generator of its own, so that markers can be shuffled on
// several threads at once.
class GeneratorShuffler : public Shuffler {
 public:
  explicit GeneratorShuffler(GeneratorRef generator) : generator_(generator) {}
  void shuffle(int test_kind, const float* allele1, const float* allele2, const float* affection,
               float* out_allele1, float* out_allele2, float* out_affection, int count) override;

 private:
  GeneratorRef generator_;
  std::vector<unsigned> scratch_;
};

// The allele pair of a tally code, for the shuffles of float arrays: 1 1,
// 1 2, 2 2, and the missing pair for a genotype that adds nothing.
void alleles_of(TallyCode code, float& allele1, float& allele2);

// Runs count replicates of a marker that gets the test and returns how many
// reach pval_raw. sample holds the retained lists (variant 2 in scan order, as
// the scan left them; variant 1 with the affected list in scan order, whose
// genotypes the replicates overwrite). scan is the marker's scan, its
// covariates and cuts unchanged; its loaded data is replaced. The shuffler
// holds the generator; each replicate is counted on *replicates (may be null).
// With a log (adaptive permutation), records the hits' positions and stops
// where the log needs no more.
int replicates_reaching(const RunParams& p, MarkerSample& sample, OrderedScan& scan,
                        double pval_raw, int count, Shuffler& shuffler, const TableTests& tests,
                        ReplicateCounter* replicates, HitLog* log = nullptr);

// The whole test of a scanned marker on one shuffler, with progress reports:
// every replicate when it gets the test, none otherwise. sample and scan as
// replicates_reaching takes them; extract_rows is the marker's extract line
// count. shuffler: null for the process-wide tables (rebuilt first when too
// small).
PermutationOutcome permutation_test(const RunConfig& run, std::size_t extract_rows,
                                    MarkerSample& sample, OrderedScan& scan, double pval_raw,
                                    Shuffler* shuffler = nullptr,
                                    const TableTests& tests = standard_tests());

// The engine of replicates_reaching with a GeneratorShuffler, on copies of
// the piece's sample and scan; every marker sorted by the library's sort.
const ReplicateEngine& reference_replicates();

// The replicate kernel with every marker's list sorted by the library's
// sort, as a run that reads each extract whole scans it.
const ReplicateEngine& library_sorted_kernel();

}  // namespace talvo

#endif
