// How the input routines (and the entry, for its own files) report a failure:
// an orderly stop with status 1 that carries the message for its stream and
// the same text or its log form for "TALVO.log" in the current directory.
#ifndef TALVO_SUPPORT_REPORT_H
#define TALVO_SUPPORT_REPORT_H

#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "support/sink.h"

namespace talvo {

// The log file of the run; the entry empties it, the failures append to it.
inline constexpr const char* kLogFileName = "TALVO.log";

// Appends text to the log file (opened, written and closed here). A log that
// cannot be opened is left alone: the message itself has been emitted already.
void append_log(std::string_view text);

// "Error opening file ", the path, "\nexiting...\n" on standard error and in
// the log, then "Reason: " and the system's reason for errno, when it has one.
// Call it right after the failed call, before anything else can change errno.
[[noreturn]] void fail_open(std::string_view path);
// The same with a reason of our own (for example, that the file is an input).
[[noreturn]] void fail_open(std::string_view path, std::string_view reason);

// errno's reason followed by " (in the directory D)", D the current
// directory: for the run's fixed-name files, whose relative names alone do
// not say where they were to be.
std::string reason_here(int error);

// A file that was opened but could not be read to its end: "Error reading
// file ", the path, and the reason, said as fail_open says it.
[[noreturn]] void fail_read(std::string_view path, std::string_view reason);

// A file that was opened but could not be written completely (with errno's
// reason, as fail_open gives it).
[[noreturn]] void fail_write(std::string_view path);
[[noreturn]] void fail_write(std::string_view path, std::string_view reason);

// path would be written over the input file `input`: said like a file that
// cannot be opened, but only on standard error (the log may be that input).
[[noreturn]] void refuse_output(std::string_view path, std::string_view input);

// A malformed input file: message on standard output, log_text in the log.
[[noreturn]] void fail_format(std::string_view message, std::string_view log_text);

// Runs body; running out of memory becomes an orderly stop with a message
// instead of an exception that no host of the plain interface could catch.
template <class Body>
auto stop_on_bad_alloc(Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    stop_saying(1, Channel::err, "Error: not enough memory\nexiting...\n");
  }
}

// Runs body for an entry that hands its host a status: 0 after a complete
// run, an orderly stop's own status, and 1 (with a message) for any other
// failure, since nothing may cross the plain interface into a host that
// cannot catch it.
template <class Body>
int status_of(Body&& body) {
  try {
    stop_on_bad_alloc(body);
  } catch (const Stop& stopped) {
    stopped.said.pass_on();
    return stopped.status;
  } catch (const std::exception& failure) {
    warn(std::string("Error: ") + failure.what() + "\nexiting...\n");
    return 1;
  } catch (...) {
    warn("Error: unknown failure\nexiting...\n");
    return 1;
  }
  return 0;
}

// While alive, every text append_log writes begins with prefix: the
// analyses of one run that share the log tell their lines apart by it. Set
// on the run's thread between analyses, when no worker writes.
class LogPrefix {
 public:
  explicit LogPrefix(std::string prefix);
  ~LogPrefix();
  LogPrefix(const LogPrefix&) = delete;
  LogPrefix& operator=(const LogPrefix&) = delete;

 private:
  std::string previous_;
};

}  // namespace talvo

#endif
