#include "stats/family_wise.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "random/random.h"
#include "support/parallel.h"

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
                                       std::size_t individuals, bool risk, int threads)
    : replicates_(std::max(replicates, 0)), n_(individuals), risk_(risk) {
  const int per = risk ? 2 : 1;
  const auto count = static_cast<std::size_t>(replicates_);
  perm_.resize(count * static_cast<std::size_t>(per) * n_);
  // A thread is worth starting for about 65,000 draws.
  constexpr std::size_t kDrawsPerPart = std::size_t{1} << 16;
  const std::size_t draws = count * static_cast<std::size_t>(per) * n_;
  const std::size_t most =
      std::max<std::size_t>(std::min(count, static_cast<std::size_t>(std::max(threads, 1))), 1);
  const std::size_t parts = std::clamp<std::size_t>(draws / kDrawsPerPart, 1, most);
  on_threads(parts, [&](std::size_t part) {
    for (std::size_t r = count * part / parts; r < count * (part + 1) / parts; ++r) {
      for (int which = 0; which < per; ++which) {
        family_permutation(seed, static_cast<int>(r) + 1, which, n_,
                           &perm_[index(static_cast<int>(r), which)]);
      }
    }
  });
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
                           std::size_t extract_rows, const OrderedScan& observed,
                           const std::vector<std::uint32_t>* by_covariate) {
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
  std::vector<std::uint32_t> order;
  if (m.whole_sample && by_covariate != nullptr && by_covariate->size() == extract_rows) {
    // The positions follow their rows, so the run's stable order restricted
    // to them is their own stable order (checked: else the sort below).
    order.reserve(covariate.size());
    for (const std::uint32_t row : *by_covariate) {
      if (m.slot[row] >= 0) order.push_back(static_cast<std::uint32_t>(m.slot[row]));
    }
    const bool sorted =
        order.size() == covariate.size() &&
        std::is_sorted(order.begin(), order.end(), [&covariate](std::uint32_t a, std::uint32_t b) {
          return covariate[a] < covariate[b];
        });
    if (!sorted) order.clear();
  }
  if (order.empty()) {
    order.resize(covariate.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&covariate](std::uint32_t a, std::uint32_t b) {
      return covariate[a] < covariate[b];
    });
  }
  if (m.layout.descending) std::reverse(order.begin(), order.end());
  m.layout.covariates.reserve(order.size());
  for (const std::uint32_t i : order) m.layout.covariates.push_back(covariate[i]);
  if (m.whole_sample) m.scan_from = std::move(order);
  for (int j = 0; j < observed.cut_count(); ++j)
    m.layout.cut_values.push_back(observed.cut_value(j));
  m.lanes.reserve(m.genotype.size());
  for (const TallyCode code : m.genotype) m.lanes.push_back(tally_lanes(code));
  m.affection_code.reserve(m.affection.size());
  for (const float a : m.affection) {
    m.affection_code.push_back(is_code(a, kUnaffectedCode) ? 0 : is_code(a, kAffectedCode) ? 1 : 2);
  }
  // The same covariates in scan order and the same cut values end the same
  // subsets: the observed scan's sizes, unless the two orders differ.
  if (observed.descending() == m.layout.descending &&
      observed.covariates() == m.layout.covariates) {
    for (int j = 0; j < observed.cut_count(); ++j) m.subset_size.push_back(observed.subset_size(j));
  } else {
    const OrderedScan scan(m.layout);
    for (int j = 0; j < scan.cut_count(); ++j) m.subset_size.push_back(scan.subset_size(j));
  }
  return m;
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

