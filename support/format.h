// Number formatting for messages and files, by the C library's printf: the
// standard library's own formatters would leave a digit table of theirs among
// the shared library's exported symbols.
#ifndef TALVO_SUPPORT_FORMAT_H
#define TALVO_SUPPORT_FORMAT_H

#include <cstdarg>
#include <string>

namespace talvo {

// n in decimal.
std::string decimal(long long n);

// Appends printf-formatted text to a string.
void appendf(std::string& to, const char* format, ...) __attribute__((format(printf, 2, 3)));
void vappendf(std::string& to, const char* format, va_list args);

}  // namespace talvo

#endif
