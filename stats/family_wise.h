// The family-wise (min-p) permutation analysis: one permutation of the
// individuals per replicate for every marker of an analysis, each marker's
// smallest p-value over the cuts of its permuted sample, and the replicate's
// smallest over the markers. Internal to the library.
//
// Replicate r permutes the run's individuals (the extract's rows) by a
// permutation drawn from a stream of its own, seeded by the run's seed and r
// alone; "risk" draws a second one for affection. A marker takes each
// permutation restricted to its retained individuals (following a row's
// cycle until it meets one of them, so that two markers with the same sample
// see the same shuffle) and rebuilds and scans its data exactly as its own
// permutation replicates do, with its observed scan's cut values.
#ifndef TALVO_STATS_FAMILY_WISE_H
#define TALVO_STATS_FAMILY_WISE_H

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "stats/cut_decision.h"
#include "stats/marker_data.h"
#include "stats/scan.h"

namespace talvo {

// The stream's seed: four 32-bit words.
using FamilySeed = std::array<std::uint32_t, 4>;

// Replicate r's (1-based) permutation `which` (0 genotypes, or both fields
// under "hom"; 1 affection under "risk") of n elements: a Fisher-Yates shuffle
// driven by MT19937 keyed with the seed, r and which.
void family_permutation(const FamilySeed& seed, int r, int which, std::size_t n,
                        std::uint32_t* out);

// Every replicate's permutations of one analysis, drawn once (on up to
// `threads` threads: each replicate's are its own).
class FamilyPermutations {
 public:
  FamilyPermutations(const FamilySeed& seed, int replicates, std::size_t individuals, bool risk,
                     int threads = 1);
  int replicates() const { return replicates_; }
  std::size_t individuals() const { return n_; }
  bool risk() const { return risk_; }
  // Replicate r's (0-based here) permutation of genotypes, and of affection
  // (the same one under "hom").
  const std::uint32_t* genotypes(int r) const { return &perm_[index(r, 0)]; }
  const std::uint32_t* affections(int r) const { return &perm_[index(r, risk_ ? 1 : 0)]; }

 private:
  std::size_t index(int r, int which) const {
    return (static_cast<std::size_t>(r) * (risk_ ? 2 : 1) + static_cast<std::size_t>(which)) * n_;
  }
  int replicates_;
  std::size_t n_;
  bool risk_;
  std::vector<std::uint32_t> perm_;
};

// perm (over n rows) restricted to the rows with slot[row] >= 0: out[i] =
// slot of the first such row met along the cycle from rows[i] (rows[i] has
// slot i).
void restrict_permutation(const std::uint32_t* perm, const std::vector<std::int32_t>& slot,
                          const std::vector<std::uint32_t>& rows, std::uint32_t* out);

// What a marker's family-wise replicates scan: its retained individuals in
// extract order and the fixed part of its scan.
struct FamilyMarker {
  bool whole_sample = false;
  bool risk = false;
  std::vector<std::uint32_t> rows;       // extract row of each retained individual
  std::vector<std::int32_t> slot;        // by extract row: retained index, or -1
  std::vector<TallyCode> genotype;       // retained, extract order
  std::vector<float> affection;          // retained, extract order
  std::vector<std::uint32_t> scan_from;  // variant 2: retained index of each scan position
  ScanLayout layout;                     // covariates in scan order, the observed cut values
  // What the kernel walks: each retained individual's genotype as allele
  // counts side by side (tally_lanes) and affection as 0 unaffected, 1
  // affected, 2 neither; each cut's subset size (nondecreasing).
  std::vector<std::uint64_t> lanes;
  std::vector<std::uint8_t> affection_code;
  std::vector<int> subset_size;
};

// The marker's part, from its sample (extract order), the extract rows of its
// retained individuals, the run's row count and its observed scan.
// by_covariate (optional): every extract row by ascending covariate (stable,
// covariate_order), whose restriction to the retained rows is the scan's
// order without a sort of its own.
FamilyMarker family_marker(const RunParams& p, const MarkerSample& sample,
                           const std::vector<std::uint32_t>& retained_rows,
                           std::size_t extract_rows, const OrderedScan& observed,
                           const std::vector<std::uint32_t>* by_covariate = nullptr);

// The replicates' running minima of one analysis, lowered by markers on any
// thread in any order: each ends as the smallest over every marker, whatever
// the order, and a marker computes a cut's p-value only when the cut may
// lower its replicate's minimum. Each minimum starts at the replicate floor.
class FamilyMinima {
 public:
  explicit FamilyMinima(int replicates);
  int replicates() const { return static_cast<int>(current_.size()); }
  // Replicate r's minimum so far and what decides cuts against it.
  const MissBound& bound(int r) const { return *current_[static_cast<std::size_t>(r)].load(); }
  // Lowers replicate r's minimum to value if that is smaller.
  void lower(int r, double value);
  // Takes in minima of other markers (a shard's, say) replicate by replicate.
  void lower_all(const std::vector<double>& values);
  std::vector<double> values() const;

 private:
  std::vector<std::atomic<const MissBound*>> current_;
  std::mutex mutex_;  // of bounds_
  std::deque<MissBound> bounds_;
};

// Scans every replicate of marker and lowers the minima with its smallest
// p-values.
void add_family_marker(const FamilyMarker& marker, const FamilyPermutations& perms,
                       FamilyMinima& minima);

class FamilyBlockRunner;  // stats/family_walk.h

// One analysis's family-wise replicates: the stream's seed, the
// permutations (drawn once the run's row count is known, before any marker
// scans) and the minima its markers lower.
struct FamilyWiseRun {
  FamilyWiseRun(const FamilySeed& stream_seed, int replicates, bool risk)
      : seed(stream_seed), risk(risk), minima(replicates) {}
  void draw(std::size_t individuals, int threads) {
    if (!perms) perms.emplace(seed, minima.replicates(), individuals, risk, threads);
  }
  // From here on (the permutations drawn), markers that walk in blocks
  // (family_walks) gather into blocks of up to 64, walked on threads of their
  // own (threads > 1) or on the thread that fills one.
  void start_blocks(int threads);
  // The marker's replicates: into a block, or at once (add_family_marker).
  void add(FamilyMarker marker);
  // How many markers will come (through add or not), each then telling
  // marker_done: after the last, the blocks are walked without waiting for
  // finish_blocks.
  void expect(int markers);
  void marker_done();
  // Walks what the blocks hold and waits for every walk (before the minima
  // are read); a walk's failure goes on from here.
  void finish_blocks();
  // Drops the blocks' work not begun, waiting for the rest (a stopped run).
  void stop_blocks();
  FamilySeed seed;
  bool risk;
  std::optional<FamilyPermutations> perms;
  FamilyMinima minima;
  std::shared_ptr<FamilyBlockRunner> blocks;
};

// pval.fwer: (1 + the replicates whose minimum is at most pval_raw) / (R + 1),
// compared as pval.perm compares its replicates with pval.raw.
double family_wise_pvalue(const std::vector<double>& minima, double pval_raw);

// The same for many markers against one set of minima: a binary search in
// the minima sorted once, instead of a pass over them per marker.
class FamilyWisePvalues {
 public:
  explicit FamilyWisePvalues(const std::vector<double>& minima);
  double operator()(double pval_raw) const;

 private:
  std::vector<double> sorted_;  // without NaN, which no pval.raw reaches
  double replicates_;
};

}  // namespace talvo

#endif
