// The ordered-subset scan on hand-built samples: cuts and subsets, the
// choice of test, the running minimum, the recount statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "run/marker.h"
#include "stats/observed_scan.h"
#include "output/output.h"
#include "numeric/numeric.h"
#include "stats/scan.h"
#include "tests/support/split_mix.h"

namespace talvo {
namespace {

RunParams params_for(int variant, bool descending) {
  RunParams p;
  p.variant = variant == 1 ? Variant::affected : Variant::whole_sample;
  p.order = descending ? Order::descending : Order::ascending;
  return p;
}

// Variant 1: the affected list only; genotype (1, 2) for everybody.
MarkerSample affected_list(const std::vector<float>& covariates) {
  MarkerSample s;
  s.aff_covariate = covariates;
  s.aff_genotype.assign(covariates.size(), kOneEach);
  s.numaff = static_cast<int>(covariates.size());
  return s;
}

std::vector<float> range(int from, int to) {
  std::vector<float> v;
  for (int i = from; i <= to; ++i) v.push_back(static_cast<float>(i));
  return v;
}

struct CutCase {
  const char* name;
  bool descending;
  std::vector<float> covariates;  // extract order
  std::vector<float> cuts;
  std::vector<int> sizes;
};

TEST(Scan, CutValuesAndSubsetsFollowTheScanOrder) {
  std::vector<float> tied = range(1, 25);
  for (int i = 17; i <= 21; ++i) tied[static_cast<std::size_t>(i)] = 18.0f;  // positions 18..22
  std::vector<float> shuffled = {7,  22, 3, 25, 11, 1,  19, 14, 5,  24, 9,  16, 2,
                                 20, 13, 8, 23, 4,  18, 12, 6,  21, 10, 15, 17};
  const std::vector<CutCase> cases = {
      {"25 ascending", false, range(1, 25), range(20, 25), {20, 21, 22, 23, 24, 25}},
      {"25 descending", true, range(1, 25), {6, 5, 4, 3, 2, 1}, {20, 21, 22, 23, 24, 25}},
      {"unsorted input", false, shuffled, range(20, 25), {20, 21, 22, 23, 24, 25}},
      {"ties across 20", false, tied, {18, 23, 24, 25}, {22, 23, 24, 25}},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    MarkerSample s = affected_list(c.covariates);
    OrderedScan scan(params_for(1, c.descending), s);
    ASSERT_EQ(scan.cut_count(), static_cast<int>(c.cuts.size()));
    for (int j = 0; j < scan.cut_count(); ++j) {
      EXPECT_EQ(scan.cut_value(j), c.cuts[static_cast<std::size_t>(j)]) << j;
      EXPECT_EQ(scan.subset_size(j), c.sizes[static_cast<std::size_t>(j)]) << j;
    }
    // The sample comes back in scan order.
    for (std::size_t i = 1; i < s.aff_covariate.size(); ++i) {
      if (c.descending) {
        EXPECT_GE(s.aff_covariate[i - 1], s.aff_covariate[i]);
      } else {
        EXPECT_LE(s.aff_covariate[i - 1], s.aff_covariate[i]);
      }
    }
  }
}

TEST(Scan, CompanionFieldsMoveWithTheirCovariate) {
  MarkerSample s = affected_list({3, 1, 2, 5, 4});
  s.aff_genotype = {kTwoAllele1, kTwoAllele2, kOneEach, kOneEach, kNoTally};
  OrderedScan scan(params_for(1, true), s);
  EXPECT_EQ(s.aff_covariate, (std::vector<float>{5, 4, 3, 2, 1}));
  EXPECT_EQ(s.aff_genotype,
            (std::vector<TallyCode>{kOneEach, kNoTally, kTwoAllele1, kOneEach, kTwoAllele2}));
}

// Variant 2: everybody ordered; 40 alternating unaffected/affected, then an
// individual of affection 0 with a covariate of its own, then an affected one.
TEST(Scan, WholeSampleAffectionZeroTakesAPlaceButAddsNothing) {
  MarkerSample s;
  for (int i = 1; i <= 42; ++i) {
    s.covariate.push_back(static_cast<float>(43 - i));  // reversed: the sort must order them
    s.affection.push_back(i == 2 ? 0.0f : (i % 2 == 1 ? 2.0f : 1.0f));
    s.genotype.push_back(tally_code(i % 3 == 0 ? 2.0f : 1.0f, i % 5 == 0 ? 1.0f : 2.0f));
  }
  // After sorting: covariate 41 is the affection-0 individual, 42 affected.
  OrderedScan scan(params_for(0, false), s);
  ASSERT_EQ(scan.cut_count(), 3);
  EXPECT_EQ(scan.cut_value(0), 40.0f);  // P = 40: 20 and 20 in the first 40
  EXPECT_EQ(scan.cut_value(1), 41.0f);
  EXPECT_EQ(scan.subset_size(2), 42);
  scan.load(s.affection.data(), s.genotype.data());
  EXPECT_EQ(scan.table(1), scan.table(0));
  EXPECT_NE(scan.table(2), scan.table(1));
  const AlleleTable whole = scan.table(2);
  int alleles = whole.u1 + whole.u2 + whole.a1 + whole.a2;
  EXPECT_EQ(alleles, 2 * 41);
}

// Hand-counted tables in both variants, including genotypes that add nothing.
TEST(Scan, TablesFollowTheTallyRule) {
  OrderedScan v1({.covariates = {1, 2, 3, 4}, .cut_values = {2, 4}});
  v1.set_unaffected_row(7, 9);
  const TallyCode g[] = {kTwoAllele1, kOneEach, kNoTally, kTwoAllele2};
  v1.load(nullptr, g);
  EXPECT_EQ(v1.table(0), (AlleleTable{7, 9, 3, 1}));
  EXPECT_EQ(v1.table(1), (AlleleTable{7, 9, 3, 3}));

  OrderedScan v2(
      {.whole_sample = true, .descending = true, .covariates = {4, 3, 2, 1}, .cut_values = {3, 1}});
  const float aff[] = {1, 2, 0, 2};
  v2.load(aff, g);
  EXPECT_EQ(v2.table(0), (AlleleTable{2, 0, 1, 1}));
  EXPECT_EQ(v2.table(1), (AlleleTable{2, 0, 1, 3}));
}

// Which routine a table goes to; the doubles record the call.
int exact_calls = 0, chi_calls = 0;
double recording_exact(const AlleleTable&, ExactReport*) {
  ++exact_calls;
  return 0.25;
}
float recording_chi(const AlleleTable&) {
  ++chi_calls;
  return 0.75f;
}

TEST(Scan, SmallestExpectedCountChoosesTheTest) {
  const TableTests recording{&recording_exact, &recording_chi};
  struct Case {
    AlleleTable t;
    float minimum;
    float p;  // 0.25 exact, 0.75 chi-square, 1 neither
  };
  const std::vector<Case> cases = {
      {{5, 5, 45, 45}, 5.0f, 0.75f},          // exactly 5.0: chi-square
      {{5, 5, 44, 46}, 4.9f, 0.25f},          // 10 x 49 / 100 = 4.9: exact
      {{10, 0, 30, 0}, 0.0f, 0.25f},          // empty column
      {{300, 300, 300, 300}, 100.0f, 0.75f},  // expected 300 never lowers the start
      {{0, 0, 0, 0}, 100.0f, 1.0f},           // nothing counted: no test
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.t.u1 << " " << c.t.u2 << " " << c.t.a1 << " " << c.t.a2);
    exact_calls = chi_calls = 0;
    EXPECT_EQ(minimum_expected(c.t), c.minimum);
    EXPECT_EQ(table_pvalue(c.t, recording), c.p);
    EXPECT_EQ(exact_calls + chi_calls, c.p == 1.0f ? 0 : 1);
  }
}

// The scan with p-values scripted by subset size (every genotype (1, 2), so
// row 2 holds one allele of each kind per individual).
std::map<int, float> script;
float scripted_chi(const AlleleTable& t) {
  return script.at(t.a1);
}
double unexpected_exact(const AlleleTable&, ExactReport*) {
  ADD_FAILURE() << "exact test not expected";
  return 1.0;
}

TEST(Scan, RunningMinimumIsStrictFromItsFloor) {
  const TableTests scripted{&unexpected_exact, &scripted_chi};
  std::vector<float> cov = range(1, 24);
  const std::vector<TallyCode> one_each(24, kOneEach);
  OrderedScan scan({.covariates = cov, .cut_values = range(21, 24)});
  scan.set_unaffected_row(100, 100);
  scan.load(nullptr, one_each.data());
  struct Case {
    const char* name;
    std::vector<float> p;  // by cut
    double floor, stop_at;
    double minimum;
    int best;
    bool stopped;
  };
  const std::vector<Case> cases = {
      {"equal minima: first wins", {0.5f, 0.2f, 0.2f, 0.3f}, 0.99, -1, double(0.2f), 1, false},
      {"none below the floor", {0.995f, 0.99f, 1.0f, 0.999f}, 0.99, -1, 0.99, 0, false},
      {"just below the floor", {0.995f, 0.98999f, 1.0f, 0.5f}, 0.99, -1, double(0.5f), 3, false},
      {"replicate reaches the observed value",
       {0.5f, 0.2f, 0.1f, 0.3f},
       0.98,
       double(0.2f),
       double(0.2f),
       1,
       true},
      {"replicate below 0.98 only",
       {0.985f, 0.9f, 0.95f, 0.99f},
       0.98,
       0.5,
       double(0.9f),
       1,
       false},
      {"floor already at the observed value", {0.1f, 0.1f, 0.1f, 0.1f}, 0.98, 0.99, 0.98, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script.clear();
    for (std::size_t j = 0; j < c.p.size(); ++j) script[21 + static_cast<int>(j)] = c.p[j];
    const ScanMinimum m = scan.scan(c.floor, c.stop_at, scripted);
    EXPECT_EQ(m.pvalue, c.minimum);
    EXPECT_EQ(m.best_cut_index, c.best);
    EXPECT_EQ(m.stopped_early, c.stopped);
  }
}

// The standard chi-square routine behind another pointer: the scan then
// computes every cut's p-value, the plain minimum to compare with.
float every_chi(const AlleleTable& t) {
  return standard_tests().chi_square(t);
}

// The scan leaves out chi-square cuts clearly below a statistic it computed;
// its minimum and best cut are those of every cut computed, on samples with
// many cuts of nearly equal statistics (ties in the covariate, a common
// allele, no effect) and with exact-test cuts among them (rare alleles).
TEST(Scan, LeavingOutLowStatisticsKeepsTheMinimumAndItsCut) {
  talvo_test::SplitMix rng{20270105};
  const TableTests every{standard_tests().exact, &every_chi, nullptr};
  int compared = 0;
  for (int sample = 0; sample < 300; ++sample) {
    const int n = 40 + static_cast<int>(rng.next() % 400);
    const int levels = 2 + static_cast<int>(rng.next() % 60);
    const double f = sample % 3 == 0 ? 0.02 + 0.05 * rng.unit() : 0.1 + 0.4 * rng.unit();
    MarkerSample s;
    for (int i = 0; i < n; ++i) {
      s.covariate.push_back(static_cast<float>(rng.next() % static_cast<std::uint64_t>(levels)));
      s.affection.push_back(rng.unit() < 0.5 ? 2.0f : 1.0f);
      s.genotype.push_back(tally_code(rng.unit() < f ? 1.0f : 2.0f, rng.unit() < f ? 1.0f : 2.0f));
    }
    OrderedScan scan(params_for(2, sample % 2 == 1), s);
    if (scan.cut_count() == 0) continue;
    scan.load(s.affection.data(), s.genotype.data());
    for (const double stop_at : {-1.0, 0.01}) {
      const ScanMinimum quick = scan.scan(1.0, stop_at, standard_tests());
      const ScanMinimum plain = scan.scan(1.0, stop_at, every);
      ASSERT_EQ(quick.pvalue, plain.pvalue) << "sample " << sample;
      ASSERT_EQ(quick.best_cut_index, plain.best_cut_index) << "sample " << sample;
      ASSERT_EQ(quick.stopped_early, plain.stopped_early) << "sample " << sample;
      ++compared;
    }
  }
  EXPECT_GT(compared, 500);
}

// As the result table prints it; the sign of a not-a-number is left to the
// processor, so it is not compared here.
std::string fixed(double v) {
  if (std::isnan(v)) return "nan";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%f", v);
  return buffer;
}

TEST(Scan, StatisticsKeepIeeeInfinitiesAndNotANumbers) {
  struct Case {
    AlleleTable t;
    int nu, na;
    const char* fa;
    const char* fu;
    const char* odds;
    const char* lower;
    const char* upper;
  };
  // (30, 10, 20, 20): fu 0.75, fa 0.5, OR 1/3, v = 1/30 + 1/20 + 1/10 + 1/20,
  // bounds OR exp(-+1.96 sqrt(v)).
  const double h = std::sqrt(1.0 / 30 + 1.0 / 20 + 1.0 / 10 + 1.0 / 20) * 1.96;
  const std::string lower = fixed(1.0 / 3 / std::exp(h)), upper = fixed(std::exp(h) / 3);
  const std::vector<Case> cases = {
      {{30, 10, 20, 20}, 20, 20, "0.500000", "0.750000", "0.333333", lower.c_str(), upper.c_str()},
      {{40, 0, 20, 20}, 20, 20, "0.500000", "1.000000", "0.000000", "0.000000", "nan"},
      {{0, 40, 20, 20}, 20, 20, "0.500000", "0.000000", "inf", "nan", "inf"},
      {{0, 40, 0, 40}, 20, 20, "0.000000", "0.000000", "nan", "nan", "nan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.t.u1 << " " << c.t.u2 << " " << c.t.a1 << " " << c.t.a2);
    const CutStatistics s = cut_statistics(c.t, c.nu, c.na);
    EXPECT_EQ(fixed(s.freq_case), c.fa);
    EXPECT_EQ(fixed(s.freq_control), c.fu);
    EXPECT_EQ(fixed(s.odds_ratio), c.odds);
    EXPECT_EQ(fixed(s.lower_ci), c.lower);
    EXPECT_EQ(fixed(s.upper_ci), c.upper);
  }
}

// Two-sided Fisher p-value by the hypergeometric sum in long double, the
// tables no more probable than the observed one (relative tolerance 1e-7).
double fisher_two_sided(const AlleleTable& t) {
  const long long r1 = t.u1 + t.u2, r2 = t.a1 + t.a2, c1 = t.u1 + t.a1, n = r1 + r2;
  auto log_prob = [&](long long x) {
    return std::lgamma(static_cast<long double>(r1 + 1)) + std::lgamma((long double)(r2 + 1)) +
           std::lgamma((long double)(c1 + 1)) + std::lgamma((long double)(n - c1 + 1)) -
           std::lgamma((long double)(n + 1)) - std::lgamma((long double)(x + 1)) -
           std::lgamma((long double)(r1 - x + 1)) - std::lgamma((long double)(c1 - x + 1)) -
           std::lgamma((long double)(r2 - c1 + x + 1));
  };
  const long double observed = log_prob(t.u1);
  long double sum = 0;
  for (long long x = std::max(0LL, c1 - r2); x <= std::min(r1, c1); ++x) {
    const long double lp = log_prob(x);
    if (lp <= observed + 1e-7L) sum += std::exp(lp);
  }
  return static_cast<double>(sum);
}

TEST(Scan, ExactTestServesTablesAboveHalfAMillionAlleles) {
  const std::vector<AlleleTable> tables = {
      {1, 300000, 9, 250000},  // total 550010, allele 1 rare: exact test
      {3, 20, 0, 25},
      {6, 2, 1, 8},
  };
  for (const AlleleTable& t : tables) {
    SCOPED_TRACE(t.u1 + t.u2 + t.a1 + t.a2);
    ASSERT_LT(minimum_expected(t), 5.0f);
    const float p = table_pvalue(t, standard_tests());
    EXPECT_NEAR(p, fisher_two_sided(t), 1e-6 * fisher_two_sided(t));
    EXPECT_GT(p, 0.0f);
  }
}

// A sample of n individuals with `levels` covariate values (ties when few),
// affection 1, 2 and now and then 0, genotypes of alleles 1 and 2 and now
// and then 3 (which counts in no row).
MarkerSample random_sample(int n, int levels, std::uint64_t seed) {
  talvo_test::SplitMix rng{seed};
  MarkerSample s;
  const float allele_of[] = {1.0f, 2.0f, 1.0f, 2.0f, 3.0f};
  for (int i = 0; i < n; ++i) {
    const int draw = rng.below(20);
    const float affection = draw == 0 ? 0.0f : (draw % 2 != 0 ? 2.0f : 1.0f);
    const float covariate = 20.0f + 0.5f * static_cast<float>(rng.below(levels));
    const float allele1 = allele_of[rng.below(5)], allele2 = allele_of[rng.below(5)];
    s.affection.push_back(affection);
    s.covariate.push_back(covariate);
    const TallyCode code = tally_code(allele1, allele2);
    s.genotype.push_back(code);
    if (affection == kAffectedCode) {
      s.aff_covariate.push_back(covariate);
      s.aff_genotype.push_back(code);
    } else if (affection == kUnaffectedCode) {
      const Tally t = tally(code);
      s.unaff_allele1 += t.allele1;
      s.unaff_allele2 += t.allele2;
      s.numunaff += t.valid();
    }
    s.numaff += affection == kAffectedCode;
  }
  return s;
}

// Positions sorted by covariate, equal covariates in position order or
// reversed (as the run's covariate order may put them, unlike the library's sort).
std::vector<std::uint32_t> sorted_positions(const std::vector<float>& keys, bool reversed_ties) {
  std::vector<std::uint32_t> order(keys.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    if (keys[a] != keys[b]) return keys[a] < keys[b];
    return reversed_ties && a > b;
  });
  return order;
}

// The order among equal covariates changes nothing the observed scan gives:
// not the covariates in scan order, the cut values, the subsets, nor any
// field of the result row.
TEST(Scan, AnyOrderAmongEqualCovariatesGivesTheObservedScan) {
  for (const int levels : {3, 12, 60, 100000}) {
    for (const int variant : {1, 0}) {
      for (const bool descending : {false, true}) {
        for (const bool reversed_ties : {false, true}) {
          SCOPED_TRACE(testing::Message() << levels << " levels, variant " << variant
                                          << (descending ? " descending" : " ascending")
                                          << (reversed_ties ? ", ties reversed" : ""));
          const RunParams p = params_for(variant, descending);
          const MarkerSample original = random_sample(400, levels, 77 + levels);
          MarkerSample by_library = original, by_order = original;
          OrderedScan library(p, by_library);
          const std::vector<float>& keys =
              variant == 1 ? original.aff_covariate : original.covariate;
          OrderedScan ordered(p, by_order, sorted_positions(keys, reversed_ties));
          EXPECT_EQ(ordered.covariates(), library.covariates());
          ASSERT_EQ(ordered.cut_count(), library.cut_count());
          for (int j = 0; j < library.cut_count(); ++j) {
            EXPECT_EQ(ordered.cut_value(j), library.cut_value(j)) << j;
            EXPECT_EQ(ordered.subset_size(j), library.subset_size(j)) << j;
          }
          ASSERT_GT(library.cut_count(), 0);
          const MarkerResult a = observe(p, by_library, library);
          const MarkerResult b = observe(p, by_order, ordered);
          EXPECT_EQ(format_result_row("m", b), format_result_row("m", a));
        }
      }
    }
  }
}

// The library's sort leaves equal covariates where sort3 and sort3wholedata
// leave them (the whole-sample replicates shuffle in that order): every field
// of the list ends where those routines move it.
TEST(Scan, LibrarySortKeepsTheTieOrderOfSort3) {
  for (const int variant : {1, 0}) {
    for (const bool descending : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << "variant " << variant << (descending ? " descending" : " ascending"));
      MarkerSample s = random_sample(400, 3, 5);
      const bool v2 = variant == 0;
      const std::vector<float>& covariate = v2 ? s.covariate : s.aff_covariate;
      const std::vector<TallyCode>& genotype = v2 ? s.genotype : s.aff_genotype;
      const std::size_t n = covariate.size();
      // 1-based; the codes ride as float values, the entry numbers beside them.
      std::vector<float> cov(n + 1), aff(n + 1), code(n + 1), entry(n + 1);
      for (std::size_t i = 0; i < n; ++i) {
        cov[i + 1] = covariate[i];
        aff[i + 1] = v2 ? s.affection[i] : kAffectedCode;
        code[i + 1] = genotype[i];
        entry[i + 1] = static_cast<float>(i);
      }
      const auto count = static_cast<std::uint32_t>(n);
      if (v2) {
        sort3wholedata(count, cov.data(), aff.data(), code.data(), entry.data());
      } else {
        sort3(count, cov.data(), code.data(), entry.data());
      }
      OrderedScan scan(params_for(variant, descending), s);
      for (std::size_t j = 0; j < n; ++j) {
        const std::size_t from = descending ? n - j : j + 1;
        ASSERT_EQ(covariate[j], cov[from]) << j;
        ASSERT_EQ(genotype[j], static_cast<TallyCode>(code[from])) << "entry " << entry[from];
        if (v2) {
          ASSERT_EQ(s.affection[j], aff[from]) << "entry " << entry[from];
        }
      }
    }
  }
}

}  // namespace
}  // namespace talvo
