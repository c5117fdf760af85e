// The family-wise walk of blocks of markers (stats/family_walk.h) against the
// plain reference (tests/oracle/family_reference.h), on every kernel path the
// CPU runs: both variants (variant 1 goes to add_family_marker), hom and
// risk, both orders, ties, missing genotypes and covariates, rare alleles
// (exact-test lanes), blocks of 1 to more than 64 markers; minima that start
// just above each replicate's final one (so that the cut that sets it lies
// in the float test's guard band); and the block runner on several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "stats/block_walk.h"
#include "stats/family_walk.h"
#include "stats/family_wise.h"
#include "tests/oracle/family_reference.h"
#include "tests/support/generated_runs.h"

namespace {

using talvo::FamilyMarker;
using talvo::KernelPath;

struct WalkCase {
  const char* name;
  int variant, kind,
      order;  // as talvo_test::params: variant 1 or 2, kind 1 risk, order 1 descending
  int individuals, markers, levels;  // levels 0: no two covariates alike
  double missing_genotype, missing_covariate, odd_codes;
  int replicates;
  std::uint64_t seed;
};

// Each row one data set; every row on every path.
const WalkCase kCases[] = {
    {"hom_ascending_one_marker", 2, 0, 0, 150, 1, 0, 0.05, 0.03, 0.0, 40, 11},
    {"hom_ascending_ties", 2, 0, 0, 180, 20, 12, 0.05, 0.04, 0.01, 30, 12},
    {"hom_descending_ties", 2, 0, 1, 180, 20, 12, 0.05, 0.04, 0.01, 30, 13},
    {"risk_ascending", 2, 1, 0, 180, 20, 0, 0.05, 0.04, 0.01, 30, 14},
    {"risk_descending_ties", 2, 1, 1, 180, 20, 9, 0.08, 0.04, 0.0, 30, 15},
    {"hom_full_block", 2, 0, 0, 140, 64, 30, 0.03, 0.02, 0.0, 20, 16},
    {"risk_block_and_one", 2, 1, 0, 140, 65, 0, 0.03, 0.02, 0.0, 20, 17},
    {"hom_three_blocks", 2, 0, 1, 120, 130, 40, 0.02, 0.02, 0.01, 16, 18},
    {"no_missing", 2, 0, 0, 160, 24, 0, 0.0, 0.0, 0.0, 30, 19},
    {"variant1_hom", 1, 0, 0, 160, 12, 15, 0.05, 0.04, 0.01, 30, 20},
    {"variant1_risk", 1, 1, 1, 160, 12, 15, 0.05, 0.04, 0.01, 30, 21},
};

std::string case_name(const testing::TestParamInfo<WalkCase>& info) {
  return info.param.name;
}

talvo::RunParams params_of(const WalkCase& c) {
  talvo::RunParams r;
  r.variant = c.variant == 1 ? talvo::Variant::affected : talvo::Variant::whole_sample;
  r.test = c.kind == 1 ? talvo::TestKind::risk : talvo::TestKind::hom;
  r.order = c.order == 1 ? talvo::Order::descending : talvo::Order::ascending;
  r.pvalue_threshold = 0.05;
  r.total_permutation = 10;
  return r;
}

const talvo::FamilySeed kSeed = {20261226u, 7u, 11u, 13u};

struct Prepared {
  talvo::RunParams params;
  std::vector<talvo::Extract> extracts;
  std::vector<FamilyMarker> markers;
  std::vector<const FamilyMarker*> pointers;
  std::vector<double> reference;
  std::size_t rows = 0;
};

Prepared prepare(const WalkCase& c) {
  talvo_test::DataShape shape;
  shape.individuals = c.individuals;
  shape.markers = c.markers;
  shape.covariate_levels = c.levels > 0 ? c.levels : 25;
  shape.distinct_covariates = c.levels == 0;
  shape.missing_genotype = c.missing_genotype;
  shape.missing_covariate = c.missing_covariate;
  shape.odd_codes = c.odd_codes;
  shape.seed = c.seed;
  const talvo_test::DataSet data = talvo_test::make_data(shape);
  Prepared p;
  p.params = params_of(c);
  p.extracts = talvo::extracts_of_pedigree(data.ped, c.markers);
  p.rows = p.extracts.front().rows();
  p.markers = talvo::family_markers_of(p.params, p.extracts);
  for (const FamilyMarker& m : p.markers) p.pointers.push_back(&m);
  p.reference = talvo::reference_family_minima(p.params, p.extracts, kSeed, c.replicates);
  return p;
}

std::vector<KernelPath> paths_here() {
  std::vector<KernelPath> paths = {KernelPath::portable};
  if (__builtin_cpu_supports("avx2")) paths.push_back(KernelPath::avx2);
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq")) {
    paths.push_back(KernelPath::avx512);
  }
  return paths;
}

// Forces a kernel path for a scope.
struct ForcedPath {
  explicit ForcedPath(KernelPath path) { talvo::force_kernel_path(path); }
  ~ForcedPath() { talvo::force_kernel_path(std::nullopt); }
};

