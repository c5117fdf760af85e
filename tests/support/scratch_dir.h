// A fresh temporary directory for a test, and small file helpers. Needs
// neither the library nor GoogleTest, so that the program's tests and the
// fuzz harnesses can use it too.
#ifndef TALVO_TESTS_SUPPORT_SCRATCH_DIR_H
#define TALVO_TESTS_SUPPORT_SCRATCH_DIR_H

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

namespace talvo_test {

// Makes a fresh, empty directory and removes it with everything in it when
// it goes. By default it is the working directory meanwhile (the library
// writes fixed-name files into the current one) and the previous one comes
// back at the end; stay_out leaves the working directory alone, for tests
// that run the library in a process of their own.
class ScratchDir {
 public:
  enum Mode { enter, stay_out };

  explicit ScratchDir(Mode mode = enter) : entered_(mode == enter) {
    if (entered_) previous_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "talvo-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "cannot make " + pattern);
    }
    // Absolute, so that it still names the directory once that is entered.
    path_ = std::filesystem::absolute(pattern);
    if (entered_) {
      std::error_code error;
      std::filesystem::current_path(path_, error);
      if (error) {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
        throw std::system_error(error, "cannot enter " + path_.string());
      }
    }
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (entered_) std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  bool entered_;
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The file's bytes, or nothing when it does not exist.
inline std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The file's bytes, empty when it does not exist: for checks where a missing
// file and an empty one need not differ.
inline std::string file_text(const std::filesystem::path& path) {
  return read_file(path).value_or(std::string());
}

}  // namespace talvo_test

#endif
