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

#include <cstdint>
#include <string>
#include <vector>

#include "run/run_engines.h"
#include "tests/support/generated_runs.h"

namespace {

using talvo_test::Config;
using talvo_test::DataSet;
using talvo_test::DataShape;
using talvo_test::Outcome;
using talvo_test::params;

// The budget of `entries` permutations of the tables a data set's run builds.
unsigned long long entries_of(int individuals, int entries) {
  return static_cast<unsigned long long>(individuals) * sizeof(unsigned) * entries;
}

void expect_kernel_matches_reference(const std::string& name, const DataShape& shape,
                                     const std::vector<std::vector<double>>& runs) {
  SCOPED_TRACE(name);
  const DataSet data = talvo_test::make_data(shape);
  const Outcome reference = talvo_test::run(data, runs, {talvo_test::Replicates::reference, 1, 0});
  // The runs must have permuted something and left a result table.
  ASSERT_TRUE(reference.files.count("result0.txt"));
  ASSERT_EQ(reference.status, std::vector<int>(runs.size(), 0));
  const std::vector<Config> configs = {
      {talvo_test::Replicates::kernel, 1, talvo::kDefaultPermutationCacheBudget},
      {talvo_test::Replicates::kernel, 2, talvo::kDefaultPermutationCacheBudget},
      {talvo_test::Replicates::kernel, 7, talvo::kDefaultPermutationCacheBudget},
      {talvo_test::Replicates::kernel, 1, 0},
      {talvo_test::Replicates::kernel, 2, entries_of(shape.individuals, 3)},
      {talvo_test::Replicates::kernel, 7, entries_of(shape.individuals, 5)},
  };
  for (const Config& config : configs) {
    SCOPED_TRACE(talvo_test::describe(config));
    talvo_test::expect_same_run(talvo_test::run(data, runs, config), reference);
  }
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
                         talvo_test::variant_case_name);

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