class FamilyWiseWalk : public testing::TestWithParam<WalkCase> {};

TEST_P(FamilyWiseWalk, MinimaAreTheReferencesOnEveryPath) {
  const WalkCase& c = GetParam();
  const Prepared p = prepare(c);
  ASSERT_FALSE(p.markers.empty());
  // Some replicate must have gone below the floor, or nothing was compared.
  ASSERT_LT(*std::min_element(p.reference.begin(), p.reference.end()), 0.5);
  const talvo::FamilyPermutations perms(kSeed, c.replicates, p.rows, p.params.risk());
  if (c.variant == 2) {
    // Every marker walks in its block: none is left to add_family_marker.
    for (std::size_t first = 0; first < p.pointers.size(); first += talvo::kFamilyLanes) {
      const std::vector<const FamilyMarker*> chunk(
          p.pointers.begin() + static_cast<std::ptrdiff_t>(first),
          p.pointers.begin() + static_cast<std::ptrdiff_t>(
                                   std::min(p.pointers.size(), first + talvo::kFamilyLanes)));
      for (const FamilyMarker* m : chunk) ASSERT_TRUE(talvo::family_walks(*m, p.rows));
      std::vector<int> left_out;
      const talvo::FamilyBlock block = talvo::family_block(chunk, p.rows, &left_out);
      EXPECT_TRUE(left_out.empty());
      EXPECT_EQ(block.lanes, static_cast<int>(chunk.size()));
    }
  }
  for (const KernelPath path : paths_here()) {
    SCOPED_TRACE(talvo::kernel_path_name(path));
    const ForcedPath forced(path);
    talvo::FamilyMinima minima(c.replicates);
    talvo::add_family_markers(p.pointers, p.rows, perms, minima);
    EXPECT_EQ(minima.values(), p.reference);
  }
}

// Each replicate's minimum starts at the next double above its final value
// (the reference's): the cut that sets it is the only one to lower it, and
// its statistic lies just past the start's critical value, inside the float
// test's guard band, so that it goes to the scalar path.
TEST_P(FamilyWiseWalk, TheCutThatSetsAMinimumIsNeverSettledByTheFloatTest) {
  const WalkCase& c = GetParam();
  const Prepared p = prepare(c);
  const talvo::FamilyPermutations perms(kSeed, c.replicates, p.rows, p.params.risk());
  std::vector<double> start;
  for (const double v : p.reference) start.push_back(std::nextafter(v, 1.0));
  for (const KernelPath path : paths_here()) {
    SCOPED_TRACE(talvo::kernel_path_name(path));
    const ForcedPath forced(path);
    talvo::FamilyMinima minima(c.replicates);
    minima.lower_all(start);
    talvo::add_family_markers(p.pointers, p.rows, perms, minima);
    EXPECT_EQ(minima.values(), p.reference);
  }
}

INSTANTIATE_TEST_SUITE_P(FamilyWise, FamilyWiseWalk, testing::ValuesIn(kCases), case_name);

// One marker (the probe) in each lane of a full block in turn, the other
// lanes a monomorphic marker without missing genotypes (whose cuts never
// lower a minimum, and whose sample holds every row the probe lacks): the
// block's minima are the probe's own, whichever lane it takes.
struct ProbeCase {
  const char* name;
  int kind, order, levels;
  int probe;  // the generated marker: 0 rare (exact tests), 2 and 3 common; all with missing
              // genotypes
};
const ProbeCase kProbes[] = {
    {"hom_common", 0, 0, 0, 2},
    {"hom_rare_descending", 0, 1, 0, 0},
    {"risk_common_ties", 1, 0, 10, 3},
    {"risk_rare_descending_ties", 1, 1, 10, 0},
};

class FamilyWiseWalkProbe : public testing::TestWithParam<ProbeCase> {};

