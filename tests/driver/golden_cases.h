// The end-to-end golden runs of the analysis: each names its folder under
// tests/fixtures/analysis/golden/. Shared by the suites that replay them.
#ifndef TALVO_TESTS_ANALYSIS_GOLDEN_CASES_H
#define TALVO_TESTS_ANALYSIS_GOLDEN_CASES_H

#include <ostream>
#include <string>
#include <vector>

struct GoldenCase {
  const char* name;
  std::vector<std::string> params;  // variant, kind, order, threshold, permutations, detail
  int runs;                         // analyses in one process
};

// Variant 1 and 2, hom and risk, ascending and descending, detail rules 1 and
// 2; every marker permuted (threshold 1); two analyses in one process.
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
};

// Test names show the case's name.
inline void PrintTo(const GoldenCase& c, std::ostream* os) {
  *os << c.name;
}

#endif
