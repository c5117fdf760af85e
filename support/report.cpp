/*
 * Builds the failure messages and writes the log. Each fail function composes its text and ends in
 * stop_saying, which does not return; the text reaches its stream and the log when the Transcript
 * that a Stop carries is passed on, as status_of does. append_log puts the prefix, shared by the
 * whole process, in front of each text.
 */
#include "support/report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "support/text_file.h"

namespace talvo {

namespace {
std::string log_prefix;
}  // namespace

// The old prefix is kept and put back on destruction, so nested objects must end in reverse order
// of their creation.
LogPrefix::LogPrefix(std::string prefix) : previous_(std::move(log_prefix)) {
  log_prefix = std::move(prefix);
}

LogPrefix::~LogPrefix() {
  log_prefix = std::move(previous_);
}

void Transcript::pass_on() const {
  emit_held(messages);
  // An empty text is skipped because append_log would still create the file and write the prefix.
  if (!log_text.empty()) append_log(log_text);
}

void append_log(std::string_view text) {
  File log = open_file(kLogFileName, "a");
  if (!log) return;
  std::fwrite(log_prefix.data(), 1, log_prefix.size(), log.get());
  std::fwrite(text.data(), 1, text.size(), log.get());
}

namespace {

// The two lines every failed open writes (what and path, then "exiting..."),
// which hosts and tests match on; then why, when the system told us.
[[noreturn]] void fail_file(std::string_view what, std::string_view path, std::string_view reason) {
  std::string text(what);
  text.append(path);
  text += "\nexiting...\n";
  if (!reason.empty()) {
    text += "Reason: ";
    text.append(reason);
    text += '\n';
  }
  stop_saying(1, Channel::err, text, text);
}

std::string system_reason(int error) {
  return error != 0 ? std::string(std::strerror(error)) : std::string();
}

}  // namespace

void fail_open(std::string_view path) {
  // Copied first, since building the strings below may change errno.
  const int error = errno;
  fail_file("Error opening file ", path, system_reason(error));
}

void fail_open(std::string_view path, std::string_view reason) {
  fail_file("Error opening file ", path, reason);
}

void refuse_output(std::string_view path, std::string_view input) {
  std::string text = "Error opening file ";
  text.append(path);
  text += "\nexiting...\nReason: it is the input file ";
  text.append(input);
  text += '\n';
  stop_saying(1, Channel::err, text);
}

std::string reason_here(int error) {
  // With an error code, current_path returns an empty path on failure instead of throwing, so the
  // reason still gets out.
  std::error_code ignored;
  const std::string directory = std::filesystem::current_path(ignored).string();
  return system_reason(error) + " (in the directory " + directory + ")";
}

void fail_read(std::string_view path, std::string_view reason) {
  fail_file("Error reading file ", path, reason);
}

void fail_write(std::string_view path) {
  const int error = errno;
  fail_file("Error writing file ", path, system_reason(error));
}

void fail_write(std::string_view path, std::string_view reason) {
  fail_file("Error writing file ", path, reason);
}

void fail_format(std::string_view message, std::string_view log_text) {
  stop_saying(1, Channel::out, message, log_text);
}

}  // namespace talvo
