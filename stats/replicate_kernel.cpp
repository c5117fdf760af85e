/*
 * Counts how many permutation replicates of one marker reach the observed p-value. The constructor
 * packs the sample into integer codes and reduces the scan's cuts to sorted distinct sizes; run()
 * then draws for each replicate, gets the index tables from the cache and hands them to the pass
 * that fits the variant and test. A pass sums allele counts in permuted order and asks decide() at
 * the sizes, returning at the first cut that reaches. The scratch tables and the slot sequence are
 * members rewritten by each replicate, so a kernel object must not be shared between threads.
 */
#include "stats/replicate_kernel.h"

#include <algorithm>

#include "random/perm_core.h"
#include "random/shuffle.h"
#include "stats/replicate_engine.h"
#include "support/sink.h"

namespace talvo {

namespace {

// Masks out allele 1's lane; shifting right by 32 leaves allele 2's. One 64-bit addition advances
// both counts, which holds as long as allele 1's sum stays below 2^32 and carries nothing into the
// upper lane.
constexpr std::uint64_t kLow = 0xFFFFFFFFull;
// Which row a position's genotype adds to, by affection code.
constexpr std::uint64_t kToUnaffected[3] = {~0ull, 0, 0};
// Code 2 is zero in both tables, so such an individual still takes up a position of the subset but
// adds to neither row.
constexpr std::uint64_t kToAffected[3] = {0, ~0ull, 0};

// The result indexes the three-entry masks above, so it must stay within 0 to 2; any value that
// equals neither code, not-a-number included, becomes 2.
std::uint8_t affection_code(float affection) {
  if (affection == kUnaffectedCode) return 0;
  if (affection == kAffectedCode) return 1;
  return 2;
}

// When the sample is as large as the tables, each entry is already an index into the sample.
// Otherwise the cycle walk has to bring it below count. The choice is made at compile time to keep
// it out of the inner loops.
template <bool kWhole>
inline unsigned position(const unsigned* p, unsigned count, unsigned i) {
  if constexpr (kWhole) {
    return p[i];
  } else {
    return cycle_walk(p, count, i);
  }
}

}  // namespace

ReplicateKernel::ReplicateKernel(const RunParams& p, const MarkerSample& sample,
                                 const OrderedScan& scan, double pval_raw,
                                 const ChiSquareCritical& critical)
    : variant2_(scan.whole_sample()),
      risk_(p.risk()),
      floor_counts_(kReplicateFloor <= pval_raw),
      n_(static_cast<int>(sample.affection.size())),
      decider_(pval_raw, critical) {
  genotype_.resize(static_cast<std::size_t>(n_));
  affection_.resize(static_cast<std::size_t>(n_));
  for (std::size_t i = 0; i < genotype_.size(); ++i) {
    genotype_[i] = tally_lanes(sample.genotype[i]);
    affection_[i] = affection_code(sample.affection[i]);
  }
  // Cuts of size 0 are set aside in a flag because the passes compare sizes only after taking an
  // individual. Sizes 5, 0, 12, 5 end up as empty_cut_ and the list 5, 12.
  for (int j = 0; j < scan.cut_count(); ++j) {
    const int size = scan.subset_size(j);
    if (size == 0) {
      empty_cut_ = true;
    } else {
      sizes_.push_back(size);
    }
  }
  // The passes move one pointer forward through the sizes, so these must ascend without repeats: a
  // second 5 would never match once the count has gone past 5, and the sizes after it would never
  // be decided.
  std::sort(sizes_.begin(), sizes_.end());
  sizes_.erase(std::unique(sizes_.begin(), sizes_.end()), sizes_.end());
  if (!variant2_) {
    // "hom" moves genotype and affection together, so the unaffected totals are the same in every
    // replicate and are packed once: 30 and 10 become 30 in the low lane and 10 in the high one.
    fixed_unaffected_ = static_cast<std::uint64_t>(sample.unaff_allele1) |
                        static_cast<std::uint64_t>(sample.unaff_allele2) << 32;
    slots_ = static_cast<int>(sample.aff_genotype.size());
    // One spare slot: the risk pass stores every position and keeps the affected.
    sequence_.resize(static_cast<std::size_t>(slots_) + 1);
    // "hom" never reaches a size above the slots (the k-th affected takes slot k).
    if (!risk_) {
      sizes_.erase(std::upper_bound(sizes_.begin(), sizes_.end(), slots_), sizes_.end());
    }
    affected_genotype_.resize(genotype_.size());
    // Zeroing the others here lets the "hom" pass add every position's entry without looking at
    // its affection.
    for (std::size_t i = 0; i < genotype_.size(); ++i) {
      affected_genotype_[i] = genotype_[i] & kToAffected[affection_[i]];
    }
  }
}

bool ReplicateKernel::decide(std::uint64_t unaffected, std::uint64_t affected) {
  return decider_.reaches(static_cast<int>(unaffected & kLow), static_cast<int>(unaffected >> 32),
                          static_cast<int>(affected & kLow), static_cast<int>(affected >> 32));
}

template <bool kWhole>
bool ReplicateKernel::replicate(const unsigned* p, const unsigned* q) {
  const auto count = static_cast<unsigned>(n_);
  const std::uint64_t* genotype = genotype_.data();
  const std::uint8_t* affection = affection_.data();
  const int* size = sizes_.data();
  const int* const sizes_end = size + sizes_.size();
  if (variant2_) {
    // Decided ahead of the loop, whose first decision comes only after one individual has been
    // added.
    if (empty_cut_ && decide(0, 0)) return true;
    // Keeps sizes_end[-1] below from reading in front of an empty list.
    if (size == sizes_end) return false;
    const auto last = static_cast<unsigned>(sizes_end[-1]);
    std::uint64_t unaffected = 0, affected = 0;
    for (unsigned i = 0; i < last;) {
      const unsigned from = position<kWhole>(p, count, i);
      const std::uint64_t g = genotype[from];
      // "risk" takes the affection from a second permutation, which breaks the tie between an
      // individual's genotype and status; "hom" uses the same index for both.
      const std::uint8_t a = risk_ ? affection[position<kWhole>(q, count, i)] : affection[from];
      unaffected += g & kToUnaffected[a];
      affected += g & kToAffected[a];
      ++i;
      // i has already been advanced and so equals the number of positions taken: size 5 is decided
      // after positions 0 to 4.
      if (static_cast<int>(i) == *size) {
        if (decide(unaffected, affected)) return true;
        ++size;
      }
    }
    return false;
  }
  return risk_ ? variant1_risk<kWhole>(p, q) : variant1_hom<kWhole>(p);
}

// Variant 1: the k-th affected individual met takes the k-th slot of the scan.
// The passes add and count without a branch on the affection (an even split
// of the sample makes it a coin toss); only reaching a size branches.
template <bool kWhole>
bool ReplicateKernel::variant1_hom(const unsigned* p) {
  const auto count = static_cast<unsigned>(n_);
  const std::uint64_t unaffected = fixed_unaffected_;
  const int* size = sizes_.data();
  const int* const sizes_end = size + sizes_.size();
  if (empty_cut_ && decide(unaffected, 0)) return true;
  if (size == sizes_end) return false;
  const std::uint64_t* affected_genotype = affected_genotype_.data();
  const std::uint8_t* affection = affection_.data();
  std::uint64_t affected = 0;
  int k = 0;  // no cap at the slots: every size is at most the slots, and the last one returns
  for (unsigned i = 0; i < count; ++i) {
    const unsigned from = position<kWhole>(p, count, i);
    affected += affected_genotype[from];
    k += affection[from] == 1;
    // k stands still over individuals who are not affected, yet no size is decided twice, because
    // the pointer has moved on. With sizes 2 and 4, the second affected triggers a decision, and a
    // following unaffected leaves k at 2 against 4.
    if (k == *size) {
      if (decide(unaffected, affected)) return true;
      if (++size == sizes_end) return false;
    }
  }
  return false;
}

// The second permutation changes who counts as unaffected, so their totals are known only after
// the whole sample is read. The affected genotypes are therefore stored first and the cuts decided
// afterwards.
template <bool kWhole>
bool ReplicateKernel::variant1_risk(const unsigned* p, const unsigned* q) {
  const auto count = static_cast<unsigned>(n_);
  const std::uint64_t* genotype = genotype_.data();
  const std::uint8_t* affection = affection_.data();
  const int slots = slots_;
  std::uint64_t unaffected = 0;
  int k = 0;
  std::uint64_t* sequence = sequence_.data();
  for (unsigned i = 0; i < count; ++i) {
    const std::uint64_t g = genotype[position<kWhole>(p, count, i)];
    const std::uint8_t a = affection[position<kWhole>(q, count, i)];
    unaffected += g & kToUnaffected[a];
    sequence[k] = g;  // kept only where k moves on; slot `slots` is the spare
    // With affection codes 1, 0, 1, the first genotype stays in slot 0, the second is written to
    // slot 1 and then overwritten there by the third, leaving k at 2. Once k equals slots, further
    // writes land in the spare.
    k += static_cast<int>(a == 1) & static_cast<int>(k < slots);
  }
  const int* size = sizes_.data();
  const int* const sizes_end = size + sizes_.size();
  if (empty_cut_ && decide(unaffected, 0)) return true;
  std::uint64_t affected = 0;
  int slot = 0;
  for (; size != sizes_end; ++size) {
    // slot carries over from the previous size, so each genotype is added once. A size above k
    // uses just the k genotypes collected.
    const int upto = std::min(*size, k);
    for (; slot < upto; ++slot) affected += sequence[slot];
    if (decide(unaffected, affected)) return true;
  }
  return false;
}

int ReplicateKernel::run(int count, GeneratorRef g, PermCache& cache, unsigned capacity,
                         ReplicateCounter* replicates, HitLog* log) {
  // Must come before the loop, since the passes read table entries for indexes up to n_ - 1.
  if (n_ > 0 && static_cast<unsigned>(n_) > capacity) {
    std::string text;
    appendf(text,
            "Shuffle of %d elements asked of permutation tables of %u elements ...bailing out.\n",
            n_, capacity);
    stop_saying(1, Channel::out, text);
  }
  const bool whole = static_cast<unsigned>(n_) == capacity;
  int exceed = 0;
  // Counted in batches: one shared counter for every piece of the marker.
  constexpr int kBatch = 64;
  int unreported = 0;
  for (int done = 0; done < count; ++done) {
    // The draw for p must precede the one for q, and both happen even when floor_counts_ settles
    // the replicate, so the generator advances equally in either case. Separate scratch buffers
    // keep the second lookup from overwriting the first.
    const unsigned* p = cache.get(ran2(g), scratch_p_);
    const unsigned* q = risk_ ? cache.get(ran2(g), scratch_q_) : nullptr;
    const bool reached = floor_counts_ || (whole ? replicate<true>(p, q) : replicate<false>(p, q));
    if (reached) ++exceed;
    const bool enough = reached && log != nullptr && log->hit(done);
    // Also flushed at the last replicate and on stopping, so the counter's total is exact: 100
    // replicates are added as 64 and then 36.
    if (++unreported == kBatch || done + 1 == count || enough) {
      if (replicates != nullptr) replicates->add(unreported);
      unreported = 0;
      // The abandoned state is looked at only when a batch is flushed, so some replicates may
      // still run after it is set.
      if (enough || (log != nullptr && log->abandoned())) break;
    }
  }
  return exceed;
}

namespace {

class KernelEngine final : public ReplicateEngine {
 public:
  explicit KernelEngine(bool batched) : batched_(batched) {}
  int run(const ReplicatePiece& piece) const override {
    // A new kernel for each piece keeps the mutable buffers out of the engine, which is const and
    // shared by its callers.
    ReplicateKernel kernel(piece.params, piece.sample, piece.scan, piece.pval_raw, piece.critical);
    kernel.report_to(piece.report);
    return kernel.run(piece.count, piece.generator, piece.cache, piece.capacity, piece.replicates,
                      piece.log);
  }
  bool scans_in_run_order() const override { return true; }
  bool walks_batched() const override { return batched_; }

 private:
  bool batched_;
};

}  // namespace

// The engine is built on the first call and lives until the program ends; callers get a reference
// and must not delete it.
const ReplicateEngine& replicate_kernel() {
  static const KernelEngine engine(true);
  return engine;
}

const ReplicateEngine& replicate_kernel_alone() {
  static const KernelEngine engine(false);
  return engine;
}

}  // namespace talvo
