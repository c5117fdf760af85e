// What the last run of the process did, for hosts that ask after the run.
#include "include/talvo.h"
#include "run/last_run.h"
#include "run/shard.h"

extern "C" TALVO_API void talvo_last_run_counts(talvo_run_counts* counts) {
  if (counts != nullptr) *counts = talvo::last_run_counts();
}

extern "C" TALVO_API void talvo_last_shard(talvo_shard_report* report) {
  if (report != nullptr) talvo::last_shard_report(*report);
}

extern "C" TALVO_API int talvo_last_shard_detail(int i, const char** wanted, const char** written) {
  return talvo::last_shard_detail(i, wanted, written) ? 1 : 0;
}
