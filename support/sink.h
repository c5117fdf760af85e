// The one output path of the library: every message of the core goes through
// here, so that a host (the R package, the program) can route or silence it
// without a word of it changing. Also the one type of orderly stop.
#ifndef TALVO_SUPPORT_SINK_H
#define TALVO_SUPPORT_SINK_H

#include <string>
#include <string_view>
#include <vector>

#include "include/talvo.h"
#include "support/format.h"

namespace talvo {

enum class Channel { out = 1, err = 2 };
// error: error and warning texts, never silenced; info: progress chatter.
enum class Kind { info = 0, error = 1 };

void emit(Channel channel, Kind kind, std::string_view text);
void emitf(Channel channel, Kind kind, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Shorthands for the common cases.
inline void say(std::string_view text) {
  emit(Channel::out, Kind::info, text);
}
inline void say_error(std::string_view text) {
  emit(Channel::out, Kind::error, text);
}
inline void warn(std::string_view text) {
  emit(Channel::err, Kind::error, text);
}

// One message kept to be emitted later, as it was.
struct HeldMessage {
  Channel channel;
  Kind kind;
  std::string text;
};

// Emits kept messages in their order.
void emit_held(const std::vector<HeldMessage>& messages);

// What a piece of work has to say, kept for its place in the run: work done
// ahead of its turn, or on another thread, writes here and its turn passes
// it on, so that the run says everything in the order of a sequential run.
struct Transcript {
  std::vector<HeldMessage> messages;
  std::string log_text;  // for TALVO.log, after the messages

  void emit(Channel channel, Kind kind, std::string_view text);
  void emitf(Channel channel, Kind kind, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  void say(std::string_view text) { emit(Channel::out, Kind::info, text); }
  void say_error(std::string_view text) { emit(Channel::out, Kind::error, text); }
  void warn(std::string_view text) { emit(Channel::err, Kind::error, text); }
  void log(std::string_view text) { log_text.append(text); }
  // other's messages and log text after these.
  void append(const Transcript& other);
  bool empty() const { return messages.empty() && log_text.empty(); }
  // Emits the messages, then appends the log text to the log (support/report.cpp).
  void pass_on() const;
};

void report_progress(int markers_done, int markers_total, long long replicates_done,
                     long long replicates_total);

// Routes every later message through *host (copied); null restores standard
// output and standard error.
void bind_host(const talvo_host* host);

// Binds a host for the lifetime of the guard and restores the previous one.
class HostBinding {
 public:
  explicit HostBinding(const talvo_host* host);
  ~HostBinding();
  HostBinding(const HostBinding&) = delete;
  HostBinding& operator=(const HostBinding&) = delete;

 private:
  talvo_host previous_;
  bool had_previous_;
};

// Thrown by the core for an orderly stop. It carries what the stop has to
// say, which whoever meets it last passes on (the entry, or the analysis in
// the failing marker's place of the run), after everything the run said
// before it; a stop that has said its piece already carries nothing. The
// exported entry points turn it into an exit status: the exiting ones end the
// process with it, the non-exiting ones hand it to their host.
struct Stop {
  int status;
  Transcript said;
};

[[noreturn]] inline void stop(int status) {
  throw Stop{status, {}};
}
// A stop with its message: text on channel, and log_text for the log.
[[noreturn]] void stop_saying(int status, Channel channel, std::string_view text,
                              std::string_view log_text = {});

// Runs body; an orderly stop inside it ends the process with its status.
// Used by the exported routines that, as their contract says, end the process.
template <class Body>
auto exit_on_stop(Body&& body) -> decltype(body());

[[noreturn]] void exit_process(int status);

template <class Body>
auto exit_on_stop(Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const Stop& s) {
    s.said.pass_on();
    exit_process(s.status);
  }
}

}  // namespace talvo

#endif
