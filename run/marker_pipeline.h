// Runs the markers of a run: their permutation replicates on several worker
// threads, or on the caller's thread when there are none, and hands
// everything observable back in map order, as a run on one thread makes it.
// Each marker's work (its turn on the caller's thread, its jobs ahead, its
// tasks) writes what it has to say into transcripts of its own, which are
// passed on, with its finishing work (detail file, result row) and its
// progress report, on the caller's thread once every marker before it is
// complete. A failure goes on from the marker where it happened, after the
// markers before it. The workers also take jobs that later markers' turns
// will need and that depend on nothing done in marker order (loading,
// filter, observed scan), before any replicates. Without workers, a job ahead
// runs when its marker's turn waits for it and a marker's tasks run when it
// is completed, so the run on one thread is this same sequence. Internal to
// the library.
#ifndef TALVO_RUN_MARKER_PIPELINE_H
#define TALVO_RUN_MARKER_PIPELINE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/replicate_counter.h"
#include "support/report.h"
#include "support/sink.h"

namespace talvo {

class MarkerPipeline {
 public:
  // One piece of a marker's work, run on a worker thread (or the caller's,
  // without workers); it counts the replicates it does, for the progress
  // reports, and says what it has to say into its transcript.
  using Task = std::function<void(ReplicateCounter& replicates, Transcript& said)>;
  // What the closures of a Work share; the Work owns it.
  struct State {
    virtual ~State() = default;
  };
  class SharedWork;
  struct Work {
    std::unique_ptr<State> state;
    std::vector<Task> tasks;       // independent of each other
    long long replicates = 0;      // of the whole marker, for the progress reports
    std::function<void()> finish;  // after every task, in marker order
    // When a task failed: called with the first failed task (in task order)
    // before its exception goes on; the tasks after it are not looked at.
    std::function<void(std::size_t)> on_failure;
    // After every task: how many of them, from the first, the marker uses;
    // the others' transcripts and failures are dropped. Null: all.
    std::function<std::size_t()> tasks_used;
    // Tasks that this marker shares with others (a batch of their
    // replicates), all done before any of those markers completes.
    std::shared_ptr<SharedWork> shared;
  };

  // A job ahead of the markers' turns. It keeps what it has to say and its
  // own failures for its marker's turn; whatever escapes run() is kept in
  // error.
  struct AheadJob {
    virtual ~AheadJob() = default;
    virtual void run() = 0;
    // Frees what run made and what the turn left, keeping the job itself for
    // another run (see release).
    virtual void strip() {}
    std::exception_ptr error;
    // Set under the pipeline's lock; once set, the caller reads the job
    // without taking the lock.
    std::atomic<bool> done{false};
  };

  // threads workers (0: everything on the caller's thread); at most window
  // markers are held at a time after end_marker (0: each is completed there).
  MarkerPipeline(int threads, int marker_count, std::size_t window);
  ~MarkerPipeline();
  MarkerPipeline(const MarkerPipeline&) = delete;
  MarkerPipeline& operator=(const MarkerPipeline&) = delete;

  // Marker k's part on the caller's thread begins.
  void begin_marker(int k);
  // What the current marker's part on the caller's thread says, passed on
  // when the marker is completed, after every marker before it.
  Transcript& turn();
  // Adds tasks to a submitted marker's work while its tasks run, after the
  // ones it has, in the order of the calls (e.g. a piece of replicates that
  // adds the next one). Only a task of that marker, while it runs, adds.
  class TaskAdder {
   public:
    TaskAdder() = default;
    // first: the workers take the task before the tasks of later markers
    // (work the marker's completion waits for); otherwise after every task
    // queued (work that only may be needed).
    void add(Task task, bool first) const;

   private:
    friend class MarkerPipeline;
    MarkerPipeline* pipeline_ = nullptr;
    void* slot_ = nullptr;
  };

