// Chi-square approximation of large, well-filled subtables in the network
// walk (Mehta and Patel, ACM TOMS 643): the rule that allows it, the constant
// of the statistic, and the upper tail of the chi-square distribution.
#include <cmath>
#include <cstdint>

#include "exact/network.h"

namespace talvo {

double log_gamma_series(double z) {
  // Stirling's series (coefficients 1/12, 1/360, 1/1260, 1/1680) after
  // shifting z to at least 7 through the recurrence of the gamma function.
  double shift = 0.0;
  if (z < 7.0) {
    double p = z;
    z += 1.0;
    while (z < 7.0) {
      p *= z;
      z += 1.0;
    }
    shift = -std::log(p);
  }
  const double w = 1.0 / (z * z);
  return shift + (z - 0.5) * std::log(z) - z + 0.918938533204673 +
         (((-0.000595238095238 * w + 0.000793650793651) * w - 0.002777777777778) * w +
          0.083333333333333) /
             z;
}

double chi_square_tail(double x, int df) {
  // 1 - P(df/2, x/2), P the regularized lower incomplete gamma function by
  // its power series (Abramowitz and Stegun 6.5.29).
  if (x <= 0.0) return 1.0;
  const double y = x / 2.0;
  const double a = df / 2.0;
  if (y <= 0.0 || a <= 0.0) return 1.0;
  const double f = std::exp(a * std::log(y) - log_gamma_series(a + 1.0) - y);
  if (f == 0.0) return 1.0;
  double term = 1.0;
  double sum = 1.0;
  double b = a;
  do {
    b += 1.0;
    term = term * y / b;
    sum += term;
  } while (term / sum > 1e-6);
  return 1.0 - f * sum;
}

double chi_square_constant(int nrows, const int* open, int ncols, const int* cols, int rest,
                           double expected_cutoff, double percent_cutoff, double eps,
                           double observed_less_rows, const double* fact) {
  // An empty column has no logarithm and no expected counts to speak of.
  if (cols[0] <= 0) return kNoApproximation;
  // open[0] * cols[0] / rest is the smallest expected count of the subtable.
  if (static_cast<double>(static_cast<std::int64_t>(open[0]) * cols[0]) <= eps * rest) {
    return kNoApproximation;
  }
  int large = 0;
  for (int i = 0; i < nrows; ++i) {
    for (int j = 0; j < ncols; ++j) {
      if (static_cast<double>(static_cast<std::int64_t>(open[i]) * cols[j]) >=
          rest * expected_cutoff) {
        ++large;
      }
    }
  }
  if (100.0 * large < static_cast<double>(nrows) * ncols * percent_cutoff) return kNoApproximation;

  auto log_of = [fact](int v) { return fact[v] - fact[v - 1]; };
  double row_logs = 0.0;
  for (int i = 0; i < nrows; ++i) row_logs += log_of(open[i]);
  double col_logs = 0.0;
  for (int j = 0; j < ncols; ++j) col_logs += log_of(cols[j]);
  const int df = (nrows - 1) * (ncols - 1);
  const double z = (ncols - 1) * row_logs + (nrows - 1) * col_logs + df * 1.8378770664093456 -
                   (nrows * ncols - 1) * log_of(rest);
  return -2.0 * observed_less_rows - z;
}

}  // namespace talvo
