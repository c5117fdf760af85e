// The replicate kernel: a marker's permutation replicates on small integer
// codes, each drawing exactly what a shuffle of the float arrays by the
// permutation tables draws and counting exactly the replicates that a scan of
// every cut of the shuffled arrays counts. Internal to the library.
//
// Per replicate: one ran2 draw per permutation (two for "risk"), the
// permutation of each index from the run's cache (or composed), restricted to
// the sample by the same cycle walk; the genotype and affection codes of the
// permuted positions are summed as they come, and at each distinct subset
// size the cut is decided (CutDecider). The replicate counts as soon as a cut
// reaches pval.raw, and the rest of its positions are not looked at: whether
// some cut reaches is all the scan of a replicate asks (the running minimum,
// from kReplicateFloor, is at most pval.raw exactly when the floor or some
// cut's p-value is).
#ifndef TALVO_STATS_REPLICATE_KERNEL_H
#define TALVO_STATS_REPLICATE_KERNEL_H

#include <cstdint>
#include <vector>

#include "stats/adaptive.h"
#include "stats/cut_decision.h"
#include "stats/marker_data.h"
#include "support/replicate_counter.h"
#include "stats/scan.h"
#include "random/perm_cache.h"
#include "random/random.h"

namespace talvo {

class ReplicateKernel {
 public:
  // sample and scan as ReplicatePiece holds them (only read).
  ReplicateKernel(const RunParams& p, const MarkerSample& sample, const OrderedScan& scan,
                  double pval_raw, const ChiSquareCritical& critical);
  // Runs count replicates drawing from g; returns how many reach pval_raw.
  // With a log (adaptive permutation), records the hits' positions and stops
  // where the log needs no more.
  int run(int count, GeneratorRef g, PermCache& cache, unsigned capacity,
          ReplicateCounter* replicates, HitLog* log = nullptr);
  // Where the exact test's messages go (null: through the output sink).
  void report_to(ExactReport* report) { decider_.report_to(report); }

 private:
  template <bool kWhole>
  bool replicate(const unsigned* p, const unsigned* q);
  template <bool kWhole>
  bool variant1_hom(const unsigned* p);
  template <bool kWhole>
  bool variant1_risk(const unsigned* p, const unsigned* q);
  bool decide(std::uint64_t unaffected, std::uint64_t affected);

  bool variant2_ = false;
  bool risk_ = false;
  bool floor_counts_ = false;  // kReplicateFloor <= pval.raw: every replicate counts
  int n_ = 0;
  // Per individual of the sample: allele counts as two 32-bit lanes
  // (allele 1 low, allele 2 high) and affection (0 unaffected, 1 affected, 2 other).
  std::vector<std::uint64_t> genotype_;
  std::vector<std::uint8_t> affection_;
  std::vector<int> sizes_;              // distinct subset sizes of the cuts, ascending, above 0
  bool empty_cut_ = false;              // a cut of no individual
  std::uint64_t fixed_unaffected_ = 0;  // variant 1, "hom"
  int slots_ = 0;                       // variant 1: affected individuals of the scan
  std::vector<std::uint64_t> affected_genotype_;  // variant 1, "hom": 0 for the others
  std::vector<std::uint64_t> sequence_;  // variant 1, "risk": affected genotypes in slot order
  CutDecider decider_;
  std::vector<unsigned> scratch_p_, scratch_q_;
};

}  // namespace talvo

#endif
