// The replicates of many markers of a fixed run at once. Internal to the
// library.
//
// Every marker re-seeds the generators, so markers draw mostly the same
// permutation indices, each at other replicate numbers (the values left in
// the generator's buffer shift them). A fixed run's count is a sum over its
// replicates, whatever their order: a batch takes each marker's draws in
// advance, and walks each distinct index (index pair, "risk") once for every
// marker that uses it, adding the index's uses to each marker whose
// replicate it makes reach. Markers that draw the same indices (one family:
// the same smallest draw) are laid out side by side in blocks of up to 64
// (stats/block_walk.h), the largest sample first, and each distinct index is
// walked once per block. The cycle walk that restricts a permutation to a
// sample depends only on the sample's size: a smaller lane reads the block's
// restriction, fixed at the few positions where its own differs.
//
// A batch is planned once every marker has joined, and then runs as tasks
// (a block and a share of its indices each) on any thread, in any order.
#ifndef TALVO_STATS_BATCHED_KERNEL_H
#define TALVO_STATS_BATCHED_KERNEL_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "exact/exact.h"
#include "random/perm_cache.h"
#include "stats/block_walk.h"
#include "stats/cut_decision.h"
#include "stats/marker_data.h"
#include "stats/scan.h"
#include "support/replicate_counter.h"

namespace talvo {

class ReplicateBatch {
 public:
  // For markers of a run of these parameters, on permutation tables of
  // capacity elements.
  ReplicateBatch(const RunParams& p, unsigned capacity);

  // Whether a permuted marker's replicates can join a batch: the whole
  // sample variant, a sample of at most kBlockMaxIndividuals within the
  // tables, no cut of no individual, and a pval.raw below the replicates'
  // floor (at or above it every replicate counts, without a walk).
  static bool takes(const RunParams& p, const MarkerSample& sample, const OrderedScan& scan,
                    double pval_raw, unsigned capacity);

  // A marker joins with its draws (ran2, in replicate order: per replicate
  // one, "risk" two); sample and scan are read until the batch has run.
  // Returns its number in the batch.
  std::size_t add(const MarkerSample& sample, const OrderedScan& scan, double pval_raw,
                  const ChiSquareCritical& critical, std::vector<std::uint32_t> draws);
  std::size_t markers() const { return markers_.size(); }
  // Bytes the batch holds for its markers (draws and layouts, roughly).
  std::size_t bytes() const { return bytes_; }

  // Lays the markers out in blocks and splits the work into tasks, about
  // several per thread; returns their number.
  std::size_t plan(int threads);
  // Runs task t; safe on several threads at once for distinct tasks.
  void run_task(std::size_t t, PermCache& cache, ReplicateCounter& replicates);

  // Once every task has run: the marker's replicates that reach pval.raw,
  // and the exact test's messages of its tables.
  int exceed(std::size_t marker) const;
  std::vector<std::string> messages(std::size_t marker) const;

 private:
  struct Marker {
    const MarkerSample* sample = nullptr;
    const OrderedScan* scan = nullptr;
    double pval_raw = 0;
    ChiSquareCritical critical;
    std::vector<std::uint32_t> draws;
    std::uint64_t family = ~0ull;  // the smallest key it draws (plan)
    int minor = 0;                 // copies of its rarer allele in the sample
    std::size_t block = 0;
    int lane = 0;
  };
  struct Block {
    BlockLayout layout;              // filled once, by its first task (lay_out)
    std::vector<std::size_t> lanes;  // the markers of its lanes
    std::unique_ptr<std::once_flag> laid = std::make_unique<std::once_flag>();
  };
  struct Task {
    std::size_t block = 0;
    unsigned share = 0;
    std::vector<long long> exceed;  // per lane
    std::vector<ExactReport> reports;
  };

  void lay_out(Block& block) const;

  RunParams params_;
  unsigned capacity_ = 0;
  std::vector<Marker> markers_;
  std::size_t bytes_ = 0;
  std::vector<Block> blocks_;
  unsigned shares_ = 1;
  std::vector<Task> tasks_;
  LogFactorials factorials_;                // the exact test's, read by every task once planned
  const double* log_factorials_ = nullptr;  // its values up to twice the largest sample
};

}  // namespace talvo

#endif
