// The individuals and the genotype table that every input form other than
// the library's own pedigree ends in: the PLINK filesets, binary and text,
// and data handed over by a host. The analysis reads markers from them
// through one extract source, whatever file they came from.
#ifndef TALVO_INPUT_GENOTYPE_TABLE_H
#define TALVO_INPUT_GENOTYPE_TABLE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace talvo {

// The words an extract line holds for missing data, as the text path codes them.
inline constexpr const char* kMissingCovariateWord = "-9999";
inline constexpr const char* kMissingPhenotypeWord = "-9";
inline constexpr float kMissingCovariateValue = -9999.0f;

// The whole word as a 32-bit float, as the extract reader converts a field.
bool whole_number(std::string_view text, float& value);

// One covariate of every individual: the word of its extract field (the
// file's own, or the missing code) and its 32-bit value.
struct Covariate {
  std::string name;
  std::vector<std::string> word;
  std::vector<float> value;
};

// The individuals in file order. Sex and affection are held as the words a
// converted pedigree would carry and as the values the analysis compares.
struct Individuals {
  std::vector<std::string> family_id, individual_id;
  std::vector<std::string> sex_word, affection_word;
  std::vector<float> sex, affection;
  std::vector<Covariate> covariates;
  std::size_t size() const { return family_id.size(); }
  // Appends one individual; sex and affection as PLINK reads them (see
  // plink_sex and plink_affection).
  void add(std::string_view family, std::string_view individual, std::string_view sex_text,
           std::string_view affection_text);
};

// A .fam/.ped sex code: 1 and 2 as they are, anything else unknown (0).
void plink_sex(std::string_view text, std::string& word, float& value);
// A phenotype as PLINK's --recode writes it: 0, -9 and words that are not
// numbers are the missing phenotype -9; other numbers stay as written.
void plink_affection(std::string_view text, std::string& word, float& value);

// The markers of a fileset: names, chromosomes and positions as written.
struct MarkerList {
  std::vector<std::string> name, chromosome, position;
  std::size_t size() const { return name.size(); }
};

// Genotypes, marker by marker, two bits per genotype in the layout of a
// SNP-major .bed: marker k's bytes_per_marker() bytes hold individual i in
// bits 2 * (i % 4) of byte i / 4. Codes: 0 both alleles A1, 1 missing, 2 one
// of each, 3 both A2. Every input form fits: the PLINK text fileset and the
// host's allele counts are coded into these four states when read.
class GenotypeTable {
 public:
  static constexpr std::uint8_t kHomozygous1 = 0, kMissing = 1, kHeterozygous = 2, kHomozygous2 = 3;

  // Room for markers x individuals codes, all missing.
  void reset(std::size_t individuals, std::size_t markers);
  std::size_t individuals() const { return individuals_; }
  std::size_t markers() const { return markers_; }
  std::size_t bytes_per_marker() const { return (individuals_ + 3) / 4; }
  std::size_t bytes() const { return bytes_per_marker() * markers_; }

  std::uint8_t* marker_codes(std::size_t k) { return codes_.get() + k * bytes_per_marker(); }
  const std::uint8_t* marker_codes(std::size_t k) const {
    return codes_.get() + k * bytes_per_marker();
  }
  std::uint8_t code(std::size_t k, std::size_t i) const {
    return static_cast<std::uint8_t>((marker_codes(k)[i / 4] >> (2 * (i % 4))) & 3u);
  }
  void set(std::size_t k, std::size_t i, std::uint8_t code) {
    std::uint8_t& byte = marker_codes(k)[i / 4];
    const int shift = static_cast<int>(2 * (i % 4));
    byte =
        static_cast<std::uint8_t>((byte & ~(3u << shift)) | (static_cast<unsigned>(code) << shift));
  }

  // Marker k's alleles as the extract holds them: A1 as 1, A2 as 2, a
  // missing genotype 0 0 (the heterozygote is 1 2, as --recode 12 writes it).
  void alleles(std::size_t k, float* allele1, float* allele2) const;

 private:
  std::size_t individuals_ = 0, markers_ = 0;
  // Not a vector: the table is filled straight from the file, and zeroing
  // a few hundred megabytes first would cost as much as reading them.
  std::unique_ptr<std::uint8_t[]> codes_;
};

// What a fileset reader hands to the analysis.
struct GenotypeData {
  Individuals individuals;
  MarkerList markers;
  GenotypeTable genotypes;
};

}  // namespace talvo

#endif
