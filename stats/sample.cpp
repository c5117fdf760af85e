/*
 * Reads a marker's extract into columns and reduces it to the individuals the tests can use.
 * read_extract parses the text row by row and reports the first row that is short or malformed.
 * filter_sample drops individuals with missing data, fills the sample's arrays and group counts in
 * extract order, and returns whether both groups are large enough; announce_sample turns that
 * outcome into messages. Genotypes reach the filter as matrix codes with the odd pairs listed
 * apart, and float alleles are first converted to that form.
 */
#include "stats/sample.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "input/pedigree.h"
#include "support/report.h"
#include "support/sink.h"
#include "support/text_file.h"

namespace talvo {
namespace {

// Pedigree columns (1-based) and names of the five numeric extract fields.
struct NumericField {
  int column;  // of the pedigree file; allele columns add skip_fields
  const char* name;
};
// The order is that of the field numbers used by the parser and by read_extract's column list; the
// alleles must stay at 3 and 4, because the column offset is applied from 3 upwards.
constexpr NumericField numeric_fields[5] = {
    {5, "sex"}, {6, "affection"}, {7, "covariate"}, {8, "allele1"}, {9, "allele2"}};

[[noreturn]] void fail_short_extract(int row) {
  const std::string text = "Error: The extract file " + std::string(kExtractFileName) +
                           " is incomplete at row " + decimal(row) + ".\n";
  fail_format(text, text);
}

}  // namespace

// As a "%f" conversion reads it.
bool parse_extract_number(std::string_view word, float& value) {
  // strtof needs a terminating null, which a view into a line does not have.
  const std::string text(word);
  char* end = nullptr;
  value = std::strtof(text.c_str(), &end);
  // The whole word has to be used up: "1.5x" stops at the x and fails, though value is then
  // already 1.5. An empty word fails too.
  return !text.empty() && end == text.c_str() + text.size();
}

// Only the covariate has to be finite; the other fields accept whatever parses, nan and inf
// included.
bool parse_extract_field(int field, std::string_view word, float& value) {
  if (!parse_extract_number(word, value)) return false;
  // nan and inf (also a value beyond a float's range) cannot be ordered.
  return field != kCovariateField || std::isfinite(value);
}

void fail_extract_number(const char* ped_path, int row, int skip_fields, int field,
                         std::string_view word) {
  // A negative skip_fields counts as 0. With skip_fields 4, field 3 is reported as column 8 + 4 =
  // 12, while field 1 stays at column 6.
  const int allele_offset = skip_fields > 0 ? skip_fields : 0;
  const int column = numeric_fields[field].column + (field >= 3 ? allele_offset : 0);
  float value = 0.0f;
  // Parsing the word again tells the two failures apart: if it does parse, it can only have been
  // refused for not being finite.
  const char* what =
      parse_extract_number(word, value) ? " is not a finite number.\n" : " is not a number.\n";
  const std::string text = "Error: The value '" + std::string(word) + "' in row " + decimal(row) +
                           ", column " + decimal(column) + " (" + numeric_fields[field].name +
                           ") of " + ped_path + what;
  fail_format(text, text);
}

void read_extract(std::FILE* file, int rows, const char* ped_path, int skip_fields,
                  Extract& extract) {
  // Zero or negative rows leave every column empty and read nothing from the file.
  const std::size_t n = rows > 0 ? static_cast<std::size_t>(rows) : 0;
  extract.family_id.resize(n);
  extract.individual_id.resize(n);
  std::vector<float>* numeric[5] = {&extract.sex, &extract.affection, &extract.covariate,
                                    &extract.allele1, &extract.allele2};
  for (std::vector<float>* field : numeric) field->resize(n);

  LineReader reader(file);
  std::vector<std::string_view> words;
  std::string_view line;
  for (std::size_t i = 0; i < n; ++i) {
    const int row = static_cast<int>(i) + 1;
    if (!reader.next(line)) fail_short_extract(row);
    split_words(line, words);
    // Two identifiers and five numbers; a row with more words is refused just like one with fewer.
    if (words.size() != 7) fail_short_extract(row);
    extract.family_id[i].assign(words[0]);
    extract.individual_id[i].assign(words[1]);
    for (int f = 0; f < 5; ++f) {
      float value = 0.0f;
      if (!parse_extract_field(f, words[2 + f], value)) {
        fail_extract_number(ped_path, row, skip_fields, f, words[2 + f]);
      }
      (*numeric[f])[i] = value;
    }
  }
}

// Runs the matrix form of the filter on genotypes built from the float alleles, without asking for
// row lists.
SampleOutcome filter_sample(Variant variant, const Extract& extract, MarkerSample& sample) {
  return filter_sample(
      variant, extract,
      MarkerGenotypes::of_alleles(extract.rows(), extract.allele1.data(), extract.allele2.data()),
      sample);
}

namespace {

// What the filter reads of individual i's genotype: its tally code, or
// kDropped for a pair with a missing allele. odd_at is the cursor of
// MarkerGenotypes::alleles. The matrix's codes are the pairs 1 1, 0 0, 1 2
// (or 2 1) and 2 2 bit for bit; every other pair is an odd one, which goes
// by its values.
constexpr std::uint8_t kDropped = 0xFF;
// Has to be called for each individual in ascending order. The cursor moves on only when its
// entry's individual comes up, so skipping that one would leave it stuck and later odd pairs would
// be taken for matrix codes.
std::uint8_t filter_code(const MarkerGenotypes& genotypes, std::size_t i, std::size_t& odd_at) {
  const std::vector<OddAlleles>& odd = genotypes.odd();
  if (odd_at < odd.size() && odd[odd_at].individual == i) {
    const OddAlleles& pair = odd[odd_at++];
    if (pair.allele1 == kMissingAllele || pair.allele2 == kMissingAllele) return kDropped;
    return tally_code(pair.allele1, pair.allele2);
  }
  // Indexed by matrix code; entry 1 is the pair 0 0, the missing genotype.
  static constexpr std::uint8_t kOfMatrixCode[4] = {kTwoAllele1, kDropped, kOneEach, kTwoAllele2};
  return kOfMatrixCode[genotypes.code(i)];
}

}  // namespace

// retained receives the extract row of every individual kept. rows receives those of the list the
// scan sorts: the affected alone for variant 1, otherwise everyone kept. If rows 0, 2 and 3 are
// kept and only 2 is affected, variant 1 gives retained 0, 2, 3 and rows 2.
SampleOutcome filter_sample(Variant variant, const Extract& extract,
                            const MarkerGenotypes& genotypes, MarkerSample& sample,
                            std::vector<std::uint32_t>* rows,
                            std::vector<std::uint32_t>* retained) {
  const std::size_t n = extract.rows();
  const bool v1 = variant == Variant::affected;
  // Written by position and cut to length at the end: no push per entry.
  sample.affection.resize(n);
  sample.covariate.resize(n);
  sample.genotype.resize(n);
  sample.aff_covariate.resize(v1 ? n : 0);
  sample.aff_genotype.resize(v1 ? n : 0);
  if (rows != nullptr) rows->resize(n);
  if (retained != nullptr) retained->resize(n);
  // The counts below are added up in place, so a sample reused from another marker must start
  // again from zero.
  sample.numaff = 0;
  sample.numunaff = 0;
  sample.unaff_allele1 = 0;
  sample.unaff_allele2 = 0;
  sample.observed = nullptr;

  std::size_t kept = 0, kept_affected = 0, odd_at = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const float affection = extract.affection[i];
    const float covariate = extract.covariate[i];
    // Read before any test that can skip the individual, to keep the odd-pair cursor in step with
    // i.
    const std::uint8_t code = filter_code(genotypes, i, odd_at);
    if (code == kDropped) continue;
    // Variant 1 compares every subset of the affected with all unaffected,
    // so an unaffected individual needs no covariate.
    if (covariate == kMissingCovariate && !(v1 && affection == kUnaffectedCode)) continue;
    sample.affection[kept] = affection;
    sample.covariate[kept] = covariate;
    sample.genotype[kept] = code;
    if (retained != nullptr) (*retained)[kept] = static_cast<std::uint32_t>(i);
    ++kept;
    // Counted without branches on the affection, which changes at random.
    const int unaffected = is_code(affection, kUnaffectedCode);
    const int affected = is_code(affection, kAffectedCode);
    if (!v1) {
      // kept has already been advanced, so this individual's place is kept - 1.
      if (rows != nullptr) (*rows)[kept - 1] = static_cast<std::uint32_t>(i);
      sample.numaff += affected;
      sample.numunaff += unaffected;
      continue;
    }
    // The 0 or 1 in unaffected switches the additions on or off. numunaff also asks for a valid
    // tally, so an unaffected individual can stay in the arrays without being counted.
    const Tally t = tally(code);
    sample.unaff_allele1 += unaffected * t.allele1;
    sample.unaff_allele2 += unaffected * t.allele2;
    sample.numunaff += unaffected & static_cast<int>(t.valid());
    // Written at the next place in any case; only an affected one keeps it.
    sample.aff_covariate[kept_affected] = covariate;
    // For affected, unaffected, affected, the second is written to place 1 and replaced there by
    // the third. The place never exceeds i, so the writes stay within the n entries.
    sample.aff_genotype[kept_affected] = code;
    if (rows != nullptr) (*rows)[kept_affected] = static_cast<std::uint32_t>(i);
    kept_affected += static_cast<std::size_t>(affected);
  }
  // Cuts off the unused tail, including a last entry written for someone who is not affected.
  sample.affection.resize(kept);
  sample.covariate.resize(kept);
  sample.genotype.resize(kept);
  sample.aff_covariate.resize(kept_affected);
  sample.aff_genotype.resize(kept_affected);
  if (rows != nullptr) rows->resize(v1 ? kept_affected : kept);
  if (retained != nullptr) retained->resize(kept);
  // Variant 1 counts every affected individual kept, whether or not the tally is valid, unlike
  // numunaff.
  if (variant == Variant::affected) sample.numaff = static_cast<int>(sample.aff_covariate.size());

