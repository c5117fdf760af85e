#include "run/marker_pipeline.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>
#include <utility>

#include "support/cancel.h"
#include "support/format.h"

namespace talvo {

MarkerPipeline::MarkerPipeline(int threads, int marker_count, std::size_t window)
    : marker_count_(marker_count), window_(window) {
  workers_.reserve(static_cast<std::size_t>(std::max(threads, 0)));
  for (int i = 0; i < threads; ++i) {
    // A process near its limits (address space, threads per user) may not
    // get every thread: the run goes on with those it has, which gives the
    // same bytes, or on the caller's thread alone.
    try {
      workers_.emplace_back([this] { worker(); });
    } catch (const std::system_error& failure) {
      say_short_of_threads(i, threads, failure.code().message());
      break;
    } catch (const std::bad_alloc&) {
      say_short_of_threads(i, threads, "out of memory");
      break;
    }
  }
}

void MarkerPipeline::say_short_of_threads(int started, int asked, const std::string& reason) {
  warn("Warning: only " + decimal(started) + " of the " + decimal(asked) +
       " threads asked for could be started (" + reason + "); the run goes on with " +
       (started == 0 ? std::string("the caller's thread alone") : "them") + ".\n");
}

MarkerPipeline::~MarkerPipeline() {
  hand_over_spent();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    queue_.clear();  // work of markers that will never be completed
    ahead_queue_.clear();
  }
  work_ready_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void MarkerPipeline::run_ahead(AheadJob& job) {
  // A job keeps what it has to say for its marker's turn.
  try {
    job.run();
  } catch (...) {
    job.error = std::current_exception();
  }
}

bool MarkerPipeline::run_task(Slot& slot, TaskSlot& task) {
  try {
    leave_if_cancelled();
    task.run(*slot.replicates, task.said);
  } catch (...) {
    task.error = std::current_exception();
    return false;
  }
  return true;
}

void MarkerPipeline::worker() {
  for (;;) {
    std::pair<Slot*, TaskSlot*> next;
    AheadJob* ahead = nullptr;
    bool more_ahead = false;
    Spent spent;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      work_ready_.wait(lock, [this] {
        return closing_ || !ahead_queue_.empty() || !queue_.empty() || !release_queue_.empty();
      });
      if (closing_ && release_queue_.empty()) return;
      if (closing_ || (ahead_queue_.empty() && queue_.empty())) {
        // Stripping waits for a worker that has nothing else to do.
        spent = std::move(release_queue_.front());
        release_queue_.pop_front();
      } else if (!ahead_queue_.empty()) {
        // The caller's thread waits for these at its next turns.
        ahead = ahead_queue_.front();
        ahead_queue_.pop_front();
        more_ahead = !ahead_queue_.empty();
      } else {
        next = queue_.front();
        queue_.pop_front();
      }
    }
    if (more_ahead) work_ready_.notify_one();  // the next of a lot submitted together
    if (spent.size() > 0) {
      for (const std::unique_ptr<AheadJob>& job : spent.jobs) job->strip();
      try {
        const std::lock_guard<std::mutex> lock(mutex_);
        stripped_.reserve(stripped_.size() + spent.jobs.size());
        for (std::unique_ptr<AheadJob>& job : spent.jobs) stripped_.push_back(std::move(job));
      } catch (const std::bad_alloc&) {
        // Short of memory: the jobs are freed here instead of coming back.
      }
      continue;
    }
    if (ahead) {
      run_ahead(*ahead);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ahead->done.store(true, std::memory_order_release);  // the caller's again from here
      }
      task_done_.notify_all();
      continue;
    }
    Slot& slot = *next.first;
    run_task(slot, *next.second);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --slot.tasks_left;
    }
    task_done_.notify_all();
  }
}

void MarkerPipeline::begin_marker(int k) {
  current_ = std::make_unique<Slot>();
  current_->marker = k;
}

Transcript& MarkerPipeline::turn() {
  return current_->said;
}

MarkerPipeline::TaskAdder MarkerPipeline::adder() {
  TaskAdder adder;
  adder.pipeline_ = this;
  adder.slot_ = current_.get();
  return adder;
}

