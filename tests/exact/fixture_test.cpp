// Agreement with an independent implementation: R's fisher.test, run as a
// black box by tests/fixtures/exact/make_fixture.R, on 351 tables.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "exact/exact.h"
#include "tests/exact/fexact_call.h"
#include "tests/support/recorder.h"

namespace {

struct Reference {
  std::string mode;  // "exact", or "hybrid": the approximation with 5, 80 %, 1
  int rows = 0;
  int cols = 0;
  std::vector<double> cells;  // column-major
  double p_value = 0.0;
};

std::vector<Reference> load() {
  std::ifstream in("../fixtures/exact/fisher_r.txt");
  std::vector<Reference> refs;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Reference ref;
    fields >> ref.mode >> ref.rows >> ref.cols;
    ref.cells.resize(ref.rows * ref.cols);
    for (double& x : ref.cells) fields >> x;
    fields >> ref.p_value;
    if (fields) refs.push_back(ref);
  }
  return refs;
}

TEST(AgainstR, EveryTableAgrees) {
  const std::vector<Reference> refs = load();
  ASSERT_GE(refs.size(), 300u);
  int shapes_2x2 = 0, hybrid = 0, with_empty_lines = 0;
  for (const Reference& ref : refs) {
    talvo_test::Recorder cap;
    int r = ref.rows, c = ref.cols, ws = 4000000;
    const bool approximate = ref.mode == "hybrid";
    const double e = approximate ? 5.0 : -1.0, pc = approximate ? 80.0 : 100.0;
    const double me = approximate ? 1.0 : 0.0;
    double observed_prob = 0.0, p_value = 0.0;
    fexact(&r, &c, ref.cells.data(), &r, &e, &pc, &me, &observed_prob, &p_value, &ws);
    std::ostringstream name;
    name << ref.mode << " " << r << "x" << c << ":";
    for (double x : ref.cells) name << " " << x;
    // A single row or column prints code 4 (R was asked with an empty one added).
    EXPECT_EQ(cap.errors_on(1), c < 2 ? exact_test::lines({4}) : "") << name.str();
    // R sums its 2 x 2 tables itself, counting ties within a relative 1e-7
    // where the walk takes 3.45254e-7 in the logarithm; no table here has a
    // probability between the two, so both count the same tables.
    // The approximated subtrees take their tail from a series that stops once
    // a term adds less than 1e-6 of the sum, so each tail is good to about
    // 1e-6; R computes its tails more closely.
    const double tolerance = approximate ? 2e-5 * ref.p_value + 2e-7 : 1e-6 * ref.p_value;
    EXPECT_NEAR(p_value, ref.p_value, tolerance) << name.str();
    shapes_2x2 += r == 2 && c == 2;
    hybrid += approximate;
    bool empty_line = false;
    for (int i = 0; i < r; ++i) {
      double sum = 0;
      for (int j = 0; j < c; ++j) sum += ref.cells[i + j * r];
      empty_line |= sum == 0;
    }
    for (int j = 0; j < c; ++j) {
      double sum = 0;
      for (int i = 0; i < r; ++i) sum += ref.cells[i + j * r];
      empty_line |= sum == 0;
    }
    with_empty_lines += empty_line;
  }
  // The fixture covers what it claims to.
  EXPECT_GE(shapes_2x2, 60);
  EXPECT_GE(hybrid, 10);
  EXPECT_GE(with_empty_lines, 20);
}

}  // namespace
