/*
 * Reads lines from a plain or gzip file through one growing buffer. After open, next searches the
 * bytes between begin_ and end_ for a line end and calls fill when there is none; fill also
 * records whether the input ended or broke. Lines are views into the buffer, which fill moves and
 * may reallocate, hence their short life.
 */
#include "support/text_input.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

namespace talvo {

namespace {

bool is_directory(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

TextInput::~TextInput() {
  if (gz_ != nullptr) gzclose(static_cast<gzFile>(gz_));
}

bool TextInput::open(const std::string& path) {
  if (is_directory(path)) return false;
  path_ = path;
  gz_ = gzopen(path.c_str(), "rb");
  if (gz_ == nullptr) return false;
  // zlib accepts a new buffer size only before the first read.
  gzbuffer(static_cast<gzFile>(gz_), 1 << 17);
  return true;
}

bool TextInput::fill() {
  if (at_end_ || gz_ == nullptr) return false;
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // An unfinished line that fills the buffer doubles it, from 256 KiB to 512 KiB at first. This
  // also keeps room above 0: a read of 0 bytes would look like the end of the input.
  if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
  const auto room = static_cast<unsigned>(buffer_.size() - end_);
  const int got = gzread(static_cast<gzFile>(gz_), buffer_.data() + end_, room);
  if (got <= 0) {
    at_end_ = true;
    int code = Z_OK;
    const char* said = gzerror(static_cast<gzFile>(gz_), &code);
    // A gzip stream cut short ends with Z_BUF_ERROR rather than a failed read.
    failed_ = got < 0 || code != Z_OK;
    if (code == Z_ERRNO) {
      reason_ = std::strerror(errno);
    } else if (code == Z_BUF_ERROR) {
      reason_ = "the file ends inside its gzip stream (a truncated file)";
    } else if (failed_) {
      // zlib says the path first; the message names it already.
      std::string_view what = said != nullptr ? said : "";
      if (what.substr(0, path_.size() + 2) == path_ + ": ") what.remove_prefix(path_.size() + 2);
      reason_ = "the gzip data are damaged (" + std::string(what) + ")";
    }
    return false;
  }
  end_ += static_cast<std::size_t>(got);
  return true;
}

bool TextInput::next(std::string_view& line) {
  std::size_t from = begin_;
  for (;;) {
    const char* start = buffer_.data();
    const void* found = std::memchr(start + from, '\n', end_ - from);
    if (found != nullptr) {
      const std::size_t stop = static_cast<std::size_t>(static_cast<const char*>(found) - start);
      line = std::string_view(start + begin_, stop - begin_);
      begin_ = stop + 1;
      break;
    }
    // fill moves the unfinished line to the front, so the place reached is kept relative to begin_
    // and the search resumes there without rescanning.
    const std::size_t scanned = end_ - begin_;
    if (!fill()) {
      if (begin_ == end_ || failed_) return false;
      line = std::string_view(buffer_.data() + begin_, end_ - begin_);
      begin_ = end_;
      break;
    }
    from = begin_ + scanned;
  }
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  ++line_number_;
  return true;
}

// The plain file wins when both exist.
std::string existing_or_gz(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) return path;
  std::string gz = path + ".gz";  // not const: returned by move
  if (::stat(gz.c_str(), &info) == 0) return gz;
  return path;
}

}  // namespace talvo
