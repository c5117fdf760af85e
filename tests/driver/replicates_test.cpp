// The permutation test: the threshold, the counting of replicates, the
// rebuild of the data per replicate and the draws it takes.
#include <gtest/gtest.h>

#include <climits>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "run/marker.h"
#include "stats/permutation_test.h"
#include "stats/scan.h"
#include "exact/exact.h"
#include "numeric/numeric.h"
#include "random/perm_core.h"
#include "random/random.h"
#include "talvo.h"
#include "tests/oracle/reference_replicates.h"

namespace talvo {
namespace {

// Comparing six printed decimals checks a deviation to the precision of the result row instead of
// to its last bit.
std::string fixed(float v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(v));
  return buffer;
}

// The deviation is sqrt(p * (1 - p) / total): for 3 of 4 that is sqrt(0.75 * 0.25 / 4) = 0.216506.
// It vanishes when p is 0 or 1.
TEST(Replicates, SummaryInItsFloatWidths) {
  struct Case {
    int exceed, total;
    float pval_perm;
    const char* sd;
  };
  const std::vector<Case> cases = {
      {3, 4, 0.75f, "0.216506"},  {4, 4, 1.0f, "0.000000"},      {0, 4, 0.0f, "0.000000"},
      {1, 20, 0.05f, "0.048734"}, {7, 1000, 0.007f, "0.002636"},
  };
  for (const Case& c : cases) {
    const PermutationOutcome out = permutation_summary(c.exceed, c.total);
    EXPECT_EQ(out.pval_perm, c.pval_perm) << c.exceed << "/" << c.total;
    EXPECT_EQ(fixed(out.sd_pval), c.sd) << c.exceed << "/" << c.total;
  }
  // Plain division gives nan for 0 / 0 but negative zero for 0 / -3, so a negative total needs
  // handling of its own to come out as nan.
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
    // Even positions are affected, and their covariates fall from 25 at i = 0 to 1 at i = 48, so
    // extract order is the reverse of ascending scan order.
    const bool affected = i % 2 == 0;
    const float a1 = i % 3 == 0 ? 2.0f : 1.0f;
    const float a2 = i % 7 < 3 ? 2.0f : 1.0f;
    s.affection.push_back(affected ? 2.0f : 1.0f);
    s.covariate.push_back(affected ? static_cast<float>(25 - i / 2) : -9999.0f);
    s.genotype.push_back(tally_code(a1, a2));
    // Affected individuals go into the parallel aff_ lists, which must stay equally long. The
    // unaffected enter variant 1 just as allele totals, because the covariate cut does not apply
    // to them.
    if (affected) {
      s.aff_covariate.push_back(s.covariate.back());
      s.aff_genotype.push_back(s.genotype.back());
    } else {
      const Tally t = tally(s.genotype.back());
      s.unaff_allele1 += t.allele1;
      s.unaff_allele2 += t.allele2;
      ++s.numunaff;
    }
  }
  s.numaff = 25;
  return s;
}

// A kind of 1 means the risk test and other values mean hom. The scan order keeps its default, and
// callers that build just a scan take .params and pass 0 replicates.
RunConfig context(double threshold, int replicates, int kind) {
  RunConfig run;
  run.params.variant = Variant::affected;
  run.params.test = kind == 1 ? TestKind::risk : TestKind::hom;
  run.params.pvalue_threshold = threshold;
  run.params.total_permutation = replicates;
  run.marker_count = 1;
  return run;
}

// Every table of replicate r gets script[r]; the shuffle copies unchanged.
std::vector<float> replicate_minimum;
// Counts from 1 once the first shuffle has run, hence the - 1 in scripted_chi. A table tested
// before any shuffle makes at() throw, and the counter must go back to 0 before each case.
int replicate = 0;
float scripted_chi(const AlleleTable&) {
  return replicate_minimum.at(replicate - 1);
}
double scripted_exact(const AlleleTable& t, ExactReport*) {
  return scripted_chi(t);
}

