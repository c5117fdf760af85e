// The permutation test of one marker: replicates of the scan on shuffled
// genotypes and affections, and the share of them that reach the observed
// smallest p-value. Internal to the library.
#ifndef TALVO_STATS_PERMUTATION_TEST_H
#define TALVO_STATS_PERMUTATION_TEST_H

#include <atomic>
#include <cstddef>
#include <vector>

#include "run/adaptive.h"
#include "run/marker.h"
#include "run/replicate_counter.h"
#include "stats/scan.h"
#include "random/random.h"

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

// Generator draws of one replicate: one permutation ("hom") or two ("risk"),
// one draw each.
inline int draws_per_replicate(int test_kind) {
  return test_kind == 1 ? 2 : 1;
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

// Runs count replicates of a marker that gets the test and returns how many
// reach pval_raw. sample holds the retained lists (variant 2 in scan order, as
// the scan left them; variant 1 with the affected list in scan order, whose
// allele fields the replicates overwrite). scan is the marker's scan, its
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
PermutationOutcome permutation_test(const RunContext& run, std::size_t extract_rows,
                                    MarkerSample& sample, OrderedScan& scan, double pval_raw,
                                    Shuffler* shuffler = nullptr,
                                    const TableTests& tests = standard_tests());

}  // namespace talvo

#endif
