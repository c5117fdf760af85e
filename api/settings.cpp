// The process-wide defaults of later runs, for the hosts that set them
// rather than bring them in each request (the fixed entry TALVO has no
// request to bring them in).
#include "include/talvo.h"
#include "support/settings.h"
#include "support/sink.h"

extern "C" TALVO_API void talvo_set_host(const talvo_host* host) {
  talvo::bind_host(host);
}

extern "C" TALVO_API void talvo_set_seed_file(const char* path) {
  talvo::set_seed_file(path);
}

extern "C" TALVO_API void talvo_set_threads(int count) {
  talvo::set_analysis_threads(count);
}

extern "C" TALVO_API int talvo_default_threads(void) {
  return talvo::available_threads();
}

extern "C" TALVO_API int talvo_set_shard(int index, int count) {
  const bool whole = index == 0 && count == 0;
  if (!whole && !(count >= 1 && index >= 1 && index <= count)) return 0;
  talvo::set_shard({index, count});
  return 1;
}

extern "C" TALVO_API void talvo_set_adaptive(int hits) {
  talvo::set_adaptive_hits(hits);
}

extern "C" TALVO_API void talvo_set_cancel(int (*cancel)(void* ctx), void* ctx) {
  talvo::set_host_cancel({cancel, ctx});
}
