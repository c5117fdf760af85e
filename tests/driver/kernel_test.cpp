// The replicate kernel against the reference path (every replicate shuffles
// the float arrays and computes every cut's p-value), whole runs byte for
// byte: generated data sets of both variants, both orders, hom and risk,
// ties in the covariate, rare alleles (the exact test), missing genotypes
// (samples shorter than the permutation tables), markers above and below the
// threshold, a second analysis in one process; on 1, 2 and 7 threads, and
// with permutation cache budgets so small that replicates compose their
// permutations themselves. Each run compares the messages in their order,
// the progress reports, every file the run leaves and the generator state it
// ends with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "random/perm_cache.h"
#include "random/perm_core.h"
#include "random/random.h"
#include "support/settings.h"
#include "talvo.h"
#include "tests/support/recorder.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/split_mix.h"

namespace {

namespace fs = std::filesystem;
using talvo_test::Recorder;
using talvo_test::ScratchDir;
using talvo_test::write_file;

struct Config {
  talvo::ReplicateEngine engine;
  int threads;
  unsigned long long budget;
};

std::string describe(const Config& c) {
  return std::string(c.engine == talvo::ReplicateEngine::reference ? "reference" : "kernel") +
         " x " + std::to_string(c.threads) + " budget " + std::to_string(c.budget);
}

using Rng = talvo_test::SplitMix;

struct DataShape {
  int individuals = 300;
  int markers = 24;
  double missing_genotype = 0.02;  // per individual and marker, on some markers
  double missing_covariate = 0.02;
  int covariate_levels = 25;         // few levels: many ties
  bool distinct_covariates = false;  // no two individuals share a covariate
  double odd_codes = 0.0;            // share of affection codes other than 1 and 2, and alleles 3
  std::uint64_t seed = 1;
};

struct DataSet {
  std::string map, ped;
};

DataSet make_data(const DataShape& s) {
  Rng rng{s.seed};
  DataSet d;
  struct Marker {
    double freq;
    bool effect;
    bool missing;
  };
  std::vector<Marker> markers;
  for (int m = 0; m < s.markers; ++m) {
    Marker k{};
    switch (m % 6) {
      case 0:
        k.freq = 0.005 + 0.02 * rng.unit();
        break;  // rare: exact tests
      case 1:
        k.freq = 0.0;
        break;  // monomorphic, or nearly
      default:
        k.freq = 0.1 + 0.4 * rng.unit();
        break;
    }
    k.effect = m % 4 == 2;
    k.missing = m % 3 != 1;
    markers.push_back(k);
    d.map += "m" + std::to_string(m) + "\t" + std::to_string(1 + m / 10) + "\t" +
             std::to_string(1000 * (m + 1)) + "\n";
  }
  for (int i = 0; i < s.individuals; ++i) {
    const bool affected = rng.unit() < 0.5;
    std::string affection = affected ? "2" : "1";
    if (rng.unit() < s.odd_codes) affection = rng.unit() < 0.5 ? "0" : "9";
    const int level = static_cast<int>(rng.next() % static_cast<std::uint64_t>(s.covariate_levels));
    std::string covariate = std::to_string(20 + 2 * level) + ".5";
    // 7919 and 100003 are coprime: distinct values for fewer than 100003 individuals.
    if (s.distinct_covariates) covariate = std::to_string(20 + (i * 7919) % 100003) + ".25";
    if (rng.unit() < s.missing_covariate) covariate = "-9999";
    std::string line = "F" + std::to_string(i) + "\tI" + std::to_string(i) + "\t0\t0\t" +
                       std::to_string(1 + i % 2) + "\t" + affection + "\t" + covariate;
    for (const Marker& k : markers) {
      double f = k.freq;
      if (k.effect && affected && level < s.covariate_levels / 3) f = std::min(0.9, f + 0.35);
      for (int a = 0; a < 2; ++a) {
        std::string allele = rng.unit() < f ? "1" : "2";
        if (k.missing && rng.unit() < s.missing_genotype) allele = "0";
        if (rng.unit() < s.odd_codes) allele = "3";
        line += "\t" + allele;
      }
    }
    d.ped += line + "\n";
  }
  return d;
}

struct Outcome {
  std::vector<int> status;
  std::vector<std::string> messages;
  std::vector<std::string> progress;
  std::map<std::string, std::string> files;
  std::vector<unsigned> next_draws;
  bool operator==(const Outcome&) const = default;
};

Outcome run(const DataSet& data, const std::vector<std::vector<double>>& runs,
            const Config& config) {
  // Every configuration starts from the same generator and no tables, as a
  // host's first run does; the tables are then built for the pedigree.
  talvo::GeneratorState start;
  talvo::copy_generator(start.ref(), talvo::process_generator());
  talvo::perm_rebuild(start.ref(), myperm, 0, 10);
  talvo::set_replicate_engine(config.engine);
  talvo::set_permutation_cache_budget(config.budget);
  talvo_set_threads(config.threads);
  Outcome o;
  ScratchDir dir;
  write_file("map.txt", data.map);
  write_file("ped.txt", data.ped);
  write_file("randkem.txt", "20261222 20261223 20261224 20261225\n");
  {
    Recorder recorder;
    int k = 0;
    for (std::vector<double> params : runs) {
      std::string map = "map.txt", ped = "ped.txt",
                  result = "result" + std::to_string(k++) + ".txt";
      char* files[3] = {map.data(), ped.data(), result.data()};
      int status = -1;
      talvo_checked(files, params.data(), &status);
      o.status.push_back(status);
    }
    for (const talvo_test::Message& m : recorder.messages()) {
      o.messages.push_back(std::to_string(m.stream) + " " + std::to_string(m.is_error) + "|" +
                           m.text);
    }
    // Replicate reports within a marker depend on timing; markers done do not.
    for (const talvo_test::Progress& p : recorder.progress()) {
      if (p.markers_done >= 0)
        o.progress.push_back(std::to_string(p.markers_done) + "/" +
                             std::to_string(p.markers_total));
    }
  }
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    o.files[entry.path().filename().string()] =
        talvo_test::read_file(entry.path()).value_or("<unreadable>");
  }
  talvo::GeneratorRef g = talvo::process_generator();
  for (int i = 0; i < 2000; ++i) o.next_draws.push_back(talvo::ran2(g));
  talvo::set_replicate_engine(talvo::ReplicateEngine::kernel);
  talvo::set_permutation_cache_budget(talvo::kDefaultPermutationCacheBudget);
  talvo_set_threads(0);
  return o;
}

