// Shuffle routines and the library's global instances myperm and r.
#include "random/shuffle.h"

#include <cstring>
#include <memory>

#include "random/perm_core.h"
#include "support/sink.h"

// Constructed in this order at load (myperm first), destroyed in reverse.
Perm myperm;
Random r;

namespace talvo {

namespace {

inline void copy_value(const float* from, float* to) {
  // Moving the bytes keeps every bit pattern, NaN payloads included, which a float load and store
  // need not do on all hardware.
  std::memcpy(to, from, sizeof(float));
}

void check_count(int count, unsigned capacity) {
  // The sign is tested first because -1 cast to unsigned is 4294967295 and would be refused. A
  // count equal to the capacity passes; one above it would make cycle_walk read past the
  // permutation.
  if (count <= 0 || static_cast<unsigned>(count) <= capacity) return;
  std::string text;
  appendf(text,
          "Shuffle of %d elements asked of permutation tables of %u elements ...bailing out.\n",
          count, capacity);
  stop_saying(1, Channel::out, text);
}

// out1, out2 (and with_third: out3 too) follow p.
void permute_pair(const unsigned* p, const ShuffleArrays& a, bool with_third) {
  // Negative counts become 0 before the cast, which would otherwise turn them into billions of
  // rounds.
  const auto count = static_cast<unsigned>(a.count > 0 ? a.count : 0);
  for (unsigned i = 0; i < count; ++i) {
    // With p = {3, 0, 4, 1, 2} and count 3, i = 0 goes 3 then 1, i = 1 gives 0, and i = 2 goes 4
    // then 2. The result 1, 0, 2 uses each index once. One j serves all the arrays, so values of
    // one element stay together.
    const unsigned j = cycle_walk(p, count, i);
    copy_value(a.in1 + j, a.out1 + i);
    copy_value(a.in2 + j, a.out2 + i);
    if (with_third) copy_value(a.in3 + j, a.out3 + i);
  }
}

void permute_third(const unsigned* p, const ShuffleArrays& a) {
  const auto count = static_cast<unsigned>(a.count > 0 ? a.count : 0);
  for (unsigned i = 0; i < count; ++i) copy_value(a.in3 + cycle_walk(p, count, i), a.out3 + i);
}

void copy_pair(const ShuffleArrays& a) {
  for (int i = 0; i < a.count; ++i) {
    copy_value(a.in1 + i, a.out1 + i);
    copy_value(a.in2 + i, a.out2 + i);
  }
}

void copy_third(const ShuffleArrays& a) {
  for (int i = 0; i < a.count; ++i) copy_value(a.in3 + i, a.out3 + i);
}

// Runs kind over draw(), which yields one permutation (a pointer to its
// elements) per call and keeps it valid until the next call.
template <class Draw>
void run(ShuffleKind kind, const ShuffleArrays& a, Draw&& draw) {
  switch (kind) {
    case ShuffleKind::one:
      permute_pair(draw(), a, false);
      copy_third(a);
      break;
    case ShuffleKind::two:
      permute_pair(draw(), a, true);
      break;
    case ShuffleKind::three:
      permute_third(draw(), a);
      copy_pair(a);
      break;
    case ShuffleKind::four:
      // P must be fully used before the second draw, which overwrites or frees its elements.
      // Swapping these two lines would give out3 the first draw and change the results for a given
      // seed.
      permute_pair(draw(), a, false);
      permute_third(draw(), a);
      break;
  }
}

}  // namespace

void shuffle(ShuffleKind kind, const Perm& tables, GeneratorRef g, const ShuffleArrays& arrays,
             std::vector<unsigned>& scratch) {
  const unsigned capacity = perm_capacity(tables);
  // Checked before any draw, so a refused call leaves g and scratch as they were.
  check_count(arrays.count, capacity);
  // Sized by the tables and not by count, because the cycle walk also visits entries at or above
  // count.
  if (scratch.size() < capacity) scratch.resize(capacity);
  run(kind, arrays, [&]() -> const unsigned* {
    perm_compose(tables, ran2(g), scratch.data());
    return scratch.data();
  });
}

void permutation(ShuffleKind kind, const ShuffleArrays& arrays) {
  check_count(arrays.count, perm_capacity(myperm));
  std::unique_ptr<unsigned[]> p;
  run(kind, arrays, [&]() -> const unsigned* {
    p.reset();  // the previous permutation is released before the next is drawn
    // The draw comes from the process-wide generator, so each call moves on the sequence that
    // Random's statics see.
    p = newperm(myperm, ran2(process_generator()));
    return p.get();
  });
}

}  // namespace talvo

namespace {

void exported(talvo::ShuffleKind kind, float* in1, float* in2, float* out1, float* out2, float* in3,
              float* out3, int count) {
  // The exported signatures put in3 after out2, while ShuffleArrays groups inputs before outputs.
  // All are float pointers, so a wrong order here would compile unnoticed.
  const talvo::ShuffleArrays arrays{in1, in2, in3, out1, out2, out3, count};
  // permutation throws Stop for too large a count; here that ends the process instead of reaching
  // the caller.
  talvo::exit_on_stop([&] { talvo::permutation(kind, arrays); });
}

}  // namespace

void permutation1(float* in1, float* in2, float* out1, float* out2, float* in3, float* out3,
                  int count) {
  exported(talvo::ShuffleKind::one, in1, in2, out1, out2, in3, out3, count);
}
void permutation2(float* in1, float* in2, float* out1, float* out2, float* in3, float* out3,
                  int count) {
  exported(talvo::ShuffleKind::two, in1, in2, out1, out2, in3, out3, count);
}
void permutation3(float* in1, float* in2, float* out1, float* out2, float* in3, float* out3,
                  int count) {
  exported(talvo::ShuffleKind::three, in1, in2, out1, out2, in3, out3, count);
}
void permutation4(float* in1, float* in2, float* out1, float* out2, float* in3, float* out3,
                  int count) {
  // Takes two draws where the other three take one, so it leaves the generator one draw further
  // on.
  exported(talvo::ShuffleKind::four, in1, in2, out1, out2, in3, out3, count);
}
