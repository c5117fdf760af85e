// Files the program creates for the length of a run (its private seed file,
// the result table before it is complete) and removes again however the run
// ends: at the end of their scope, or from the handler of SIGINT, SIGTERM,
// SIGHUP and SIGPIPE, which then says "interrupted" and exits 128 + the
// signal number (130 for SIGINT, 143 for SIGTERM).
#ifndef TALVO_CLI_PENDING_FILES_H
#define TALVO_CLI_PENDING_FILES_H

#include <string>

namespace talvo_cli {

// Installs the signal handler; idempotent.
void remove_pending_files_on_signal();

// A path removed when the object goes, unless kept.
class PendingFile {
 public:
  explicit PendingFile(std::string path);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  const std::string& path() const { return path_; }
  // The file stays (it has been renamed into place, for example).
  void keep();

 private:
  std::string path_;
  int slot_ = -1;
};

}  // namespace talvo_cli

#endif
