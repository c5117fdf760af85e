// --threads 0 on a shared machine: the CPUs the process was given (taskset,
// a cgroup cpuset, a SLURM job's share), not every hardware thread. The
// program says the count it stands for in its help; the run under taskset
// gives the one-thread run's table.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/cli/program.h"
#include "tests/support/scratch_dir.h"

using talvo_test::copy_example;
using talvo_test::example_args;
using talvo_test::file_text;
using talvo_test::Outcome;
using talvo_test::Scratch;

namespace {

// Whether this process may run on CPUs 0 and 1 (taskset -c 0,1 then means two).
bool may_run_on_first_two() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_ISSET(0, &set) && CPU_ISSET(1, &set);
}

bool have_taskset() {
  return std::system("taskset -c 0 true >/dev/null 2>&1") == 0;
}

// Standard output of a shell command, its blanks and line ends each made one blank.
std::string output_of(const std::string& command) {
  const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string text;
  if (!pipe) return text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) {
    text.append(buffer, n);
  }
  std::string flat;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\t';
    if (blank && !flat.empty() && flat.back() == ' ') continue;
    flat += blank ? ' ' : c;
  }
  return flat;
}

TEST(SharedMachine, ZeroThreadsAreTheCpusTheProcessMayRunOn) {
  if (!have_taskset() || !may_run_on_first_two()) {
    GTEST_SKIP() << "needs taskset and CPUs 0 and 1";
  }
  struct Case {
    const char* environment;  // for env(1)
    const char* cpus;         // for taskset -c
    const char* says;
  };
  const Case cases[] = {
      {"-u SLURM_CPUS_PER_TASK", "0,1", "SLURM_CPUS_PER_TASK): 2 here."},
      {"-u SLURM_CPUS_PER_TASK", "1", "SLURM_CPUS_PER_TASK): 1 here."},
      // A SLURM job's share counts, whatever the mask.
      {"SLURM_CPUS_PER_TASK=3", "0,1", "SLURM_CPUS_PER_TASK): 3 here."},
      // A value that is no positive count is passed over.
      {"SLURM_CPUS_PER_TASK=0", "0,1", "SLURM_CPUS_PER_TASK): 2 here."},
      {"SLURM_CPUS_PER_TASK=two", "0,1", "SLURM_CPUS_PER_TASK): 2 here."},
  };
  for (const Case& c : cases) {
    const std::string command = std::string("env ") + c.environment + " taskset -c " + c.cpus +
                                " " + TALVO_PROGRAM + " run --help";
    EXPECT_NE(output_of(command).find(c.says), std::string::npos) << command;
  }
}

TEST(SharedMachine, RunUnderTasksetGivesTheOneThreadTable) {
  if (!have_taskset() || !may_run_on_first_two()) {
    GTEST_SKIP() << "needs taskset and CPUs 0 and 1";
  }
  Scratch s;
  copy_example(s);
  const Outcome one = s.run(example_args({"--out", "one.txt", "--seed", "5", "--threshold", "1",
                                          "--permutations", "200", "-q", "--threads", "1"}));
  ASSERT_EQ(one.status, 0) << one.err;
  const std::string command = "cd '" + s.user().string() +
                              "' && env -u SLURM_CPUS_PER_TASK taskset -c 0,1 " + TALVO_PROGRAM +
                              " run --map data/ex.map --ped data/ex.ped --out two.txt --seed 5 "
                              "--threshold 1 --permutations 200 -q --threads 0";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_EQ(file_text(s.user() / "two.txt"), file_text(s.user() / "one.txt"));
  EXPECT_GT(file_text(s.user() / "one.txt").size(), 2000u);
}

}  // namespace
