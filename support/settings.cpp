/*
 * Holds the process-wide settings and works out how many threads to use. Strings and structs sit
 * behind a mutex and are handed out as copies, while the two plain counts are atomics. A
 * RunBinding replaces the cancel check and the seed line for its lifetime, then puts the earlier
 * ones back. A thread count of 0 means automatic and is resolved anew at each analysis_threads
 * call.
 */
#include "support/settings.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "include/talvo.h"
#include "support/sink.h"

namespace talvo {
namespace {

std::mutex seed_file_mutex;
std::string seed_file = "randkem.txt";

std::mutex cancel_mutex;
HostCancel cancel_check;
// Guarded by seed_file_mutex, not by the cancel_mutex above.
std::optional<std::string> seed_line;

std::atomic<int> threads_choice{0};
std::atomic<int> adaptive_choice{0};

std::mutex shard_mutex;
ShardChoice shard_setting;

}  // namespace

std::string seed_file_path() {
  std::lock_guard<std::mutex> lock(seed_file_mutex);
  return seed_file;
}

HostCancel host_cancel() {
  std::lock_guard<std::mutex> lock(cancel_mutex);
  return cancel_check;
}

void set_host_cancel(HostCancel cancel) {
  std::lock_guard<std::mutex> lock(cancel_mutex);
  cancel_check = cancel;
}

// Null brings back the default name.
void set_seed_file(const char* path) {
  std::lock_guard<std::mutex> lock(seed_file_mutex);
  seed_file = path != nullptr ? path : "randkem.txt";
}

std::optional<std::string> run_seed_line() {
  std::lock_guard<std::mutex> lock(seed_file_mutex);
  return seed_line;
}

// The two locks are taken one after the other, never together, so their order cannot cause a
// deadlock. Bindings that nest must end in reverse order, since each restores what it found.
RunBinding::RunBinding(const talvo_host* host, HostCancel cancel,
                       const std::optional<std::string>& line)
    : host_(host) {
  {
    std::lock_guard<std::mutex> lock(cancel_mutex);
    previous_cancel_ = cancel_check;
    cancel_check = cancel;
  }
  std::lock_guard<std::mutex> lock(seed_file_mutex);
  previous_seed_line_ = seed_line;
  seed_line = line;
}

RunBinding::~RunBinding() {
  {
    std::lock_guard<std::mutex> lock(cancel_mutex);
    cancel_check = previous_cancel_;
  }
  std::lock_guard<std::mutex> lock(seed_file_mutex);
  seed_line = previous_seed_line_;
}

void set_analysis_threads(int count) {
  threads_choice.store(std::max(count, 0));
}

int analysis_threads() {
  return resolve_threads(threads_choice.load());
}

namespace {

// A SLURM job's CPUs per task, when the variable holds a positive whole number.
int slurm_cpus() {
  const char* text = std::getenv("SLURM_CPUS_PER_TASK");
  if (text == nullptr || *text == '\0') return 0;
  long long value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    // Checked before each digit is added, the limit keeps value far from overflow. Any character
    // but a digit, as in "4,8", makes the whole text count as unset.
    if (*c < '0' || *c > '9' || value > kMaxThreads) return 0;
    value = value * 10 + (*c - '0');
  }
  return static_cast<int>(std::min<long long>(value, kMaxThreads));
}

// The CPUs of the process's affinity mask, as nproc counts them; the mask
// may be wider than a cpu_set_t on a large machine. 0 when it cannot be read.
int affinity_cpus() {
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(static_cast<std::size_t>(cpus));
    if (set == nullptr) return 0;
    const std::size_t size = CPU_ALLOC_SIZE(static_cast<std::size_t>(cpus));
    const int got = sched_getaffinity(0, size, set);
    const int count = got == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (got == 0) return count;
    // EINVAL is taken to mean that the set was too small for the kernel's mask, so the next round
    // doubles it, up to 65536 CPUs; any other error gives up.
    if (errno != EINVAL) return 0;
  }
  return 0;
}

}  // namespace

int available_threads() {
  int count = slurm_cpus();
  if (count == 0) count = affinity_cpus();
  if (count == 0) count = static_cast<int>(std::thread::hardware_concurrency());
  // hardware_concurrency may return 0, so the clamp guarantees at least one thread.
  return std::clamp(count, 1, kMaxThreads);
}

int resolve_threads(int count) {
  if (count > 0) return std::min(count, kMaxThreads);
  return available_threads();
}

void set_shard(ShardChoice shard) {
  std::lock_guard<std::mutex> lock(shard_mutex);
  shard_setting = shard;
}

ShardChoice shard_choice() {
  std::lock_guard<std::mutex> lock(shard_mutex);
  return shard_setting;
}

void set_adaptive_hits(int hits) {
  adaptive_choice.store(std::max(hits, 0));
}

int adaptive_hits() {
  return adaptive_choice.load();
}

}  // namespace talvo
