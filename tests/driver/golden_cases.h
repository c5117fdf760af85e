// The end-to-end golden runs of the analysis: each names its folder under
// tests/fixtures/analysis/golden/. Shared by the suites that replay them.
#ifndef TALVO_TESTS_ANALYSIS_GOLDEN_CASES_H
#define TALVO_TESTS_ANALYSIS_GOLDEN_CASES_H

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

struct GoldenCase {
  const char* name;
  std::vector<std::string> params;  // variant, kind, order, threshold, permutations, detail
  int runs;                         // analyses in one process
  int adaptive_hits = 0;            // talvo_set_adaptive's, in the runner process
};

// The runners read a case's adaptive setting from this variable.
inline constexpr const char* kRunnerAdaptiveVariable = "TALVO_TEST_ADAPTIVE_HITS";

// Hands a case's adaptive setting to the runner processes started while it lives.
class RunnerAdaptive {
 public:
  explicit RunnerAdaptive(int hits) {
    if (hits > 0) setenv(kRunnerAdaptiveVariable, std::to_string(hits).c_str(), 1);
  }
  ~RunnerAdaptive() { unsetenv(kRunnerAdaptiveVariable); }
  RunnerAdaptive(const RunnerAdaptive&) = delete;
  RunnerAdaptive& operator=(const RunnerAdaptive&) = delete;
};

// Variant 1 and 2, hom and risk, ascending and descending, detail rules 1 and
// 2; every marker permuted (threshold 1); two analyses in one process;
// adaptive permutation with markers that stop early and markers after them.
inline const std::vector<GoldenCase> golden_cases = {
    {"v1_hom_asc", {"1", "0", "0", "0.05", "200", "1"}, 1},
    {"v1_hom_desc", {"1", "0", "1", "0.05", "200", "2"}, 1},
    {"v1_risk_asc", {"1", "1", "0", "0.05", "200", "2"}, 1},
    {"v1_risk_desc", {"1", "1", "1", "0.05", "200", "1"}, 1},
    {"v2_hom_asc", {"0", "0", "0", "0.05", "200", "2"}, 1},
    {"v2_hom_desc", {"0", "0", "1", "0.05", "200", "1"}, 1},
    {"v2_risk_asc", {"0", "1", "0", "0.05", "200", "1"}, 1},
    {"v2_risk_desc", {"0", "1", "1", "0.05", "200", "2"}, 1},
    {"v1_all_permuted", {"1", "0", "0", "1", "50", "1"}, 1},
    {"v2_twice_in_one_process", {"0", "1", "0", "0.05", "100", "1"}, 2},
    {"v1_risk_adaptive", {"1", "1", "0", "1", "300", "1"}, 1, 5},
    {"v2_hom_adaptive_twice", {"0", "0", "1", "1", "300", "2"}, 2, 5},
};

// Test names show the case's name.
inline void PrintTo(const GoldenCase& c, std::ostream* os) {
  *os << c.name;
}

#endif
