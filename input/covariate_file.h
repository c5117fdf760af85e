// Covariate and phenotype files in PLINK's --covar layout: a header line
// naming the columns, the first two of them the family and individual
// identifiers, then one line per individual; words separated by any blanks
// or tabs. Their values are joined to the individuals of the genotype files
// by both identifiers. PLINK 2's headers are read too: "#FID IID ...", and
// "#IID ..." with lines that give the individual identifier alone (the
// family identifier taken equal to it).
#ifndef TALVO_INPUT_COVARIATE_FILE_H
#define TALVO_INPUT_COVARIATE_FILE_H

#include <string>
#include <vector>

#include "input/genotype_table.h"

#include "support/sink.h"

namespace talvo {

// The missing value of these files besides "NA", which always is one.
inline constexpr const char* kDefaultMissingValue = "-9";

// Which columns of which file, and the missing value (empty: the default).
struct ColumnFile {
  std::string path;
  std::vector<std::string> names;
  std::string missing;
};

// Adds one covariate per name to individuals.covariates. An individual
// without a line in the file, or with the missing value, has the missing
// covariate of the text path (-9999). Individuals of the file that the
// genotype files lack are ignored, with one warning (into said) giving their count. A
// malformed file, one that joins no individual, an unknown or repeated column, a duplicate
// individual or a value that
// is neither a number nor the missing value stops the run with its message.
void join_covariates(const ColumnFile& file, Individuals& individuals, Transcript& said);

// The affection of every individual from the one column of file (1
// unaffected, 2 affected); an individual without a line in it, or with the
// missing value, 0 or -9, has the missing phenotype -9. Any other word stops
// the run with its message.
void join_phenotype(const ColumnFile& file, Individuals& individuals, Transcript& said);

}  // namespace talvo

#endif
