// talvo_reset_random_state: a host that runs several analyses in one process
// (the R package) gets from each what a fresh process gets from its first.
#include "random/reset.h"

#include <memory>

#include "random/perm_cache.h"
#include "random/random.h"

namespace talvo {

void unbuild_permutation_tables(Perm& p) {
  std::destroy_at(&p);
  std::construct_at(&p);
}

}  // namespace talvo

extern "C" TALVO_API void talvo_reset_random_state(void) {
  talvo::GeneratorState load_values;
  talvo::copy_generator(load_values.ref(), talvo::process_generator());
  talvo::unbuild_permutation_tables(myperm);
  // Composed from the tables just dropped.
  talvo::run_perm_cache().release();
}
