// PLINK 1 filesets: the binary one (PREFIX.bed, .bim, .fam) and the text one
// (PREFIX.ped, .map), read into the individuals and the genotype table.
// Alleles are coded as PLINK's --recode 12 codes them: A1 is 1, A2 is 2.
// A .bim names A1 in its fifth column. In a text fileset A1 is the less
// frequent allele among the non-missing genotypes; on equal counts it is the
// allele met first in the file (PLINK 1.9 takes the other one then), and a
// marker with a single allele has that allele as A2, as PLINK codes it.
#ifndef TALVO_INPUT_PLINK_FILESET_H
#define TALVO_INPUT_PLINK_FILESET_H

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "input/genotype_table.h"
#include "support/report.h"
#include "support/text_file.h"
#include "support/text_input.h"

namespace talvo {

// Read whole, with a message naming file, line (or individual) and value for
// every malformed part, then the orderly stop. The text files may be gzip
// files (PREFIX.bim.gz and so on, when the plain name does not exist).
void read_plink_binary(const std::string& prefix, GenotypeData& data);
void read_plink_text(const std::string& prefix, GenotypeData& data);

// ---- Shared by the readers of this folder ----

// The lines of a text input (plain or gzip) at path, each split into its
// words, blank lines passed over: take(words, line number) for each. A file
// that cannot be opened or read stops the run.
template <class Take>
void read_words(const std::string& path, Take&& take);

// A malformed input: the message on standard output and in the log, status 1.
[[noreturn]] void fail_input(const std::string& message);

// "FID IID" as messages name an individual.
std::string individual_name(std::string_view family, std::string_view individual);

// The individuals of a file by family and individual identifier, for the
// duplicate check and for joining other files to them.
class IndividualIndex {
 public:
  // Adds an individual met on line of path; a second one with the same two
  // identifiers stops the run. unit: what line numbers count ("line", "row").
  void add(std::string_view family, std::string_view individual, const std::string& path,
           long long line, const char* unit = "line");
  // The index of the individual, or -1.
  long long find(std::string_view family, std::string_view individual) const;

 private:
  static std::string key(std::string_view family, std::string_view individual);
  std::unordered_map<std::string, std::pair<std::size_t, long long>> index_;  // row, line
};

template <class Take>
void read_words(const std::string& path, Take&& take) {
  TextInput in;
  if (!in.open(path)) fail_open(path);
  std::vector<std::string_view> words;
  std::string_view line;
  while (in.next(line)) {
    split_words(line, words);
    if (!words.empty()) take(words, in.line_number());
  }
  if (in.failed()) fail_read(path, in.reason());
}

}  // namespace talvo

#endif