  // The affected are checked first, so a sample short in both groups is reported as too few
  // affected. The arrays remain filled even when the sample is refused.
  if (sample.numaff < kMinGroupSize) return SampleOutcome::too_few_affected;
  if (sample.numunaff < kMinGroupSize) return SampleOutcome::too_few_unaffected;
  return SampleOutcome::accepted;
}

void announce_sample(Variant variant, const MarkerSample& sample, SampleOutcome outcome,
                     Transcript& said) {
  // Printed for refused samples too, whereas variant 1 gives its count only for an accepted one.
  if (variant != Variant::affected) {
    said.emitf(Channel::out, Kind::info, "Number of sampled individuals for this marker: %zu\n\n",
               sample.affection.size());
  }
  switch (outcome) {
    case SampleOutcome::too_few_affected:
      // The 20 is part of the text here and below and does not follow kMinGroupSize if that is
      // changed.
      said.say("There is less than 20 affected after removing missing data, skip to next marker\n");
      break;
    case SampleOutcome::too_few_unaffected:
      said.say(
          "There is less than 20 unaffected after removing missing data, skip to next marker\n");
      break;
    case SampleOutcome::accepted:
      if (variant == Variant::affected) {
        said.emitf(Channel::out, Kind::info, "number of affected  for  this marker %d\n\n",
                   sample.numaff);
      }
      break;
  }
}

}  // namespace talvo
