// The shuffle routines behind permutation1 .. permutation4: one permutation
// (two for the fourth) per call, fitted to the elements at hand by a cycle
// walk. Internal to the library.
#ifndef TALVO_RANDOM_SHUFFLE_H
#define TALVO_RANDOM_SHUFFLE_H

#include <vector>

#include "random/random.h"
#include "talvo.h"

namespace talvo {

// Which arrays move: one: out1, out2 by P, out3 copied; two: all three by P;
// three: out3 by P, out1, out2 copied; four: out1, out2 by P, out3 by Q,
// drawn after P.
enum class ShuffleKind { one = 1, two = 2, three = 3, four = 4 };

// The arrays of one call, caller-owned, count floats each; outputs must not
// overlap inputs. Values are copied bit for bit.
struct ShuffleArrays {
  const float* in1;
  const float* in2;
  const float* in3;
  float* out1;
  float* out2;
  float* out3;
  int count;
};

// P(i) of a permutation p of N >= count elements restricted to 0 .. count-1:
// follow p from p[i] until a value below count (at the latest i itself).
inline unsigned cycle_walk(const unsigned* p, unsigned count, unsigned i) {
  unsigned j = p[i];
  while (j >= count) j = p[j];
  return j;
}

// One call of a shuffle routine: each permutation takes one ran2 draw of g as
// its index into tables (read only), composed into scratch (grown to the
// tables' size once; no allocation per draw after that). With distinct g and
// scratch, several threads may shuffle from one table at once. count <= 0
// writes nothing but still draws. A count above the tables' size never reads
// outside a permutation: it emits a message and throws Stop(1) before any
// draw (the analysis rebuilds the tables first, so it never meets this).
void shuffle(ShuffleKind kind, const Perm& tables, GeneratorRef g, const ShuffleArrays& arrays,
             std::vector<unsigned>& scratch);

// The exported routines' core: the process-wide generator and myperm, each
// permutation from a fresh newperm as permutationN draws it (the same
// results as shuffle()). Throws Stop(1) where shuffle() does.
void permutation(ShuffleKind kind, const ShuffleArrays& arrays);

}  // namespace talvo

#endif
