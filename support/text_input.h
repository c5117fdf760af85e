// Text inputs that users keep compressed as often as not: a line reader over
// a file that is read through zlib, so that a gzip file and a plain one read
// alike (zlib passes a file without the gzip header through unchanged).
#ifndef TALVO_SUPPORT_TEXT_INPUT_H
#define TALVO_SUPPORT_TEXT_INPUT_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace talvo {

class TextInput {
 public:
  TextInput() = default;
  ~TextInput();
  TextInput(const TextInput&) = delete;
  TextInput& operator=(const TextInput&) = delete;

  // Opens path for reading; false when it cannot be opened (also a directory).
  bool open(const std::string& path);

  // The next line without its line end (and without a carriage return before
  // it), valid until the following call; false at the end of the input. A
  // last line without a line end is still a line.
  bool next(std::string_view& line);
  // The 1-based number of the line next() gave last.
  long long line_number() const { return line_number_; }
  // Whether reading stopped on an error (a damaged gzip stream included)
  // rather than at the end of the input; the line read when it happened,
  // which may be cut short, is not handed out.
  bool failed() const { return failed_; }
  // What went wrong when failed(), for the message.
  const std::string& reason() const { return reason_; }

 private:
  bool fill();

  void* gz_ = nullptr;  // gzFile, kept out of this header
  std::vector<char> buffer_ = std::vector<char>(1 << 18);
  std::size_t begin_ = 0, end_ = 0;
  long long line_number_ = 0;
  bool at_end_ = false;
  bool failed_ = false;
  std::string reason_;
  std::string path_;
};

// The path itself when it exists, else path + ".gz" when that exists; path
// when neither does (for the open failure's message).
std::string existing_or_gz(const std::string& path);

}  // namespace talvo

#endif
