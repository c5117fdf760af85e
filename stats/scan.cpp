#include "stats/scan.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "exact/exact.h"
#include "numeric/numeric.h"
#include "stats/cut_decision.h"

namespace talvo {

namespace {

double exact_pvalue(const AlleleTable& t, ExactReport* report) {
  // Column-major, as fexact takes the table.
  const double counts[4] = {static_cast<double>(t.u1), static_cast<double>(t.a1),
                            static_cast<double>(t.u2), static_cast<double>(t.a2)};
  double observed_prob = 0.0;
  double p_value = 0.0;
  fexact_2x2(counts, &observed_prob, &p_value, report);
  return p_value;
}

float chi_square_pvalue(const AlleleTable& t) {
  return chi_square_2x2_pvalue(t.u1, t.u2, t.a1, t.a2);
}

}  // namespace

const TableTests& standard_tests() {
  static const TableTests tests{&exact_pvalue, &chi_square_pvalue, nullptr};
  return tests;
}

float minimum_expected(const AlleleTable& t) {
  const double rows[2] = {static_cast<double>(t.u1) + t.u2, static_cast<double>(t.a1) + t.a2};
  const double cols[2] = {static_cast<double>(t.u1) + t.a1, static_cast<double>(t.u2) + t.a2};
  const double total = rows[0] + rows[1];
  float minimum = 100.0f;
  for (double row : rows) {
    for (double c : cols) {
      const float expected = static_cast<float>(row * c / total);
      if (expected < minimum) minimum = expected;
    }
  }
  return minimum;
}

TableTest table_test(const AlleleTable& t) {
  if (t.u1 + t.u2 + t.a1 + t.a2 == 0) return TableTest::none;
  if (minimum_expected(t) < 5.0f) return TableTest::exact;
  return TableTest::chi_square;
}

float table_pvalue(const AlleleTable& t, const TableTests& tests) {
  switch (table_test(t)) {
    case TableTest::none:
      return 1.0f;
    case TableTest::exact:
      return static_cast<float>(tests.exact(t, tests.report));
    case TableTest::chi_square:
      break;
  }
  return tests.chi_square(t);
}

namespace {

// The sorted list's fields from 1 (the library's sorting and ranking routines
// index from 1: slot 0 is spare), in the order that position gives each entry.
template <class T>
std::vector<T> one_based(const std::vector<T>& from, const std::vector<std::uint32_t>& order) {
  std::vector<T> to(order.size() + 1, T{});
  for (std::size_t j = 0; j < order.size(); ++j) to[j + 1] = from[order[j]];
  return to;
}

// The list sorted by order (its positions by ascending covariate): the
// scan's layout set up from it, the sample's lists handed back in scan order.
ScanLayout sorted_by(const RunParams& params, MarkerSample& sample,
                     const std::vector<std::uint32_t>& order) {
  ScanLayout layout;
  layout.whole_sample = !params.affected_only();
  layout.descending = params.descending();
  const bool v2 = layout.whole_sample;
  std::vector<float>& covariate = v2 ? sample.covariate : sample.aff_covariate;
  std::vector<TallyCode>& genotype = v2 ? sample.genotype : sample.aff_genotype;
  std::vector<float> cov = one_based(covariate, order);
  std::vector<float> aff = v2 ? one_based(sample.affection, order) : std::vector<float>();
  std::vector<TallyCode> codes = one_based(genotype, order);
  if (layout.descending) {
    std::reverse(cov.begin() + 1, cov.end());
    if (v2) std::reverse(aff.begin() + 1, aff.end());
    std::reverse(codes.begin() + 1, codes.end());
  }
  const std::size_t n = order.size();
  const auto count = static_cast<unsigned>(n);
  std::vector<float> ranks(n + 1, 0.0f);
  std::vector<float> cuts(n + 1, 0.0f);
  int n_cuts = 0;
  if (v2) {
    crankwholedata(count, cov.data(), ranks.data(), aff.data(), cuts.data(), &n_cuts);
  } else {
    crank(count, cov.data(), ranks.data(), cuts.data(), &n_cuts);
  }
  layout.cut_values.assign(cuts.begin() + 1, cuts.begin() + 1 + std::max(n_cuts, 0));

  // Hand the list back in scan order: the replicates and the output read it.
  std::copy(cov.begin() + 1, cov.end(), covariate.begin());
  std::copy(codes.begin() + 1, codes.end(), genotype.begin());
  if (v2) std::copy(aff.begin() + 1, aff.end(), sample.affection.begin());
  layout.covariates.assign(cov.begin() + 1, cov.end());
  return layout;
}

// The order of indexx on the covariates, which sort3 and sort3wholedata move
// their companions by: the order among equal covariates that the replicates
// of the whole sample shuffle in.
ScanLayout library_sorted(const RunParams& params, MarkerSample& sample) {
  const std::vector<float>& covariate =
      params.affected_only() ? sample.aff_covariate : sample.covariate;
  const auto n = static_cast<std::uint32_t>(covariate.size());
  std::vector<float> keys(covariate.size() + 1, 0.0f);
  std::copy(covariate.begin(), covariate.end(), keys.begin() + 1);
  const std::vector<std::uint32_t> index = index_order(n, keys.data());
  std::vector<std::uint32_t> order(covariate.size());
  for (std::size_t j = 0; j < order.size(); ++j) order[j] = index[j + 1] - 1;
  return sorted_by(params, sample, order);
}

}  // namespace

OrderedScan::OrderedScan(const RunParams& params, MarkerSample& sample)
    : OrderedScan(library_sorted(params, sample)) {}

OrderedScan::OrderedScan(const RunParams& params, MarkerSample& sample,
                         const std::vector<std::uint32_t>& order)
    : OrderedScan(sorted_by(params, sample, order)) {}

OrderedScan::OrderedScan(ScanLayout layout)
    : variant2_(layout.whole_sample),
      descending_(layout.descending),
      covariate_(std::move(layout.covariates)),
      cut_values_(std::move(layout.cut_values)) {
  list_subsets();
}

void OrderedScan::list_subsets() {
  // A prefix passes a cut value exactly when its running extreme does, so each
  // subset size is one binary search. A covariate that is not a number fails
  // every comparison and so ends every subset where it stands.
  std::vector<float> extreme(covariate_.size());
  std::size_t passed = 0;
  float last = covariate_.empty() ? 0.0f : covariate_[0];
  for (; passed < covariate_.size(); ++passed) {
    const float c = covariate_[passed];
    if (std::isnan(c)) break;
    last = (descending_ ? c < last : c > last) ? c : last;
    extreme[passed] = last;
  }
  extreme.resize(passed);
  subset_size_.clear();
  subset_size_.reserve(cut_values_.size());
  // Cut values in scan order (the usual case) end their subsets in order too:
  // one walk along the extremes then finds every end.
  bool in_order = true;
  for (std::size_t j = 0; j < cut_values_.size() && in_order; ++j) {
    const float x = cut_values_[j];
    in_order = !std::isnan(x) &&
               (j == 0 || (descending_ ? x <= cut_values_[j - 1] : x >= cut_values_[j - 1]));
  }
  std::size_t end = 0;
  for (float x : cut_values_) {
    if (in_order) {
      if (descending_) {
        while (end < extreme.size() && extreme[end] >= x) ++end;
      } else {
        while (end < extreme.size() && extreme[end] <= x) ++end;
      }
    } else {
      end = static_cast<std::size_t>((descending_
                                          ? std::partition_point(extreme.begin(), extreme.end(),
                                                                 [x](float e) { return e >= x; })
                                          : std::partition_point(extreme.begin(), extreme.end(),
                                                                 [x](float e) { return e <= x; })) -
                                     extreme.begin());
    }
    subset_size_.push_back(static_cast<int>(end));
  }
  const std::size_t totals = covariate_.size() + 1;
  affected_.assign(totals, 0);
  if (variant2_) unaffected_.assign(totals, 0);
}

void OrderedScan::load(const float* affection, const TallyCode* genotype) {
  const std::size_t n = covariate_.size();
  // The running totals stay in registers: reading each back from the
  // array just written would wait on the store.
  std::uint64_t affected = 0, unaffected = 0;
  if (!variant2_) {
    for (std::size_t i = 0; i < n; ++i) affected_[i + 1] = affected += tally_lanes(genotype[i]);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t t = tally_lanes(genotype[i]);
    // Masks rather than branches: the affection changes at random.
    affected += t & (0 - static_cast<std::uint64_t>(is_code(affection[i], kAffectedCode)));
    unaffected += t & (0 - static_cast<std::uint64_t>(is_code(affection[i], kUnaffectedCode)));
    affected_[i + 1] = affected;
    unaffected_[i + 1] = unaffected;
  }
}

AlleleTable OrderedScan::table(int cut) const {
  const auto size = static_cast<std::size_t>(subset_size(cut));
  auto low = [](std::uint64_t lanes) { return static_cast<int>(lanes & 0xFFFFFFFFu); };
  auto high = [](std::uint64_t lanes) { return static_cast<int>(lanes >> 32); };
  const std::uint64_t a = affected_[size];
  if (variant2_) {
    const std::uint64_t u = unaffected_[size];
    return {low(u), high(u), low(a), high(a)};
  }
  return {unaffected_u1_, unaffected_u2_, low(a), high(a)};
}

namespace {

// A chi-square cut whose statistic is at most (1 - kBelowBand) times that of
// a cut already computed, at least kBelowFrom, has a p-value no smaller than
// that cut's: erfc(sqrt(x / 2)) falls by a relative 0.76 kBelowBand or more
// over that band above x = 1, against twice kGammqError for the two computed
// p-values, 2 kStatisticError for their statistics and float's rounding,
// which keeps the order. The bound holds where the p-values are above
// kBelowSmallest (relative errors of gammq), so the reference is kept there.
constexpr double kBelowBand = 1e-3;
constexpr double kBelowFrom = 1.0;
constexpr double kBelowSmallest = 1e-30;

double chi_square_statistic(const AlleleTable& t) {
  const double r1 = static_cast<double>(t.u1) + t.u2, r2 = static_cast<double>(t.a1) + t.a2;
  const double c1 = static_cast<double>(t.u1) + t.a1, c2 = static_cast<double>(t.u2) + t.a2;
  const double d = static_cast<double>(t.u1) * t.a2 - static_cast<double>(t.u2) * t.a1;
  return (r1 + r2) * d * d / (r1 * r2 * c1 * c2);
}

}  // namespace

ScanMinimum OrderedScan::scan(double floor, double stop_at, const TableTests& tests) const {
  ScanMinimum m;
  m.pvalue = floor;
  if (m.pvalue <= stop_at) {
    m.stopped_early = true;
    return m;
  }
  // The standard chi-square test's p-values fall with the statistic: a cut
  // clearly below the largest statistic computed so far cannot lower the
  // minimum, and its p-value is not computed.
  const bool standard_chi_square = tests.chi_square == standard_tests().chi_square;
  double reference = 0.0;  // the largest such statistic (0: none yet)
  const int cuts = cut_count();
  for (int j = 0; j < cuts; ++j) {
    const AlleleTable t = table(j);
    double statistic = -1.0;
    if (standard_chi_square && table_test(t) == TableTest::chi_square) {
      statistic = chi_square_statistic(t);
      if (reference > 0.0 && statistic <= reference * (1.0 - kBelowBand)) continue;
    }
    const float p = table_pvalue(t, tests);
    if (statistic >= kBelowFrom && statistic > reference && p >= kBelowSmallest) {
      reference = statistic;
    }
    if (m.pvalue > p) {
      m.pvalue = p;
      m.best_cut_index = j;
      if (m.pvalue <= stop_at) {
        m.stopped_early = true;
        return m;
      }
    }
  }
  return m;
}

CutStatistics cut_statistics(const AlleleTable& t, int unaffected_count, int affected_count) {
  // Plain IEEE arithmetic on purpose: empty cells give 0, infinity or NaN,
  // which the result table reports as they are.
  const double fu = t.u1 / (static_cast<double>(t.u1) + t.u2);
  const double fa = t.a1 / (static_cast<double>(t.a1) + t.a2);
  CutStatistics s;
  s.freq_control = fu;
  s.freq_case = fa;
  s.odds_ratio = (fa - fa * fu) / (fu - fa * fu);
  const double nu = unaffected_count, na = affected_count;
  const double v = 1.0 / (2.0 * nu * fu) + 1.0 / (2.0 * na * fa) + 1.0 / (2.0 * nu * (1.0 - fu)) +
                   1.0 / (2.0 * na * (1.0 - fa));
  const double h = std::pow(v, 0.5) * 1.96;
  s.upper_ci = std::exp(h) * s.odds_ratio;
  s.lower_ci = s.odds_ratio / std::exp(h);
  return s;
}

}  // namespace talvo