// Leaves the data as it was and advances the shared replicate counter, which ties the scripted
// p-values to the shuffle that came before them.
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
  // A replicate's minimum starts at 0.98 and can only fall. In the last case 0.985 therefore
  // counts as 0.98, which is above 0.975, while 0.97 reaches it: 1 of 2, deviation 0.353553. In
  // the third case even a scripted 1.0 ends at 0.98 and so reaches 0.99.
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
    // One shuffle per replicate: had the loop stopped early or shuffled once more, the scripted
    // minima would no longer line up with the count.
    EXPECT_EQ(replicate, total);
    EXPECT_EQ(out.pval_perm, c.pval_perm);
    EXPECT_EQ(fixed(out.sd_pval), c.sd);
  }
}

class NoShuffle : public Shuffler {
 public:
  void shuffle(int, const float*, const float*, const float*, float*, float*, float*,
               int) override {
    ADD_FAILURE() << "no replicate expected";
  }
};

// The piece size is the total over the threads, rounded up, and the last piece takes the rest: 100
// on 3 gives 34, 34 and 32. A small total such as 31 stays whole even with 8 threads. The INT_MAX
// cases catch a rounding step that overflows int.
TEST(Replicates, PiecesCoverEveryCountUpToTheLargest) {
  struct Case {
    int total, threads;
    std::vector<int> sizes;
  } const cases[] = {
      {1, 8, {1}},
      {31, 8, {31}},
      {64, 1, {64}},
      {100, 3, {34, 34, 32}},
      {1000, 4, {250, 250, 250, 250}},
      {INT_MAX, 1, {INT_MAX}},
      {INT_MAX, 2, {1073741824, 1073741823}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.total << " on " << c.threads);
    EXPECT_EQ(piece_sizes(c.total, c.threads), c.sizes);
  }
  // Every count on many threads: pieces in order, none empty, all there.
  const std::vector<int> many = piece_sizes(INT_MAX, 4096);
  EXPECT_EQ(many.size(), 4096u);
  // The sum is wider than int so that pieces adding up to more than INT_MAX show as a wrong total
  // and not as overflow.
  long long sum = 0;
  for (int size : many) {
    EXPECT_GT(size, 0);
    sum += size;
  }
  EXPECT_EQ(sum, INT_MAX);
}

TEST(Replicates, OnlyBelowTheThreshold) {
  NoShuffle none;
  struct Case {
    double threshold, pval_raw;
  };
  // The threshold is strict, so a raw p-value equal to it runs no replicates. Both sides of the
  // 0.3f case are widened from the same float, which makes them exactly equal.
  for (const Case& c : {Case{0.05, 0.05}, Case{double(0.3f), double(0.3f)}, Case{0.01, 0.2}}) {
    MarkerSample s = variant1_sample();
    OrderedScan scan(context(c.threshold, 0, 0).params, s);
    const PermutationOutcome out =
        permutation_test(context(c.threshold, 100, 0), 50, s, scan, c.pval_raw, &none);
    // Without replicates the raw p-value stands in for the permuted one, narrowed to float, and
    // the deviation is set to 1.
    EXPECT_EQ(out.pval_perm, static_cast<float>(c.pval_raw));
    EXPECT_EQ(out.sd_pval, 1.0f);
  }
  // Below the threshold but no replicate asked for: 0 / 0.
  MarkerSample s = variant1_sample();
  OrderedScan scan(context(0.05, 0, 0).params, s);
  // Here 0.01 is below 0.05, so the test is entered, but it must finish without calling the
  // shuffler.
  const PermutationOutcome out = permutation_test(context(0.05, 0, 0), 50, s, scan, 0.01, &none);
  EXPECT_TRUE(std::isnan(out.pval_perm));
}

// The real tables and generator, seeded from a seed file of our own.
void seed_process_generator(const char* values) {
  const std::string path = testing::TempDir() + "analysis_replicates_seed.txt";
  std::FILE* f = std::fopen(path.c_str(), "w");
  // A fatal assertion returns from this helper alone; the calling test carries on with the
  // generator as it was.
  ASSERT_NE(f, nullptr);
  std::fputs(values, f);
  std::fclose(f);
  // The file must exist and be set as the seed file while random_init runs. The setting is then
  // cleared before the file is removed, so no later initialisation looks for a deleted path.
  talvo_set_seed_file(path.c_str());
  random_init(process_generator());
  talvo_set_seed_file(nullptr);
  std::remove(path.c_str());
}

