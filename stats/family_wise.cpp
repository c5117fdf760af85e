#include "stats/family_wise.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "random/random.h"

namespace talvo {

namespace {

// What marks the family-wise stream's keys apart from any other use of MT19937
// here (the seed's four words, r, then this and which).
constexpr std::uint32_t kFamilyStreamTag = 0x66776572u;

// A uniform integer in [0, s), s >= 1, from 32-bit words: Lemire's
// multiply-and-shift with rejection, so that no value is favoured.
template <class Next>
std::uint32_t bounded(std::uint32_t s, Next&& next) {
  std::uint64_t m = static_cast<std::uint64_t>(next()) * s;
  auto low = static_cast<std::uint32_t>(m);
  if (low < s) {
    const std::uint32_t threshold = (0u - s) % s;
    while (low < threshold) {
      m = static_cast<std::uint64_t>(next()) * s;
      low = static_cast<std::uint32_t>(m);
    }
  }
  return static_cast<std::uint32_t>(m >> 32);
}

}  // namespace

void family_permutation(const FamilySeed& seed, int r, int which, std::size_t n,
                        std::uint32_t* out) {
  GeneratorState state;
  const GeneratorRef g = state.ref();
  const unsigned int key[7] = {seed[0],
                               seed[1],
                               seed[2],
                               seed[3],
                               static_cast<unsigned int>(r),
                               kFamilyStreamTag,
                               static_cast<unsigned int>(which)};
  init_by_array(g, key, 7);
  // The generator's scale is not set, so ranb hands out the tempered words whole.
  auto next = [g] { return static_cast<std::uint32_t>(ranb(g)); };
  std::iota(out, out + n, 0u);
  for (std::size_t i = n; i > 1; --i) {
    const std::uint32_t j = bounded(static_cast<std::uint32_t>(i), next);
    std::swap(out[i - 1], out[j]);
  }
}

FamilyPermutations::FamilyPermutations(const FamilySeed& seed, int replicates,
                                       std::size_t individuals, bool risk)
    : replicates_(replicates), n_(individuals), risk_(risk) {
  const int per = risk ? 2 : 1;
  perm_.resize(static_cast<std::size_t>(replicates) * static_cast<std::size_t>(per) * n_);
  for (int r = 0; r < replicates; ++r) {
    for (int which = 0; which < per; ++which) {
      family_permutation(seed, r + 1, which, n_, &perm_[index(r, which)]);
    }
  }
}

void restrict_permutation(const std::uint32_t* perm, const std::vector<std::int32_t>& slot,
                          const std::vector<std::uint32_t>& rows, std::uint32_t* out) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::uint32_t t = perm[rows[i]];
    while (slot[t] < 0) t = perm[t];
    out[i] = static_cast<std::uint32_t>(slot[t]);
  }
}

FamilyMarker family_marker(const RunParams& p, const MarkerSample& sample,
                           const std::vector<std::uint32_t>& retained_rows,
                           std::size_t extract_rows, const OrderedScan& observed) {
  FamilyMarker m;
  m.whole_sample = !p.affected_only();
  m.risk = p.risk();
  m.rows = retained_rows;
  m.slot.assign(extract_rows, -1);
  for (std::size_t i = 0; i < m.rows.size(); ++i) m.slot[m.rows[i]] = static_cast<std::int32_t>(i);
  m.genotype = sample.genotype;
  m.affection = sample.affection;
  m.layout.whole_sample = m.whole_sample;
  m.layout.descending = p.descending();
  // The scan's positions by covariate; the order among equal covariates is
  // immaterial, since every subset takes a run of equal covariates whole.
  const std::vector<float>& covariate = m.whole_sample ? sample.covariate : sample.aff_covariate;
  std::vector<std::uint32_t> order(covariate.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&covariate](std::uint32_t a, std::uint32_t b) {
    return covariate[a] < covariate[b];
  });
  if (m.layout.descending) std::reverse(order.begin(), order.end());
  m.layout.covariates.reserve(order.size());
  for (const std::uint32_t i : order) m.layout.covariates.push_back(covariate[i]);
  if (m.whole_sample) m.scan_from = std::move(order);
  for (int j = 0; j < observed.cut_count(); ++j)
    m.layout.cut_values.push_back(observed.cut_value(j));
  return m;
}