// The budget of `entries` permutations of the tables a data set's run builds.
unsigned long long entries_of(int individuals, int entries) {
  return static_cast<unsigned long long>(individuals) * sizeof(unsigned) * entries;
}

void expect_kernel_matches_reference(const std::string& name, const DataShape& shape,
                                     const std::vector<std::vector<double>>& runs) {
  SCOPED_TRACE(name);
  const DataSet data = make_data(shape);
  const Outcome reference = run(data, runs, {talvo::ReplicateEngine::reference, 1, 0});
  // The runs must have permuted something and left a result table.
  ASSERT_TRUE(reference.files.count("result0.txt"));
  ASSERT_EQ(reference.status, std::vector<int>(runs.size(), 0));
  const std::vector<Config> configs = {
      {talvo::ReplicateEngine::kernel, 1, talvo::kDefaultPermutationCacheBudget},
      {talvo::ReplicateEngine::kernel, 2, talvo::kDefaultPermutationCacheBudget},
      {talvo::ReplicateEngine::kernel, 7, talvo::kDefaultPermutationCacheBudget},
      {talvo::ReplicateEngine::kernel, 1, 0},
      {talvo::ReplicateEngine::kernel, 2, entries_of(shape.individuals, 3)},
      {talvo::ReplicateEngine::kernel, 7, entries_of(shape.individuals, 5)},
  };
  for (const Config& config : configs) {
    SCOPED_TRACE(describe(config));
    const Outcome got = run(data, runs, config);
    EXPECT_EQ(got.status, reference.status);
    EXPECT_EQ(got.messages, reference.messages);
    EXPECT_EQ(got.progress, reference.progress);
    EXPECT_EQ(got.files, reference.files);
    EXPECT_TRUE(got.next_draws == reference.next_draws) << "generator state differs";
  }
}

