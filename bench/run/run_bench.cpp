// Whole-run timings: each benchmark is one complete analysis (the entry with
// every message discarded) of a generated data set, with the literal engine
// (every marker's extract written and read back) or the in-memory one, on one
// thread or on all of them; and the pedigree read into memory on its own (MB/s
// on one core). Run one scenario with --benchmark_filter=NAME.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "data_set.h"
#include "input/pedigree_table.h"
#include "run/run_engines.h"
#include "talvo.h"
#include "tests/oracle/literal_source.h"

namespace {

struct Scenario {
  const char* name;
  int individuals, markers;
  double params[6];  // variant, kind, order, threshold, permutations, detail
};

// Every marker permuted with 1000 replicates; many individuals; a wide file
// whose few permuted markers get 10 replicates.
const Scenario scenarios[] = {
    {"perm_2000x200_1000", 2000, 200, {1, 0, 0, 1.0, 1000, 0}},
    {"tall_20000x50_100", 20000, 50, {0, 1, 0, 0.05, 100, 0}},
    {"wide_2000x5000_10", 2000, 5000, {1, 0, 0, 0.05, 10, 0}},
};

void discard(void*, int, int, const char*, size_t) {}

void whole_run(benchmark::State& state, const Scenario* s, bool literal, int threads) {
  const std::string dir = std::string(TALVO_BENCH_DATA) + "/" + s->name;
  talvo_bench::make_data_set(dir, s->individuals, s->markers);
  if (chdir(dir.c_str()) != 0) {
    state.SkipWithError("cannot enter the data directory");
    return;
  }
  const talvo_host quiet{&discard, nullptr, nullptr};
  talvo_set_host(&quiet);
  const talvo::RunEngines engines = literal ? talvo::literal_engines() : talvo::RunEngines{};
  talvo_set_threads(threads);
  std::string map = "bench.map", ped = "bench.ped", result = "result.txt";
  char* files[3] = {map.data(), ped.data(), result.data()};
  std::vector<double> params(s->params, s->params + 6);
  for (auto _ : state) {
    const int status = talvo::run_checked(files, params.data(), engines);
    if (status != 0) state.SkipWithError("the run failed");
  }
  talvo_set_host(nullptr);
  state.counters["threads"] = threads == 0 ? std::thread::hardware_concurrency() : threads;
}

// The text pedigree of 5,000 individuals and 20,000 markers read into the
// in-memory table, as a run's first marker reads it.
void read_pedigree(benchmark::State& state) {
  constexpr int kIndividuals = 5000, kMarkers = 20000;
  const std::string dir = std::string(TALVO_BENCH_DATA) + "/read_5000x20000";
  talvo_bench::make_data_set(dir, kIndividuals, kMarkers);
  const std::string path = dir + "/bench.ped";
  const auto bytes = static_cast<std::int64_t>(std::filesystem::file_size(path));
  for (auto _ : state) {
    talvo::PedigreeTable table;
    table.read(path.c_str(), kMarkers);
    benchmark::DoNotOptimize(table.rows());
  }
  state.SetBytesProcessed(bytes * state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  for (const Scenario& s : scenarios) {
    struct Variant {
      const char* label;
      bool literal;
      int threads;
    };
    for (const Variant& v : {Variant{"literal/1", true, 1}, Variant{"memory/1", false, 1},
                             Variant{"memory/all", false, 0}}) {
      benchmark::RegisterBenchmark((std::string(s.name) + "/" + v.label).c_str(), whole_run, &s,
                                   v.literal, v.threads)
          ->Iterations(1)
          ->UseRealTime()
          ->Unit(benchmark::kSecond);
    }
  }
  benchmark::RegisterBenchmark("read_pedigree_5000x20000", read_pedigree)
      ->Iterations(3)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
