/*
 * Restores the load values by copying a freshly built generator over the process-wide storage and
 * reconstructing myperm in place, so its address stays valid.
 */
#include "random/reset.h"

#include <memory>

#include "random/perm_cache.h"
#include "random/random.h"

namespace talvo {

void unbuild_permutation_tables(Perm& p) {
  std::destroy_at(&p);
  std::construct_at(&p);
}

void reset_random_state() {
  GeneratorState load_values;
  copy_generator(load_values.ref(), process_generator());
  unbuild_permutation_tables(myperm);
  // Composed from the tables just dropped.
  run_perm_cache().release();
}

}  // namespace talvo
