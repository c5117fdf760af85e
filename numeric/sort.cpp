// Index sort, sorting with companion arrays and ranking with the list of cut
// values, after Press, Teukolsky, Vetterling and Flannery, Numerical Recipes
// in C (2nd ed., 1992), sections 8.4 (indexx: Hoare's quicksort, Comput. J.
// 5:10, 1962, with median-of-three partitioning and insertion for short
// stretches) and 14.6 (crank), extended by the cut values of the subset scan.
//
// The order among equal keys is part of the results (the whole-sample
// permutation test shuffles individuals in this order), so the partitioning
// below must not be replaced by another sort.
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <utility>
#include <vector>

#include "numeric/numeric.h"
#include "support/sink.h"

namespace talvo {
namespace {

using Index = std::int64_t;  // n is unsigned 32-bit; signed arithmetic below must not wrap

constexpr Index kInsertionLimit = 7;  // stretches of at most 7 entries go to insertion
constexpr int kStackSize = 50;
constexpr Index kFirstCut = 20;    // crank's smallest first subset
constexpr int kGroupMinimum = 20;  // crankwholedata: affected and unaffected in the first subset

// A work vector of n + 1 entries (1-based), failing as the allocator would.
template <class T>
std::vector<T> work_vector(std::uint32_t n, const char* failure) {
  try {
    return std::vector<T>(static_cast<std::size_t>(n) + 1);
  } catch (const std::bad_alloc&) {
    numerical_error(failure);
  }
}

// Rearranges a[1..n] to a[index[1]], ..., a[index[n]], word by word, so that
// companions of any content travel unchanged.
void apply_order(std::uint32_t n, const std::uint32_t* index, float* a, std::uint32_t* words) {
  if (n == 0) return;
  std::memcpy(words + 1, a + 1, sizeof(float) * n);
  for (Index j = 1; j <= n; ++j) std::memcpy(a + j, words + index[j], sizeof(float));
}

void sort_with(std::uint32_t n, float* keys, std::initializer_list<float*> companions) {
  const std::vector<std::uint32_t> index = index_order(n, keys);
  std::vector<std::uint32_t> words =
      work_vector<std::uint32_t>(n, "allocation failure in vector()");
  apply_order(n, index.data(), keys, words.data());
  for (float* a : companions) apply_order(n, index.data(), a, words.data());
}

// Steps 2 to 4 of crank on ranks[1..n], which holds the sorted values, with
// first_cut the position whose run gives the first cut value.
void rank_runs(std::uint32_t n, float* ranks, float* cut_values, int* n_cuts, Index first_cut) {
  const Index last = n;
  int k = 0;
  Index j = 1;
  while (j < last) {
    if (j <= first_cut) {
      k = 1;
    } else {
      ++k;
    }
    cut_values[k] = ranks[j];
    if (ranks[j + 1] != ranks[j]) {
      ranks[j] = static_cast<float>(j);
      ++j;
    } else {
      Index e = j + 1;
      while (e <= last && ranks[e] == ranks[j]) ++e;
      const float rank = static_cast<float>(0.5 * static_cast<double>(j + e - 1));
      for (Index i = j; i < e; ++i) ranks[i] = rank;
      j = e;
    }
  }
  if (j == last) {
    ++k;
    cut_values[k] = ranks[last];
    ranks[last] = static_cast<float>(last);
  }
  *n_cuts = k;
}

}  // namespace

void indexx(std::uint32_t n, const float* keys, std::uint32_t* order) {
  std::array<Index, kStackSize + 1> stack{};  // 1-based, as the pushes below count
  int d = 0;
  for (Index j = 1; j <= n; ++j) order[j] = static_cast<std::uint32_t>(j);
  Index left = 1;
  Index right = n;
  for (;;) {
    if (right - left < kInsertionLimit) {
      for (Index j = left + 1; j <= right; ++j) {
        const std::uint32_t t = order[j];
        const float a = keys[t];
        Index i = j - 1;
        for (; i >= left && keys[order[i]] > a; --i) order[i + 1] = order[i];
        order[i + 1] = t;
      }
      if (d == 0) return;
      right = stack[d];
      left = stack[d - 1];
      d -= 2;
    } else {
      const Index k = (left + right) / 2;
      std::swap(order[k], order[left + 1]);
      if (keys[order[left + 1]] > keys[order[right]]) std::swap(order[left + 1], order[right]);
      if (keys[order[left]] > keys[order[right]]) std::swap(order[left], order[right]);
      if (keys[order[left + 1]] > keys[order[left]]) std::swap(order[left + 1], order[left]);
      // Median at left, smallest at left + 1, largest at right: the two scans stop there.
      const std::uint32_t t = order[left];
      const float a = keys[t];
      Index i = left + 1;
      Index j = right;
      for (;;) {
        do ++i;
        while (keys[order[i]] < a);
        do --j;
        while (keys[order[j]] > a);
        if (j < i) break;
        std::swap(order[i], order[j]);
      }
      order[left] = order[j];
      order[j] = t;
      d += 2;
      if (d > kStackSize) numerical_error("NSTACK too small in indexx.");
      // Go on with the smaller part so that the stack stays logarithmic.
      if (right - i + 1 >= j - left) {
        stack[d] = right;
        stack[d - 1] = i;
        right = j - 1;
      } else {
        stack[d] = j - 1;
        stack[d - 1] = left;
        left = i;
      }
    }
  }
}

std::vector<std::uint32_t> index_order(std::uint32_t n, const float* keys) {
  std::vector<std::uint32_t> index =
      work_vector<std::uint32_t>(n, "allocation failure in lvector()");
  indexx(n, keys, index.data());
  return index;
}

void sort3(std::uint32_t n, float* keys, float* second, float* third) {
  sort_with(n, keys, {second, third});
}

void sort3wholedata(std::uint32_t n, float* keys, float* second, float* third, float* fourth) {
  sort_with(n, keys, {second, third, fourth});
}

void crank(std::uint32_t n, const float* sorted, float* ranks, float* cut_values, int* n_cuts) {
  for (Index j = 1; j <= n; ++j) ranks[j] = sorted[j];
  rank_runs(n, ranks, cut_values, n_cuts, kFirstCut);
}

void crankwholedata(std::uint32_t n, const float* sorted, float* ranks, const float* status,
                    float* cut_values, int* n_cuts) {
  // The first subset is the shortest prefix with enough of both groups,
  // counted over the whole prefix; without one, the whole list.
  Index first_cut = n;
  bool found = false;
  int unaffected = 0;
  int affected = 0;
  for (Index j = 1; j <= n; ++j) {
    ranks[j] = sorted[j];
    // Counted without a branch on the status, which changes at random.
    unaffected += status[j] == 1.0f;
    affected += status[j] == 2.0f;
    if (!found && unaffected >= kGroupMinimum && affected >= kGroupMinimum) {
      first_cut = j;
      found = true;
    }
  }
  rank_runs(n, ranks, cut_values, n_cuts, first_cut);
}

}  // namespace talvo
