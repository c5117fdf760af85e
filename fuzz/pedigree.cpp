// The pedigree extraction on arbitrary bytes. The first byte chooses the map
// (1 to 4 markers) and the marker extracted; the rest is the pedigree file.
// An extract that is written has one line of seven tab-separated words per
// row counted, and the driver reads it back or stops in order.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "driver/marker.h"
#include "driver/sample.h"
#include "fuzz/fuzz_support.h"
#include "input/pedigree.h"
#include "input/text_file.h"
#include "numeric/sink.h"

namespace {

// Whether text is exactly rows lines of seven non-empty words, six tabs apart.
bool is_extract(std::string_view text, int rows) {
  int lines = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) return false;  // an unfinished last line
    const std::string_view line = text.substr(start, end - start);
    int fields = 0;
    std::size_t field_start = 0;
    for (std::size_t i = 0; i <= line.size(); ++i) {
      if (i < line.size() && line[i] != '\t') {
        if (talvo::is_blank_char(line[i])) return false;
        continue;
      }
      if (i == field_start) return false;  // an empty word
      ++fields;
      field_start = i + 1;
    }
    if (fields != 7) return false;
    ++lines;
    start = end + 1;
  }
  return lines == rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::enter_private_dir();
  if (size == 0) return 0;
  const int n_markers = 1 + (data[0] & 3);
  const int marker = (data[0] >> 2) % n_markers;
  const int skip_fields = 2 * marker;
  fuzz::write_file("ped.txt", data + 1, size - 1);
  std::remove(talvo::extract_file_name);
  int rows = 0;
  try {
    rows = talvo::write_marker_extract("ped.txt", skip_fields, n_markers);
  } catch (const talvo::Stop& stop) {
    if (stop.status != 1) fuzz::fail("a pedigree error stopped with a status other than 1");
    return 0;
  }
  if (rows < 0 || !is_extract(fuzz::read_file(talvo::extract_file_name), rows)) {
    fuzz::fail("the extract does not hold one line of seven words per row");
  }
  talvo::File extract = talvo::open_file(talvo::extract_file_name, "r");
  if (!extract) fuzz::fail("the extract cannot be opened");
  talvo::Extract table;
  try {
    talvo::read_extract(extract.get(), rows, "ped.txt", skip_fields, table);
  } catch (const talvo::Stop& stop) {
    if (stop.status != 1) fuzz::fail("an extract error stopped with a status other than 1");
    return 0;
  }
  if (table.rows() != static_cast<std::size_t>(rows)) fuzz::fail("rows lost reading the extract");
  return 0;
}
