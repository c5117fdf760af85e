#include "stats/batched_kernel.h"

#include <algorithm>
#include <bit>
#include <mutex>
#include <numeric>
#include <optional>

#include "random/shuffle.h"

namespace talvo {

namespace {

std::uint8_t affection_lane(float affection) {
  if (affection == kUnaffectedCode) return 0;
  if (affection == kAffectedCode) return 1;
  return 2;
}

// An index that at most this many lanes use is walked for each of them alone
// (up to its first cut that reaches) rather than for the whole block.
constexpr int kAloneUsers = 3;

// Which share of a block's indices a key falls in, and where it probes.
// (The high half of the hash scaled to the shares: no division, which every
// task would pay for every draw of its block.)
unsigned share_of(std::uint64_t key, unsigned shares) {
  return static_cast<unsigned>((((key * 0x9E3779B97F4A7C15ull) >> 32) * shares) >> 32);
}
std::size_t probe_of(std::uint64_t key, std::size_t mask) {
  return static_cast<std::size_t>((key * 0xC2B2AE3D27D4EB4Full) >> 17) & mask;
}

// The distinct keys of one task, with the lanes that use each; a lane's
// second and later uses of a key are kept apart (rare: a marker's own draws
// seldom repeat an index).
class KeyTable {
 public:
  explicit KeyTable(std::size_t expected) {
    // A power of two, so that the mask can stand for a remainder, and at least twice the expected
    // keys: 100 expected keys give 256 slots.
    std::size_t size = 64;
    while (size < 2 * expected) size *= 2;
    slots_.assign(size, kEmpty);
    mask_ = size - 1;
  }
  // Finds or adds the key by linear probing and sets the lane's bit in its user mask. The lane
  // must be below 64, the width of the mask. A slot holds the key's id, its position in keys_,
  // which users_ and repeats_ share.
  void use(std::uint64_t key, int lane) {
    std::size_t at = probe_of(key, mask_);
    while (slots_[at] != kEmpty && keys_[slots_[at]] != key) at = (at + 1) & mask_;
    if (slots_[at] == kEmpty) {
      // At most half the slots are ever filled, so a probe always meets an empty slot and ends.
      // The check is needed because expected is only an average over the shares.
      if (2 * (keys_.size() + 1) > slots_.size()) {
        grow();
        // The new mask moves the key's probe position, so the search starts again.
        use(key, lane);
        return;
      }
      slots_[at] = static_cast<std::uint32_t>(keys_.size());
      keys_.push_back(key);
      users_.push_back(0);
    }
    const std::uint32_t id = slots_[at];
    const std::uint64_t bit = 1ull << lane;
    if ((users_[id] & bit) != 0) {
      repeats_.emplace_back(id, lane);
    } else {
      users_[id] |= bit;
    }
  }
  const std::vector<std::uint64_t>& keys() const { return keys_; }
  const std::vector<std::uint64_t>& users() const { return users_; }
  const std::vector<std::pair<std::uint32_t, int>>& repeats() const { return repeats_; }

 private:
  static constexpr std::uint32_t kEmpty = ~0u;
  void grow() {
    slots_.assign(slots_.size() * 2, kEmpty);
    mask_ = slots_.size() - 1;
    // Ids stay as they are, so the user masks and the repeats already recorded still fit; only the
    // slots are refilled. The keys are distinct, so no comparison is needed.
    for (std::uint32_t id = 0; id < keys_.size(); ++id) {
      std::size_t at = probe_of(keys_[id], mask_);
      while (slots_[at] != kEmpty) at = (at + 1) & mask_;
      slots_[at] = id;
    }
  }
  std::vector<std::uint32_t> slots_;
  std::size_t mask_ = 0;
  std::vector<std::uint64_t> keys_, users_;
  std::vector<std::pair<std::uint32_t, int>> repeats_;
};

// The scalar decision of each lane, made when a lane first needs one.
class Deciders final : public LaneResolver {
 public:
  Deciders(std::vector<std::optional<CutDecider>>& deciders, const std::vector<double>& pvals,
           const std::vector<const ChiSquareCritical*>& criticals,
           std::vector<ExactReport>& reports, const double* log_factorials, int upto)
      : deciders_(deciders),
        pvals_(pvals),
        criticals_(criticals),
        reports_(reports),
        log_factorials_(log_factorials),
        upto_(upto) {}
  bool reaches(int lane, int u1, int u2, int a1, int a2) override {
    return decider(lane).reaches(u1, u2, a1, a2);
  }
  bool exact_reaches(int lane, int u1, int u2, int a1, int a2) override {
    return decider(lane).exact_reaches_unclear(u1, u2, a1, a2);
  }

