/*
 * Joins chosen columns of a text file with a header line to the individuals of the genotype files,
 * as covariates or as affection. Both public functions go through read_joined, which indexes the
 * genotype individuals, and read_columns, which passes once over the file and keeps each wanted
 * word in its individual's slot. Words become numbers only after the whole file is read, so errors
 * of layout or joining are reported before a bad value. Wrong input ends the run at the first
 * error found.
 */
#include "input/covariate_file.h"

#include <cmath>
#include <optional>
#include <string_view>

#include "input/plink_fileset.h"
#include "support/report.h"
#include "support/sink.h"
#include "support/text_file.h"
#include "support/text_input.h"

namespace talvo {
namespace {

class MissingValue {
 public:
  explicit MissingValue(const std::string& missing)
      : word_(missing.empty() ? kDefaultMissingValue : missing),
        numeric_(whole_number(word_, value_)) {}
  // "NA", the word itself, or (when the missing value is a number) a word of
  // the same value: -9.0 is -9.
  bool matches(std::string_view word) const {
    if (word == "NA" || word == word_) return true;
    float value = 0.0f;
    return numeric_ && whole_number(word, value) && value == value_;
  }

 private:
  // The order of these three members matters: numeric_ is initialised last, by a whole_number call
  // that reads word_ and writes value_. Declared after numeric_, value_ would be set back to 0 by
  // its own initialiser.
  std::string word_;
  float value_ = 0.0f;
  bool numeric_;
};

// The asked-for columns of a file, per individual of the genotype files: the
// word, or nothing for an individual without a line.
struct Columns {
  std::vector<std::vector<std::optional<std::string>>> values;  // [name][individual]
  // Stays 0 for an individual without a line; messages use it only where a word was found.
  std::vector<long long> line;                                  // of each individual's row
};

// How many identifier columns begin each line: PLINK 2 writes a header
// "#IID ..." for files whose lines give the individual identifier alone.
std::size_t identifier_columns(const std::vector<std::string_view>& header) {
  // Also the position of the first data column: 1 in "#IID AGE", 2 in "FID IID AGE" or "#FID IID
  // AGE". The header must hold at least one word.
  return header.front() == "#IID" ? 1 : 2;
}

// Gives, for each asked-for name in its order, the index of its word within a line.
std::vector<std::size_t> column_positions(const ColumnFile& file,
                                          const std::vector<std::string_view>& header) {
  const std::size_t ids = identifier_columns(header);
  if (header.size() < ids + 1) {
    fail_input("Error: " + file.path + " line 1 has " +
               decimal(static_cast<long long>(header.size())) +
               " fields; its header names the family and individual identifiers and at least "
               "one column (FID IID NAME ..., or #IID NAME ...).\n");
  }
  // A second column of the same name would leave which one is meant to chance.
  for (std::size_t at = 0; at < header.size(); ++at) {
    long long times = 0;
    // Identifier columns are counted too, so "IID IID AGE" is refused even when only AGE is asked
    // for.
    for (std::size_t j = 0; j < header.size(); ++j) times += header[j] == header[at] ? 1 : 0;
    bool first = true;
    for (std::size_t j = 0; j < at; ++j) first = first && header[j] != header[at];
    if (times > 1 && first) {
      fail_input("Error: " + file.path + " line 1: the column '" + std::string(header[at]) +
                 "' appears " + decimal(times) + " times in its header.\n");
    }
  }
  std::vector<std::size_t> positions;
  for (const std::string& name : file.names) {
    // Starting past the identifiers means that asking for IID itself ends in the message below.
    std::size_t at = ids;
    while (at < header.size() && header[at] != name) ++at;
    if (at == header.size()) {
      std::string columns;
      for (std::size_t i = ids; i < header.size(); ++i) {
        columns += i > ids ? ", " : "";
        columns += header[i];
      }
      fail_input("Error: " + file.path + " line 1: there is no column '" + name +
                 "' in its header; its columns are " + columns + ".\n");
    }
    positions.push_back(at);
  }
  return positions;
}

Columns read_columns(const ColumnFile& file, const Individuals& individuals,
                     const IndividualIndex& genotyped, Transcript& said) {
  TextInput in;
  if (!in.open(file.path)) fail_open(file.path);
  Columns columns;
  columns.values.assign(file.names.size(),
                        std::vector<std::optional<std::string>>(individuals.size()));
  columns.line.assign(individuals.size(), 0);
  std::vector<std::string_view> words;
  std::vector<std::size_t> positions;
  // Zero means that no header has been read yet; the first line with words sets it. Only counts
  // and indices are kept from the header, because words is refilled for each line.
  std::size_t header_size = 0;
  std::size_t ids = 2;
  IndividualIndex seen;
  long long unknown = 0, joined = 0;
  std::string first;  // the file's first individual
  std::string_view line;
  while (in.next(line)) {
    split_words(line, words);
    if (words.empty()) continue;
    if (header_size == 0) {
      positions = column_positions(file, words);
      header_size = words.size();
      ids = identifier_columns(words);
      continue;
    }
    // Demanding exactly the header's count keeps words[ids - 1] and every words[positions[c]]
    // below within range.
    if (words.size() != header_size) {
      fail_input("Error: " + file.path + " line " + decimal(in.line_number()) + " has " +
                 decimal(static_cast<long long>(words.size())) + " fields, its header " +
                 decimal(static_cast<long long>(header_size)) + ".\n");
    }
    // With the individual identifier alone, the family's is taken equal to it.
    const std::string_view family = words[0], individual = words[ids - 1];
    // Done before the genotype lookup, so a repeated individual is noticed even if the genotype
    // files lack it, and no slot is filled twice.
    seen.add(family, individual, file.path, in.line_number());
    // Still empty after the loop, it tells that the file had no line below its header.
    if (first.empty()) first = individual_name(family, individual);
    const long long at = genotyped.find(family, individual);
    if (at < 0) {
      ++unknown;
      continue;
    }
    ++joined;
    columns.line[static_cast<std::size_t>(at)] = in.line_number();
    for (std::size_t c = 0; c < positions.size(); ++c) {
      // Makes a string of its own from the view, since the line's text does not outlast the next
      // read.
      columns.values[c][static_cast<std::size_t>(at)].emplace(words[positions[c]]);
    }
  }
  // Comes first because a failed read ends the loop just as the end of the file does; a partly
  // read file could otherwise pass as empty or complete.
  if (in.failed()) fail_read(file.path, in.reason());
  if (header_size == 0) {
    fail_input("Error: " + file.path +
               " is empty; it begins with a header line (FID IID NAME "
               "...).\n");
  }
  // Every covariate missing would only show as too few individuals to analyse.
  if (first.empty()) {
    fail_input("Error: " + file.path +
               " holds only its header line; no individual of the genotype files is in it.\n");
  }
  // The size check also guards the [0] accesses in the message, for genotype files without
  // individuals.
  if (joined == 0 && individuals.size() > 0) {
    fail_input("Error: no individual of the genotype files is in " + file.path +
               " (joined by FID and IID): the genotype files' first individual is '" +
               individual_name(individuals.family_id[0], individuals.individual_id[0]) + "', " +
               file.path + "'s first '" + first + "'.\n");
  }
  if (unknown > 0) {
    said.warn("Warning: " + decimal(unknown) + (unknown == 1 ? " individual" : " individuals") +
              " of " + file.path + " not in the genotype files " + (unknown == 1 ? "is" : "are") +
              " ignored.\n");
  }
  return columns;
}

// Individuals are added in their own order, so the index that find returns is a position in
// individuals and in every column.
Columns read_joined(const ColumnFile& file, const Individuals& individuals, Transcript& said) {
  IndividualIndex genotyped;
  for (std::size_t i = 0; i < individuals.size(); ++i) {
    genotyped.add(individuals.family_id[i], individuals.individual_id[i], file.path, 0);
  }
  return read_columns(file, individuals, genotyped, said);
}

// Does not return, so callers may use the converted value right after their check. For the word
// abc in column AGE the message ends "the value 'abc' of column AGE is neither a number nor the
// missing value."
[[noreturn]] void fail_value(const ColumnFile& file, const Individuals& individuals, std::size_t i,
                             long long line, const std::string& name, const std::string& word,
                             const char* what = "is neither a number nor the missing value") {
  fail_input("Error: " + file.path + " line " + decimal(line) + " (individual '" +
             individual_name(individuals.family_id[i], individuals.individual_id[i]) +
             "'): the value '" + word + "' of column " + name + " " + what + ".\n");
}

// strtof also reads nan and inf, and turns a value beyond a float into inf.
constexpr const char* kNotFinite = "is not a finite number";

}  // namespace

void join_covariates(const ColumnFile& file, Individuals& individuals, Transcript& said) {
  const Columns columns = read_joined(file, individuals, said);
  const MissingValue missing(file.missing);
  for (std::size_t c = 0; c < file.names.size(); ++c) {
    Covariate covariate;
    covariate.name = file.names[c];
    // Every individual starts as missing, so the loop below can skip one and leave word and value
    // agreeing.
    covariate.word.assign(individuals.size(), kMissingCovariateWord);
    covariate.value.assign(individuals.size(), kMissingCovariateValue);
    for (std::size_t i = 0; i < individuals.size(); ++i) {
      const std::optional<std::string>& word = columns.values[c][i];
      // Tested before the conversion, as NA is no number. With the default missing value, -9, -9.0
      // and NA are skipped here, while 0 goes on as a value.
      if (!word || missing.matches(*word)) continue;
      if (!whole_number(*word, covariate.value[i])) {
        fail_value(file, individuals, i, columns.line[i], covariate.name, *word);
      }
      // For example, 1e39 converts without complaint but exceeds the largest float, about 3.4e38,
      // and stops the run here.
      if (!std::isfinite(covariate.value[i])) {
        fail_value(file, individuals, i, columns.line[i], covariate.name, *word, kNotFinite);
      }
      covariate.word[i] = *word;
    }
    individuals.covariates.push_back(std::move(covariate));
  }
}

// Needs at least one name in file.names, since values[0] is read without a check; further names
// would be loaded but not used.
void join_phenotype(const ColumnFile& file, Individuals& individuals, Transcript& said) {
  const Columns columns = read_joined(file, individuals, said);
  const MissingValue missing(file.missing);
  for (std::size_t i = 0; i < individuals.size(); ++i) {
    const std::optional<std::string>& word = columns.values[0][i];
    const bool known = word && !missing.matches(*word);
    // One rule for every word: a quantitative value, a typing slip and a
    // word must not pass for missing while letters stop the run.
    float value = 0.0f;
    // Compared as numbers, so 1.0 passes like 1, while 3 or 1.5 stops the run. A 0 gets this far
    // as a known word unless it is the chosen missing value.
    if (known && !(whole_number(*word, value) &&
                   (value == 1.0f || value == 2.0f || value == 0.0f || value == -9.0f))) {
      fail_value(file, individuals, i, columns.line[i], file.names[0], *word,
                 "is not a phenotype (1, 2, or 0, -9, NA for missing)");
    }
    // Called for each individual, with or without a line in the file, so no affection from the
    // genotype files is left standing beside the joined ones.
    plink_affection(known ? std::string_view(*word) : std::string_view(kMissingPhenotypeWord),
                    individuals.affection_word[i], individuals.affection[i]);
  }
}

}  // namespace talvo
