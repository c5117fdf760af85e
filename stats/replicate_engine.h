// How a run computes a marker's permutation replicates: one piece of
// consecutive replicates at a time, from the generator state the piece starts
// from. The library's engine is the replicate kernel; the tests hold it to
// plainer engines through this interface. Internal to the library.
#ifndef TALVO_STATS_REPLICATE_ENGINE_H
#define TALVO_STATS_REPLICATE_ENGINE_H

#include "random/perm_cache.h"
#include "random/random.h"
#include "stats/adaptive.h"
#include "stats/marker_data.h"
#include "support/replicate_counter.h"
#include "stats/cut_decision.h"
#include "stats/scan.h"

namespace talvo {

// One piece of a marker's replicates and everything they read.
struct ReplicatePiece {
  const RunParams& params;
  const MarkerSample& sample;  // scan order, as the scan left it
  const OrderedScan& scan;
  double pval_raw;
  const ChiSquareCritical& critical;  // of pval_raw
  PermCache& cache;                   // the run's composed permutations
  unsigned capacity;                  // of the permutation tables
  int count;                          // replicates of the piece
  GeneratorRef generator;             // where the piece draws from
  ReplicateCounter* replicates;       // each replicate counted on it (may be null)
  HitLog* log;                        // adaptive permutation: the hits' positions (may be null)
  ExactReport* report;                // the exact test's messages of the piece
};

class ReplicateEngine {
 public:
  virtual ~ReplicateEngine() = default;
  // Runs the piece's replicates; returns how many reach pval_raw. With a log,
  // stops where the log needs no more.
  virtual int run(const ReplicatePiece& piece) const = 0;
  // Whether the observed scan of a marker without replicates may take the
  // run's covariate order (its order among equal covariates is seen by
  // nothing else); otherwise every list is sorted by the library's sort.
  virtual bool scans_in_run_order() const = 0;
  // Whether a fixed run's markers may run their replicates in batches
  // (stats/batched_kernel.h) instead of through run().
  virtual bool walks_batched() const { return false; }
};

// The replicate kernel (stats/replicate_kernel.h), the library's engine.
const ReplicateEngine& replicate_kernel();
// The same kernel, every marker on its own (no batches): what the batches
// are held to.
const ReplicateEngine& replicate_kernel_alone();

}  // namespace talvo

#endif
