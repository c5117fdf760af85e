// The batched replicates of fixed runs.
// - The block walk, on every instruction set this CPU runs, and the walk of
//   one lane alone, against a plain walk of each lane that decides every cut
//   by its p-value (CutDecider's reference): random blocks of every width,
//   cuts at every position or at few and different ones per lane, rare
//   alleles (exact-test lanes), tight and loose pval.raw, "hom" and "risk",
//   lanes of samples of other sizes than the block's (their fixes).
// - Whole runs, batched against the same kernel with every marker on its own,
//   byte for byte: continuous and tied covariates, groups of markers of one
//   sample size from 1 to more than 64, missing genotypes that split them,
//   rare alleles, both variants, hom and risk, both orders, 1 and 4 threads,
//   and each instruction set forced.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "stats/block_walk.h"
#include "exact/exact.h"
#include "stats/cut_decision.h"
#include "tests/support/generated_runs.h"
#include "tests/support/split_mix.h"

namespace {

using talvo::BlockLayout;
using talvo::kBlockLanes;
using talvo::KernelPath;

std::vector<KernelPath> paths_here() {
  std::vector<KernelPath> paths = {KernelPath::portable};
  if (talvo::best_kernel_path() != KernelPath::portable) paths.push_back(KernelPath::avx2);
  if (talvo::best_kernel_path() == KernelPath::avx512) paths.push_back(KernelPath::avx512);
  return paths;
}

struct Lane {
  std::vector<std::uint8_t> genotype, affection;  // per position of the sample
  std::vector<int> cuts;                          // sizes, ascending
  double pval_raw = 0;
};

class Deciders final : public talvo::LaneResolver {
 public:
  explicit Deciders(const std::vector<Lane>& lanes) {
    for (const Lane& l : lanes) deciders_.emplace_back(l.pval_raw);
  }
  bool reaches(int lane, int u1, int u2, int a1, int a2) override {
    ++calls;
    return deciders_[static_cast<std::size_t>(lane)].reaches(u1, u2, a1, a2);
  }
  long long calls = 0;

