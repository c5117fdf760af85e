#include "support/settings.h"

#include <algorithm>
#include <atomic>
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

void set_analysis_threads(int count) {
  threads_choice.store(std::max(count, 0));
}

int analysis_threads() {
  const int chosen = threads_choice.load();
  if (chosen > 0) return chosen;
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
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

extern "C" TALVO_API void talvo_set_host(const talvo_host* host) {
  talvo::bind_host(host);
}

extern "C" TALVO_API void talvo_set_seed_file(const char* path) {
  std::lock_guard<std::mutex> lock(talvo::seed_file_mutex);
  talvo::seed_file = path != nullptr ? path : "randkem.txt";
}

extern "C" TALVO_API void talvo_set_threads(int count) {
  talvo::set_analysis_threads(count);
}

extern "C" TALVO_API int talvo_set_shard(int index, int count) {
  const bool whole = index == 0 && count == 0;
  if (!whole && !(count >= 1 && index >= 1 && index <= count)) return 0;
  talvo::set_shard({index, count});
  return 1;
}

extern "C" TALVO_API void talvo_set_adaptive(int hits) {
  talvo::set_adaptive_hits(hits);
}

extern "C" TALVO_API void talvo_set_cancel(int (*cancel)(void* ctx), void* ctx) {
  std::lock_guard<std::mutex> lock(talvo::cancel_mutex);
  talvo::cancel_check = {cancel, ctx};
}
