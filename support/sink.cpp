/*
 * Delivers the core's messages and progress reports to the bound host, or messages to a default
 * console when no host takes them. The binding is process-wide state under a single mutex: emit
 * and report_progress read it, bind_host replaces it outright, and HostBinding saves it and puts
 * it back. Transcript collects messages without touching that state, so that work done out of turn
 * can be passed on later; stop_saying puts such a transcript into the exception it throws.
 */
#include "support/sink.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#ifdef TALVO_R_HOST
// The R package's build: R owns the console and the process, so the package
// (r/talvo/src/talvo_r.cpp) supplies the default console and the fatal stop.
extern "C" void talvo_r_console(int channel, const char* text, size_t len);
extern "C" [[noreturn]] void talvo_r_fatal(int status);
#endif

namespace talvo {
namespace {

// The host is process-wide, like the rest of the library's output: the
// mutex only keeps a message whole when core threads report at once.
std::mutex host_mutex;
talvo_host current_host{};
bool host_bound = false;

}  // namespace

// The lock is taken per message, not for the list, so another thread's message may fall between
// two of these.
void emit_held(const std::vector<HeldMessage>& messages) {
  for (const HeldMessage& m : messages) emit(m.channel, m.kind, m.text);
}

void emit(Channel channel, Kind kind, std::string_view text) {
  // Held while the host's write runs, so that callback must not emit, report progress or bind a
  // host itself: the mutex is not recursive.
  std::lock_guard<std::mutex> lock(host_mutex);
  if (host_bound && current_host.write != nullptr) {
    current_host.write(current_host.ctx, static_cast<int>(channel), static_cast<int>(kind),
                       text.data(), text.size());
    return;
  }
#ifdef TALVO_R_HOST
  talvo_r_console(static_cast<int>(channel), text.data(), text.size());
#else
  FILE* stream = channel == Channel::out ? stdout : stderr;
  std::fwrite(text.data(), 1, text.size(), stream);
  if (channel == Channel::err) std::fflush(stream);
#endif
}

void emitf(Channel channel, Kind kind, const char* format, ...) {
  std::string text;
  va_list args;
  va_start(args, format);
  vappendf(text, format, args);
  va_end(args);
  if (!text.empty()) emit(channel, kind, text);
}

void Transcript::emit(Channel channel, Kind kind, std::string_view text) {
  messages.push_back({channel, kind, std::string(text)});
}

void Transcript::emitf(Channel channel, Kind kind, const char* format, ...) {
  std::string text;
  va_list args;
  va_start(args, format);
  vappendf(text, format, args);
  va_end(args);
  if (!text.empty()) emit(channel, kind, text);
}

void Transcript::append(const Transcript& other) {
  messages.insert(messages.end(), other.messages.begin(), other.messages.end());
  log_text += other.log_text;
}

void stop_saying(int status, Channel channel, std::string_view text, std::string_view log_text) {
  Transcript said;
  said.emit(channel, Kind::error, text);
  said.log(log_text);
  throw Stop{status, std::move(said)};
}

void report_progress(int markers_done, int markers_total, long long replicates_done,
                     long long replicates_total) {
  std::lock_guard<std::mutex> lock(host_mutex);
  // Progress has no console fallback: without a host callback the report is dropped.
  if (host_bound && current_host.progress != nullptr) {
    current_host.progress(current_host.ctx, markers_done, markers_total, replicates_done,
                          replicates_total);
  }
}

HostBinding::HostBinding(const talvo_host* host) {
  std::lock_guard<std::mutex> lock(host_mutex);
  previous_ = current_host;
  had_previous_ = host_bound;
  // Null keeps the binding already in force, unlike bind_host, where null removes it.
  if (host != nullptr) {
    current_host = *host;
    host_bound = true;
  }
}

// Nested guards must end in reverse order of their creation, since each puts back what it found.
HostBinding::~HostBinding() {
  std::lock_guard<std::mutex> lock(host_mutex);
  current_host = previous_;
  host_bound = had_previous_;
}

void exit_process(int status) {
#ifdef TALVO_R_HOST
  talvo_r_fatal(status);
#else
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(status);
#endif
}

void bind_host(const talvo_host* host) {
  std::lock_guard<std::mutex> lock(host_mutex);
  if (host == nullptr) {
    current_host = talvo_host{};
    host_bound = false;
  } else {
    current_host = *host;
    host_bound = true;
  }
}

}  // namespace talvo
