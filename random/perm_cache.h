// The composed permutations of one run, shared by the worker threads. Each
// marker re-seeds the generators, so the permutation indices drawn recur from
// marker to marker: each index's permutation (perm_compose of the
// process-wide tables) is composed once and kept, within a memory budget;
// past the budget a replicate composes into storage of its own, as before.
// An entry, once published, is never changed until the cache is released.
// Internal to the library.
#ifndef TALVO_RANDOM_PERM_CACHE_H
#define TALVO_RANDOM_PERM_CACHE_H

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "talvo.h"

namespace talvo {

class PermCache {
 public:
  // Ties the cache to tables and a budget in bytes before a marker's
  // replicates are handed out, on the caller's thread while no replicate of
  // other tables runs: a cache of other tables (another generation) is
  // emptied first and takes the new budget; one of the same tables keeps its
  // budget until released.
  void prepare(const Perm& tables, unsigned long long budget);
  // The permutation of index, capacity elements (perm_capacity of the
  // tables): the cached one, or one composed now and cached while the budget
  // lasts, or else composed into scratch (grown as needed). Throws Stop(1)
  // where perm_compose does. Safe on several threads at once.
  const unsigned* get(unsigned index, std::vector<unsigned>& scratch);
  // Empties the cache and gives its memory back (no get may run meanwhile).
  void release();

  std::size_t entries() const;
  unsigned long long bytes() const { return used_.load(); }

 private:
  const Perm* tables_ = nullptr;
  unsigned long long generation_ = ~0ull;
  unsigned capacity_ = 0;
  unsigned long long budget_ = 0;
  std::atomic<unsigned long long> used_{0};
  std::atomic<bool> full_{false};
  mutable std::shared_mutex mutex_;
  std::unordered_map<unsigned, std::unique_ptr<unsigned[]>> entries_;
};

// The process's cache, used by the replicate kernel.
PermCache& run_perm_cache();

}  // namespace talvo

#endif
