// The random state of the process, for hosts that run several analyses.
#include "include/talvo.h"
#include "random/reset.h"
#include "run/execute.h"

extern "C" TALVO_API void talvo_reset_random_state(void) {
  const auto lock = talvo::lock_runs();
  talvo::reset_random_state();
}