// Holds the tables in the order they were tested, so it must be cleared before the run that is to
// be examined.
std::vector<AlleleTable> seen;
// The fixed 0.5 is far above the raw p-value of 0.001 that the test passes, so no replicate counts
// and the permuted p-value must be 0.
float recording_chi(const AlleleTable& t) {
  seen.push_back(t);
  return 0.5f;
}
double recording_exact(const AlleleTable& t, ExactReport*) {
  return recording_chi(t);
}

TEST(Replicates, HomKeepsTheUnaffectedRowRiskChangesItAndTheDrawsAreCounted) {
  const TableTests recording{&recording_exact, &recording_chi};
  for (int kind : {0, 1}) {
    SCOPED_TRACE(kind == 0 ? "hom" : "risk");
    seed_process_generator("12 345 6789 101112\n");
    MarkerSample s = variant1_sample();
    // Copied before the scan and the permutation test get hold of s, to have the unshuffled
    // genotypes and allele totals to compare with.
    const MarkerSample observed = s;
    OrderedScan scan(context(0.05, 0, kind).params, s);
    // Taken after the scan is built, because it is that state of the covariates which the
    // replicates have to leave alone.
    const std::vector<float> scan_covariates = s.aff_covariate;
    // Settling the table capacity before the generator is copied keeps any draws a rebuild might
    // take out of the count below.
    ensure_permutation_capacity(s.affection.size(), 50);
    GeneratorState before(process_generator());
    seen.clear();
    const int total = 30;
    const PermutationOutcome out =
        permutation_test(context(0.05, total, kind), 50, s, scan, 0.001, nullptr, recording);
    EXPECT_EQ(out.pval_perm, 0.0f);
    // Each replicate tests every cut, with no early stop, which is also what lets the index k be
    // split into replicate and cut further down.
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(total * scan.cut_count()));
    // Every genotype is valid: row 2 holds two alleles per subset member; the
    // whole list's row 2 is the affected genotypes of the extract under hom.
    int observed_a1 = 0;
    for (const TallyCode code : observed.aff_genotype) observed_a1 += tally(code).allele1;
    const int cuts = scan.cut_count();
    int rows_changed = 0, last_changed = 0;
    for (std::size_t k = 0; k < seen.size(); ++k) {
      const AlleleTable& t = seen[k];
      const int cut = static_cast<int>(k % static_cast<std::size_t>(cuts));
      // Shuffling moves affection or genotypes between individuals but keeps 25 unaffected, so row
      // 1 holds 50 alleles under both kinds of test.
      EXPECT_EQ(t.u1 + t.u2, 2 * 25);
      EXPECT_EQ(t.a1 + t.a2, 2 * scan.subset_size(cut));
      rows_changed += t.u1 != observed.unaff_allele1 || t.u2 != observed.unaff_allele2;
      // The last cut takes in the whole affected list, so its allele count does not depend on the
      // order of genotypes. It can change only when genotypes cross between affected and
      // unaffected, which risk does and hom does not.
      if (cut == cuts - 1) last_changed += t.a1 != observed_a1;
    }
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
    for (int d = 0; d < 3; ++d) EXPECT_EQ(ran2(before.ref()), ran2(process_generator()));
  }
}

TEST(Replicates, TablesTooSmallAreRebuiltBeforeTheReplicates) {
  seed_process_generator("5 6 7 8\n");
  // The tables are shared by the whole process and may have grown in earlier tests, so the sizes
  // below are relative to what is held now.
  const unsigned held = perm_capacity(myperm);
  ensure_permutation_capacity(held, held + 10);
  EXPECT_EQ(perm_capacity(myperm), held);  // enough: left alone
  ensure_permutation_capacity(held + 1, held + 40);
  EXPECT_EQ(perm_capacity(myperm), held + 40);
  // The first argument is the size needed and the second the size to rebuild to. When the second
  // is smaller, as 0 is here, the need itself decides the new capacity.
  ensure_permutation_capacity(held + 60, 0);
  EXPECT_EQ(perm_capacity(myperm), held + 60);
}

// ---------------------------------------------------------------------------
// The procedure as written, step by step: the literal subset walk and table
// fill for every cut, the exported shuffles, the rebuild, every cut of every
// replicate. The fast path must give the same pval.raw and the same count.

