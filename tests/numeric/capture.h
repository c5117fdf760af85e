// Helpers shared by the numerical suites: the expected standard-error text of
// a fatal numerical error, and a host that keeps what the library writes.
#ifndef TALVO_TESTS_NUMERIC_CAPTURE_H
#define TALVO_TESTS_NUMERIC_CAPTURE_H

#include <string>

#include "support/sink.h"

namespace numeric_test {

// A regular expression matching exactly the three lines of a fatal error.
inline std::string fatal_lines(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) escaped += '\\';
    escaped += c;
  }
  return "^Numerical Recipes run-time error\\.\\.\\.\n" + escaped +
         "\n\\.\\.\\.now exiting to system\\.\\.\\.\n$";
}

inline std::string fatal_text(const std::string& text) {
  return "Numerical Recipes run-time error...\n" + text + "\n...now exiting to system...\n";
}

// Binds itself as the library's host for its lifetime; keeps standard-error
// messages of Kind::error in err.
class Capture {
 public:
  Capture() : host_{&Capture::write, nullptr, this}, binding_(&host_) {}
  std::string err;
  std::string other;

 private:
  static void write(void* ctx, int stream, int is_error, const char* text, size_t len) {
    auto* self = static_cast<Capture*>(ctx);
    (stream == 2 && is_error == 1 ? self->err : self->other).append(text, len);
  }
  talvo_host host_;
  talvo::HostBinding binding_;
};

}  // namespace numeric_test

#endif
