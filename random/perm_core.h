// The permutation tables behind Perm, for the core: building and rebuilding
// them from a chosen generator, and composing a permutation into the caller's
// own storage, so that several threads can draw from one table, which stays
// read-only once built. Internal to the library.
#ifndef TALVO_RANDOM_PERM_CORE_H
#define TALVO_RANDOM_PERM_CORE_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "random/random.h"
#include "talvo.h"

namespace talvo {

inline constexpr int kPermScratchArrays = 100;
inline constexpr int kPermDigitsMax = 100;  // entries of Perm::representation

// Number of elements the tables of p hold; 0 while they are not built.
unsigned perm_capacity(const Perm& p);

// Builds the tables of p afresh for n elements and `members` base
// permutations, as the first Perm::init does, drawing from g (the overload
// without g: the process-wide generator). Replaces tables built before.
void perm_rebuild(Perm& p, unsigned n, int members);
void perm_rebuild(GeneratorRef g, Perm& p, unsigned n, int members);

// Counts the rebuilds of any tables (perm_rebuild, and the first
// Perm::init), so that what was composed from earlier tables can be told
// apart.
unsigned long long perm_generation();

// Perm::init on g: builds the tables unless p has them already (build once;
// later calls change nothing, whatever their arguments). n < 0 counts as 0.
void perm_init(GeneratorRef g, Perm& p, int n, int members);

// Probe position of a in 0 .. b-1; b == 0 gives 0.
unsigned perm_hash(unsigned a, unsigned b);

// The digits of a in base `members`, least significant first, ended by -1;
// returns their number. A base below 2 cannot expand a number: a is then
// one digit (as a signed value) for the caller's range check.
int perm_digits(unsigned a, int members, int* digits);

// Rounds of fresh draw and hash probe after which a position of the early
// part resolves its collision by the linear probe instead. A generator that
// cannot draw, e.g. one never seeded, whose draws are all 0, would otherwise
// retry for ever; one that draws never gets here (a round fails with a
// probability below 0.95).
inline constexpr int kPermRetryRounds = 1024;

// The free positions of a permutation being drawn, 64 to a word, so that the
// linear probe finds the next free one a word at a time: near the end of a
// large permutation the probes are long.
class FreePositions {
 public:
  explicit FreePositions(unsigned n) : words_((n + 63) / 64, ~0ull) {
    if (n % 64 != 0) words_.back() = (1ull << (n % 64)) - 1;
  }
  void take(unsigned v) { words_[v / 64] &= ~(1ull << (v % 64)); }
  // The first free position from v on, cyclically; one must be free.
  unsigned next_from(unsigned v) const {
    std::size_t w = v / 64;
    std::uint64_t word = words_[w] & (~0ull << (v % 64));
    while (word == 0) {
      w = w + 1 == words_.size() ? 0 : w + 1;
      word = words_[w];
    }
    return static_cast<unsigned>(w * 64 + static_cast<unsigned>(std::countr_zero(word)));
  }

 private:
  std::vector<std::uint64_t> words_;
};

// One random permutation of n elements into out, by draws of draw() (values
// in 0 .. n-1): rejection with a hash probe while k / n < 0.95, a linear probe
// for the last 5 % of the positions. flags: n ints of scratch.
template <class Draw>
void random_permutation(unsigned n, Draw&& draw, int* flags, unsigned* out) {
  for (unsigned k = 0; k < n; ++k) flags[k] = 0;
  FreePositions free(n);
  for (unsigned k = 0; k < n; ++k) {
    const bool early = static_cast<double>(k) / static_cast<double>(n) < 0.95;
    unsigned v = 0;
    for (int round = 0;; ++round) {
      v = draw();
      if (flags[v] == 0) break;
      v = draw();
      if (early && round < kPermRetryRounds) {
        if (flags[v] == 0) break;
        v = perm_hash(v, n);
        if (flags[v] == 0) break;
      } else {
        v = free.next_from(v);  // the next free position from v on, cyclically
        break;
      }
    }
    flags[v] = 1;
    free.take(v);
    out[k] = v;
  }
}

// The permutation of index, composed from the base permutations of p (read
// only) into out (capacity elements): out[x] = base[d0][base[d1][...[x]]].
// A least significant digit outside 0 .. members-1 emits the bail-out
// message and throws Stop(1).
void perm_compose(const Perm& p, unsigned index, unsigned* out);

// Core of Perm::newperm: the same permutation, newly allocated; writes
// p.representation and p.scratch as newperm does. Throws Stop(1) like
// perm_compose.
std::unique_ptr<unsigned[]> newperm(Perm& p, unsigned index);

}  // namespace talvo

#endif
