// The one translation of the hosts' option words into the run parameters and
// of a seed into its seed file line, so that the program and the R package
// cannot drift apart.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "run/host_options.h"

namespace talvo {
namespace {

// Index of word in words (count entries), or -1.
int word_index(const char* word, const char* const* words, int count) {
  if (word == nullptr) return -1;
  for (int i = 0; i < count; ++i) {
    if (std::strcmp(word, words[i]) == 0) return i;
  }
  return -1;
}

}  // namespace

bool params_from_options(int variant, const char* test, const char* order, double threshold,
                         double permutations, const char* detail, double* params) {
  static const char* const tests[] = {"hom", "risk"};
  static const char* const orders[] = {"ascending", "descending"};
  static const char* const details[] = {"none", "nominal", "bonferroni"};
  const int kind = word_index(test, tests, 2);
  const int direction = word_index(order, orders, 2);
  const int rule = word_index(detail, details, 3);
  if ((variant != 1 && variant != 2) || kind < 0 || direction < 0 || rule < 0 ||
      params == nullptr) {
    return false;
  }
  params[0] = variant == 1 ? 1.0 : 0.0;  // the library's 1.0 is variant 1, 0.0 variant 2
  params[1] = kind;
  params[2] = direction;
  params[3] = threshold;
  params[4] = permutations;
  params[5] = rule;
  return true;
}

int seed_line(std::uint32_t seed, char* buffer, std::size_t size) {
  if (buffer == nullptr) return -1;
  const std::uint32_t s0 = seed, s1 = seed + 1u, s2 = seed + 2u, s3 = seed + 3u;  // modulo 2^32
  const int length = std::snprintf(buffer, size, "%u %u %u %u\n", s0, s1, s2, s3);
  if (length < 0 || static_cast<std::size_t>(length) >= size) return -1;
  return length;
}

}  // namespace talvo
