#include "cli/pending_files.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace talvo_cli {
namespace {

// Fixed buffers, so that the signal handler can read them without
// allocating; a slot is in use while its first character is not NUL.
constexpr int kSlots = 256;  // a run's seed file and result tables
constexpr std::size_t kPathMax = 4096;
char pending[kSlots][kPathMax];
std::atomic<bool> handler_installed{false};

extern "C" void remove_and_exit(int signal_number) {
  for (char* path : pending) {
    if (path[0] != '\0') ::unlink(path);
  }
  static const char message[] = "talvo run: interrupted\n";
  const ssize_t ignored = ::write(STDERR_FILENO, message, sizeof message - 1);
  (void)ignored;
  ::_exit(128 + signal_number);
}

}  // namespace

void remove_pending_files_on_signal() {
  if (handler_installed.exchange(true)) return;
  struct sigaction action {};
  action.sa_handler = remove_and_exit;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&action.sa_mask, s);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(s, &action, nullptr);
}

PendingFile::PendingFile(std::string path) : path_(std::move(path)) {
  if (path_.size() >= kPathMax) return;  // too long to remove on a signal; removed at scope end
  // Blocked while a slot is filled, so the handler never reads half a path.
  sigset_t block, previous;
  sigemptyset(&block);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&block, s);
  pthread_sigmask(SIG_BLOCK, &block, &previous);
  for (int i = 0; i < kSlots; ++i) {
    if (pending[i][0] == '\0') {
      std::memcpy(pending[i], path_.c_str(), path_.size() + 1);
      slot_ = i;
      break;
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void PendingFile::keep() {
  if (slot_ >= 0) pending[slot_][0] = '\0';
  slot_ = -1;
  path_.clear();
}

PendingFile::~PendingFile() {
  if (slot_ >= 0) pending[slot_][0] = '\0';
  if (!path_.empty()) ::unlink(path_.c_str());
}

}  // namespace talvo_cli
