// The hosts' option words and seeds, translated once for every host.
#include "include/talvo.h"
#include "run/host_options.h"

// The library's yes or no becomes 1 or 0 here, so that C hosts get a plain int.
extern "C" TALVO_API int talvo_params_from_options(int variant, const char* test, const char* order,
                                                   double threshold, double permutations,
                                                   const char* detail, double* params) {
  return talvo::params_from_options(variant, test, order, threshold, permutations, detail, params)
             ? 1
             : 0;
}

// The library's int is handed back unchanged, not reduced to 1 or 0 as above.
extern "C" TALVO_API int talvo_seed_line(uint32_t seed, char* buffer, size_t size) {
  return talvo::seed_line(seed, buffer, size);
}