namespace {

constexpr std::uint64_t kLow = 0xFFFFFFFFull;
// Which row a genotype adds to, by affection code.
constexpr std::uint64_t kToUnaffected[3] = {~0ull, 0, 0};
constexpr std::uint64_t kToAffected[3] = {0, ~0ull, 0};

// Every cut's table of one replicate, cut by cut.
struct CutTables {
  std::vector<int> u1, u2, a1, a2;
  std::vector<std::uint8_t> open;  // the cut may lower the minimum
  void resize(std::size_t cuts) {
    for (std::vector<int>* v : {&u1, &u2, &a1, &a2}) v->resize(cuts);
    open.resize(cuts);
  }
  void set(std::size_t j, std::uint64_t unaffected, std::uint64_t affected) {
    u1[j] = static_cast<int>(unaffected & kLow);
    u2[j] = static_cast<int>(unaffected >> 32);
    a1[j] = static_cast<int>(affected & kLow);
    a2[j] = static_cast<int>(affected >> 32);
  }
};

void prefetch(const std::uint32_t* values, std::size_t count) {
  constexpr std::size_t kLine = 64 / sizeof(std::uint32_t);
  for (std::size_t i = 0; i < count; i += kLine) __builtin_prefetch(values + i);
}

// Where retained individual row takes its data from under perm: the first
// retained row along its cycle.
inline std::uint32_t walk(const std::uint32_t* perm, const std::int32_t* slot, std::uint32_t row) {
  std::uint32_t t = perm[row];
  while (slot[t] < 0) t = perm[t];
  return static_cast<std::uint32_t>(slot[t]);
}

// One pass over the permuted sample in scan order, the running allele counts
// of both rows taken at each subset size.
void replicate_tables(const FamilyMarker& m, const std::uint32_t* pg, const std::uint32_t* pa,
                      std::vector<std::uint64_t>& sequence, CutTables& t) {
  const std::int32_t* slot = m.slot.data();
  const std::uint32_t* rows = m.rows.data();
  const std::uint64_t* lanes = m.lanes.data();
  const std::uint8_t* code = m.affection_code.data();
  const std::size_t cuts = m.subset_size.size();
  std::size_t j = 0;
  if (m.whole_sample) {
    std::uint64_t unaffected = 0, affected = 0;
    for (; j < cuts && m.subset_size[j] == 0; ++j) t.set(j, 0, 0);
    const auto last = static_cast<std::size_t>(cuts > 0 ? m.subset_size[cuts - 1] : 0);
    for (std::size_t k = 0; k < last; ++k) {
      const std::uint32_t row = rows[m.scan_from[k]];
      const std::uint32_t from = walk(pg, slot, row);
      const std::uint64_t g = lanes[from];
      const std::uint8_t a = code[m.risk ? walk(pa, slot, row) : from];
      unaffected += g & kToUnaffected[a];
      affected += g & kToAffected[a];
      for (; j < cuts && static_cast<std::size_t>(m.subset_size[j]) == k + 1; ++j) {
        t.set(j, unaffected, affected);
      }
    }
    return;
  }
  // Variant 1: the k-th affected individual met in the shuffled list takes
  // the k-th affected place of the scan; the unaffected make the fixed row.
  const std::size_t slots = m.layout.covariates.size();
  sequence.resize(slots + 1);
  std::uint64_t unaffected = 0;
  std::size_t k = 0;
  for (std::size_t i = 0; i < m.rows.size(); ++i) {
    const std::uint32_t from = walk(pg, slot, rows[i]);
    const std::uint64_t g = lanes[from];
    const std::uint8_t a = code[m.risk ? walk(pa, slot, rows[i]) : from];
    unaffected += g & kToUnaffected[a];
    sequence[k] = g;  // kept only where k moves on; slot `slots` is the spare
    k += static_cast<std::size_t>(a == 1) & static_cast<std::size_t>(k < slots);
  }
  std::uint64_t affected = 0;
  std::size_t filled = 0;
  for (; j < cuts; ++j) {
    const std::size_t upto = std::min(static_cast<std::size_t>(m.subset_size[j]), k);
    for (; filled < upto; ++filled) affected += sequence[filled];
    t.set(j, unaffected, affected);
  }
}

// Marks the cuts that the chi-square test's critical value does not settle
// as missing the bound; the exact test's tables and tables too large for the
// margin rule stay open. Chosen at run time for the CPU: every product is of
// integers exact in a double, or rounded alike in every version (no sum of
// products to fuse), so every version marks the same cuts.
__attribute__((target_clones("avx512f", "avx2", "default"))) void mark_open(
    const ChiSquareCritical& critical, CutTables& t) {
  const std::size_t cuts = t.open.size();
  const int* __restrict u1 = t.u1.data();
  const int* __restrict u2 = t.u2.data();
  const int* __restrict a1 = t.a1.data();
  const int* __restrict a2 = t.a2.data();
  std::uint8_t* __restrict open = t.open.data();
  const double miss = critical.valid ? critical.miss : -1.0;
  const auto limit = static_cast<double>(kMarginTotalLimit);
  // Without branches, so that the loop runs across cuts in vector lanes.
  for (std::size_t j = 0; j < cuts; ++j) {
    const double n11 = u1[j], n12 = u2[j], n21 = a1[j], n22 = a2[j];
    const double r1 = n11 + n12, r2 = n21 + n22, c1 = n11 + n21, c2 = n12 + n22;
    const double total = r1 + r2;
    const double product = std::min(r1, r2) * std::min(c1, c2);
    const double d = n11 * n22 - n12 * n21;
    const double numerator = total * d * d;
    const double denominator = r1 * r2 * c1 * c2;
    const bool chi_square = (total > 0.0) & (total < limit) & (product >= 5.0 * total);
    open[j] = static_cast<std::uint8_t>(!(chi_square & (numerator <= miss * denominator)));
  }
}

}  // namespace

