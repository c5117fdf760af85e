// What the test suites share: a fresh temporary working directory
// per test (the library writes fixed-name files in the current directory)
// and a host that records every message and progress report.
#ifndef TALVO_TESTS_SUPPORT_RUN_SUPPORT_H
#define TALVO_TESTS_SUPPORT_RUN_SUPPORT_H

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/sink.h"

namespace talvo_test {

// Makes a fresh directory the working directory; restores the previous one
// and removes the directory with everything in it when it goes.
class ScratchDir {
 public:
  ScratchDir() : previous_(std::filesystem::current_path()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "talvo-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
    std::filesystem::current_path(path_);
  }
  ~ScratchDir() {
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

inline void write_file(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The file's bytes, or nothing when it does not exist.
inline std::optional<std::string> read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

struct Message {
  int stream;  // 1 standard output, 2 standard error
  int is_error;
  std::string text;
};

struct Progress {
  int markers_done, markers_total;
  bool operator==(const Progress&) const = default;
};

// Records what the library writes while it is alive.
class Recorder {
 public:
  Recorder() : host_{&Recorder::on_write, &Recorder::on_progress, this}, binding_(&host_) {}
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  std::string out() const { return joined(1); }
  std::string err() const { return joined(2); }
  const std::vector<Message>& messages() const { return messages_; }
  const std::vector<Progress>& progress() const { return progress_; }

 private:
  static void on_write(void* ctx, int stream, int is_error, const char* text, size_t len) {
    static_cast<Recorder*>(ctx)->messages_.push_back({stream, is_error, std::string(text, len)});
  }
  static void on_progress(void* ctx, int done, int total, long long, long long) {
    static_cast<Recorder*>(ctx)->progress_.push_back({done, total});
  }
  std::string joined(int stream) const {
    std::string text;
    for (const Message& m : messages_) {
      if (m.stream == stream) text += m.text;
    }
    return text;
  }

  std::vector<Message> messages_;
  std::vector<Progress> progress_;
  talvo_host host_;
  talvo::HostBinding binding_;
};

// Runs body and returns the status of its orderly stop, or 0 without one.
template <class Body>
int stop_status(Body&& body) {
  try {
    body();
  } catch (const talvo::Stop& stopped) {
    return stopped.status;
  }
  return 0;
}

}  // namespace talvo_test

#endif
