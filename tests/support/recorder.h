// What the library says while a test runs, and how it stops: a host that
// records every message and progress report, one that sends every message
// to standard error, and the status of an orderly stop.
#ifndef TALVO_TESTS_SUPPORT_RECORDER_H
#define TALVO_TESTS_SUPPORT_RECORDER_H

#include <cstdio>
#include <string>
#include <vector>

#include "support/sink.h"

namespace talvo_test {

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

  // Everything written to one stream, in order.
  std::string out() const {
    return joined([](const Message& m) { return m.stream == 1; });
  }
  std::string err() const {
    return joined([](const Message& m) { return m.stream == 2; });
  }
  // The error texts (Kind::error) of one stream, where a routine's failure
  // messages belong, and everything apart from them.
  std::string errors_on(int stream) const {
    return joined([stream](const Message& m) { return m.stream == stream && m.is_error == 1; });
  }
  std::string all_but_errors_on(int stream) const {
    return joined([stream](const Message& m) { return m.stream != stream || m.is_error != 1; });
  }
  // Whether every message was an error text; true without any.
  bool only_errors() const {
    for (const Message& m : messages_) {
      if (m.is_error == 0) return false;
    }
    return true;
  }
  const std::vector<Message>& messages() const { return messages_; }
  const std::vector<Progress>& progress() const { return progress_; }

 private:
  static void on_write(void* ctx, int stream, int is_error, const char* text, size_t len) {
    static_cast<Recorder*>(ctx)->messages_.push_back({stream, is_error, std::string(text, len)});
  }
  static void on_progress(void* ctx, int done, int total, long long, long long) {
    static_cast<Recorder*>(ctx)->progress_.push_back({done, total});
  }
  template <class Keep>
  std::string joined(Keep keep) const {
    std::string text;
    for (const Message& m : messages_) {
      if (keep(m)) text += m.text;
    }
    return text;
  }

  std::vector<Message> messages_;
  std::vector<Progress> progress_;
  talvo_host host_;
  talvo::HostBinding binding_;
};

// For death tests: every message goes to standard error, where the
// death-test matcher looks.
inline const talvo_host* stderr_host() {
  static const talvo_host host{[](void*, int, int, const char* text, size_t len) {
                                 std::fwrite(text, 1, len, stderr);
                                 std::fflush(stderr);
                               },
                               nullptr, nullptr};
  return &host;
}

// Runs body and returns the status of its orderly stop, or 0 without one;
// what the stop carries is said, as an entry says it.
template <class Body>
int stop_status(Body&& body) {
  try {
    body();
  } catch (const talvo::Stop& stopped) {
    stopped.said.pass_on();
    return stopped.status;
  }
  return 0;
}

}  // namespace talvo_test

#endif