void load_family_replicate(const FamilyMarker& marker, const FamilyPermutations& perms, int r,
                           OrderedScan& scan, FamilyScratch& scratch) {
  const std::size_t n = marker.rows.size();
  scratch.from_genotype.resize(n);
  restrict_permutation(perms.genotypes(r), marker.slot, marker.rows, scratch.from_genotype.data());
  const std::uint32_t* from_affection = scratch.from_genotype.data();
  if (marker.risk) {
    scratch.from_affection.resize(n);
    restrict_permutation(perms.affections(r), marker.slot, marker.rows,
                         scratch.from_affection.data());
    from_affection = scratch.from_affection.data();
  }
  const std::uint32_t* from_genotype = scratch.from_genotype.data();
  if (marker.whole_sample) {
    // Position by position in scan order; the covariates stay.
    const std::size_t positions = marker.scan_from.size();
    scratch.genotype.resize(positions);
    scratch.affection.resize(positions);
    for (std::size_t k = 0; k < positions; ++k) {
      const std::uint32_t i = marker.scan_from[k];
      scratch.genotype[k] = marker.genotype[from_genotype[i]];
      scratch.affection[k] = marker.affection[from_affection[i]];
    }
    scan.load(scratch.affection.data(), scratch.genotype.data());
    return;
  }
  // The k-th affected individual met in the shuffled list takes the k-th
  // affected place of the scan; the unaffected make the fixed row.
  const std::size_t slots = marker.layout.covariates.size();
  scratch.genotype.resize(slots);
  int u1 = 0, u2 = 0;
  std::size_t k = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const TallyCode code = marker.genotype[from_genotype[i]];
    const float affection = marker.affection[from_affection[i]];
    if (is_code(affection, kUnaffectedCode)) {
      const Tally t = tally(code);
      u1 += t.allele1;
      u2 += t.allele2;
    } else if (is_code(affection, kAffectedCode) && k < slots) {
      scratch.genotype[k++] = code;
    }
  }
  scan.set_unaffected_row(u1, u2);
  scan.load(nullptr, scratch.genotype.data());
}

FamilyMinima::FamilyMinima(int replicates)
    : current_(static_cast<std::size_t>(replicates > 0 ? replicates : 0)) {
  bounds_.push_back(miss_bound(kReplicateFloor));
  for (auto& c : current_) c.store(&bounds_.front());
}

void FamilyMinima::lower(int r, double value) {
  std::atomic<const MissBound*>& slot = current_[static_cast<std::size_t>(r)];
  const MissBound* seen = slot.load();
  if (!(value < seen->pvalue)) return;
  const MissBound fresh = miss_bound(value);
  const MissBound* kept = nullptr;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    bounds_.push_back(fresh);
    kept = &bounds_.back();
  }
  while (value < seen->pvalue) {
    if (slot.compare_exchange_weak(seen, kept)) return;
  }
}

void FamilyMinima::lower_all(const std::vector<double>& values) {
  for (std::size_t r = 0; r < values.size() && r < current_.size(); ++r) {
    lower(static_cast<int>(r), values[r]);
  }
}

std::vector<double> FamilyMinima::values() const {
  std::vector<double> v;
  v.reserve(current_.size());
  for (const auto& c : current_) v.push_back(c.load()->pvalue);
  return v;
}

void add_family_marker(const FamilyMarker& marker, const FamilyPermutations& perms,
                       FamilyMinima& minima) {
  OrderedScan scan(marker.layout);
  FamilyScratch scratch;
  // The replicates' exact-test messages would be new output of a run; the
  // observed scan has said any the marker's tables give.
  ExactReport dropped;
  TableTests tests = standard_tests();
  tests.report = &dropped;
  const int cuts = scan.cut_count();
  for (int r = 0; r < perms.replicates(); ++r) {
    load_family_replicate(marker, perms, r, scan, scratch);
    // Decided against the minimum as it stood: a cut that provably misses it
    // misses every lower one.
    const MissBound& bound = minima.bound(r);
    double lowest = bound.pvalue;
    for (int j = 0; j < cuts; ++j) {
      const AlleleTable t = scan.table(j);
      if (provably_misses(bound, t.u1, t.u2, t.a1, t.a2)) continue;
      const float p = table_pvalue(t, tests);
      if (lowest > p) lowest = p;
    }
    if (lowest < bound.pvalue) minima.lower(r, lowest);
    dropped.messages.clear();
  }
}

double family_wise_pvalue(const std::vector<double>& minima, double pval_raw) {
  long long reached = 0;
  for (const double t : minima) reached += pval_raw >= t ? 1 : 0;
  return (1.0 + static_cast<double>(reached)) / (static_cast<double>(minima.size()) + 1.0);
}

}  // namespace talvo
