/*
 * Spreads a stretch's numbered parts over the caller and the waiting helpers, which claim indices
 * from next_ under mutex_ and run them unlocked. A changed stretch_ wakes the helpers; the caller
 * returns once no part is unclaimed or running.
 */
#include "support/parallel.h"

namespace talvo {

PartThreads::PartThreads(int helpers) {
  helpers_.reserve(static_cast<std::size_t>(helpers > 0 ? helpers : 0));
  for (int i = 0; i < helpers; ++i) {
    try {
      helpers_.emplace_back([this] { help(); });
    } catch (const std::system_error&) {
      break;  // the parts spread over the threads there are
    }
  }
}

PartThreads::~PartThreads() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : helpers_) t.join();
}

void PartThreads::run_parts(std::size_t parts, const std::function<void(std::size_t)>& part) {
  std::unique_lock<std::mutex> lock(mutex_);
  part_ = &part;
  parts_ = parts;
  next_ = 0;
  ++stretch_;
  lock.unlock();
  wake_.notify_all();
  lock.lock();
  take_parts(lock);
  // Waiting for running_ too keeps part, a local of run, alive while a helper still calls it.
  done_.wait(lock, [this] { return next_ == parts_ && running_ == 0; });
  part_ = nullptr;
}

void PartThreads::take_parts(std::unique_lock<std::mutex>& lock) {
  while (next_ < parts_) {
    const std::size_t p = next_++;
    ++running_;
    const std::function<void(std::size_t)>& part = *part_;
    lock.unlock();
    part(p);  // catches its own failures
    lock.lock();
    --running_;
  }
  if (running_ == 0) done_.notify_all();
}

void PartThreads::help() {
  std::unique_lock<std::mutex> lock(mutex_);
  // A helper first locking after a stretch began sits it out; the caller takes parts regardless.
  std::uint64_t seen = stretch_;
  for (;;) {
    wake_.wait(lock, [this, seen] { return closing_ || stretch_ != seen; });
    if (closing_) return;
    seen = stretch_;
    // Null when this helper woke after the stretch had ended.
    if (part_ != nullptr) take_parts(lock);
  }
}

}  // namespace talvo
