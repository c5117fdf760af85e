#include "input/marker_map.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "include/talvo.h"
#include "support/report.h"
#include "support/text_file.h"

namespace talvo {
namespace {

[[noreturn]] void fail_map_format(std::size_t line_number) {
  // The two texts name the columns in different orders; users and scripts
  // match on both as they are.
  std::string message = "The line " + decimal(static_cast<long long>(line_number)) +
                        " maybe missing.The format should  have  three columns "
                        "'marker_name','chrom','location'\nexiting...\n";
  fail_format(
      message,
      "The format should  have  three columns 'chrom','marker_name','location\nexiting...\n");
}

}  // namespace

std::vector<std::string> read_marker_map(const char* path) {
  return read_marker_list(path).name;
}

MarkerList read_marker_list(const char* path) {
  File file = open_file(path, "r");
  if (!file) fail_open(path != nullptr ? path : "");
  MarkerList markers;
  std::vector<std::string>& names = markers.name;
  LineReader reader(file.get());
  std::vector<std::string_view> fields;
  std::string_view line;
  bool first = true;
  while (reader.next(line)) {
    // A byte-order mark (as some editors write) belongs to no marker's name.
    if (first && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    first = false;
    split_tabs(line, fields);
    // Every wrong line reports its own number, an empty one too.
    if (fields.empty()) fail_map_format(names.size() + 1);
    names.emplace_back(fields.front());
    if (fields.size() != 3) fail_map_format(names.size());
    markers.chromosome.emplace_back(fields[1]);
    markers.position.emplace_back(fields[2]);
  }
  if (reader.failed()) fail_open(path);
  return markers;
}

}  // namespace talvo

TALVO_API int read_dat_data(char* map_path, char** marker_names) {
  return talvo::exit_on_stop([&] {
    return talvo::stop_on_bad_alloc([&] {
      const std::vector<std::string> names = talvo::read_marker_map(map_path);
      for (std::size_t i = 0; marker_names != nullptr && i < names.size(); ++i) {
        // At least the 100 characters hosts have always been given.
        const std::size_t size = std::max<std::size_t>(100, names[i].size() + 1);
        char* copy = static_cast<char*>(std::malloc(size));
        if (copy == nullptr) throw std::bad_alloc();
        std::memcpy(copy, names[i].c_str(), names[i].size() + 1);
        marker_names[i] = copy;
      }
      return static_cast<int>(names.size());
    });
  });
}
