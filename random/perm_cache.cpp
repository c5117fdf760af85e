#include "random/perm_cache.h"

#include <algorithm>

#include "random/perm_core.h"

namespace talvo {

void PermCache::prepare(const Perm& tables, unsigned long long budget) {
  const unsigned long long generation = perm_generation();
  if (tables_ != &tables || generation_ != generation || capacity_ != perm_capacity(tables)) {
    release();
    tables_ = &tables;
    generation_ = generation;
    capacity_ = perm_capacity(tables);
    budget_ = budget;
  }
  full_.store(used_.load() + static_cast<unsigned long long>(capacity_) * sizeof(unsigned) >
              budget_);
}

const unsigned* PermCache::get(unsigned index, std::vector<unsigned>& scratch) {
  {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    auto it = entries_.find(index);
    if (it != entries_.end()) return it->second.get();
  }
  const unsigned long long size = static_cast<unsigned long long>(capacity_) * sizeof(unsigned);
  if (!full_.load(std::memory_order_relaxed)) {
    // Reserve the bytes first, so that threads composing at once stay within the budget.
    unsigned long long used = used_.load();
    while (used + size <= budget_ && !used_.compare_exchange_weak(used, used + size)) {
    }
    if (used + size <= budget_) {
      std::unique_ptr<unsigned[]> entry(new unsigned[std::max(capacity_, 1u)]);
      try {
        perm_compose(*tables_, index, entry.get());
      } catch (...) {
        used_.fetch_sub(size);
        throw;
      }
      std::unique_lock<std::shared_mutex> lock(mutex_);
      auto [it, inserted] = entries_.try_emplace(index, std::move(entry));
      if (!inserted) used_.fetch_sub(size);  // another thread was first: the same values
      return it->second.get();
    }
    full_.store(true, std::memory_order_relaxed);
  }
  if (scratch.size() < capacity_) scratch.resize(capacity_);
  perm_compose(*tables_, index, scratch.data());
  return scratch.data();
}

void PermCache::release() {
  std::unique_lock<std::shared_mutex> lock(mutex_);
  std::unordered_map<unsigned, std::unique_ptr<unsigned[]>>().swap(entries_);
  used_.store(0);
  full_.store(false);
  tables_ = nullptr;
  generation_ = ~0ull;
  capacity_ = 0;
}

std::size_t PermCache::entries() const {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  return entries_.size();
}

PermCache& run_perm_cache() {
  static PermCache cache;
  return cache;
}

}  // namespace talvo