 private:
  CutDecider& decider(int lane) {
    const auto l = static_cast<std::size_t>(lane);
    std::optional<CutDecider>& d = deciders_[l];
    if (!d) {
      d.emplace(pvals_[l], *criticals_[l]);
      d->report_to(&reports_[l]);
      d->use_log_factorials(log_factorials_, upto_);
    }
    return *d;
  }

  std::vector<std::optional<CutDecider>>& deciders_;
  const std::vector<double>& pvals_;
  const std::vector<const ChiSquareCritical*>& criticals_;
  std::vector<ExactReport>& reports_;
  const double* log_factorials_;
  int upto_;
};

// The permutation of index restricted to the first n positions, by the
// cycle walk the shuffles use.
void restrict_to(const unsigned* full, unsigned n, bool whole, std::uint16_t* out) {
  if (whole) {
    // A plain narrowing copy, which the compiler vectorizes.
    for (unsigned i = 0; i < n; ++i) out[i] = static_cast<std::uint16_t>(full[i]);
    return;
  }
  for (unsigned i = 0; i < n; ++i) out[i] = static_cast<std::uint16_t>(cycle_walk(full, n, i));
}

}  // namespace

ReplicateBatch::ReplicateBatch(const RunParams& p, unsigned capacity)
    : params_(p), capacity_(capacity) {}

// Decides whether a marker fits the batch: a whole-sample scan, a sample that fits both the block
// and the permutation tables, and no empty cut. A marker refused here must not be passed to add.
bool ReplicateBatch::takes(const RunParams& p, const MarkerSample& sample, const OrderedScan& scan,
                           double pval_raw, unsigned capacity) {
  const std::size_t n = sample.affection.size();
  // The comparison with kReplicateFloor is negated so that a NaN p-value is refused as well.
  if (!scan.whole_sample() || n == 0 || n > static_cast<std::size_t>(kBlockMaxIndividuals) ||
      n > capacity || !(pval_raw < kReplicateFloor) || p.total_permutation < 1) {
    return false;
  }
  for (int j = 0; j < scan.cut_count(); ++j) {
    if (scan.subset_size(j) <= 0) return false;
  }
  return true;
}

std::size_t ReplicateBatch::add(const MarkerSample& sample, const OrderedScan& scan,
                                double pval_raw, const ChiSquareCritical& critical,
                                std::vector<std::uint32_t> draws) {
  bytes_ += draws.size() * sizeof(std::uint32_t) + sample.affection.size() * (kBlockLanes + 48);
  // The marker's family here, on the caller's thread while the workers run
  // the batch before, rather than in plan, which the workers wait for.
  std::uint64_t family = ~0ull;
  if (params_.risk()) {
    for (std::size_t r = 0; r + 1 < draws.size(); r += 2) {
      family = std::min(family, std::uint64_t{draws[r]} << 32 | draws[r + 1]);
    }
  } else {
    for (const std::uint32_t index : draws) family = std::min<std::uint64_t>(family, index);
  }
  int valid = 0, copies = 0;
  for (const TallyCode g : sample.genotype) {
    if (g == kNoTally) continue;
    ++valid;
    copies += g;
  }
  const int minor = std::min(copies, 2 * valid - copies);
  markers_.push_back(
      Marker{&sample, &scan, pval_raw, critical, std::move(draws), family, minor, 0, 0});
  return markers_.size() - 1;
}

std::size_t ReplicateBatch::plan(int threads) {
  // The buffer's leftovers put markers into a few families that draw nearly
  // the same indices; the smallest key a marker draws tells its family, and
  // a block of one family walks each index for all of its lanes. Markers of
  // other sample sizes share a block: each walks the permutation restricted
  // to the block's largest size, with the fixes of its own (block_fixes).
  std::vector<std::size_t> order(markers_.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  auto family = [this](std::size_t i) { return markers_[i].family; };
  std::stable_sort(order.begin(), order.end(), [this, &family](std::size_t a, std::size_t b) {
    const std::size_t na = markers_[a].sample->affection.size();
    const std::size_t nb = markers_[b].sample->affection.size();
    return family(a) != family(b) ? family(a) < family(b) : na > nb;
  });
  // The blocks and their lanes here; each block's layout is filled by the
  // first of its tasks to run, so that the workers share that work rather
  // than wait for it.
  int most = 0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    Marker& m = markers_[order[k]];
    if (blocks_.empty() || blocks_.back().lanes.size() == kBlockLanes ||
        family(blocks_.back().lanes.front()) != family(order[k])) {
      blocks_.emplace_back();  // the family's largest sample first
      most = std::max(most, static_cast<int>(m.sample->affection.size()));
    }
    m.block = blocks_.size() - 1;
    blocks_.back().lanes.push_back(order[k]);
  }
  // Within a block the lanes go by their rarer allele's count, so that the
  // lanes of exact-test tables (rare alleles) share the walk's registers.
  for (Block& block : blocks_) {
    std::stable_sort(block.lanes.begin(), block.lanes.end(), [this](std::size_t a, std::size_t b) {
      return markers_[a].minor < markers_[b].minor;
    });
    for (std::size_t l = 0; l < block.lanes.size(); ++l)
      markers_[block.lanes[l]].lane = static_cast<int>(l);
  }
  log_factorials_ = factorials_.upto(2 * most);
  // Enough tasks to keep every thread busy to the end.
  const std::size_t wanted = 16 * static_cast<std::size_t>(std::max(threads, 1));
  shares_ = threads <= 1 || blocks_.empty()
                ? 1
                : static_cast<unsigned>(std::clamp<std::size_t>(
                      (wanted + blocks_.size() - 1) / blocks_.size(), 1, 64));
  for (std::size_t b = 0; b < blocks_.size(); ++b) {
    for (unsigned s = 0; s < shares_; ++s) {
      Task task;
      task.block = b;
      task.share = s;
      tasks_.push_back(std::move(task));
    }
  }
  return tasks_.size();
}

void ReplicateBatch::lay_out(Block& block) const {
  std::size_t largest = 0;
  for (const std::size_t m : block.lanes)
    largest = std::max(largest, markers_[m].sample->affection.size());
  block.layout = BlockLayout(static_cast<int>(largest));
  for (std::size_t l = 0; l < block.lanes.size(); ++l) {
    const Marker& m = markers_[block.lanes[l]];
    const int lane = static_cast<int>(l);
    const std::size_t n = m.sample->affection.size();
    std::uint8_t* codes = block.layout.codes.data() + l;
    for (std::size_t j = 0; j < n; ++j) {
      const TallyCode g = m.sample->genotype[j];
      codes[j * kBlockLanes] =
          lane_code(g != kNoTally, g == kNoTally ? 0 : g, affection_lane(m.sample->affection[j]));
    }
    block.layout.set_size(lane, static_cast<int>(n));
    for (int j = 0; j < m.scan->cut_count(); ++j)
      block.layout.add_cut(lane, m.scan->subset_size(j));
    block.layout.set_critical(lane, m.critical);
    block.layout.set_log_miss(lane, exact_log_miss(m.pval_raw));
  }
  block.layout.log_factorials = log_factorials_;
}

void ReplicateBatch::run_task(std::size_t t, PermCache& cache, ReplicateCounter& replicates) {
  Task& task = tasks_[t];
  Block& block = blocks_[task.block];
  std::call_once(*block.laid, [this, &block] { lay_out(block); });
  const std::size_t lanes = block.lanes.size();
  const bool risk = params_.risk();
  std::size_t draws = 0;
  for (std::size_t m : block.lanes) draws += markers_[m].draws.size();
  KeyTable table(draws / (risk ? 2 : 1) / shares_ + 1);
  for (std::size_t l = 0; l < lanes; ++l) {
    const std::vector<std::uint32_t>& d = markers_[block.lanes[l]].draws;
    if (risk) {
      for (std::size_t r = 0; r + 1 < d.size(); r += 2) {
        const std::uint64_t key = std::uint64_t{d[r]} << 32 | d[r + 1];
        if (share_of(key, shares_) == task.share) table.use(key, static_cast<int>(l));
      }
    } else {
      for (const std::uint32_t index : d) {
        if (share_of(index, shares_) == task.share) table.use(index, static_cast<int>(l));
      }
    }
  }

  std::vector<std::optional<CutDecider>> deciders(lanes);
  std::vector<double> pvals(lanes);
  std::vector<const ChiSquareCritical*> criticals(lanes);
  task.reports.assign(lanes, ExactReport{});
  for (std::size_t l = 0; l < lanes; ++l) {
    pvals[l] = markers_[block.lanes[l]].pval_raw;
    criticals[l] = &markers_[block.lanes[l]].critical;
  }
  Deciders resolver(deciders, pvals, criticals, task.reports, block.layout.log_factorials,
                    2 * block.layout.individuals);

  const auto n = static_cast<unsigned>(block.layout.individuals);
  const bool whole = n == capacity_;
  std::vector<std::uint16_t> p(n), q(risk ? n : 0);
  std::vector<unsigned> scratch_p, scratch_q;
  WalkFixes fixes;
  const std::vector<std::uint64_t>& keys = table.keys();
  const std::vector<std::uint64_t>& users = table.users();
  std::vector<std::uint64_t> hits(keys.size());
  task.exceed.assign(lanes, 0);
  for (std::size_t k = 0; k < keys.size(); ++k) {
    const auto p_index = static_cast<unsigned>(risk ? keys[k] >> 32 : keys[k]);
    const unsigned* full_p = cache.get(p_index, scratch_p);
    restrict_to(full_p, n, whole, p.data());
    const unsigned* full_q = nullptr;
    if (risk) {
      full_q = cache.get(static_cast<unsigned>(keys[k] & 0xFFFFFFFFu), scratch_q);
      restrict_to(full_q, n, whole, q.data());
    }
    const std::uint16_t* affection_from = risk ? q.data() : p.data();
    block_fixes(block.layout, full_p, full_q, p.data(), affection_from, fixes);
    if (std::popcount(users[k]) <= kAloneUsers) {
      hits[k] = 0;
      for (std::uint64_t u = users[k]; u != 0; u &= u - 1) {
        const int lane = std::countr_zero(u);
        if (walk_lane(block.layout, p.data(), affection_from, fixes, lane, resolver)) {
          hits[k] |= 1ull << lane;
        }
      }
    } else {
      hits[k] = walk_block(block.layout, p.data(), affection_from, fixes, users[k], resolver);
    }
    for (std::uint64_t h = hits[k]; h != 0; h &= h - 1) ++task.exceed[std::countr_zero(h)];
    replicates.add(std::popcount(users[k]));
  }
  for (const auto& [id, lane] : table.repeats()) {
    if ((hits[id] >> lane & 1) != 0) ++task.exceed[static_cast<std::size_t>(lane)];
  }
  replicates.add(static_cast<long long>(table.repeats().size()));
}

// Sums the marker's lane over the tasks of its block. A task that has not run has no tallies to
// index, so all of them must be finished first.
int ReplicateBatch::exceed(std::size_t marker) const {
  const Marker& m = markers_[marker];
  long long total = 0;
  for (const Task& task : tasks_) {
    if (task.block == m.block) total += task.exceed[static_cast<std::size_t>(m.lane)];
  }
  return static_cast<int>(total);
}

// Messages come in the order of the shares, not of the marker's draws, and a marker whose lane
// never needed the scalar decision has none.
std::vector<std::string> ReplicateBatch::messages(std::size_t marker) const {
  const Marker& m = markers_[marker];
  std::vector<std::string> said;
  for (const Task& task : tasks_) {
    if (task.block != m.block) continue;
    const auto& report = task.reports[static_cast<std::size_t>(m.lane)].messages;
    said.insert(said.end(), report.begin(), report.end());
  }
  return said;
}

}  // namespace talvo
