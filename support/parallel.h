// Short parallel stretches of work on threads started for them: a part per
// thread, each part's result its own, so that the result does not depend on
// how many threads there are.
#ifndef TALVO_SUPPORT_PARALLEL_H
#define TALVO_SUPPORT_PARALLEL_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace talvo {

// fn(0), ..., fn(parts - 1), on threads of their own but the first, which
// runs here (as does any whose thread cannot start). Every part is waited
// for; the first part's failure (out of memory, say) goes on from here.
template <class Fn>
void on_threads(std::size_t parts, const Fn& fn) {
  if (parts == 0) return;
  std::vector<std::exception_ptr> failed(parts);
  auto run = [&fn, &failed](std::size_t p) {
    try {
      fn(p);
    } catch (...) {
      failed[p] = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(parts);
  std::vector<std::size_t> here = {0};
  here.reserve(parts);
  for (std::size_t p = 1; p < parts; ++p) {
    try {
      helpers.emplace_back(run, p);
    } catch (const std::system_error&) {
      here.push_back(p);
    }
  }
  for (const std::size_t p : here) run(p);
  for (std::thread& t : helpers) t.join();
  for (const std::exception_ptr& e : failed) {
    if (e) std::rethrow_exception(e);
  }
}

// Helper threads kept for many short parallel stretches in a row (starting
// threads for each, as on_threads does, costs the caller's thread more than
// a stretch of a few milliseconds is worth). run has on_threads' contract,
// but a part may run on any of the threads, the caller's included.
class PartThreads {
 public:
  // As many helpers as start, up to helpers; none leaves the caller alone.
  explicit PartThreads(int helpers);
  ~PartThreads();
  PartThreads(const PartThreads&) = delete;
  PartThreads& operator=(const PartThreads&) = delete;
  // The threads a run's parts can spread over, the caller's included.
  int threads() const { return static_cast<int>(helpers_.size()) + 1; }

  template <class Fn>
  void run(std::size_t parts, const Fn& fn) {
    if (parts == 0) return;
    std::vector<std::exception_ptr> failed(parts);
    const std::function<void(std::size_t)> part = [&fn, &failed](std::size_t p) {
      try {
        fn(p);
      } catch (...) {
        failed[p] = std::current_exception();
      }
    };
    run_parts(parts, part);
    for (const std::exception_ptr& e : failed) {
      if (e) std::rethrow_exception(e);
    }
  }

 private:
  // Every part of part (which catches its own failures), on the helpers and here.
  void run_parts(std::size_t parts, const std::function<void(std::size_t)>& part);
  // Takes and runs parts of the current stretch until none is left to take.
  void take_parts(std::unique_lock<std::mutex>& lock);
  void help();

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const std::function<void(std::size_t)>* part_ = nullptr;  // guarded by mutex_
  std::size_t parts_ = 0, next_ = 0, running_ = 0;          // guarded by mutex_
  std::uint64_t stretch_ = 0;                               // guarded by mutex_
  bool closing_ = false;                                    // guarded by mutex_
  std::vector<std::thread> helpers_;
};

}  // namespace talvo

#endif
