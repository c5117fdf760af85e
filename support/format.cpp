/*
 * Formats text into strings with printf conversions; vappendf measures first, then writes in
 * place.
 */
#include "support/format.h"

#include <cstdio>

namespace talvo {

std::string decimal(long long n) {
  char digits[24];
  const int length = std::snprintf(digits, sizeof digits, "%lld", n);
  return std::string(digits, static_cast<std::size_t>(length));
}

void vappendf(std::string& to, const char* format, va_list args) {
  va_list copy;
  // Measuring uses up a va_list, so it runs on a copy.
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) return;
  const std::size_t start = to.size();
  // The extra character takes vsnprintf's null: appending "ab" to "x" grows the string to 4, then
  // cuts it to 3.
  to.resize(start + static_cast<std::size_t>(length) + 1);
  std::vsnprintf(to.data() + start, static_cast<std::size_t>(length) + 1, format, args);
  to.resize(start + static_cast<std::size_t>(length));
}

void appendf(std::string& to, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vappendf(to, format, args);
  va_end(args);
}

}  // namespace talvo
