// What every harness shares: a private working directory (the library writes
// fixed-name files into the current one), a host that keeps the library's
// messages out of the fuzzer's output, and small file helpers.
#ifndef TALVO_FUZZ_FUZZ_SUPPORT_H
#define TALVO_FUZZ_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz {

// On the first call: creates a fresh temporary directory (the tests'
// ScratchDir), makes it the current directory, binds the quiet host (messages
// dropped, or shown on standard error with TALVO_FUZZ_VERBOSE set) and
// removes the directory again at exit. Returns its absolute path.
const std::string& enter_private_dir();

// Whether TALVO_FUZZ_VERBOSE is set: then a harness may say more about a finding.
bool verbose();

// While into is not null, the library's messages are appended to *into
// instead of being dropped.
void capture_messages(std::string* into);

// Replaces the file at path with the given bytes; aborts if that fails, as
// the harness could not test anything then.
void write_file(const char* path, std::string_view bytes);
void write_file(const char* path, const std::uint8_t* data, std::size_t size);

// The whole file; empty if it cannot be read.
std::string read_file(const char* path);

// Reports a broken invariant and aborts, so that the fuzzer keeps the input.
[[noreturn]] void fail(const char* what);

// Hands out the bytes of an input one by one, then zeros.
class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t next() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint16_t next16() {
    const std::uint16_t low = next();
    return static_cast<std::uint16_t>(low | (next() << 8));
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace fuzz

#endif
