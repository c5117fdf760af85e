// The pedigree file: one row per individual, 7 + 2M tab-separated columns
// (family, individual, father, mother, sex, affection, covariate, then two
// allele columns per marker in map order), and the marker extract drawn
// from it.
#ifndef TALVO_INPUT_PEDIGREE_H
#define TALVO_INPUT_PEDIGREE_H

#include <string_view>

namespace talvo {

// The extract file, rewritten for every marker in the current directory.
inline constexpr const char* kExtractFileName = "./temp_ped_file.ped";

// The mismatch message for row (1-based, every line counted) of the
// pedigree file at path, with the column count n_markers asks for and the
// one the row's line has, then the orderly stop.
[[noreturn]] void fail_column_mismatch(const char* path, long long row, long long n_markers,
                                       std::string_view line);

// Stops the run, with the mismatch message naming row (1-based, every line
// counted), when a row of the pedigree file at path does not hold exactly
// 2 * n_markers + 7 columns of one word each.
void check_pedigree_columns(const char* path, long long n_markers);

// Writes the extract of the marker whose allele columns follow skip_fields
// allele columns: per row the words of columns 1, 2, 5, 6, 7 and the two
// allele words, copied unchanged. skip_fields 0 (the first marker) checks the
// columns first. Returns the number of rows written.
int write_marker_extract(const char* path, int skip_fields, int n_markers);

}  // namespace talvo

#endif
