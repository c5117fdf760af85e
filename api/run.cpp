// The analysis entries: each plans its run, executes it under the run lock
// and hands the status on (TALVO ends the process with it, as its contract
// says).
#include <cstring>

#include "include/talvo.h"
#include "run/execute.h"
#include "run/plan.h"
#include "run/scan_profile.h"
#include "support/sink.h"

extern "C" TALVO_API void TALVO(char** files, double* params) {
  int status = 0;
  {
    // The lock covers planning as well as execution, and the block ends before exit_process is
    // called, so the process is not ended with the lock still held.
    const auto lock = talvo::lock_runs();
    status = talvo::execute(talvo::plan_pedigree_run(files, params));
  }
  if (status != 0) talvo::exit_process(status);
}

extern "C" TALVO_API void talvo_checked(char** files, double* params, int* status) {
  const auto lock = talvo::lock_runs();
  const int result = talvo::execute(talvo::plan_pedigree_run(files, params));
  if (status != nullptr) *status = result;
}

extern "C" TALVO_API int talvo_run(const talvo_run_request* request) {
  // A null request is answered with 1 before the lock is taken.
  if (request == nullptr) return 1;
  const auto lock = talvo::lock_runs();
  return talvo::execute(talvo::plan_run(talvo::known_request(*request)));
}

extern "C" TALVO_API int talvo_check_request(const talvo_run_request* request, char* message,
                                             size_t size) {
  // The message is emptied first, so a host that gets the null-request code below still reads a
  // terminated string.
  if (message != nullptr && size > 0) message[0] = '\0';
  if (request == nullptr) return TALVO_CHECK_PARAMETERS;
  const talvo::Finding found = talvo::check_request(talvo::known_request(*request));
  if (message != nullptr && size > 0) {
    const std::string text = found.text();
    // One byte is kept for the terminator: with size 8, a 20-character text is cut to 7 characters
    // and message[7] becomes the zero.
    const size_t length = std::min(text.size(), size - 1);
    std::memcpy(message, text.data(), length);
    message[length] = '\0';
  }
  return found.code;
}

extern "C" TALVO_API int talvo_profile(const talvo_profile_request* request, int* written) {
  const auto lock = talvo::lock_runs();
  return talvo::scan_profile(request, written);
}