// variant, kind, order, threshold, permutations, detail
std::vector<double> params(int variant, int kind, int order, double threshold, int permutations,
                           int detail = 1) {
  return {variant == 1 ? 1.0 : 0.0,          static_cast<double>(kind),
          static_cast<double>(order),        threshold,
          static_cast<double>(permutations), static_cast<double>(detail)};
}

class EveryVariant : public testing::TestWithParam<std::vector<int>> {};

TEST_P(EveryVariant, KernelGivesTheReferenceOutputs) {
  const int variant = GetParam()[0], kind = GetParam()[1], order = GetParam()[2];
  DataShape shape;
  shape.seed = 100 + static_cast<std::uint64_t>(variant * 4 + kind * 2 + order);
  expect_kernel_matches_reference("threshold 0.3", shape, {params(variant, kind, order, 0.3, 120)});
  // Every marker permuted, among them markers whose pval.raw is the floor.
  shape.individuals = 160;
  shape.covariate_levels = 6;
  shape.seed += 50;
  expect_kernel_matches_reference("all permuted", shape, {params(variant, kind, order, 1.0, 80)});
}

INSTANTIATE_TEST_SUITE_P(Kernel, EveryVariant,
                         testing::Values(std::vector<int>{1, 0, 0}, std::vector<int>{1, 0, 1},
                                         std::vector<int>{1, 1, 0}, std::vector<int>{1, 1, 1},
                                         std::vector<int>{2, 0, 0}, std::vector<int>{2, 0, 1},
                                         std::vector<int>{2, 1, 0}, std::vector<int>{2, 1, 1}),
                         [](const testing::TestParamInfo<std::vector<int>>& info) {
                           const std::vector<int>& v = info.param;
                           return "v" + std::to_string(v[0]) + (v[1] ? "_risk" : "_hom") +
                                  (v[2] ? "_desc" : "_asc");
                         });

TEST(Kernel, TwoAnalysesInOneProcess) {
  DataShape shape;
  shape.seed = 7;
  shape.markers = 18;
  expect_kernel_matches_reference("two analyses", shape,
                                  {params(2, 1, 0, 0.5, 90, 2), params(1, 0, 1, 0.4, 70, 1)});
}

TEST(Kernel, OddCodesAndManyTies) {
  // Affection codes other than 1 and 2 and alleles other than 1 and 2 are kept
  // in the sample but count in no row; three covariate levels only.
  DataShape shape;
  shape.seed = 11;
  shape.odd_codes = 0.03;
  shape.covariate_levels = 3;
  shape.missing_genotype = 0.1;
  expect_kernel_matches_reference("odd codes v2", shape, {params(2, 0, 0, 1.0, 60)});
  expect_kernel_matches_reference("odd codes v1 risk", shape, {params(1, 1, 1, 1.0, 60)});
}

// Markers without replicates are scanned in the run's covariate order, which
// may put individuals with equal covariates in another order than the
// library's sort; markers with replicates in the library's order. The
// reference sorts every marker by the library's sort.
TEST(Kernel, ObservedScansInTheRunsCovariateOrder) {
  DataShape shape;
  shape.seed = 31;
  shape.markers = 30;
  for (const bool distinct : {false, true}) {
    shape.distinct_covariates = distinct;
    const std::string ties = distinct ? "no ties" : "ties";
    expect_kernel_matches_reference(ties + " v2", shape,
                                    {params(2, 0, 0, 0.05, 40), params(2, 1, 1, 0.01, 40)});
    expect_kernel_matches_reference(ties + " v1", shape,
                                    {params(1, 1, 0, 0.05, 40), params(1, 0, 1, 0.01, 40)});
  }
}

TEST(Kernel, LargerSampleNearTheBoundary) {
  // 1,200 individuals, many cuts: tables near pval.raw are frequent.
  DataShape shape;
  shape.seed = 21;
  shape.individuals = 1200;
  shape.markers = 8;
  shape.covariate_levels = 400;
  expect_kernel_matches_reference("v2 hom", shape, {params(2, 0, 0, 1.0, 150)});
  expect_kernel_matches_reference("v1 risk", shape, {params(1, 1, 0, 1.0, 100)});
}

}  // namespace
