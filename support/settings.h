// What a host can change about later runs, all in one place: where messages
// go (the sink binds the host), which seed file Random::init reads, how a run
// learns that its host cancels it, how many threads the analysis uses, which
// shard of the map it runs and whether it stops its replicates early.
#ifndef TALVO_SUPPORT_SETTINGS_H
#define TALVO_SUPPORT_SETTINGS_H

#include <optional>
#include <string>

#include "include/talvo.h"
#include "support/sink.h"

namespace talvo {

// The seed file Random::init reads: "randkem.txt" unless a host chose another.
std::string seed_file_path();

// The seed line of the run under way, read in place of the seed file's first
// line; none outside a run that brought one.
std::optional<std::string> run_seed_line();

// The host's cancel check (talvo_set_cancel); cancel is null without one.
struct HostCancel {
  int (*cancel)(void* ctx) = nullptr;
  void* ctx = nullptr;
};
HostCancel host_cancel();
void set_host_cancel(HostCancel cancel);

// The seed file of later runs (talvo_set_seed_file); null restores the default.
void set_seed_file(const char* path);

// Threads of later runs: count as talvo_set_threads takes it, and the count
// it resolves to (at least 1).
void set_analysis_threads(int count);
int analysis_threads();
// The most threads a run starts: more would not make it faster, and the
// window and lookahead it sizes from the count must stay well inside an int.
constexpr int kMaxThreads = TALVO_MAX_THREADS;
// The threads a count of 0 stands for: on a shared machine the CPUs this
// process was given, not every hardware thread. SLURM_CPUS_PER_TASK when it
// is a positive whole number (a SLURM job's share), else the CPUs of the
// process's affinity mask (as nproc counts them, so taskset and cgroup
// cpusets count); at least 1, at most kMaxThreads.
int available_threads();
// What a thread count resolves to: count itself when positive, else
// available_threads(); at most kMaxThreads.
int resolve_threads(int count);

// The settings of one run that the core reads where it needs them (the
// messages' route, the cancel check, the seed line), bound for the run's
// length and restored afterwards. Runs do not overlap: the entries let one
// run at a time.
class RunBinding {
 public:
  RunBinding(const talvo_host* host, HostCancel cancel,
             const std::optional<std::string>& seed_line);
  ~RunBinding();
  RunBinding(const RunBinding&) = delete;
  RunBinding& operator=(const RunBinding&) = delete;

 private:
  HostBinding host_;
  HostCancel previous_cancel_;
  std::optional<std::string> previous_seed_line_;
};

// The shard later runs analyse: shard index (1 .. count) of count contiguous
// blocks of the map; count 0 (the default) the whole map.
struct ShardChoice {
  int index = 0;
  int count = 0;
  bool whole() const { return count == 0; }
};
void set_shard(ShardChoice shard);
ShardChoice shard_choice();

// Adaptive permutation of later runs, as talvo_set_adaptive takes it: a
// permuted marker stops drawing replicates at its hits-th replicate that
// reaches pval.raw; 0 (off, the default) runs every replicate.
void set_adaptive_hits(int hits);
int adaptive_hits();

}  // namespace talvo

#endif