float literal_test(const int t[4]) {
  const int total = t[0] + t[1] + t[2] + t[3];
  if (total == 0) return 1.0f;
  const double r[2] = {double(t[0] + t[1]), double(t[2] + t[3])};
  const double c[2] = {double(t[0] + t[2]), double(t[1] + t[3])};
  float minimum = 100.0f;
  for (double ri : r) {
    for (double cj : c) {
      // The expected count is narrowed to float before it is compared with 5, since the width can
      // decide which test a borderline table gets.
      const float e = static_cast<float>(ri * cj / total);
      if (e < minimum) minimum = e;
    }
  }
  // A smallest expected count below 5 selects the exact test. For 10, 10, 2, 3 it is 5 * 12 / 25 =
  // 2.4, so exact. An empty row or column gives 0 and also lands here, which keeps zero margins
  // away from the chi-square division.
  if (minimum < 5.0f) {
    int two = 2, workspace = 1000000;
    // fexact reads the table column by column, hence the swapped middle counts.
    const double counts[4] = {double(t[0]), double(t[2]), double(t[1]), double(t[3])};
    const double cutoff = -1.0, percent = 100.0, emin = 0.0;
    double prob = 0.0, pv = 0.0;
    fexact(&two, &two, counts, &two, &cutoff, &percent, &emin, &prob, &pv, &workspace);
    return static_cast<float>(pv);
  }
  // cntab1 counts rows and columns from 1, so element 0 of each array is padding.
  int row1[3] = {0, t[0], t[1]}, row2[3] = {0, t[2], t[3]};
  int* rows[3] = {nullptr, row1, row2};
  float chi = 0, dof = 0, pv = 0, v = 0, cc = 0;
  ::cntab1(rows, 2, 2, &chi, &dof, &pv, &v, &cc);
  return pv;
}

// A valid genotype adds two alleles in total, one to each count when it is mixed. A genotype with
// any allele other than 1 or 2 adds nothing.
void literal_tally(float x, float y, int* one, int* two) {
  if (x == 1 && y == 1) *one += 2;
  if ((x == 1 && y == 2) || (x == 2 && y == 1)) ++*one, ++*two;
  if (x == 2 && y == 2) *two += 2;
}

struct LiteralOutcome {
  double pval_raw;
  int exceed;
};

