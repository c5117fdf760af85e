// Time per exact test: 2 x 2 tables through the exported fexact (with the
// scan's fixed arguments and its 1000000-unit workspace) and through the 2 x 2
// path, and a few larger tables through fexact.
//   build-exact/bench_exact
#include <benchmark/benchmark.h>

#include <vector>

#include "exact/exact.h"
#include "include/talvo.h"

namespace {

// Column-major 2 x 2 tables of a given total. Skewed: a rare allele, the
// smallest expected count below 5, as the analysis sends them to the exact
// test. Balanced: every cell near a quarter, the most splits to sum.
std::vector<double> table_2x2(int total, bool balanced) {
  if (balanced) {
    const double q = total / 4;
    return {q - 1, q + 1, q + 1, total - 3 * q - 1};
  }
  const double rare = total == 40 ? 6 : 9;  // expected count rare * 1/2 < 5
  const double half = total / 2;
  return {half - 2, half - rare + 2, 2, rare - 2};
}

void fexact_call(benchmark::State& state, int rows, int cols, std::vector<double> cells,
                 int workspace) {
  const double expected_cutoff = -1.0, percent_cutoff = 100.0, min_expected = 0.0;
  double observed_prob = 0.0, p_value = 0.0;
  for (auto _ : state) {
    fexact(&rows, &cols, cells.data(), &rows, &expected_cutoff, &percent_cutoff, &min_expected,
           &observed_prob, &p_value, &workspace);
    benchmark::DoNotOptimize(p_value);
  }
  state.counters["p"] = p_value;
}

void BM_Fexact2x2(benchmark::State& state) {
  fexact_call(state, 2, 2, table_2x2(static_cast<int>(state.range(0)), state.range(1) != 0),
              1000000);
}

void BM_Fast2x2(benchmark::State& state) {
  const std::vector<double> cells =
      table_2x2(static_cast<int>(state.range(0)), state.range(1) != 0);
  talvo::LogFactorials cache;
  double observed_prob = 0.0, p_value = 0.0;
  for (auto _ : state) {
    talvo::fexact_2x2(cells.data(), &observed_prob, &p_value, cache);
    benchmark::DoNotOptimize(p_value);
  }
  state.counters["p"] = p_value;
}

void BM_Fast2x2ThreadCache(benchmark::State& state) {
  const std::vector<double> cells =
      table_2x2(static_cast<int>(state.range(0)), state.range(1) != 0);
  double observed_prob = 0.0, p_value = 0.0;
  for (auto _ : state) {
    talvo::fexact_2x2(cells.data(), &observed_prob, &p_value);
    benchmark::DoNotOptimize(p_value);
  }
  state.counters["p"] = p_value;
}

// Arguments: total, balanced (0 = skewed as in the analysis).
void totals(benchmark::internal::Benchmark* b) {
  for (int balanced : {0, 1}) {
    for (int total : {40, 400, 4000}) b->Args({total, balanced});
  }
}

BENCHMARK(BM_Fexact2x2)->Apply(totals);
BENCHMARK(BM_Fast2x2)->Apply(totals);
BENCHMARK(BM_Fast2x2ThreadCache)->Apply(totals);

void BM_Fexact3x4Total60(benchmark::State& state) {
  fexact_call(state, 3, 4, {3, 8, 2, 6, 4, 5, 7, 3, 6, 2, 9, 5}, 1000000);
}
void BM_Fexact5x5Total52(benchmark::State& state) {
  fexact_call(state, 5, 5,
              {2, 3, 1, 2, 2, 3, 2, 2, 3, 2, 1, 2, 3, 2, 2, 2, 2, 2, 3, 1, 2, 1, 2, 2, 3}, 1000000);
}
void BM_Fexact5x5Total100(benchmark::State& state) {
  fexact_call(state, 5, 5,
              {4, 5, 3, 4, 4, 4, 4, 4, 4, 4, 3, 5, 4, 4, 4, 5, 3, 4, 4, 4, 4, 3, 5, 4, 4}, 1000000);
}
BENCHMARK(BM_Fexact3x4Total60)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fexact5x5Total52)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fexact5x5Total100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
