// One marker's individuals: the extract read back from its file, and the
// sample that the filter for missing data leaves of it.
#ifndef TALVO_STATS_SAMPLE_H
#define TALVO_STATS_SAMPLE_H

#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "input/genotype_table.h"
#include "stats/marker_data.h"
#include "support/sink.h"

namespace talvo {

// Both subsets of a scan need this many affected and unaffected individuals.
inline constexpr int kMinGroupSize = 20;

// Reads rows extract lines of seven words from file into extract (replacing
// its contents). The identifiers stay as written; a value of the other five
// fields that is not a number stops the run with a message naming the
// pedigree file ped_path, the row and the pedigree column (the marker's
// allele columns follow skip_fields allele columns).
void read_extract(std::FILE* file, int rows, const char* ped_path, int skip_fields,
                  Extract& extract);

// The word as a 32-bit float, as the extract reader converts it; false
// unless the whole word is a number.
bool parse_extract_number(std::string_view word, float& value);

// Extract field `field` (0 sex, 1 affection, 2 covariate, 3 allele1, 4
// allele2) from word: as parse_extract_number, and false for a covariate
// that is not finite.
inline constexpr int kCovariateField = 2;
bool parse_extract_field(int field, std::string_view word, float& value);

// Stops the run: word, extract field `field` (0 sex, 1 affection, 2
// covariate, 3 allele1, 4 allele2) of extract row `row` (1-based), is not a
// number. The message names the pedigree file and its column.
[[noreturn]] void fail_extract_number(const char* ped_path, int row, int skip_fields, int field,
                                      std::string_view word);

enum class SampleOutcome { accepted, too_few_affected, too_few_unaffected };

// Drops the individuals with missing data (variant affected: a missing
// covariate only for the affected), fills sample (replacing its contents)
// and decides whether the marker is analysed. Prints nothing.
SampleOutcome filter_sample(Variant variant, const Extract& extract, MarkerSample& sample);
// The same with the alleles of genotypes (extract.rows() individuals) in
// place of the extract's. rows, when given, receives the extract row of each
// entry of the list the scan sorts (variant 2 the retained individuals,
// variant 1 the retained affected), in their order; retained, when given,
// the extract row of every retained individual, in extract order.
SampleOutcome filter_sample(Variant variant, const Extract& extract,
                            const MarkerGenotypes& genotypes, MarkerSample& sample,
                            std::vector<std::uint32_t>* rows = nullptr,
                            std::vector<std::uint32_t>* retained = nullptr);

// Says the messages of the sample into said: the retained count (variant 2), then
// the skip message or (variant 1) the affected count of an accepted marker.
void announce_sample(Variant variant, const MarkerSample& sample, SampleOutcome outcome,
                     Transcript& said);

}  // namespace talvo

#endif