TEST_P(FamilyWiseWalkProbe, EveryLaneGivesTheProbesOwnMinima) {
  const ProbeCase& c = GetParam();
  talvo_test::DataShape shape;
  shape.individuals = 160;
  shape.markers = 4;  // 1 monomorphic, no missing genotypes
  shape.covariate_levels = c.levels > 0 ? c.levels : 25;
  shape.distinct_covariates = c.levels == 0;
  shape.missing_genotype = 0.06;
  shape.missing_covariate = 0.03;
  shape.seed = 31 + static_cast<std::uint64_t>(c.probe);
  const talvo_test::DataSet data = talvo_test::make_data(shape);
  const WalkCase like = {c.name, 2, c.kind, c.order, 0, 0, 0, 0, 0, 0, 0, 0};
  const talvo::RunParams params = params_of(like);
  const std::vector<talvo::Extract> extracts = talvo::extracts_of_pedigree(data.ped, 4);
  const std::size_t rows = extracts.front().rows();
  constexpr int kReplicates = 30;
  const std::vector<talvo::Extract> probe_alone = {extracts[static_cast<std::size_t>(c.probe)]};
  const std::vector<double> reference =
      talvo::reference_family_minima(params, probe_alone, kSeed, kReplicates);
  ASSERT_LT(*std::min_element(reference.begin(), reference.end()), 0.5);
  const std::vector<FamilyMarker> probe = talvo::family_markers_of(params, probe_alone);
  const std::vector<FamilyMarker> filler = talvo::family_markers_of(params, {extracts[1]});
  ASSERT_EQ(probe.size(), 1u);
  ASSERT_EQ(filler.size(), 1u);
  ASSERT_LT(probe[0].rows.size(), filler[0].rows.size());
  const talvo::FamilyPermutations perms(kSeed, kReplicates, rows, params.risk());
  for (const KernelPath path : paths_here()) {
    SCOPED_TRACE(talvo::kernel_path_name(path));
    for (int lane = 0; lane < talvo::kFamilyLanes; ++lane) {
      SCOPED_TRACE(lane);
      std::vector<const FamilyMarker*> block(talvo::kFamilyLanes, &filler[0]);
      block[static_cast<std::size_t>(lane)] = &probe[0];
      std::vector<int> left_out;
      const talvo::FamilyBlock b = talvo::family_block(block, rows, &left_out);
      ASSERT_TRUE(left_out.empty());
      talvo::FamilyMinima minima(kReplicates);
      talvo::walk_family_block_on(path, b, perms, 0, kReplicates, minima);
      ASSERT_EQ(minima.values(), reference);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FamilyWise, FamilyWiseWalkProbe, testing::ValuesIn(kProbes),
                         [](const testing::TestParamInfo<ProbeCase>& info) {
                           return std::string(info.param.name);
                         });

// A marker with a single copy of its minor allele: each cut's table either
// lacks it (p-value 1) or holds it, with its exact p-value equal to its own
// probability, the bound the walk puts on it (the smallest margin 1). Each
// replicate's minimum starts at the floor, and again just above its final
// value, so that the cut that sets it lies at the exact-test bound's edge.
TEST(FamilyWiseWalkEdge, ASingleMinorAlleleMeetsTheExactBoundAtItsEdge) {
  std::string ped;
  for (int i = 0; i < 90; ++i) {
    const bool carrier = i == 36;  // affected, the smaller row
    ped += "F" + std::to_string(i) + "\tI" + std::to_string(i) + "\t0\t0\t1\t" +
           (i % 3 == 0 ? "2" : "1") + "\t" + std::to_string(20 + i * 7 % 89) + ".5\t" +
           (carrier ? "1\t2" : "2\t2") + "\n";
  }
  for (const int kind : {0, 1}) {
    SCOPED_TRACE(kind);
    const WalkCase like = {"edge", 2, kind, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const talvo::RunParams params = params_of(like);
    const std::vector<talvo::Extract> extracts = talvo::extracts_of_pedigree(ped, 1);
    constexpr int kReplicates = 60;
    const std::vector<double> reference =
        talvo::reference_family_minima(params, extracts, kSeed, kReplicates);
    ASSERT_LT(*std::min_element(reference.begin(), reference.end()), 0.5);
    const std::vector<FamilyMarker> markers = talvo::family_markers_of(params, extracts);
    ASSERT_EQ(markers.size(), 1u);
    const std::size_t rows = extracts.front().rows();
    const talvo::FamilyPermutations perms(kSeed, kReplicates, rows, params.risk());
    std::vector<double> start;
    for (const double v : reference) start.push_back(std::nextafter(v, 1.0));
    const talvo::FamilyBlock block = talvo::family_block({&markers[0]}, rows, nullptr);
    for (const KernelPath path : paths_here()) {
      SCOPED_TRACE(talvo::kernel_path_name(path));
      for (const bool near : {false, true}) {
        talvo::FamilyMinima minima(kReplicates);
        if (near) minima.lower_all(start);
        talvo::walk_family_block_on(path, block, perms, 0, kReplicates, minima);
        EXPECT_EQ(minima.values(), reference) << (near ? "from just above" : "from the floor");
      }
    }
  }
}

// The runner: markers added from several threads, walked on 1 or 4 threads of
// its own, in blocks as they fill and the rest at finish.
TEST(FamilyWiseWalkRunner, MinimaAreTheReferencesOnEveryThreadCount) {
  const Prepared p = prepare(kCases[7]);  // 130 markers
  const int replicates = kCases[7].replicates;
  const talvo::FamilyPermutations perms(kSeed, replicates, p.rows, p.params.risk());
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    talvo::FamilyMinima minima(replicates);
    talvo::FamilyBlockRunner runner(perms, minima, p.rows, threads);
    std::vector<std::thread> adders;
    for (int a = 0; a < 3; ++a) {
      adders.emplace_back([&, a] {
        for (std::size_t m = static_cast<std::size_t>(a); m < p.markers.size(); m += 3) {
          runner.add(p.markers[m]);
        }
      });
    }
    for (std::thread& t : adders) t.join();
    runner.finish();
    EXPECT_EQ(minima.values(), p.reference);
  }
}

}  // namespace
