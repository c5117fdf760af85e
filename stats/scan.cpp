#include "stats/scan.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "exact/exact.h"
#include "numeric/numeric.h"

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
std::vector<float> one_based(const std::vector<float>& from, std::size_t n,
                             const std::uint32_t* order) {
  std::vector<float> to(n + 1, 0.0f);
  for (std::size_t j = 0; j < n; ++j) to[j + 1] = from[order != nullptr ? order[j] : j];
  return to;
}

// What both orders share: cov, al1, al2 (and aff for the whole sample) are
// 1-based and sorted; the scan's layout set up from them, the sample's lists
// handed back in scan order.
ScanLayout finish_order(const RunParams& params, MarkerSample& sample, std::vector<float>& cov,
                        std::vector<float>& al1, std::vector<float>& al2, std::vector<float>& aff) {
  ScanLayout layout;
  layout.whole_sample = !params.affected_only();
  layout.descending = params.descending();
  const bool v2 = layout.whole_sample;
  const std::size_t n = cov.size() - 1;
  const auto count = static_cast<unsigned>(n);
  if (layout.descending) {
    for (std::vector<float>* field : {&cov, &al1, &al2, &aff}) {
      if (!field->empty()) std::reverse(field->begin() + 1, field->end());
    }
  }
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
  auto back = [](const std::vector<float>& from, std::vector<float>& to) {
    std::copy(from.begin() + 1, from.end(), to.begin());
  };
  if (v2) {
    back(cov, sample.covariate);
    back(aff, sample.affection);
    back(al1, sample.allele1);
    back(al2, sample.allele2);
  } else {
    back(cov, sample.aff_covariate);
    back(al1, sample.aff_allele1);
    back(al2, sample.aff_allele2);
  }
  layout.covariates.assign(cov.begin() + 1, cov.end());
  return layout;
}

ScanLayout library_sorted(const RunParams& params, MarkerSample& sample) {
  const bool v2 = !params.affected_only();
  const std::size_t n = v2 ? sample.covariate.size() : sample.aff_covariate.size();
  std::vector<float> cov = one_based(v2 ? sample.covariate : sample.aff_covariate, n, nullptr);
  std::vector<float> al1 = one_based(v2 ? sample.allele1 : sample.aff_allele1, n, nullptr);
  std::vector<float> al2 = one_based(v2 ? sample.allele2 : sample.aff_allele2, n, nullptr);
  std::vector<float> aff = v2 ? one_based(sample.affection, n, nullptr) : std::vector<float>();
  const auto count = static_cast<unsigned>(n);
  if (v2) {
    sort3wholedata(count, cov.data(), aff.data(), al1.data(), al2.data());
  } else {
    sort3(count, cov.data(), al1.data(), al2.data());
  }
  return finish_order(params, sample, cov, al1, al2, aff);
}

ScanLayout sorted_by(const RunParams& params, MarkerSample& sample,
                     const std::vector<std::uint32_t>& order) {
  const bool v2 = !params.affected_only();
  const std::size_t n = order.size();
  std::vector<float> cov = one_based(v2 ? sample.covariate : sample.aff_covariate, n, order.data());
  std::vector<float> al1 = one_based(v2 ? sample.allele1 : sample.aff_allele1, n, order.data());
  std::vector<float> al2 = one_based(v2 ? sample.allele2 : sample.aff_allele2, n, order.data());
  std::vector<float> aff = v2 ? one_based(sample.affection, n, order.data()) : std::vector<float>();
  return finish_order(params, sample, cov, al1, al2, aff);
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
  for (float x : cut_values_) {
    auto end =
        descending_
            ? std::partition_point(extreme.begin(), extreme.end(), [x](float e) { return e >= x; })
            : std::partition_point(extreme.begin(), extreme.end(), [x](float e) { return e <= x; });
    subset_size_.push_back(static_cast<int>(end - extreme.begin()));
  }
  const std::size_t totals = covariate_.size() + 1;
  affected_.assign(totals, 0);
  if (variant2_) unaffected_.assign(totals, 0);
}

void OrderedScan::load(const float* affection, const float* allele1, const float* allele2) {
  const std::size_t n = covariate_.size();
  // The running totals stay in registers: reading each back from the
  // array just written would wait on the store.
  std::uint64_t affected = 0, unaffected = 0;
  if (!variant2_) {
    for (std::size_t i = 0; i < n; ++i)
      affected_[i + 1] = affected += tally_lanes(allele1[i], allele2[i]);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t t = tally_lanes(allele1[i], allele2[i]);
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

ScanMinimum OrderedScan::scan(double floor, double stop_at, const TableTests& tests) const {
  ScanMinimum m;
  m.pvalue = floor;
  if (m.pvalue <= stop_at) {
    m.stopped_early = true;
    return m;
  }
  const int cuts = cut_count();
  for (int j = 0; j < cuts; ++j) {
    const float p = table_pvalue(table(j), tests);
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