  // What adds tasks to the current marker's work once it is submitted.
  TaskAdder adder();
  // The current marker's replicates (at most one call per marker).
  void submit(Work work);
  // The current marker stopped on the caller's thread with this exception.
  void fail_marker(std::exception_ptr error);
  // The caller's part of the current marker is over; completes the oldest
  // markers while more than the window are held (their failure goes on).
  void end_marker();
  // Completes every marker before the current one, e.g. before something
  // that the workers of earlier markers read is rebuilt.
  void complete_before_current();
  // Completes every marker, in order; the first failure goes on.
  void complete_all();
  // Queues jobs ahead; the workers take these first, in their order. The
  // caller keeps each until wait_ahead returns or the pipeline is destroyed.
  // One worker is woken, and a worker that takes a job wakes another while
  // more wait: the caller's thread pays one wake-up for the lot.
  void submit_ahead(const std::vector<AheadJob*>& jobs);
  // Waits until the job has run.
  void wait_ahead(AheadJob& job);
  // A job ahead whose turn is over: stripped later on a worker (see Spent),
  // then the caller's again through take_stripped.
  void release(std::unique_ptr<AheadJob> job);
  // The released jobs stripped so far, for the caller's next jobs.
  std::vector<std::unique_ptr<AheadJob>> take_stripped();
  // Work that markers joining later share: its tasks are made by make when
  // it is sealed (on the caller's thread), and a marker holding it completes
  // only once they are all done. replicates: their total, for the progress.
  std::shared_ptr<SharedWork> open_shared(std::function<std::vector<Task>()> make);
  // Makes the shared work's tasks and hands them to the workers; a marker
  // holding it that is completed first seals it itself.
  void seal(SharedWork& shared);
  // Completes the markers up to marker k (in order).
  void complete_through(int k);
  // How many markers may be held after end_marker.
  std::size_t window() const { return window_; }
  void set_window(std::size_t window) { window_ = window; }
  // The marker whose part on the caller's thread is under way.
  int current_marker() const { return current_->marker; }
  // The marker whose failure went on; -1 without one.
  int failed_marker() const { return failed_marker_; }

 private:
  struct TaskSlot {
    Task run;
    Transcript said;
    std::exception_ptr error;
  };
  struct Slot {
    int marker = 0;
    Transcript said;
    std::exception_ptr error;
    Work work;
    std::deque<TaskSlot> tasks;  // grows by add_task: its elements stay where they are
    std::size_t task_count = 0;  // guarded by mutex_ once submitted with workers
    std::size_t tasks_left = 0;  // guarded by mutex_
    std::unique_ptr<ReplicateCounter> replicates = std::make_unique<ReplicateCounter>();
  };

 public:
  class SharedWork {
   public:
    bool sealed() const { return sealed_; }

   private:
    friend class MarkerPipeline;
    Slot slot;
    std::function<std::vector<Task>()> make;
    bool sealed_ = false;
    bool completed_ = false;
  };

 private:
  // How long the caller's thread waits for the workers before it looks
  // again at the progress and at the host's cancel check.
  static constexpr std::chrono::milliseconds kCancelWait{100};

  static void say_short_of_threads(int started, int asked, const std::string& reason);
  // Waits for slot's tasks (on the workers), reporting the progress of its
  // total replicates; a cancel stops the run once they have left.
  void wait_tasks(Slot& slot, long long total);
  // Seals, waits for and passes on a shared work's tasks (once); rethrows
  // the first failure of them.
  void complete_shared(SharedWork& shared);
  static void run_ahead(AheadJob& job);
  // Runs a task of slot, holding what it emits; false when it failed.
  static bool run_task(Slot& slot, TaskSlot& task);
  void add_task(Slot& slot, Task task, bool first);
  void run_tasks_here(Slot& slot);
  void complete_oldest();
  void hand_over_spent();
  void worker();

  int marker_count_;
  std::size_t window_;
  std::deque<std::unique_ptr<Slot>> held_;  // oldest first
  std::unique_ptr<Slot> current_;
  // Jobs ahead whose turns are over, stripped on a worker in lots: the
  // workers allocated most of what they hold, and freeing that on the
  // caller's thread waits on the workers' allocator locks, while every turn
  // waits on the caller's thread. The jobs themselves (the caller's
  // allocations) go back to the caller, so that no worker frees them.
  struct Spent {
    std::vector<std::unique_ptr<AheadJob>> jobs;
    std::size_t size() const { return jobs.size(); }
  };
  static constexpr std::size_t kSpentLot = 64;
  Spent spent_;
  int failed_marker_ = -1;

  std::mutex mutex_;
  std::condition_variable work_ready_, task_done_;
  std::deque<std::pair<Slot*, TaskSlot*>> queue_;
  std::deque<AheadJob*> ahead_queue_;
  std::deque<Spent> release_queue_;  // taken when nothing else waits, and before closing
  std::vector<std::unique_ptr<AheadJob>> stripped_;
  bool closing_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace talvo

#endif
