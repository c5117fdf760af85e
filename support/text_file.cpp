#include "support/text_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace talvo {

File open_file(const char* path, const char* mode) {
  if (path == nullptr) {
    errno = ENOENT;
    return File();
  }
  File file(std::fopen(path, mode));
  if (file) {
    struct stat info;
    if (fstat(fileno(file.get()), &info) == 0 && S_ISDIR(info.st_mode)) {
      file.reset();
      errno = EISDIR;
    }
  }
  return file;
}

namespace {

// The process's umask, read without setting it (umask(2) can only be read by
// changing it, which would race with files created on other threads).
mode_t creation_mask() {
  File status = open_file("/proc/self/status", "r");
  if (status) {
    LineReader reader(status.get());
    std::string_view line;
    while (reader.next(line)) {
      if (line.substr(0, 6) == "Umask:") {
        return static_cast<mode_t>(std::strtoul(std::string(line.substr(6)).c_str(), nullptr, 8));
      }
    }
  }
  return 022;
}

}  // namespace

std::optional<FileId> file_id(const char* path) {
  struct stat info;
  if (path == nullptr || ::stat(path, &info) != 0) return std::nullopt;
  return FileId{static_cast<unsigned long long>(info.st_dev),
                static_cast<unsigned long long>(info.st_ino)};
}

bool replace_file(const std::string& path, std::string_view text) {
  // A short name beside path, so that a path as long as a file name may be
  // still has a temporary file.
  const std::size_t slash = path.rfind('/');
  std::string temporary =
      (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".talvo-XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return false;
  // mkstemp makes it private; the finished file gets the permissions that
  // fopen would have given it.
  ::fchmod(fd, 0666 & ~creation_mask());
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  const bool complete = ::close(fd) == 0 && written == text.size();
  if (!complete || std::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    errno = error;
    return false;
  }
  return true;
}

bool close_file(File& file) {
  if (!file) return true;
  const bool clean = std::ferror(file.get()) == 0;
  return std::fclose(file.release()) == 0 && clean;
}

void split_words(std::string_view text, std::vector<std::string_view>& words) {
  words.clear();
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    while (i < n && is_blank_char(text[i])) ++i;
    const std::size_t start = i;
    while (i < n && !is_blank_char(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
}

void split_tabs(std::string_view text, std::vector<std::string_view>& fields) {
  fields.clear();
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    while (i < n && text[i] == '\t') ++i;
    const std::size_t start = i;
    while (i < n && text[i] != '\t') ++i;
    if (i > start) fields.push_back(text.substr(start, i - start));
  }
}

bool LineReader::refill() {
  if (at_eof_) return false;
  if (begin_ > 0) {
    // Keep the unfinished line and make room behind it.
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
  const std::size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
  end_ += got;
  if (got == 0) {
    at_eof_ = true;
    failed_ = std::ferror(file_) != 0;
    return false;
  }
  return true;
}

bool LineReader::next(std::string_view& line) {
  std::size_t scanned = begin_;
  for (;;) {
    const void* found = std::memchr(buffer_.data() + scanned, '\n', end_ - scanned);
    if (found != nullptr) {
      const std::size_t stop = static_cast<const char*>(found) - buffer_.data();
      line = std::string_view(buffer_.data() + begin_, stop - begin_);
      begin_ = stop + 1;
      return true;
    }
    const std::size_t offset = end_ - begin_;  // already scanned, relative to the line start
    if (!refill()) break;
    scanned = begin_ + offset;
  }
  if (begin_ < end_) {
    line = std::string_view(buffer_.data() + begin_, end_ - begin_);
    begin_ = end_;
    return true;
  }
  return false;
}

}  // namespace talvo