void add_family_marker(const FamilyMarker& marker, const FamilyPermutations& perms,
                       FamilyMinima& minima) {
  // The replicates' exact-test messages would be new output of a run; the
  // observed scan has said any the marker's tables give.
  ExactReport dropped;
  TableTests tests = standard_tests();
  tests.report = &dropped;
  LogFactorials factorials;  // every entry depends on its index alone
  const double* log_factorials = factorials.upto(2 * static_cast<int>(marker.rows.size()) + 2);
  CutTables t;
  t.resize(marker.subset_size.size());
  std::vector<std::uint64_t> sequence;
  const std::size_t individuals = perms.individuals();
  for (int r = 0; r < perms.replicates(); ++r) {
    // The next replicate's permutations on their way to the cache while this
    // one is walked: the walk reads them in no order that hardware
    // prefetching follows.
    if (r + 1 < perms.replicates()) {
      prefetch(perms.genotypes(r + 1), individuals);
      if (perms.risk()) prefetch(perms.affections(r + 1), individuals);
    }
    replicate_tables(marker, perms.genotypes(r), perms.affections(r), sequence, t);
    // Decided against the minimum as it stood: a cut that provably misses it
    // misses every lower one.
    const MissBound& bound = minima.bound(r);
    mark_open(bound.critical, t);
    double lowest = bound.pvalue;
    for (std::size_t j = 0; j < t.open.size(); ++j) {
      if (t.open[j] == 0) continue;
      const AlleleTable table{t.u1[j], t.u2[j], t.a1[j], t.a2[j]};
      if (provably_misses(bound, log_factorials, table.u1, table.u2, table.a1, table.a2)) continue;
      const float p = table_pvalue(table, tests);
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

FamilyWisePvalues::FamilyWisePvalues(const std::vector<double>& minima)
    : replicates_(static_cast<double>(minima.size())) {
  sorted_.reserve(minima.size());
  for (const double t : minima) {
    if (!std::isnan(t)) sorted_.push_back(t);
  }
  std::sort(sorted_.begin(), sorted_.end());
}

double FamilyWisePvalues::operator()(double pval_raw) const {
  // The minima t with pval_raw >= t: those before the first that pval_raw is below.
  const auto reached =
      std::isnan(pval_raw)
          ? 0
          : std::upper_bound(sorted_.begin(), sorted_.end(), pval_raw) - sorted_.begin();
  return (1.0 + static_cast<double>(reached)) / (replicates_ + 1.0);
}

}  // namespace talvo