// Serves as the slow reference for the fast path. It works on its own copy of the sample and draws
// from the process generator through the exported shuffles, so the caller has to rewind that
// generator first.
LiteralOutcome literal_procedure(const RunParams& p, MarkerSample s) {
  const bool v2 = !p.affected_only(), desc = p.descending();
  const std::size_t n = v2 ? s.covariate.size() : s.aff_covariate.size();
  // The sorting and ranking routines count from 1, so the arrays have one extra element and index
  // 0 is never read as data.
  std::vector<float> cov(n + 1), aff(n + 1), a1(n + 1), a2(n + 1), ranks(n + 1), cuts(n + 1);
  for (std::size_t i = 0; i < n; ++i) {
    cov[i + 1] = v2 ? s.covariate[i] : s.aff_covariate[i];
    aff[i + 1] = v2 ? s.affection[i] : 2.0f;
    alleles_of(v2 ? s.genotype[i] : s.aff_genotype[i], a1[i + 1], a2[i + 1]);
  }
  const auto un = static_cast<uint32_t>(n);
  if (v2) {
    sort3wholedata(un, cov.data(), aff.data(), a1.data(), a2.data());
  } else {
    sort3(un, cov.data(), a1.data(), a2.data());
  }
  if (desc) {
    // Descending order is the ascending sort turned round, so tied individuals are reversed as
    // well. The four arrays are swapped together to keep one individual per index.
    for (std::size_t i = 1, j = n; i < j; ++i, --j) {
      std::swap(cov[i], cov[j]);
      std::swap(aff[i], aff[j]);
      std::swap(a1[i], a1[j]);
      std::swap(a2[i], a2[j]);
    }
  }
  int n_cuts = 0;
  if (v2) {
    crankwholedata(un, cov.data(), ranks.data(), aff.data(), cuts.data(), &n_cuts);
  } else {
    crank(un, cov.data(), ranks.data(), cuts.data(), &n_cuts);
  }
  // For each cut the walk starts again from the head of the list. Variant 1 begins with the given
  // unaffected totals in row 1, while variant 2 counts both rows from the list. The floor is the
  // starting minimum, so no result exceeds it.
  auto scan = [&](const float* f_aff, const float* f_a1, const float* f_a2, int u1, int u2,
                  double floor) {
    double minimum = floor;
    for (int j = 1; j <= n_cuts; ++j) {
      const float x = cuts[static_cast<std::size_t>(j)];
      int t[4] = {v2 ? 0 : u1, v2 ? 0 : u2, 0, 0};
      // Stopping at the first covariate beyond the cut is enough because cov is sorted. Replicates
      // replace alleles and affection but leave cov in place.
      for (std::size_t i = 1; i <= n && (desc ? cov[i] >= x : cov[i] <= x); ++i) {
        if (!v2 || f_aff[i] == 2) literal_tally(f_a1[i], f_a2[i], &t[2], &t[3]);
        if (v2 && f_aff[i] == 1) literal_tally(f_a1[i], f_a2[i], &t[0], &t[1]);
      }
      const float pv = literal_test(t);
      if (minimum > pv) minimum = pv;
    }
    return minimum;
  };
  LiteralOutcome out{scan(aff.data(), a1.data(), a2.data(), s.unaff_allele1, s.unaff_allele2, 0.99),
                     0};
  // Negating the strict comparison returns early when the raw p-value equals the threshold, with a
  // count of 0.
  if (!(p.pvalue_threshold > out.pval_raw)) return out;
  const std::size_t m = s.affection.size();
  // Variant 2 shuffles the ordered list, variant 1 the retained list.
  std::vector<float> in_aff(m), in_a1(m), in_a2(m);
  for (std::size_t i = 0; i < m; ++i) {
    // The shuffle inputs count from 0 and the lists from 1, hence the i + 1. Variant 2 needs
    // affection and covariate to be equally long here, as m indexes both.
    in_aff[i] = v2 ? aff[i + 1] : s.affection[i];
    if (v2) {
      in_a1[i] = a1[i + 1];
      in_a2[i] = a2[i + 1];
    } else {
      alleles_of(s.genotype[i], in_a1[i], in_a2[i]);
    }
  }
  std::vector<float> sh_aff(m + 1), sh_a1(m + 1), sh_a2(m + 1);
  for (int r = 1; r <= p.total_permutation; ++r) {
    auto shuffle = p.risk() ? &permutation4 : &permutation2;
    shuffle(in_a1.data(), in_a2.data(), &sh_a1[1], &sh_a2[1], in_aff.data(), &sh_aff[1],
            static_cast<int>(m));
    double minimum = 0;
    if (v2) {
      // Replicates start from 0.98 and the observed scan from 0.99, so a marker whose raw p-value
      // stayed at 0.99 is reached by every replicate.
      minimum = scan(sh_aff.data(), sh_a1.data(), sh_a2.data(), 0, 0, 0.98);
    } else {
      // Variant 1 rebuilds both rows from the shuffled list: the unaffected are tallied afresh,
      // and the affected genotypes refill a1 and a2 in list order against the sorted covariates.
      // Refilling from index 1 stays in bounds because a shuffle keeps the number of affected.
      // Affection 0 goes to neither row.
      int u1 = 0, u2 = 0;
      std::size_t k = 1;
      for (std::size_t i = 1; i <= m; ++i) {
        if (sh_aff[i] == 1) literal_tally(sh_a1[i], sh_a2[i], &u1, &u2);
        if (sh_aff[i] == 2) {
          a1[k] = sh_a1[i];
          a2[k] = sh_a2[i];
          ++k;
        }
      }
      minimum = scan(aff.data(), a1.data(), a2.data(), u1, u2, 0.98);
    }
    if (out.pval_raw >= minimum) ++out.exceed;
  }
  return out;
}

