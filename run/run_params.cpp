#include "run/run_params.h"

#include <cmath>
#include <string>

#include "support/sink.h"

namespace talvo {
namespace {

[[noreturn]] void wrong_parameter() {
  say_error("\n\n You input wrong parameter\n\n");
  stop(1);
}

bool is_flag(double value) {
  return value == 0.0 || value == 1.0;
}

// Whether value truncated toward zero fits an int (false for NaN).
bool truncates_to_int(double value) {
  return value > -2147483649.0 && value < 2147483648.0;
}

}  // namespace

RunParams read_run_params(const double* params) {
  if (params == nullptr) wrong_parameter();
  RunParams run;
  run.pvalue_threshold = params[3];
  if (!(run.pvalue_threshold > 0.0 && run.pvalue_threshold <= 1.0)) {
    say_error("\n\n You input wrong parameter, it should be in (0 1]\n");
    stop(1);
  }
  // A replicate count without an int value (infinite, not a number, beyond
  // the int range) cannot be truncated into one.
  if (!truncates_to_int(params[4])) wrong_parameter();
  run.total_permutation = static_cast<int>(params[4]);
  if (static_cast<double>(run.total_permutation) != params[4]) {
    say_error("\n\n Warning: You input a non-integer parameter ");
  }
  if (!is_flag(params[0]) || !is_flag(params[1]) || !is_flag(params[2])) wrong_parameter();
  run.test_variant = params[0] == 1.0 ? 1 : 0;
  run.test_kind = params[1] == 1.0 ? 1 : 0;
  run.covariate_order = params[2] == 1.0 ? 1 : 0;
  // Only 1 and 2 ask for detail files, so a value without an int is none.
  run.detail_rule = truncates_to_int(params[5]) ? static_cast<int>(params[5]) : 0;

  std::string banner = "\n\nYou are doing ";
  banner += run.test_variant == 1 ? "TALVO1" : "TALVO2";
  banner += run.test_kind == 0 ? "-hom" : "-risk";
  banner +=
      run.covariate_order == 0 ? " test by ascending covariate." : " test by descending covariate.";
  say(banner);
  emitf(Channel::out, Kind::info,
        "\nThe total permutation is %d for those markers with p-value less than %g\n\n\n",
        run.total_permutation, run.pvalue_threshold);
  return run;
}

}  // namespace talvo
