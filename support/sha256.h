// SHA-256 (FIPS 180-4), for the checksums by which the pieces of a split run
// recognise their inputs and one another: the same digests sha256sum prints.
// Needs nothing else of the library, so that the program can build it in too.
#ifndef TALVO_SUPPORT_SHA256_H
#define TALVO_SUPPORT_SHA256_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvo {

class Sha256 {
 public:
  Sha256();
  void add(const void* data, std::size_t size);
  void add(std::string_view bytes) { add(bytes.data(), bytes.size()); }
  // The digest as 64 lower-case hexadecimal digits; the object is used up.
  std::string hex();

 private:
  void block(const unsigned char* p);

  std::array<std::uint32_t, 8> h_;
  std::array<unsigned char, 64> pending_{};
  std::size_t pending_size_ = 0;
  std::uint64_t total_ = 0;  // bytes added
};

std::string sha256_hex(std::string_view bytes);

// A file's size and digest, read in blocks; nothing when it cannot be read.
struct FileDigest {
  std::uint64_t size = 0;
  std::string sha256;
};
std::optional<FileDigest> file_digest(const std::string& path);

}  // namespace talvo

#endif
