/*
 * Writes numbers as text and ends a failed run: each fail function shows its message, appends text
 * to the log, then calls stop with 1.
 */
#include "input/report.h"

#include <cstdio>

#include "input/text_file.h"

namespace talvo {

std::string decimal(long long n) {
  char digits[24];
  const int length = std::snprintf(digits, sizeof digits, "%lld", n);
  return std::string(digits, static_cast<std::size_t>(length));
}

void append_log(std::string_view text) {
  File log = open_file(log_file_name, "a");
  // A log that cannot be opened is passed over, so a failing run still reaches stop after its
  // message.
  if (!log) return;
  std::fwrite(text.data(), 1, text.size(), log.get());
}

void fail_open(std::string_view path) {
  std::string text = "Error opening file ";
  text.append(path);
  text += "\nexiting...\n";
  warn(text);
  append_log(text);
  stop(1);
}

void fail_write(std::string_view path) {
  std::string text = "Error writing file ";
  text.append(path);
  text += "\nexiting...\n";
  warn(text);
  append_log(text);
  stop(1);
}

void fail_format(std::string_view message, std::string_view log_text) {
  say_error(message);
  append_log(log_text);
  stop(1);
}

}  // namespace talvo
