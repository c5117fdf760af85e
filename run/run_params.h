// The six run parameters of an analysis: checked in their fixed order, with
// the fixed messages, and announced.
#ifndef TALVO_RUN_RUN_PARAMS_H
#define TALVO_RUN_RUN_PARAMS_H

#include "run/marker.h"

namespace talvo {

// Checks params[0 .. 5], prints the warning, the banner and the permutation
// line, and returns the converted parameters. Wrong parameters print their
// message and stop the run with status 1.
RunParams read_run_params(const double* params);

}  // namespace talvo

#endif
