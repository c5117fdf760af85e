#include "random/perm_cache.h"

#include <sys/mman.h>

#include <algorithm>

#include "random/perm_core.h"

namespace talvo {

namespace {

// At most this many entries, whatever the budget (the slot table is twice
// as large, rounded up to a power of two).
constexpr std::size_t kMaxEntries = std::size_t{1} << 20;
constexpr std::size_t kBlockBytes = std::size_t{32} << 20;
constexpr std::size_t kPageBytes = 4096;

}  // namespace

PermCache::~PermCache() {
  release();
}

void PermCache::prepare(const Perm& tables, unsigned long long budget) {
  const unsigned long long generation = perm_generation();
  if (tables_ == &tables && generation_ == generation && capacity_ == perm_capacity(tables)) {
    return;
  }
  release();
  tables_ = &tables;
  generation_ = generation;
  capacity_ = perm_capacity(tables);
  budget_ = budget;
  const unsigned long long size = std::max<unsigned long long>(capacity_, 1) * sizeof(unsigned);
  max_entries_ =
      static_cast<std::size_t>(std::min<unsigned long long>(budget_ / size, kMaxEntries));
  if (max_entries_ == 0) return;
  std::size_t slot_count = 16;
  while (slot_count < 2 * max_entries_) slot_count *= 2;
  slots_ = std::make_unique<Slot[]>(slot_count);
  mask_ = slot_count - 1;
}

const unsigned* PermCache::compose_into(unsigned index, std::vector<unsigned>& scratch) const {
  if (scratch.size() < capacity_) scratch.resize(capacity_);
  perm_compose(*tables_, index, scratch.data());
  return scratch.data();
}

const unsigned* PermCache::get(unsigned index, std::vector<unsigned>& scratch) {
  if (!slots_) return compose_into(index, scratch);
  const unsigned long long key = static_cast<unsigned long long>(index) + 1;
  std::size_t slot = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & mask_;
  for (;; slot = (slot + 1) & mask_) {
    Slot& s = slots_[slot];
    unsigned long long seen = s.key.load(std::memory_order_acquire);
    if (seen == key) {
      const unsigned* values = s.values.load(std::memory_order_acquire);
      // Another thread is still composing it: compose a copy meanwhile.
      return values != nullptr ? values : compose_into(index, scratch);
    }
    if (seen != 0) continue;
    // A free slot: the index is not cached. Claim an entry of the budget first.
    std::size_t entries = entries_.load();
    do {
      if (entries >= max_entries_) return compose_into(index, scratch);
    } while (!entries_.compare_exchange_weak(entries, entries + 1));
    if (!s.key.compare_exchange_strong(seen, key)) {
      entries_.fetch_sub(1);
      if (seen == key) {
        const unsigned* values = s.values.load(std::memory_order_acquire);
        return values != nullptr ? values : compose_into(index, scratch);
      }
      continue;  // taken by another index: probe on
    }
    unsigned* values = allocate_entry();
    if (values == nullptr) {
      // No memory for it: the slot stays claimed, and gets a copy each time.
      return compose_into(index, scratch);
    }
    perm_compose(*tables_, index, values);  // throws before publishing anything
    used_.fetch_add(entry_bytes());
    s.values.store(values, std::memory_order_release);
    return values;
  }
}

unsigned* PermCache::allocate_entry() {
  const std::size_t bytes = entry_bytes();
  std::lock_guard<std::mutex> lock(blocks_mutex_);
  if (blocks_.empty() || blocks_.back().size - blocks_.back().used < bytes) {
    // Blocks of kBlockBytes, or of the budget when it is smaller, and of one
    // entry at least.
    const unsigned long long wanted =
        std::max<unsigned long long>(std::min<unsigned long long>(budget_, kBlockBytes), bytes);
    const std::size_t size =
        static_cast<std::size_t>((wanted + kPageBytes - 1) / kPageBytes * kPageBytes);
    void* start = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (start == MAP_FAILED) return nullptr;
    madvise(start, size, MADV_HUGEPAGE);  // only advice: without it, ordinary pages
    blocks_.push_back(Block{static_cast<unsigned char*>(start), size, 0});
  }
  Block& block = blocks_.back();
  auto* entry = reinterpret_cast<unsigned*>(block.start + block.used);
  block.used += bytes;
  return entry;
}

void PermCache::release_blocks() {
  std::lock_guard<std::mutex> lock(blocks_mutex_);
  for (const Block& block : blocks_) munmap(block.start, block.size);
  blocks_.clear();
}

void PermCache::release() {
  release_blocks();
  slots_.reset();
  mask_ = 0;
  max_entries_ = 0;
  entries_.store(0);
  used_.store(0);
  tables_ = nullptr;
  generation_ = ~0ull;
  capacity_ = 0;
}

PermCache& run_perm_cache() {
  static PermCache cache;
  return cache;
}

}  // namespace talvo