void MarkerPipeline::submit(Work work) {
  Slot& slot = *current_;
  slot.work = std::move(work);
  slot.task_count = slot.work.tasks.size();
  if (slot.task_count == 0) return;
  for (std::size_t i = 0; i < slot.task_count; ++i) {
    slot.tasks.emplace_back().run = std::move(slot.work.tasks[i]);
  }
  if (workers_.empty()) {
    slot.replicates = std::make_unique<ReplicateCounter>(marker_count_, slot.work.replicates);
    return;  // run when the marker is completed
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    slot.tasks_left = slot.task_count;
    for (TaskSlot& task : slot.tasks) queue_.emplace_back(&slot, &task);
  }
  // Waking every worker for one task costs more than the task.
  if (slot.task_count == 1) {
    work_ready_.notify_one();
  } else {
    work_ready_.notify_all();
  }
}

void MarkerPipeline::TaskAdder::add(Task task, bool first) const {
  pipeline_->add_task(*static_cast<Slot*>(slot_), std::move(task), first);
}

void MarkerPipeline::add_task(Slot& slot, Task task, bool first) {
  if (workers_.empty()) {
    // Run by run_tasks_here after the task that adds it.
    slot.tasks.emplace_back().run = std::move(task);
    ++slot.task_count;
    return;
  }
  {
    // The slot outlives the adding task, which tasks_left still counts.
    std::lock_guard<std::mutex> lock(mutex_);
    TaskSlot& added = slot.tasks.emplace_back();
    added.run = std::move(task);
    ++slot.task_count;
    ++slot.tasks_left;
    // Work a marker's completion waits for goes before the tasks of later
    // markers: the markers complete in order, and the oldest one holds the
    // window.
    const auto later = first ? std::find_if(queue_.begin(), queue_.end(),
                                            [&slot](const auto& queued) {
                                              return queued.first->marker > slot.marker;
                                            })
                             : queue_.end();
    queue_.emplace(later, &slot, &added);
  }
  work_ready_.notify_one();
}

void MarkerPipeline::submit_ahead(const std::vector<AheadJob*>& jobs) {
  if (workers_.empty() || jobs.empty()) return;  // run by wait_ahead
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ahead_queue_.insert(ahead_queue_.end(), jobs.begin(), jobs.end());
  }
  work_ready_.notify_one();
}

void MarkerPipeline::wait_ahead(AheadJob& job) {
  if (workers_.empty()) {
    if (!job.done) {
      run_ahead(job);
      job.done = true;
    }
    return;
  }
  // Most turns find their job done: no lock taken against the workers.
  if (job.done.load(std::memory_order_acquire)) return;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!job.done) {
    task_done_.wait_for(lock, kCancelWait);
    if (job.done) break;
    lock.unlock();
    // The job stays queued or finishes on its worker; the pipeline's end
    // takes care of both.
    poll_cancel();
    lock.lock();
  }
}

void MarkerPipeline::fail_marker(std::exception_ptr error) {
  current_->error = std::move(error);
}

void MarkerPipeline::end_marker() {
  held_.push_back(std::move(current_));
  while (held_.size() > window_) complete_oldest();
}

void MarkerPipeline::release(std::unique_ptr<AheadJob> job) {
  if (workers_.empty()) return;  // freed here and now
  spent_.jobs.push_back(std::move(job));
  if (spent_.size() >= kSpentLot) hand_over_spent();
}

std::vector<std::unique_ptr<MarkerPipeline::AheadJob>> MarkerPipeline::take_stripped() {
  std::vector<std::unique_ptr<AheadJob>> jobs;
  if (workers_.empty()) return jobs;
  const std::lock_guard<std::mutex> lock(mutex_);
  jobs.swap(stripped_);
  return jobs;
}

void MarkerPipeline::hand_over_spent() {
  if (spent_.size() == 0) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    release_queue_.push_back(std::move(spent_));
  }
  spent_ = Spent{};
  work_ready_.notify_one();
}

void MarkerPipeline::complete_before_current() {
  while (!held_.empty()) complete_oldest();
}

void MarkerPipeline::complete_all() {
  while (!held_.empty()) complete_oldest();
}

void MarkerPipeline::run_tasks_here(Slot& slot) {
  // The tasks after a failed one are not looked at.
  for (std::size_t i = 0; i < slot.task_count && run_task(slot, slot.tasks[i]); ++i) {
  }
}

