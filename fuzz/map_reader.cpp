// The marker map reader on arbitrary bytes: it returns the names or stops in
// order (status 1); a name it returns is a non-empty field of one line.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "input/marker_map.h"
#include "support/sink.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::enter_private_dir();
  fuzz::write_file("map.txt", data, size);
  std::vector<std::string> names;
  try {
    names = talvo::read_marker_map("map.txt");
  } catch (const talvo::Stop& stop) {
    if (stop.status != 1) fuzz::fail("a map error stopped with a status other than 1");
    return 0;
  }
  std::size_t lines = 0;
  for (std::size_t i = 0; i < size; ++i) lines += data[i] == '\n';
  if (size > 0 && data[size - 1] != '\n') ++lines;
  if (names.size() != lines) fuzz::fail("an accepted map has a marker count unlike its line count");
  for (const std::string& name : names) {
    if (name.empty() || name.find_first_of("\t\n") != std::string::npos) {
      fuzz::fail("a marker name is empty or spans fields");
    }
  }
  return 0;
}
