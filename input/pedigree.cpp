#include "input/pedigree.h"

#include <string>
#include <string_view>
#include <vector>

#include "include/talvo.h"
#include "support/report.h"
#include "support/text_file.h"

namespace talvo {
namespace {

// Whether every tab-separated field holds exactly one word, so that reading
// the row word by word meets the columns where the tabs put them.
bool fields_are_words(const std::vector<std::string_view>& fields,
                      std::vector<std::string_view>& words) {
  for (const std::string_view field : fields) {
    split_words(field, words);
    if (words.size() != 1) return false;
  }
  return true;
}

void write_word(std::FILE* out, std::string_view word, char after) {
  std::fwrite(word.data(), 1, word.size(), out);
  std::fputc(after, out);
}

}  // namespace

void fail_column_mismatch(const char* path, long long row, long long n_markers,
                          std::string_view line) {
  // The log text has its own form: a leading blank, none before the path,
  // no row number.
  std::string message = "Error: Number of markers mismatch the number of columns in " +
                        std::string(path) + " row " + decimal(row) + ".\n";
  // Which file holds which count: a map with a header line or a marker too
  // many shows as a pedigree two columns short.
  std::vector<std::string_view> fields, words;
  split_tabs(line, fields);
  const long long found = static_cast<long long>(fields.size());
  const long long expected = 2 * n_markers + 7;
  message += "The map lists " + decimal(n_markers) + (n_markers == 1 ? " marker" : " markers") +
             ", so every row needs " + decimal(expected) +
             " tab-separated columns (7 and 2 per marker); row " + decimal(row) + " has " +
             decimal(found);
  if (found == expected && !fields_are_words(fields, words)) {
    message += ", one of them not holding exactly one word";
  } else if (found + 2 == expected) {
    message += "; does the map hold a header line or a marker too many?";
  } else if (found == expected + 2) {
    message += "; does the map lack a marker?";
  }
  message += message.back() == '?' ? "\n" : ".\n";
  const std::string log_text =
      " Number of markers mismatch the number of columns in" + std::string(path) + ".\n";
  fail_format(message, log_text);
}

void check_pedigree_columns(const char* path, long long n_markers) {
  File file = open_file(path, "r");
  if (!file) fail_open(path);
  const long long expected = 2 * n_markers + 7;
  LineReader reader(file.get());
  std::vector<std::string_view> fields, words;
  std::string_view line;
  long long row = 0;
  while (reader.next(line)) {
    ++row;
    split_tabs(line, fields);
    if (static_cast<long long>(fields.size()) != expected || !fields_are_words(fields, words)) {
      fail_column_mismatch(path, row, n_markers, line);
    }
  }
  if (reader.failed()) fail_open(path);
}

int write_marker_extract(const char* path, int skip_fields, int n_markers) {
  if (path == nullptr) fail_open("", "no file name given");
  if (skip_fields == 0) check_pedigree_columns(path, n_markers);
  File in = open_file(path, "r");
  if (!in) fail_open(path);
  File out = open_file(kExtractFileName, "w");
  if (!out) fail_open(kExtractFileName);

  const std::size_t skip = skip_fields > 0 ? static_cast<std::size_t>(skip_fields) : 0;
  const std::size_t first_allele = 7 + skip;
  LineReader reader(in.get());
  std::vector<std::string_view> words;
  std::string_view line;
  long long row = 0;
  int rows = 0;
  while (reader.next(line)) {
    ++row;
    split_words(line, words);
    if (words.empty()) continue;  // blank lines between rows are passed over
    // Only a marker beyond the checked columns can find a row too short.
    if (words.size() < first_allele + 2) fail_column_mismatch(path, row, n_markers, line);
    write_word(out.get(), words[0], '\t');
    write_word(out.get(), words[1], '\t');
    write_word(out.get(), words[4], '\t');
    write_word(out.get(), words[5], '\t');
    write_word(out.get(), words[6], '\t');
    write_word(out.get(), words[first_allele], '\t');
    write_word(out.get(), words[first_allele + 1], '\n');
    ++rows;
  }
  if (reader.failed()) fail_open(path);
  if (!close_file(out)) fail_write(kExtractFileName);
  return rows;
}

}  // namespace talvo

TALVO_API void make_ped_file(char* ped_path, int skip_fields, int* n_rows, int n_markers) {
  talvo::exit_on_stop([&] {
    talvo::stop_on_bad_alloc([&] {
      const int rows = talvo::write_marker_extract(ped_path, skip_fields, n_markers);
      if (n_rows != nullptr) *n_rows = rows;
    });
  });
}
