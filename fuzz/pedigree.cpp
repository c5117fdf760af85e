// The pedigree file on arbitrary bytes. The first byte chooses the map (1 to
// 4 markers) and the marker extracted; the rest is the pedigree file.
// - The extract writer, called for that marker alone, stops in order or
//   writes one line of seven tab-separated words per row counted, and the
//   extract reader reads it back or stops in order.
// - Over the markers of a run, the in-memory engine gives what the literal
//   one (the writer, then the reader, for every marker) gives: the same
//   status, messages, log, extracts loaded and extract file left behind.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "input/extract_source.h"
#include "run/marker.h"
#include "stats/sample.h"
#include "fuzz/fuzz_support.h"
#include "input/pedigree.h"
#include "support/report.h"
#include "support/sink.h"
#include "support/text_file.h"
#include "tests/oracle/literal_source.h"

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

void check_alone(int skip_fields, int n_markers) {
  int rows = 0;
  try {
    rows = talvo::write_marker_extract("ped.txt", skip_fields, n_markers);
  } catch (const talvo::Stop& stop) {
    if (stop.status != 1) fuzz::fail("a pedigree error stopped with a status other than 1");
    return;
  }
  if (rows < 0 || !is_extract(fuzz::read_file(talvo::kExtractFileName), rows)) {
    fuzz::fail("the extract does not hold one line of seven words per row");
  }
  talvo::File extract = talvo::open_file(talvo::kExtractFileName, "r");
  if (!extract) fuzz::fail("the extract cannot be opened");
  talvo::Extract table;
  try {
    talvo::read_extract(extract.get(), rows, "ped.txt", skip_fields, table);
  } catch (const talvo::Stop& stop) {
    if (stop.status != 1) fuzz::fail("an extract error stopped with a status other than 1");
    return;
  }
  if (table.rows() != static_cast<std::size_t>(rows)) fuzz::fail("rows lost reading the extract");
}

// What a run's marker loop gets from an extract source and leaves behind.
struct Outcome {
  int status = 0;
  std::string messages, extract_file, log;
  std::string extracts;  // every marker's extract as the analysis sees it
};

void append_extract(const talvo::Extract& e, std::string& to) {
  to += std::to_string(e.rows()) + " rows\n";
  for (std::size_t i = 0; i < e.rows(); ++i) {
    to += e.family_id[i] + '\t' + e.individual_id[i] + '\t';
    for (const std::vector<float>* field :
         {&e.sex, &e.affection, &e.covariate, &e.allele1, &e.allele2}) {
      const float value = (*field)[i];
      to.append(reinterpret_cast<const char*>(&value), sizeof value);  // bit for bit
    }
    to += '\n';
  }
}

// The marker loop of a run over the source: each marker prepared and loaded
// into the one extract the run keeps, and the extract left as a stop leaves it.
Outcome run_markers(talvo::RunEngines::PedigreeSource make_source, int n_markers) {
  std::remove(talvo::kExtractFileName);
  std::remove(talvo::kLogFileName);
  Outcome outcome;
  fuzz::capture_messages(&outcome.messages);
  const std::unique_ptr<talvo::ExtractSource> source = make_source("ped.txt", n_markers);
  talvo::Extract extract;
  int k = 0;
  try {
    for (; k < n_markers; ++k) {
      const int rows = source->prepare(k);
      source->load(k, rows, extract);
      append_extract(extract, outcome.extracts);
    }
  } catch (const talvo::Stop& stop) {
    outcome.status = stop.status;
    source->leave_extract(k);
  }
  fuzz::capture_messages(nullptr);
  outcome.extract_file = fuzz::read_file(talvo::kExtractFileName);
  outcome.log = fuzz::read_file(talvo::kLogFileName);
  return outcome;
}

// The in-memory engine reading its rows past the first block on threads.
std::unique_ptr<talvo::ExtractSource> make_threaded_source(const char* path, int n_markers) {
  std::unique_ptr<talvo::ExtractSource> source = talvo::make_pedigree_source(path, n_markers);
  source->use_threads(3);
  return source;
}

void compare_engines(int n_markers) {
  const Outcome literal = run_markers(&talvo::make_literal_source, n_markers);
  for (const auto make : {&talvo::make_pedigree_source, &make_threaded_source}) {
    const Outcome memory = run_markers(make, n_markers);
    if (memory.status != literal.status || memory.messages != literal.messages ||
        memory.log != literal.log) {
      fuzz::fail("the in-memory engine stops otherwise than the extract writer");
    }
    if (memory.extracts != literal.extracts) fuzz::fail("the engines load different extracts");
    if (memory.extract_file != literal.extract_file) {
      fuzz::fail("the engines leave different extract files");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::enter_private_dir();
  if (size == 0) return 0;
  const int n_markers = 1 + (data[0] & 3);
  const int marker = (data[0] >> 2) % n_markers;
  fuzz::write_file("ped.txt", data + 1, size - 1);
  std::remove(talvo::kExtractFileName);
  check_alone(2 * marker, n_markers);
  compare_engines(n_markers);
  return 0;
}
