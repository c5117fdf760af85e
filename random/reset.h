// The random state a process loads with, restored: the process-wide
// generator at its load values and the permutation tables unbuilt. Internal
// to the library.
#ifndef TALVO_RANDOM_RESET_H
#define TALVO_RANDOM_RESET_H

#include "talvo.h"

namespace talvo {

// Tables of p back to unbuilt: the next Perm::init builds them again, from
// whatever the generator then draws.
void unbuild_permutation_tables(Perm& p);

// The process-wide generator at its load values, myperm's tables unbuilt and
// the permutation cache emptied (talvo_reset_random_state).
void reset_random_state();

}  // namespace talvo

#endif