void MarkerPipeline::wait_tasks(Slot& slot, long long total) {
  long long reported = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  while (slot.tasks_left > 0) {
    task_done_.wait_for(lock, kCancelWait);
    const long long done = slot.replicates->done();
    lock.unlock();
    if (done != reported && done < total) {
      reported = done;
      report_progress(-1, marker_count_, done, total);
    }
    const bool cancelled = cancel_asked();
    lock.lock();
    if (cancelled) {
      // Its workers leave the slot's tasks at their next replicate; the
      // slot must outlive them.
      task_done_.wait(lock, [&slot] { return slot.tasks_left == 0; });
      lock.unlock();
      stop_cancelled();
    }
  }
}

std::shared_ptr<MarkerPipeline::SharedWork> MarkerPipeline::open_shared(
    std::function<std::vector<Task>()> make) {
  auto shared = std::make_shared<SharedWork>();
  shared->slot.marker = -1;
  shared->make = std::move(make);
  return shared;
}

void MarkerPipeline::seal(SharedWork& shared) {
  if (shared.sealed_) return;
  shared.sealed_ = true;
  Slot& slot = shared.slot;
  std::vector<Task> tasks = shared.make();
  shared.make = nullptr;
  slot.task_count = tasks.size();
  if (slot.task_count == 0) return;
  for (Task& task : tasks) slot.tasks.emplace_back().run = std::move(task);
  if (workers_.empty()) return;  // run when its first marker is completed
  {
    std::lock_guard<std::mutex> lock(mutex_);
    slot.tasks_left = slot.task_count;
    for (TaskSlot& task : slot.tasks) queue_.emplace_back(&slot, &task);
  }
  work_ready_.notify_all();
}

void MarkerPipeline::complete_shared(SharedWork& shared) {
  if (shared.completed_) return;
  seal(shared);
  Slot& slot = shared.slot;
  if (workers_.empty()) {
    // The host's cancel check between the tasks, on the caller's thread.
    for (TaskSlot& task : slot.tasks) {
      poll_cancel();
      if (!run_task(slot, task)) break;
    }
  } else if (slot.task_count > 0) {
    wait_tasks(slot, 0);
  }
  shared.completed_ = true;
  for (std::size_t i = 0; i < slot.task_count; ++i) {
    TaskSlot& task = slot.tasks[i];
    task.said.pass_on();
    if (task.error) std::rethrow_exception(task.error);
  }
}

void MarkerPipeline::complete_through(int k) {
  while (!held_.empty() && held_.front()->marker <= k) complete_oldest();
}

void MarkerPipeline::complete_oldest() {
  std::unique_ptr<Slot> slot = std::move(held_.front());
  held_.pop_front();
  const long long total = slot->work.replicates;
  if (workers_.empty()) {
    run_tasks_here(*slot);
  } else {
    // tasks_left also counts the tasks added while they ran.
    wait_tasks(*slot, total);
  }
  if (slot->work.shared) {
    try {
      complete_shared(*slot->work.shared);
    } catch (const Cancelled&) {
      throw;
    } catch (...) {
      slot->said.pass_on();
      failed_marker_ = slot->marker;
      if (slot->work.on_failure) slot->work.on_failure(0);
      throw;
    }
  }
  slot->said.pass_on();
  if (slot->error) {
    failed_marker_ = slot->marker;
    std::rethrow_exception(slot->error);
  }
  const std::size_t used = slot->work.tasks_used
                               ? std::min(slot->work.tasks_used(), slot->task_count)
                               : slot->task_count;
  for (std::size_t i = 0; i < used; ++i) {
    TaskSlot& task = slot->tasks[i];
    task.said.pass_on();
    if (task.error) {
      failed_marker_ = slot->marker;
      if (slot->work.on_failure) slot->work.on_failure(i);
      std::rethrow_exception(task.error);
    }
  }
  if ((slot->task_count > 0 || slot->work.shared) && total >= 1 && !slot->replicates->reports()) {
    report_progress(-1, marker_count_, total, total);
  }
  if (slot->work.finish) slot->work.finish();
  report_progress(slot->marker + 1, marker_count_, 0, 0);
}

}  // namespace talvo
