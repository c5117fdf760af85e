// The permutation test: the threshold, the counting of replicates, the
// rebuild of the data per replicate and the draws it takes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "driver/marker.h"
#include "driver/permutation_test.h"
#include "driver/scan.h"
#include "random/perm_core.h"
#include "random/random.h"

namespace talvo {
namespace {

// Six decimals as text, so that a standard deviation is compared as printed and not bit by bit.
std::string fixed(float v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(v));
  return buffer;
}

TEST(Replicates, SummaryInItsFloatWidths) {
  struct Case {
    int exceed, total;
    float pval_perm;
    const char* sd;
  };
  // The expected deviations are sqrt(p * (1 - p) / total): for 3 of 4, 0.75 * 0.25 / 4 = 0.046875,
  // whose root is 0.216506. At p = 0 or 1 it is 0.
  const std::vector<Case> cases = {
      {3, 4, 0.75f, "0.216506"},  {4, 4, 1.0f, "0.000000"},      {0, 4, 0.0f, "0.000000"},
      {1, 20, 0.05f, "0.048734"}, {7, 1000, 0.007f, "0.002636"},
  };
  for (const Case& c : cases) {
    const PermutationOutcome out = permutation_summary(c.exceed, c.total);
    EXPECT_EQ(out.pval_perm, c.pval_perm) << c.exceed << "/" << c.total;
    EXPECT_EQ(fixed(out.sd_pval), c.sd) << c.exceed << "/" << c.total;
  }
  // Without a positive total there is no proportion, so both results must be NaN.
  for (int total : {0, -3}) {
    const PermutationOutcome out = permutation_summary(0, total);
    EXPECT_TRUE(std::isnan(out.pval_perm)) << total;
    EXPECT_TRUE(std::isnan(out.sd_pval)) << total;
  }
}

// Variant 1: 25 affected (covariates 1 .. 25) and 25 unaffected, extract
// order mixed.
MarkerSample variant1_sample() {
  MarkerSample s;
  for (int i = 0; i < 50; ++i) {
    const bool affected = i % 2 == 0;
    const float a1 = i % 3 == 0 ? 2.0f : 1.0f;
    const float a2 = i % 7 < 3 ? 2.0f : 1.0f;
    s.affection.push_back(affected ? 2.0f : 1.0f);
    // Falls from 25 at i = 0 to 1 at i = 48, so no two affected share a covariate.
    s.covariate.push_back(affected ? static_cast<float>(25 - i / 2) : -9999.0f);
    s.allele1.push_back(a1);
    s.allele2.push_back(a2);
    // The affected are also kept one by one in the aff_ lists, in extract order; the unaffected
    // enter only as allele totals and a count.
    if (affected) {
      s.aff_covariate.push_back(s.covariate.back());
      s.aff_allele1.push_back(a1);
      s.aff_allele2.push_back(a2);
    } else {
      const Tally t = tally(a1, a2);
      s.unaff_allele1 += t.allele1;
      s.unaff_allele2 += t.allele2;
      ++s.numunaff;
    }
  }
  s.numaff = 25;
  return s;
}

RunContext context(double threshold, int replicates, int kind) {
  RunContext run;
  run.params.test_variant = 1;
  run.params.test_kind = kind;
  run.params.pvalue_threshold = threshold;
  run.params.total_permutation = replicates;
  run.marker_count = 1;
  return run;
}

// Every table of replicate r gets script[r]; the shuffle copies unchanged.
std::vector<float> replicate_minimum;
// Number of shuffles so far. The script is read at replicate - 1, so a table tested before the
// first shuffle makes at() throw.
int replicate = 0;
float scripted_chi(const AlleleTable&) {
  return replicate_minimum.at(replicate - 1);
}
double scripted_exact(const AlleleTable& t) {
  return scripted_chi(t);
}

// The shuffle call is what advances the script: the tables tested until the next call all get the
// same scripted value, which is thus the replicate's minimum.
class CountingShuffler : public Shuffler {
 public:
  void shuffle(int, const float* a1, const float* a2, const float* aff, float* o1, float* o2,
               float* o3, int count) override {
    ++replicate;
    for (int i = 0; i < count; ++i) {
      o1[i] = a1[i];
      o2[i] = a2[i];
      o3[i] = aff[i];
    }
  }
};

TEST(Replicates, CountThoseThatReachTheObservedValue) {
  const TableTests scripted{&scripted_exact, &scripted_chi};
  struct Case {
    const char* name;
    double threshold;
    double pval_raw;
    std::vector<float> minima;
    float pval_perm;
    const char* sd;
  };
  // In the first case 0.01, 0.005 and 0.001 reach 0.01 and 0.3 does not, giving 3 / 4. The last
  // two fit a replicate minimum that never exceeds 0.98: with pval.raw 0.99 even 1.0 counts, while
  // with 0.975 the value 0.985 stands as 0.98 and does not, leaving 1 / 2. Their threshold is 1.0
  // because replicates run only when pval.raw lies below it.
  const std::vector<Case> cases = {
      {"3 of 4, equality counts", 0.05, 0.01f, {0.01f, 0.005f, 0.3f, 0.001f}, 0.75f, "0.216506"},
      {"none", 0.05, 0.01f, {0.5f, 0.02f, 0.0101f}, 0.0f, "0.000000"},
      {"all without a cut below 0.98", 1.0, 0.99, {0.985f, 1.0f, 0.99f, 0.98f}, 1.0f, "0.000000"},
      {"floor 0.98 above pval.raw", 1.0, 0.975f, {0.97f, 0.985f}, 0.5f, "0.353553"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MarkerSample s = variant1_sample();
    OrderedScan scan(context(c.threshold, 0, 0).params, s);
    replicate_minimum = c.minima;
    replicate = 0;
    CountingShuffler counting;
    const int total = static_cast<int>(c.minima.size());
    const PermutationOutcome out = permutation_test(context(c.threshold, total, 0), 50, s, scan,
                                                    c.pval_raw, &counting, scripted);
    EXPECT_TRUE(out.ran);
    EXPECT_EQ(replicate, total);
    EXPECT_EQ(out.pval_perm, c.pval_perm);
    EXPECT_EQ(fixed(out.sd_pval), c.sd);
  }
}

// Fails the test as soon as a replicate is drawn.
class NoShuffle : public Shuffler {
 public:
  void shuffle(int, const float*, const float*, const float*, float*, float*, float*,
               int) override {
    ADD_FAILURE() << "no replicate expected";
  }
};

TEST(Replicates, OnlyBelowTheThreshold) {
  NoShuffle none;
  struct Case {
    double threshold, pval_raw;
  };
  // Equality is not below: 0.05 against 0.05 runs nothing, nor does 0.3f widened to double on both
  // sides. A test that did not run hands back pval.raw with a deviation of 1.
  for (const Case& c : {Case{0.05, 0.05}, Case{double(0.3f), double(0.3f)}, Case{0.01, 0.2}}) {
    MarkerSample s = variant1_sample();
    OrderedScan scan(context(c.threshold, 0, 0).params, s);
    const PermutationOutcome out =
        permutation_test(context(c.threshold, 100, 0), 50, s, scan, c.pval_raw, &none);
    EXPECT_FALSE(out.ran);
    EXPECT_EQ(out.pval_perm, static_cast<float>(c.pval_raw));
    EXPECT_EQ(out.sd_pval, 1.0f);
  }
  // Below the threshold but no replicate asked for: 0 / 0.
  MarkerSample s = variant1_sample();
  OrderedScan scan(context(0.05, 0, 0).params, s);
  const PermutationOutcome out = permutation_test(context(0.05, 0, 0), 50, s, scan, 0.01, &none);
  EXPECT_TRUE(out.ran);
  EXPECT_TRUE(std::isnan(out.pval_perm));
}

// The real tables and generator, seeded from a seed file of our own.
void seed_process_generator(const char* values) {
  const std::string path = testing::TempDir() + "analysis_replicates_seed.txt";
  std::FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs(values, f);
  std::fclose(f);
  talvo_set_seed_file(path.c_str());
  random_init(process_generator());
  talvo_set_seed_file(nullptr);
  std::remove(path.c_str());
}

std::vector<AlleleTable> seen;
// Keeps each table for later checks. The constant 0.5 never reaches the 0.001 observed in the test
// below, so its pval_perm must be 0.
float recording_chi(const AlleleTable& t) {
  seen.push_back(t);
  return 0.5f;
}
double recording_exact(const AlleleTable& t) {
  return recording_chi(t);
}

TEST(Replicates, HomKeepsTheUnaffectedRowRiskChangesItAndTheDrawsAreCounted) {
  const TableTests recording{&recording_exact, &recording_chi};
  for (int kind : {0, 1}) {
    SCOPED_TRACE(kind == 0 ? "hom" : "risk");
    seed_process_generator("12 345 6789 101112\n");
    MarkerSample s = variant1_sample();
    const MarkerSample observed = s;
    OrderedScan scan(context(0.05, 0, kind).params, s);
    // Copied after the scan is built, so the final check compares with the covariates as the scan
    // left them.
    const std::vector<float> scan_covariates = s.aff_covariate;
    // Done before the generator is copied, so that whatever the sizing does to the generator stays
    // out of the draw count.
    ensure_permutation_capacity(s.affection.size(), 50);
    GeneratorState before(process_generator());
    seen.clear();
    const int total = 30;
    const PermutationOutcome out =
        permutation_test(context(0.05, total, kind), 50, s, scan, 0.001, nullptr, recording);
    EXPECT_EQ(out.pval_perm, 0.0f);
    // One table per cut in each replicate, with no replicate cut short.
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(total * scan.cut_count()));
    // Every genotype is valid: row 2 holds two alleles per subset member; the
    // whole list's row 2 is the affected genotypes of the extract under hom.
    int observed_a1 = 0;
    for (std::size_t i = 0; i < observed.aff_allele1.size(); ++i) {
      observed_a1 += tally(observed.aff_allele1[i], observed.aff_allele2[i]).allele1;
    }
    const int cuts = scan.cut_count();
    int rows_changed = 0, last_changed = 0;
    for (std::size_t k = 0; k < seen.size(); ++k) {
      const AlleleTable& t = seen[k];
      // Tables arrive replicate by replicate with the cuts in order: with 5 cuts, table 12 would
      // be cut 2 of the third replicate, counting cuts from 0.
      const int cut = static_cast<int>(k % static_cast<std::size_t>(cuts));
      // The row totals hold for both kinds; only the split between the two alleles may change.
      EXPECT_EQ(t.u1 + t.u2, 2 * 25);
      EXPECT_EQ(t.a1 + t.a2, 2 * scan.subset_size(cut));
      rows_changed += t.u1 != observed.unaff_allele1 || t.u2 != observed.unaff_allele2;
      if (cut == cuts - 1) last_changed += t.a1 != observed_a1;
    }
    // Under "hom" genotypes stay among the affected, so the unaffected row and the whole list's
    // row are fixed. Under "risk" they cross between the groups; a single shuffle may still give
    // the old counts, so only some change is required.
    if (kind == 0) {
      EXPECT_EQ(rows_changed, 0);
      EXPECT_EQ(last_changed, 0);
    } else {
      EXPECT_GT(rows_changed, 0);
      EXPECT_GT(last_changed, 0);
    }
    EXPECT_EQ(s.aff_covariate, scan_covariates);
    // One draw per "hom" replicate, two per "risk" replicate.
    for (int d = 0; d < total * (kind == 0 ? 1 : 2); ++d) ran2(before.ref());
    // The copy has been advanced by 30 draws for "hom" or 60 for "risk"; three equal draws in a
    // row then show that both generators stand at the same place.
    for (int d = 0; d < 3; ++d) EXPECT_EQ(ran2(before.ref()), ran2(process_generator()));
  }
}

TEST(Replicates, TablesTooSmallAreRebuiltBeforeTheReplicates) {
  seed_process_generator("5 6 7 8\n");
  // Read rather than assumed, because the tables are process-wide and an earlier test may have
  // enlarged them.
  const unsigned held = perm_capacity(myperm);
  ensure_permutation_capacity(held, held + 10);
  EXPECT_EQ(perm_capacity(myperm), held);  // enough: left alone
  // The first argument is the size needed, the second the size to build when the tables fall
  // short. From 50, needing 51 builds 90; needing 110 with a second argument of 0 then builds 110,
  // so the need prevails over a smaller wish.
  ensure_permutation_capacity(held + 1, held + 40);
  EXPECT_EQ(perm_capacity(myperm), held + 40);
  ensure_permutation_capacity(held + 60, 0);
  EXPECT_EQ(perm_capacity(myperm), held + 60);
}

}  // namespace
}  // namespace talvo
