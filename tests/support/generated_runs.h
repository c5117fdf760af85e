// Whole runs of the library on generated data sets, for the suites that hold
// one engine or setting to another byte for byte: a pedigree generator
// (markers rare, monomorphic, common, with an effect in the affected of low
// covariate, with missing genotypes and covariates, ties and odd codes) and a
// run that records the messages, the markers' progress, every file left and
// the generator state it ends with.
#ifndef TALVO_TESTS_SUPPORT_GENERATED_RUNS_H
#define TALVO_TESTS_SUPPORT_GENERATED_RUNS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "random/perm_core.h"
#include "random/random.h"
#include "run/run_engines.h"
#include "stats/block_walk.h"
#include "stats/replicate_engine.h"
#include "talvo.h"
#include "tests/oracle/reference_replicates.h"
#include "tests/support/recorder.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/split_mix.h"

namespace talvo_test {

// reference: talvo::reference_replicates; kernel: the library's; alone: the
// library's kernel with every marker's replicates on their own (no batches).
enum class Replicates { reference, kernel, alone };

struct Config {
  Replicates engine;
  int threads;
  unsigned long long budget;
  int adaptive_hits = 0;                           // talvo_set_adaptive's
  const talvo::ReplicateEngine* custom = nullptr;  // an engine of the test's own, over engine
  // The batched walk's instruction set (none: the one the CPU runs best).
  std::optional<talvo::KernelPath> path = std::nullopt;
};

inline std::string describe(const Config& c) {
  const char* engine = c.engine == Replicates::reference ? "reference"
                       : c.engine == Replicates::kernel  ? "kernel"
                                                         : "alone";
  return std::string(engine) + " x " + std::to_string(c.threads) + " budget " +
         std::to_string(c.budget) +
         (c.adaptive_hits > 0 ? " adaptive " + std::to_string(c.adaptive_hits) : "") +
         (c.path ? std::string(" path ") + talvo::kernel_path_name(*c.path) : "");
}

using Rng = SplitMix;

struct DataShape {
  int individuals = 300;
  int markers = 24;
  double missing_genotype = 0.02;  // per individual and marker, on some markers
  double missing_covariate = 0.02;
  int covariate_levels = 25;         // few levels: many ties
  bool distinct_covariates = false;  // no two individuals share a covariate
  double odd_codes = 0.0;            // share of affection codes other than 1 and 2, and alleles 3
  std::uint64_t seed = 1;
  // Marker m is made as marker m + first_marker of a longer map would be
  // (its frequency, effect and missing genotypes), named m all the same.
  int first_marker = 0;
};

struct DataSet {
  std::string map, ped;
};

inline DataSet make_data(const DataShape& s) {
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
    const int kind = m + s.first_marker;
    switch (kind % 6) {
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
    k.effect = kind % 4 == 2;
    k.missing = kind % 3 != 1;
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

inline Outcome run(const DataSet& data, const std::vector<std::vector<double>>& runs,
                   const Config& config) {
  // Every configuration starts from the same generator and no tables, as a
  // host's first run does; the tables are then built for the pedigree.
  talvo::GeneratorState start;
  talvo::copy_generator(start.ref(), talvo::process_generator());
  talvo::perm_rebuild(start.ref(), myperm, 0, 10);
  talvo::RunEngines engines;
  if (config.engine == Replicates::reference) engines.replicates = &talvo::reference_replicates();
  if (config.engine == Replicates::alone) engines.replicates = &talvo::replicate_kernel_alone();
  if (config.custom != nullptr) engines.replicates = config.custom;
  talvo::force_kernel_path(config.path);
  engines.permutation_cache_budget = config.budget;
  talvo_set_threads(config.threads);
  talvo_set_adaptive(config.adaptive_hits);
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
      o.status.push_back(talvo::run_checked(files, params.data(), engines));
    }
    for (const Message& m : recorder.messages()) {
      o.messages.push_back(std::to_string(m.stream) + " " + std::to_string(m.is_error) + "|" +
                           m.text);
    }
    // Replicate reports within a marker depend on timing; markers done do not.
    for (const Progress& p : recorder.progress()) {
      if (p.markers_done >= 0)
        o.progress.push_back(std::to_string(p.markers_done) + "/" +
                             std::to_string(p.markers_total));
    }
  }
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    o.files[entry.path().filename().string()] = read_file(entry.path()).value_or("<unreadable>");
  }
  talvo::GeneratorRef g = talvo::process_generator();
  for (int i = 0; i < 2000; ++i) o.next_draws.push_back(talvo::ran2(g));
  talvo_set_threads(0);
  talvo_set_adaptive(0);
  talvo::force_kernel_path(std::nullopt);
  return o;
}

// variant, kind, order, threshold, permutations, detail
// Every part of two runs' outcomes, each reported on its own.
inline void expect_same_run(const Outcome& got, const Outcome& reference) {
  EXPECT_EQ(got.status, reference.status);
  EXPECT_EQ(got.messages, reference.messages);
  EXPECT_EQ(got.progress, reference.progress);
  EXPECT_EQ(got.files, reference.files);
  EXPECT_TRUE(got.next_draws == reference.next_draws) << "generator state differs";
}

inline std::vector<double> params(int variant, int kind, int order, double threshold,
                                  int permutations, int detail = 1) {
  return {variant == 1 ? 1.0 : 0.0,          static_cast<double>(kind),
          static_cast<double>(order),        threshold,
          static_cast<double>(permutations), static_cast<double>(detail)};
}

// "v1_hom_asc" for the case {variant, kind, order} of a parameterised suite.
inline std::string variant_case_name(const testing::TestParamInfo<std::vector<int>>& info) {
  const std::vector<int>& v = info.param;
  return "v" + std::to_string(v[0]) + (v[1] ? "_risk" : "_hom") + (v[2] ? "_desc" : "_asc");
}

}  // namespace talvo_test

#endif