// A marker with ties, invalid genotypes, affection 0 and unaffected without
// covariate (variant 1 keeps them), as the loading half hands it over.
MarkerSample mixed_sample(int variant) {
  MarkerSample s;
  unsigned x = 12345;
  // A small generator with a fixed start gives the same sample on each run. The order of the
  // next() calls is part of the data: moving or skipping one changes all the values after it.
  auto next = [&x](unsigned m) {
    x = x * 1103515245u + 12345u;
    return (x >> 16) % m;
  };
  for (int i = 0; i < 90; ++i) {
    const float affection = i % 11 == 5 ? 0.0f : (next(2) == 0 ? 2.0f : 1.0f);
    // The 90 individuals share at most 30 covariate values besides -9999, from 0 to 14.5 in
    // halves, so ties are certain.
    float covariate = static_cast<float>(next(30)) * 0.5f;
    if (variant == 1 && affection == 1.0f && i % 9 == 0) covariate = -9999.0f;
    const float allele1 = next(13) == 0 ? 3.0f : 1.0f + static_cast<float>(next(2));
    // Affected individuals with a covariate below 6 get allele 2 in about four draws of five, the
    // others in about one of two. This plants an association at low covariates, so the cuts differ
    // in their p-values.
    const float allele2 =
        1.0f + static_cast<float>(next(affection == 2.0f && covariate < 6 ? 5 : 2) > 0);
    s.affection.push_back(affection);
    s.covariate.push_back(covariate);
    s.genotype.push_back(tally_code(allele1, allele2));
    if (variant == 1 && affection == 2.0f) {
      s.aff_covariate.push_back(covariate);
      s.aff_genotype.push_back(s.genotype.back());
    } else if (variant == 1 && affection == 1.0f) {
      int one = 0, two = 0;
      literal_tally(allele1, allele2, &one, &two);
      s.unaff_allele1 += one;
      s.unaff_allele2 += two;
      // An unaffected individual is counted only when the genotype is valid, whereas numaff takes
      // in affected ones with invalid genotypes too.
      s.numunaff += one + two > 0;
    }
  }
  s.numaff = static_cast<int>(s.aff_covariate.size());
  return s;
}

TEST(Replicates, FastPathGivesTheLiteralProcedureResult) {
  struct Case {
    int variant, kind, order;
  };
  const std::vector<Case> cases = {{1, 0, 0}, {1, 1, 1}, {0, 0, 1}, {0, 1, 0}, {1, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "variant " << c.variant << " kind " << c.kind << " order " << c.order);
    // With a threshold of 1.0 the reference always goes on to its replicates, because its raw
    // p-value is at most 0.99.
    RunConfig run = context(1.0, 150, c.kind);
    run.params.variant = c.variant == 1 ? Variant::affected : Variant::whole_sample;
    run.params.order = c.order == 1 ? Order::descending : Order::ascending;
    const MarkerSample given = mixed_sample(c.variant);
    seed_process_generator("31 41 59 26\n");
    ensure_permutation_capacity(given.affection.size(), given.affection.size());
    // Saved after the capacity is settled, so that both procedures start their replicates from the
    // same generator state.
    const GeneratorState start(process_generator());

    MarkerSample s = given;
    OrderedScan scan(run.params, s);
    if (scan.whole_sample()) {
      scan.load(s.affection.data(), s.genotype.data());
    } else {
      // In variant 1 the scan needs the unaffected totals for row 1, and load gets no affection
      // because its list holds affected individuals alone.
      scan.set_unaffected_row(s.unaff_allele1, s.unaff_allele2);
      scan.load(nullptr, s.aff_genotype.data());
    }
    const double pval_raw = scan.scan(0.99, -1.0, standard_tests()).pvalue;
    TableShuffler tables;
    const int fast_exceed =
        replicates_reaching(run.params, s, scan, pval_raw, 150, tables, standard_tests(), nullptr);

    // Rewinds the process generator to the saved state. The reference then shuffles with the same
    // draws, without which the two counts could not be compared exactly.
    copy_generator(GeneratorState(start).ref(), process_generator());
    const LiteralOutcome literal = literal_procedure(run.params, given);
    EXPECT_EQ(pval_raw, literal.pval_raw);
    EXPECT_EQ(fast_exceed, literal.exceed);
    // Neither all nor none: the comparison says something.
    EXPECT_GT(literal.exceed, 0);
    EXPECT_LT(literal.exceed, 150);
  }
}

}  // namespace
}  // namespace talvo
