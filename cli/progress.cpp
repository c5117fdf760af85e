#include "cli/progress.h"

#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace talvo_cli {
namespace {

// Redrawing more often only makes the terminal flicker.
constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

// Share of the run that is done: the finished markers plus the finished
// share of the current marker's replicates.
double done_fraction(const Progress& p) {
  if (p.markers_total <= 0) return 0.0;
  double done = p.markers_done;
  if (p.replicates_total > 0)
    done += static_cast<double>(p.replicates_done) / static_cast<double>(p.replicates_total);
  return done / p.markers_total;
}

void write_all(const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + written, text.size() - written);
    if (n <= 0) return;  // a broken terminal is no reason to stop the run
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string clock_text(double seconds) {
  const long long total = seconds > 0 ? static_cast<long long>(std::llround(seconds)) : 0;
  char buffer[48];
  if (total >= 3600)
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                  total % 60);
  else
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld", total / 60, total % 60);
  return buffer;
}

Progress merge_report(const Progress& last, const Progress& report) {
  Progress next = report;
  if (report.markers_done < 0) {
    next.markers_done = last.markers_done;
  }
  return next;
}

std::string progress_text(const Progress& p, double elapsed_seconds) {
  std::string text =
      "markers " + std::to_string(p.markers_done) + "/" + std::to_string(p.markers_total);
  if (p.replicates_total > 0)
    text += " | replicates " + std::to_string(p.replicates_done) + "/" +
            std::to_string(p.replicates_total);
  text += " | elapsed " + clock_text(elapsed_seconds);
  const double f = done_fraction(p);
  // Below a second or a percent the extrapolation is mostly noise.
  if (f >= 0.01 && f < 1.0 && elapsed_seconds >= 1.0)
    text += " | remaining ~" + clock_text(elapsed_seconds * (1.0 - f) / f);
  return text;
}

ProgressLine::ProgressLine(bool enabled) : enabled_(enabled), start_(Clock::now()) {}

ProgressLine::~ProgressLine() {
  clear();
}

void ProgressLine::update(const Progress& report) {
  if (!enabled_) return;
  state_ = merge_report(state_, report);
  const Progress& p = state_;
  const auto now = Clock::now();
  if (drawn_once_ && now - last_draw_ < kRedrawInterval) return;
  drawn_once_ = true;
  last_draw_ = now;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  // Standard output may share the terminal: what the library printed goes
  // first, then the line is drawn over itself.
  std::fflush(stdout);
  std::string text = "\r";
  text += progress_text(p, elapsed);
  text += "\033[K";  // wipe what a longer earlier line left
  write_all(text);
  shown_ = true;
}

void ProgressLine::clear() {
  if (!shown_) return;
  write_all("\r\033[K");
  shown_ = false;
}

}  // namespace talvo_cli
