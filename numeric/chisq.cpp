// Pearson's chi-square test of a contingency table and the incomplete gamma
// function behind its probability, after Press, Teukolsky, Vetterling and
// Flannery, Numerical Recipes in C (2nd ed., 1992): sections 14.4 (cntab1),
// 6.2 (gammq by series and by Lentz's continued fraction) and 6.1 (Lanczos's
// log-gamma, Lanczos 1964, SIAM J. Numer. Anal. B1:86).
//
// The float and double widths below are deliberate: they decide the last
// digits of every p-value the analysis prints, so each operation keeps the
// width it is written with.
#include <array>
#include <cmath>
#include <vector>

#include "numeric/numeric.h"
#include "support/sink.h"

namespace talvo {
namespace {

constexpr double kTiny = 1.0e-30;  // keeps an empty row's zero expectations from dividing by 0
constexpr int kItmax = 100;
constexpr double kEps = 3.0e-7;
constexpr float kFpmin = 1.0e-30f;

// P(a, x) by its series, x > 0, given gln = ln Gamma(a).
float series_p(float a, float x, float gln) {
  float ap = a;
  float sum = static_cast<float>(1.0 / a);
  float term = sum;
  for (int n = 1; n <= kItmax; ++n) {
    ap += 1.0f;
    term *= x / ap;
    sum += term;
    if (std::fabs(term) < std::fabs(sum) * kEps) {
      const double xd = x;
      return static_cast<float>(sum * std::exp(-xd + a * std::log(xd) - gln));
    }
  }
  numerical_error("a too large, ITMAX too small in routine gser");
}

// Q(a, x) by the modified Lentz evaluation of its continued fraction.
float fraction_q(float a, float x, float gln) {
  const double xd = x;
  float b = static_cast<float>(xd + 1.0 - a);
  float c = static_cast<float>(1.0 / kFpmin);
  float d = static_cast<float>(1.0 / b);
  float h = d;
  int i = 1;
  for (; i <= kItmax; ++i) {
    const float an = static_cast<float>(-i) * (static_cast<float>(i) - a);
    b += 2.0f;
    d = an * d + b;
    if (std::fabs(d) < kFpmin) d = kFpmin;
    c = b + an / c;
    if (std::fabs(c) < kFpmin) c = kFpmin;
    d = static_cast<float>(1.0 / d);
    const float delta = d * c;
    h *= delta;
    if (std::fabs(delta - 1.0) < kEps) break;
  }
  if (i > kItmax) numerical_error("a too large, ITMAX too small in gcf");
  return static_cast<float>(std::exp(-xd + a * std::log(xd) - gln) * h);
}

// gammq once its arguments are checked and ln Gamma(a) is known.
float gammq_checked(float a, float x, float gln) {
  if (static_cast<double>(x) < static_cast<double>(a) + 1.0) {
    const float p = x <= 0.0f ? 0.0f : series_p(a, x, gln);
    return static_cast<float>(1.0 - p);
  }
  return fraction_q(a, x, gln);
}

void check_gammq_arguments(float a, float x) {
  if (x < 0.0f || a <= 0.0f) numerical_error("Invalid arguments in routine gammq");
}

struct TableSums {
  float total;
  float dof;
  float chi_square;
  int nonempty_rows;
  int nonempty_cols;
};

// Steps 1 to 5 of cntab1 on cell(i, j), 1-based, with the margins left in
// row_sum[1..rows] and col_sum[1..cols]. One body for the general routine
// and the 2 x 2 fast path, so that both round alike.
template <class Cell>
TableSums chi_square_sum(const Cell& cell, int rows, int cols, float* row_sum, float* col_sum) {
  TableSums s{0.0f, 0.0f, 0.0f, rows, cols};
  for (int i = 1; i <= rows; ++i) {
    row_sum[i] = 0.0f;
    for (int j = 1; j <= cols; ++j) {
      row_sum[i] += static_cast<float>(cell(i, j));
      s.total += static_cast<float>(cell(i, j));
    }
    if (row_sum[i] == 0.0f) --s.nonempty_rows;
  }
  for (int j = 1; j <= cols; ++j) {
    col_sum[j] = 0.0f;
    for (int i = 1; i <= rows; ++i) col_sum[j] += static_cast<float>(cell(i, j));
    if (col_sum[j] == 0.0f) --s.nonempty_cols;
  }
  const int rows_used = s.nonempty_rows;
  const int cols_used = s.nonempty_cols;
  s.dof = static_cast<float>(rows_used * cols_used - rows_used - cols_used + 1);
  // Empty rows and columns stay in the sum: kTiny makes their cells add 0.
  for (int i = 1; i <= rows; ++i) {
    for (int j = 1; j <= cols; ++j) {
      const double expected = static_cast<double>(col_sum[j]) * row_sum[i] / s.total;
      const double difference = cell(i, j) - expected;
      s.chi_square =
          static_cast<float>(s.chi_square + difference * difference / (expected + kTiny));
    }
  }
  return s;
}

}  // namespace

float gammln(float x) {
  static constexpr std::array<double, 6> kCoefficients = {
      76.18009172947146,  -86.50532032941678,    24.01409824083091,
      -1.231739572450155, 0.1208650973866179e-2, -0.5395239384953e-5};
  const double xd = x;
  double t = xd + 5.5;
  t -= (xd + 0.5) * std::log(t);
  double s = 1.000000000190015;
  double y = xd;
  for (const double c : kCoefficients) s += c / ++y;
  return static_cast<float>(-t + std::log(2.5066282746310007 * s / xd));
}

void gser(float* gamser, float a, float x, float* gln) {
  *gln = gammln(a);
  if (x <= 0.0f) {
    if (x < 0.0f) numerical_error("x less than 0 in routine gser");
    *gamser = 0.0f;
    return;
  }
  *gamser = series_p(a, x, *gln);
}

void gcf(float* gammcf, float a, float x, float* gln) {
  *gln = gammln(a);
  *gammcf = fraction_q(a, x, *gln);
}

float gammq(float a, float x) {
  check_gammq_arguments(a, x);
  return gammq_checked(a, x, gammln(a));
}

ContingencyResult cntab1(const int* const* table, int rows, int cols) {
  // A negative dimension is a sum vector no allocator can provide.
  if (rows < 0 || cols < 0) numerical_error("allocation failure in vector()");
  std::vector<float> row_sum(static_cast<std::size_t>(rows) + 1);
  std::vector<float> col_sum(static_cast<std::size_t>(cols) + 1);
  const TableSums s = chi_square_sum([table](int i, int j) { return table[i][j]; }, rows, cols,
                                     row_sum.data(), col_sum.data());
  ContingencyResult result{};
  result.chi_square = s.chi_square;
  result.dof = s.dof;
  result.p_value = gammq(0.5f * s.dof, 0.5f * s.chi_square);
  const int m = s.nonempty_rows < s.nonempty_cols ? s.nonempty_rows - 1 : s.nonempty_cols - 1;
  result.cramers_v = static_cast<float>(
      std::sqrt(static_cast<double>(s.chi_square / (s.total * static_cast<float>(m)))));
  result.contingency =
      static_cast<float>(std::sqrt(static_cast<double>(s.chi_square / (s.chi_square + s.total))));
  return result;
}

float chi_square_2x2_pvalue(int n11, int n12, int n21, int n22) {
  const int cells[3][3] = {{0, 0, 0}, {0, n11, n12}, {0, n21, n22}};
  float row_sum[3];
  float col_sum[3];
  const TableSums s =
      chi_square_sum([&cells](int i, int j) { return cells[i][j]; }, 2, 2, row_sum, col_sum);
  const float a = 0.5f * s.dof;
  const float x = 0.5f * s.chi_square;
  if (s.dof != 1.0f) return gammq(a, x);
  // The scan's 2 x 2 tables all have one degree of freedom: ln Gamma(1/2) once.
  static const float gln_half = gammln(0.5f);
  check_gammq_arguments(a, x);
  return gammq_checked(a, x, gln_half);
}

}  // namespace talvo
