#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "include/talvo.h"
#include "tests/support/scratch_dir.h"

namespace fuzz {
namespace {

std::string* captured = nullptr;
// TALVO_FUZZ_VERBOSE set: the messages go to standard error as well, to see
// what an input does.
const bool show_messages = std::getenv("TALVO_FUZZ_VERBOSE") != nullptr;

void on_message(void*, int, int, const char* text, std::size_t len) {
  if (captured != nullptr) captured->append(text, len);
  if (show_messages) std::fwrite(text, 1, len, stderr);
}

std::string current_dir() {
  std::error_code error;
  const std::filesystem::path here = std::filesystem::current_path(error);
  return error ? std::string() : here.string();
}

}  // namespace

const std::string& enter_private_dir() {
  static const std::string path = [] {
    // Every input of the run is tried in it; it goes when the process ends.
    static const talvo_test::ScratchDir dir;
    static const talvo_host quiet = {on_message, nullptr, nullptr};
    talvo_set_host(&quiet);
    return dir.path().string();
  }();
  return path;
}

bool verbose() {
  return show_messages;
}

void capture_messages(std::string* into) {
  captured = into;
}

void write_file(const char* path, std::string_view bytes) {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) fail("cannot write an input file");
  const bool complete =
      bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (std::fclose(file) != 0 || !complete) fail("cannot write an input file");
}

void write_file(const char* path, const std::uint8_t* data, std::size_t size) {
  write_file(path, std::string_view(reinterpret_cast<const char*>(data), size));
}

std::string read_file(const char* path) {
  std::string content;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return content;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, got);
  std::fclose(file);
  return content;
}

void fail(const char* what) {
  std::fprintf(stderr, "fuzz harness: %s\n", what);
  std::abort();
}

}  // namespace fuzz

// The harnesses change the current directory on their first input, so the
// paths on the command line (corpus directories, inputs, the artifact
// options) are made absolute first, and crash artifacts go to the directory
// the run started in unless the command line says otherwise. libFuzzer reads its arguments only
// after this returns.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<std::string> args;
  static std::vector<char*> pointers;
  const std::string start = fuzz::current_dir();
  bool artifact_path_given = false;
  for (int i = 0; i < *argc; ++i) {
    std::string arg = (*argv)[i];
    std::size_t value_at = 0;  // where a path starts in arg; npos: no path
    if (i == 0 || arg.empty()) {
      value_at = std::string::npos;
    } else if (arg[0] == '-') {
      value_at = std::string::npos;
      for (const char* flag : {"-artifact_prefix=", "-exact_artifact_path="}) {
        if (arg.rfind(flag, 0) == 0) {
          value_at = std::strlen(flag);
          artifact_path_given = true;
        }
      }
    }
    if (value_at < arg.size() && arg[value_at] != '/' && !start.empty()) {
      arg.insert(value_at, start + "/");
    }
    args.push_back(arg);
  }
  if (!artifact_path_given && !start.empty()) args.push_back("-artifact_prefix=" + start + "/");
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  *argc = static_cast<int>(args.size());
  *argv = pointers.data();
  return 0;
}
