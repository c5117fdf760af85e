// Runs build/talvo as a subprocess inside a private scratch tree, so that a
// test can see every file a run leaves behind.
#ifndef TALVO_TESTS_CLI_PROGRAM_H
#define TALVO_TESTS_CLI_PROGRAM_H

#include <sys/resource.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace talvo_test {

struct Outcome {
  int status = -1;  // exit status; 128 + signal number if killed
  std::string out, err;
};

// A fresh directory tree per test, removed with it:
//   root/user     the directory the program is started in
//   root/tmp      its TMPDIR
//   root/capture  where standard output and standard error are collected
class Scratch {
 public:
  Scratch();

  const std::filesystem::path& user() const { return user_; }
  const std::filesystem::path& tmp() const { return tmp_; }

  // Runs talvo with args in user(). With stderr_on_terminal, standard error
  // is a pseudo-terminal instead of a file.
  Outcome run(const std::vector<std::string>& args, bool stderr_on_terminal = false) const;

  // `talvo run --out DIR/result.txt --workdir DIR --seed SEED` and args, in
  // a new directory DIR of user().
  Outcome run_in(const std::string& dir, const std::string& seed,
                 const std::vector<std::string>& args) const;

  // Runs talvo with args in user() and sends it signal_number once the file
  // wait_for (relative to user()) exists, as a user's Ctrl-C would come
  // during the run.
  Outcome run_until(const std::vector<std::string>& args, const std::string& wait_for,
                    int signal_number) const;

  // Hands the program its TMPDIR as "../tmp", relative to user().
  void use_relative_tmpdir() { relative_tmpdir_ = true; }

  // Starts the program with the resource limit (setrlimit's resource) at
  // value, soft and hard.
  void limit(int resource, rlim_t value) { limits_.emplace_back(resource, value); }

  // Every path below dir, relative to it.
  static std::set<std::string> listing(const std::filesystem::path& dir);

 private:
  Outcome start_and_wait(const std::vector<std::string>& args, bool stderr_on_terminal,
                         const std::string& wait_for, int signal_number) const;

  // The test's own working directory stays: only the program runs in user().
  ScratchDir root_{ScratchDir::stay_out};
  std::filesystem::path user_, tmp_, capture_;
  bool relative_tmpdir_ = false;
  std::vector<std::pair<int, rlim_t>> limits_;
};

// The lines of text, without their line ends.
std::vector<std::string> lines(const std::string& text);
// The tab-separated fields of one line.
std::vector<std::string> fields(const std::string& line);

// A command line of the subcommand on the copied example, then more.
std::vector<std::string> example_args(std::vector<std::string> more,
                                      const std::string& command = "run");

#ifdef TALVO_EXAMPLES
// The bundled example in the user's directory as data/ex.map and data/ex.ped.
inline void copy_example(const Scratch& s) {
  std::filesystem::create_directory(s.user() / "data");
  std::filesystem::copy_file(std::filesystem::path(TALVO_EXAMPLES) / "example.map",
                             s.user() / "data/ex.map");
  std::filesystem::copy_file(std::filesystem::path(TALVO_EXAMPLES) / "example.ped",
                             s.user() / "data/ex.ped");
}
#endif

}  // namespace talvo_test

#endif
