// A generated PLINK data set for the tests of the program's fileset inputs:
// the same genotypes as a binary fileset (.bed/.bim/.fam) and as a text
// fileset with letter alleles (.ped/.map), and a covariate file. Made from
// the raw words of MT19937 (whose sequence the language fixes), so it is the
// same everywhere.
#ifndef TALVO_TESTS_CLI_PLINK_FILESET_H
#define TALVO_TESTS_CLI_PLINK_FILESET_H

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace talvo_test {

struct PlinkPerson {
  std::string family, individual;
  int sex = 0;
  int phenotype = 0;                // as in the .fam: 1, 2, 0 or -9
  std::vector<int> genotype;        // per marker: count of A2 (0, 1, 2), -1 missing
  std::vector<std::string> covars;  // the covariate file's words; empty: no line
};

struct PlinkData {
  std::vector<std::string> marker, chromosome, a1, a2;
  std::vector<long long> position;
  std::vector<std::string> covar_names;
  std::vector<PlinkPerson> people;
  std::vector<PlinkPerson> covar_only;  // lines of the covariate file without genotypes
};

// individuals x markers: about half affected, a few without phenotype; two
// covariates (age, bmi) with NA and -9 among them, a few individuals without
// a line in the covariate file and one line of somebody not genotyped;
// missing genotypes; one marker in five with an effect among the affected of
// low age. In every marker the counts of the two alleles differ, so that
// PLINK's A1 of the text fileset is the less frequent allele, and the .bim's
// A1 is the more frequent one in some markers.
PlinkData make_plink_data(int individuals, int markers, unsigned seed);

// The same genotypes with the alleles of every marker whose A1 is the more
// frequent one swapped, so that A1 is the less frequent allele throughout,
// as in a .bim that PLINK 1.9 writes.
PlinkData with_minor_a1(PlinkData data);

// Debian's plink1.9, the black box the input tests compare with; nullopt
// when it is not installed.
std::optional<std::string> plink_program();

// prefix.bed, .bim, .fam; prefix.ped, .map (letters); and covar_path.
void write_plink_binary(const PlinkData& data, const std::filesystem::path& prefix);
void write_plink_text(const PlinkData& data, const std::filesystem::path& prefix);
void write_covariates(const PlinkData& data, const std::filesystem::path& path);

}  // namespace talvo_test

#endif
