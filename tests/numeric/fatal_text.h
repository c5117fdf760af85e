// The standard-error text of a fatal numerical error, as the numerical
// suites expect it: a pattern for death tests and the plain text.
#ifndef TALVO_TESTS_NUMERIC_FATAL_TEXT_H
#define TALVO_TESTS_NUMERIC_FATAL_TEXT_H

#include <string>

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

}  // namespace numeric_test

#endif