 private:
  std::vector<talvo::CutDecider> deciders_;
};

// Whether lane's replicate under p (genotypes) and q (affection) has a cut
// whose p-value reaches pval.raw.
bool plain_walk(const Lane& lane, const std::vector<std::uint16_t>& p,
                const std::vector<std::uint16_t>& q) {
  const talvo::CutDecider decider(lane.pval_raw);
  int u1 = 0, u2 = 0, a1 = 0, a2 = 0;
  std::size_t next = 0;
  for (std::size_t i = 0; i < p.size() && next < lane.cuts.size(); ++i) {
    const int g = lane.genotype[p[i]], a = lane.affection[q[i]];
    if (g != 3 && a < 2) {
      (a == 0 ? u1 : a1) += 2 - g;
      (a == 0 ? u2 : a2) += g;
    }
    if (static_cast<int>(i) + 1 == lane.cuts[next]) {
      if (decider.reference(u1, u2, a1, a2)) return true;
      ++next;
    }
  }
  return false;
}

struct WalkCase {
  const char* name;
  int n, lanes;
  bool every_position;  // cuts: every position from 20 on, or a few per lane
  double rare;          // share of lanes with a rare allele
  bool risk;
  int smaller = 0;  // lanes' samples from n - smaller to n individuals
};

// The permutation of n elements restricted to its first size, by the cycle
// walk.
std::vector<std::uint16_t> restricted(const std::vector<unsigned>& full, int size) {
  std::vector<std::uint16_t> out(static_cast<std::size_t>(size));
  for (int i = 0; i < size; ++i) {
    unsigned j = full[static_cast<std::size_t>(i)];
    while (j >= static_cast<unsigned>(size)) j = full[j];
    out[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(j);
  }
  return out;
}

TEST(BlockWalk, EveryPathDecidesAsTheirPvalues) {
  const WalkCase cases[] = {
      {"continuous, full block", 200, 64, true, 0.1, false},
      {"continuous, risk", 150, 64, true, 0.1, true},
      {"tied, cuts differ per lane", 300, 40, false, 0.2, false},
      {"one lane", 90, 1, true, 0.0, false},
      {"rare alleles only", 120, 33, true, 1.0, true},
      {"small sample", 41, 17, false, 0.3, false},
      {"samples of many sizes", 200, 64, true, 0.2, false, 12},
      {"samples of many sizes, risk", 180, 50, true, 0.2, true, 30},
      {"samples of two sizes, tied", 160, 30, false, 0.2, false, 1},
  };
  talvo_test::SplitMix rng{20261226};
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Lane> lanes(static_cast<std::size_t>(c.lanes));
    std::vector<int> sizes(static_cast<std::size_t>(c.lanes), c.n);
    BlockLayout layout(c.n);
    for (int l = 0; l < c.lanes; ++l) {
      Lane& lane = lanes[static_cast<std::size_t>(l)];
      const int n = c.n - static_cast<int>(rng.next() % static_cast<std::uint64_t>(c.smaller + 1));
      sizes[static_cast<std::size_t>(l)] = n;
      layout.set_size(l, n);
      const double f = rng.unit() < c.rare ? 0.01 + 0.03 * rng.unit() : 0.1 + 0.4 * rng.unit();
      for (int j = 0; j < n; ++j) {
        int g = (rng.unit() < f ? 0 : 1) + (rng.unit() < f ? 0 : 1);  // copies of allele 2
        if (rng.unit() < 0.02) g = 3;                                 // invalid
        const int a = rng.unit() < 0.03 ? 2 : (rng.unit() < 0.5 ? 1 : 0);
        lane.genotype.push_back(static_cast<std::uint8_t>(g));
        lane.affection.push_back(static_cast<std::uint8_t>(a));
        layout.codes[static_cast<std::size_t>(j) * kBlockLanes + static_cast<std::size_t>(l)] =
            talvo::lane_code(g != 3, g == 3 ? 0 : g, a);
      }
      for (int s = 20; s <= n; ++s) {
        if (c.every_position || rng.unit() < 0.08 || s == n) lane.cuts.push_back(s);
      }
      // pval.raw from tight (few replicates reach) to loose (most do).
      const double exponents[] = {-4.0, -2.5, -1.5, -1.0, -0.5};
      lane.pval_raw = std::pow(10.0, exponents[rng.next() % 5]) * (0.5 + rng.unit());
      for (const int s : lane.cuts) layout.add_cut(l, s);
      layout.set_critical(l, talvo::chi_square_critical(lane.pval_raw));
      layout.set_log_miss(l, talvo::exact_log_miss(lane.pval_raw));
    }
    talvo::LogFactorials factorials;
    layout.log_factorials = factorials.upto(2 * c.n);
    for (int rep = 0; rep < 40; ++rep) {
      std::vector<unsigned> full_p(static_cast<std::size_t>(c.n));
      for (int j = 0; j < c.n; ++j) full_p[static_cast<std::size_t>(j)] = static_cast<unsigned>(j);
      for (int j = c.n - 1; j > 0; --j) {
        std::swap(full_p[static_cast<std::size_t>(j)],
                  full_p[rng.next() % static_cast<std::uint64_t>(j + 1)]);
      }
      std::vector<unsigned> full_q = full_p;
      if (c.risk) {
        for (int j = c.n - 1; j > 0; --j) {
          std::swap(full_q[static_cast<std::size_t>(j)],
                    full_q[rng.next() % static_cast<std::uint64_t>(j + 1)]);
        }
      }
      const std::vector<std::uint16_t> p = restricted(full_p, c.n);
      const std::vector<std::uint16_t> q = restricted(full_q, c.n);
      // Under "hom" the walk reads one permutation for both.
      const std::uint16_t* affection_from = c.risk ? q.data() : p.data();
      talvo::WalkFixes fixes;
      talvo::block_fixes(layout, full_p.data(), c.risk ? full_q.data() : nullptr, p.data(),
                         affection_from, fixes);
      // Every lane, or a scattered few, uses the permutation.
      const std::uint64_t all = c.lanes == 64 ? ~0ull : (1ull << c.lanes) - 1;
      const std::uint64_t users = rep % 3 == 2 ? all & rng.next() : all;
      std::uint64_t expected = 0;
      for (int l = 0; l < c.lanes; ++l) {
        const int n = sizes[static_cast<std::size_t>(l)];
        if ((users >> l & 1) != 0 && plain_walk(lanes[static_cast<std::size_t>(l)],
                                                restricted(full_p, n), restricted(full_q, n))) {
          expected |= 1ull << l;
        }
      }
      {
        // An index that few lanes use is walked for each alone.
        SCOPED_TRACE("one lane at a time");
        Deciders resolver(lanes);
        std::uint64_t alone = 0;
        for (int l = 0; l < c.lanes; ++l) {
          if ((users >> l & 1) != 0 &&
              talvo::walk_lane(layout, p.data(), affection_from, fixes, l, resolver)) {
            alone |= 1ull << l;
          }
        }
        EXPECT_EQ(alone, expected) << "replicate " << rep;
      }
      for (const KernelPath path : paths_here()) {
        SCOPED_TRACE(talvo::kernel_path_name(path));
        Deciders resolver(lanes);
        EXPECT_EQ(
            talvo::walk_block_on(path, layout, p.data(), affection_from, fixes, users, resolver),
            expected)
            << "replicate " << rep;
      }
    }
  }
}

// Data sets whose markers fall into groups of one sample size of many sizes.
talvo_test::DataShape shape_of(int individuals, int markers, bool continuous, std::uint64_t seed) {
  talvo_test::DataShape s;
  s.individuals = individuals;
  s.markers = markers;
  s.distinct_covariates = continuous;
  s.covariate_levels = 30;
  // Few missing genotypes: a third of the markers have none (one large
  // group), the others fall into groups of a few markers or one.
  s.missing_genotype = 0.004;
  s.missing_covariate = 0.0;
  s.seed = seed;
  return s;
}

void expect_batched_as_alone(const talvo_test::DataShape& shape,
                             const std::vector<std::vector<double>>& runs,
                             const std::vector<talvo_test::Config>& configs) {
  const talvo_test::DataSet data = talvo_test::make_data(shape);
  const talvo_test::Outcome alone = talvo_test::run(
      data, runs, {talvo_test::Replicates::alone, 1, talvo::kDefaultPermutationCacheBudget});
  ASSERT_TRUE(alone.files.count("result0.txt"));
  for (const talvo_test::Config& config : configs) {
    SCOPED_TRACE(talvo_test::describe(config));
    talvo_test::expect_same_run(talvo_test::run(data, runs, config), alone);
  }
}

class BatchedRuns : public testing::TestWithParam<std::vector<int>> {};

TEST_P(BatchedRuns, GiveThePerMarkerKernelsOutputs) {
  const int variant = GetParam()[0], kind = GetParam()[1], order = GetParam()[2];
  const auto seed = static_cast<std::uint64_t>(300 + variant * 4 + kind * 2 + order);
  const std::vector<talvo_test::Config> configs = {
      {talvo_test::Replicates::kernel, 1, talvo::kDefaultPermutationCacheBudget},
      {talvo_test::Replicates::kernel, 4, talvo::kDefaultPermutationCacheBudget},
  };
  for (const bool continuous : {true, false}) {
    SCOPED_TRACE(continuous ? "continuous" : "tied");
    // 150 markers: a group of about 50 with no missing genotype, the rest in
    // groups of one to a few; every marker permuted, then a threshold.
    expect_batched_as_alone(shape_of(160, 150, continuous, seed),
                            {talvo_test::params(variant, kind, order, 1.0, 60),
                             talvo_test::params(variant, kind, order, 0.2, 90)},
                            configs);
  }
}

INSTANTIATE_TEST_SUITE_P(Batched, BatchedRuns,
                         testing::Values(std::vector<int>{1, 0, 0}, std::vector<int>{1, 1, 1},
                                         std::vector<int>{2, 0, 0}, std::vector<int>{2, 0, 1},
                                         std::vector<int>{2, 1, 0}, std::vector<int>{2, 1, 1}),
                         talvo_test::variant_case_name);

TEST(BatchedRuns, EveryInstructionSetGivesTheSameOutputs) {
  std::vector<talvo_test::Config> configs;
  for (const KernelPath path : paths_here()) {
    configs.push_back({talvo_test::Replicates::kernel, 1, talvo::kDefaultPermutationCacheBudget, 0,
                       nullptr, path});
    configs.push_back({talvo_test::Replicates::kernel, 3, talvo::kDefaultPermutationCacheBudget, 0,
                       nullptr, path});
  }
  // A group of more than 64 markers of one sample size (two blocks), and
  // small ones beside it; hom and risk.
  talvo_test::DataShape shape = shape_of(140, 210, true, 77);
  expect_batched_as_alone(
      shape, {talvo_test::params(2, 0, 0, 1.0, 40), talvo_test::params(2, 1, 1, 1.0, 40)}, configs);
}

}  // namespace
