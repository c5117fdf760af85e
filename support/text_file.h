// Reading and writing the library's text files: files owned by RAII handles
// (an orderly stop unwinds through them and closes them), and a line reader
// without any limit on the length of a line.
#ifndef TALVO_SUPPORT_TEXT_FILE_H
#define TALVO_SUPPORT_TEXT_FILE_H

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvo {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Opens path with fopen's mode; null when the file cannot be opened. A
// directory opened for reading counts as a file that cannot be opened (fopen
// accepts it on this platform and only the first read fails).
File open_file(const char* path, const char* mode);

// Closes file and tells whether everything written to it reached the system.
bool close_file(File& file);

// What makes a file the same file, whatever the path that names it
// (symbolic links, "./" and other spellings).
struct FileId {
  unsigned long long device = 0, inode = 0;
  bool operator==(const FileId&) const = default;
};
// The identity of an existing file; nothing when there is none at path.
std::optional<FileId> file_id(const char* path);

// Writes text to path through a temporary file in the same directory that
// is renamed over path once complete, so that path never holds a partial
// file; false (path as it was) when that fails.
bool replace_file(const std::string& path, std::string_view text);

// The blank-like characters of the C locale: the separators of words.
inline bool is_blank_char(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Splits text into its words (runs of characters other than is_blank_char).
void split_words(std::string_view text, std::vector<std::string_view>& words);

// Splits text at tab characters: a run of tabs is one separator, and tabs at
// either end make no field. Only the tab separates; blanks stay in the field.
void split_tabs(std::string_view text, std::vector<std::string_view>& fields);

// Hands out the lines of a file one by one, without their line end. A last
// line without a line end is still a line; a line end at the very end of the
// file does not start another one.
class LineReader {
 public:
  explicit LineReader(std::FILE* file) : file_(file) {}
  // The next line, valid until the following call; false at the end of the file.
  bool next(std::string_view& line);
  // Whether reading stopped because of an error rather than the end of the file.
  bool failed() const { return failed_; }

 private:
  bool refill();

  std::FILE* file_;
  std::vector<char> buffer_ = std::vector<char>(1 << 16);
  std::size_t begin_ = 0;  // first unread character
  std::size_t end_ = 0;    // one past the last character read
  bool at_eof_ = false;
  bool failed_ = false;
};

}  // namespace talvo

#endif
