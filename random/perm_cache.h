// The composed permutations of one run, shared by the worker threads. Each
// marker re-seeds the generators, so the permutation indices drawn recur from
// marker to marker: each index's permutation (perm_compose of the
// process-wide tables) is composed once and kept, within a memory budget;
// past the budget a replicate composes the same permutation into storage of
// its own, at the cost of composing it again.
// An entry, once published, is never changed until the cache is released, so
// lookups take no lock. Internal to the library.
#ifndef TALVO_RANDOM_PERM_CACHE_H
#define TALVO_RANDOM_PERM_CACHE_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "talvo.h"

namespace talvo {

class PermCache {
 public:
  PermCache() = default;
  ~PermCache();
  PermCache(const PermCache&) = delete;
  PermCache& operator=(const PermCache&) = delete;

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

  std::size_t entries() const { return entries_.load(); }
  unsigned long long bytes() const { return used_.load(); }

 private:
  struct Slot {
    std::atomic<unsigned long long> key{0};  // index + 1; 0: free
    std::atomic<unsigned*> values{nullptr};  // set once the permutation is composed
  };
  const unsigned* compose_into(unsigned index, std::vector<unsigned>& scratch) const;
  // Room for one entry, from large blocks of memory given huge pages where
  // the system allows: at large pedigrees each entry would otherwise cost a
  // page fault per 4 kB. Null when the system has no more memory.
  unsigned* allocate_entry();
  std::size_t entry_bytes() const {
    return std::size_t{std::max(capacity_, 1u)} * sizeof(unsigned);
  }
  void release_blocks();

  const Perm* tables_ = nullptr;
  unsigned long long generation_ = ~0ull;
  unsigned capacity_ = 0;
  unsigned long long budget_ = 0;
  std::atomic<unsigned long long> used_{0};
  std::atomic<std::size_t> entries_{0};
  std::size_t max_entries_ = 0;
  std::unique_ptr<Slot[]> slots_;
  std::size_t mask_ = 0;
  struct Block {
    unsigned char* start = nullptr;
    std::size_t size = 0, used = 0;
  };
  std::mutex blocks_mutex_;
  std::vector<Block> blocks_;  // guarded by blocks_mutex_
};

// The process's cache, used by the replicate kernel.
PermCache& run_perm_cache();

}  // namespace talvo

#endif
