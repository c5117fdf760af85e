/*
 * Starts the program under test as a child process and turns its end into an Outcome. The public
 * run methods differ only in the arguments they build and in whether a signal is sent; the fork,
 * the redirections, the wait and the reading back happen in start_and_wait. Runs of one Scratch
 * share the capture files, which are truncated at each start that writes to them, so an Outcome
 * carries its own copy of the text. The free functions cut such text into lines and fields and
 * build command lines.
 */
#include "tests/cli/program.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace talvo_test {

Scratch::Scratch()
    : user_(root_.path() / "user"), tmp_(root_.path() / "tmp"), capture_(root_.path() / "capture") {
  for (const auto& d : {user_, tmp_, capture_}) fs::create_directory(d);
}

Outcome Scratch::run(const std::vector<std::string>& args, bool stderr_on_terminal) const {
  // Signal number 0 means that no file is waited for, so the empty name is not looked at.
  return start_and_wait(args, stderr_on_terminal, "", 0);
}

Outcome Scratch::run_in(const std::string& dir, const std::string& seed,
                        const std::vector<std::string>& args) const {
  std::filesystem::create_directory(user_ / dir);
  std::vector<std::string> all{"run",    "--out", dir + "/result.txt", "--workdir", dir,
                               "--seed", seed};
  all.insert(all.end(), args.begin(), args.end());
  return run(all);
}

Outcome Scratch::run_until(const std::vector<std::string>& args, const std::string& wait_for,
                           int signal_number) const {
  return start_and_wait(args, false, wait_for, signal_number);
}

Outcome Scratch::start_and_wait(const std::vector<std::string>& args, bool stderr_on_terminal,
                                const std::string& wait_for, int signal_number) const {
  const fs::path out_path = capture_ / "stdout", err_path = capture_ / "stderr";
  int terminal = -1, terminal_child = -1;
  if (stderr_on_terminal && ::openpty(&terminal, &terminal_child, nullptr, nullptr, nullptr) != 0)
    throw std::runtime_error("openpty failed");

  // argv holds pointers into these strings, so the vector must be complete before the first
  // pointer is taken: growing it later could move them.
  std::vector<std::string> argv_storage{TALVO_PROGRAM};
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = stderr_on_terminal
                        ? terminal_child
                        : ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = ::open("/dev/null", O_RDONLY);
    // _exit leaves without running the exit handlers and stream flushes inherited from the test
    // process. The codes 125, 126 and 127 reach the test as the outcome's status.
    if (out < 0 || err < 0 || in < 0 || ::chdir(user_.c_str()) != 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (terminal >= 0) ::close(terminal);
    ::setenv("TMPDIR", relative_tmpdir_ ? "../tmp" : tmp_.c_str(), 1);
    // Set last, so that the limits do not hinder the opens and the chdir above.
    for (const auto& [resource, value] : limits_) {
      const rlimit limit{value, value};
      if (::setrlimit(static_cast<__rlimit_resource_t>(resource), &limit) != 0) ::_exit(125);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }

  Outcome outcome;
  // The parent's copy of the child end has to be closed, or the read would not see the end.
  // Reading comes before waiting because a program blocked on a full terminal buffer would not
  // exit.
  if (stderr_on_terminal) {
    ::close(terminal_child);
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(terminal, buffer, sizeof buffer);
      if (n > 0) {
        outcome.err.append(buffer, static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;  // EIO once the program has closed its end
      }
    }
    ::close(terminal);
  }
  int wstatus = 0;
  if (signal_number != 0) {
    // Until the file appears or the program ends by itself.
    while (!fs::exists(user_ / wait_for)) {
      // A match means the child is already reaped, so this branch must return: its pid may no
      // longer be signalled or waited for.
      if (::waitpid(pid, &wstatus, WNOHANG) == pid) {
        outcome.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        outcome.out = file_text(out_path);
        outcome.err = file_text(err_path);
        return outcome;
      }
      ::usleep(1000);
    }
    ::kill(pid, signal_number);
  }
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  // An exit with 2 gives 2; death by SIGINT, signal 2, gives 130.
  outcome.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  outcome.out = file_text(out_path);
  if (!stderr_on_terminal) outcome.err = file_text(err_path);
  return outcome;
}

std::set<std::string> Scratch::listing(const fs::path& dir) {
  std::set<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    paths.insert(fs::relative(entry.path(), dir).string());
  return paths;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  // "a\n\nb\n" gives "a", "" and "b": the final line end adds no empty line.
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> result;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    // Without a further tab the count is still at least the rest of the line, so substr takes all
    // of it. "a\t\tb" gives three fields, an empty line one empty field.
    result.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return result;
    start = tab + 1;
  }
}

std::vector<std::string> example_args(std::vector<std::string> more, const std::string& command) {
  std::vector<std::string> args{command, "--map", "data/ex.map", "--ped", "data/ex.ped"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

}  // namespace talvo_test
