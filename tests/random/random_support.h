// Shared helpers of the random-number tests: captured messages and a fresh
// temporary working directory per test.
#ifndef TALVO_TESTS_RANDOM_SUPPORT_H
#define TALVO_TESTS_RANDOM_SUPPORT_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/sink.h"

namespace talvo::testing {

// Collects everything the library says while it is alive.
struct Captured {
  std::string out, err;
  bool all_error = true;  // every message had Kind::error
  talvo_host host{};
  HostBinding* binding = nullptr;

  Captured() {
    host.write = [](void* ctx, int stream, int is_error, const char* text, size_t len) {
      auto* self = static_cast<Captured*>(ctx);
      (stream == 1 ? self->out : self->err).append(text, len);
      if (is_error == 0) self->all_error = false;
    };
    host.ctx = this;
    binding = new HostBinding(&host);
  }
  ~Captured() { delete binding; }
  Captured(const Captured&) = delete;
  Captured& operator=(const Captured&) = delete;
};

// For death tests: the child's messages go to standard error, where the
// death-test matcher looks.
inline const talvo_host* stderr_host() {
  static talvo_host host{[](void*, int, int, const char* text, size_t len) {
                           fwrite(text, 1, len, stderr);
                           fflush(stderr);
                         },
                         nullptr, nullptr};
  return &host;
}

// Runs each test in a new, empty working directory and removes it after.
class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "talvo_random_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::filesystem::current_path(dir_);
    talvo_set_seed_file(nullptr);
  }
  void TearDown() override {
    talvo_set_seed_file(nullptr);
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(dir_);
  }
  static void write_file(const std::string& name, const std::string& text) {
    std::ofstream(name, std::ios::binary) << text;
  }
  static std::string read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::filesystem::path previous_, dir_;
};

}  // namespace talvo::testing

#endif
