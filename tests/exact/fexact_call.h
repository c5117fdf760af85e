// Short ways to call the exact test and to name the lines it prints.
#ifndef TALVO_TESTS_EXACT_FEXACT_CALL_H
#define TALVO_TESTS_EXACT_FEXACT_CALL_H

#include <initializer_list>
#include <string>
#include <vector>

#include "exact/exact.h"
#include "include/talvo.h"

namespace exact_test {

struct Result {
  double observed_prob;
  double p_value;
};

// The exported fexact, exact mode (no approximation), column-major cells.
inline Result run(int rows, int cols, std::vector<double> cells, int workspace = 1000000) {
  Result res{0.0, 0.0};
  const double expected_cutoff = -1.0;
  const double percent_cutoff = 100.0;
  const double min_expected = 0.0;
  fexact(&rows, &cols, cells.data(), &rows, &expected_cutoff, &percent_cutoff, &min_expected,
         &res.observed_prob, &res.p_value, &workspace);
  return res;
}

// The text fexact prints for the codes given, in order.
inline std::string lines(std::initializer_list<int> codes) {
  std::string text;
  for (int code : codes) text += "FEXACT error " + std::to_string(code) + ".\n";
  return text;
}

}  // namespace exact_test

#endif
