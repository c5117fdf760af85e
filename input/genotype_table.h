// The genotype table every input form ends in (the library's own pedigree
// beside its words, the PLINK filesets, binary and text, and data handed over
// by a host), the marker genotypes a run loads from it, and the individuals of
// the forms other than the pedigree. The analysis reads markers from them
// through one extract source, whatever file they came from.
#ifndef TALVO_INPUT_GENOTYPE_TABLE_H
#define TALVO_INPUT_GENOTYPE_TABLE_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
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

// An individual's allele pair that the four 2-bit codes do not hold (the
// pedigree's odd genotypes), with the 32-bit values its words have.
struct OddAlleles {
  std::uint32_t individual = 0;
  float allele1 = 0, allele2 = 0;
};

// One marker's genotypes as a run loads them: its 2-bit codes in the layout
// of GenotypeTable and its heterozygotes written 2 1 (both pointing into a
// table that outlives them, or held here), and by ascending individual the
// pairs the codes hold as missing that are something else.
class MarkerGenotypes {
 public:
  MarkerGenotypes() = default;
  // Marker codes of individuals individuals, owned by someone else.
  MarkerGenotypes(std::size_t individuals, const std::uint8_t* codes,
                  const std::uint8_t* reversed = nullptr)
      : individuals_(individuals), codes_(codes), reversed_(reversed) {}
  // The genotypes of two allele arrays: the pairs 1 1, 0 0, 1 2, 2 1 and 2 2
  // (bit for bit) as codes, every other pair as odd alleles.
  static MarkerGenotypes of_alleles(std::size_t individuals, const float* allele1,
                                    const float* allele2);

  std::size_t individuals() const { return individuals_; }
  std::uint8_t code(std::size_t i) const {
    const std::uint8_t* codes = codes_ != nullptr ? codes_ : own_.data();
    return static_cast<std::uint8_t>((codes[i / 4] >> (2 * (i % 4))) & 3u);
  }
  // Whether individual i's heterozygote is written 2 1.
  bool reversed(std::size_t i) const {
    const std::uint8_t* bits = codes_ != nullptr ? reversed_ : own_reversed_.data();
    return bits != nullptr && (bits[i / 8] >> (i % 8) & 1u) != 0;
  }
  const std::vector<OddAlleles>& odd() const { return odd_; }
  std::vector<OddAlleles>& odd() { return odd_; }

  // Individual i's alleles as the extract holds them (the fixed exports and
  // the analysis's float lists): A1 as 1, A2 as 2, missing 0 0, the odd
  // pairs as their values. odd_at is a cursor into odd(), starting at 0, for
  // ascending i.
  void alleles(std::size_t i, std::size_t& odd_at, float& allele1, float& allele2) const {
    if (odd_at < odd_.size() && odd_[odd_at].individual == i) {
      allele1 = odd_[odd_at].allele1;
      allele2 = odd_[odd_at].allele2;
      ++odd_at;
      return;
    }
    static constexpr float kFirst[4] = {1.0f, 0.0f, 1.0f, 2.0f};
    static constexpr float kSecond[4] = {1.0f, 0.0f, 2.0f, 2.0f};
    const std::uint8_t c = code(i);
    const bool flip = c == kHeterozygous && reversed(i);
    allele1 = flip ? 2.0f : kFirst[c];
    allele2 = flip ? 1.0f : kSecond[c];
  }
  // Every individual's alleles, individuals() each.
  void alleles(float* allele1, float* allele2) const;

 private:
  static constexpr std::uint8_t kHeterozygous = 2;  // GenotypeTable's code
  std::size_t individuals_ = 0;
  const std::uint8_t* codes_ = nullptr;     // null: own_ and own_reversed_
  const std::uint8_t* reversed_ = nullptr;  // null: none is
  std::vector<std::uint8_t> own_, own_reversed_;
  std::vector<OddAlleles> odd_;
};

// Genotypes, marker by marker, two bits per genotype in the layout of a
// SNP-major .bed: marker k's bytes_per_marker() bytes hold individual i in
// bits 2 * (i % 4) of byte i / 4. Codes: 0 both alleles A1, 1 missing, 2 one
// of each, 3 both A2. Every input form fits: the PLINK text fileset and the
// host's allele counts are coded into these four states when read.
class GenotypeTable {
 public:
  static constexpr std::uint8_t kHomozygous1 = 0, kMissing = 1, kHeterozygous = 2, kHomozygous2 = 3;

  // The allele words of a code as --recode 12 writes them (1 1, 0 0, 1 2,
  // 2 2), the heterozygote written 2 1 when reversed.
  static std::pair<std::string_view, std::string_view> words(std::uint8_t code,
                                                             bool reversed = false) {
    static constexpr std::string_view kWords[4][2] = {
        {"1", "1"}, {"0", "0"}, {"1", "2"}, {"2", "2"}};
    if (reversed && code == kHeterozygous) return {"2", "1"};
    return {kWords[code][0], kWords[code][1]};
  }

  // The codes' memory: from std::malloc, so that a reader that learns the
  // marker count only at the end can grow it with std::realloc, which moves
  // large blocks by remapping their pages instead of copying them.
  struct FreeCodes {
    void operator()(std::uint8_t* codes) const { std::free(codes); }
  };
  using Codes = std::unique_ptr<std::uint8_t[], FreeCodes>;

  // Room for markers x individuals codes, all missing.
  void reset(std::size_t individuals, std::size_t markers);
  // Takes codes (at least bytes() of them for these counts, in the layout
  // above) as the table.
  void adopt(std::size_t individuals, std::size_t markers, Codes codes);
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

  // Marker k's genotypes, pointing into the table (the heterozygote's
  // alleles are 1 2, as --recode 12 writes them, unless marked reversed).
  MarkerGenotypes marker(std::size_t k) const {
    return {individuals_, marker_codes(k),
            reversed_.empty() ? nullptr : reversed_.data() + k * bytes_per_reversed()};
  }

  // Marks the heterozygotes of marker k written 2 1 (the library's
  // pedigree) among individuals first .. first + 63 (first a multiple of 8):
  // bit j of bits for individual first + j. A table without any keeps no room
  // for the marks.
  void mark_reversed(std::size_t k, std::size_t first, std::uint64_t bits) {
    if (reversed_.empty()) reversed_.assign(bytes_per_reversed() * markers_, std::uint8_t{0});
    std::uint8_t* to = reversed_.data() + k * bytes_per_reversed() + first / 8;
    for (std::size_t b = 0; b < 8 && first + 8 * b < individuals_; ++b) {
      to[b] = static_cast<std::uint8_t>(to[b] | bits >> (8 * b));
    }
  }
  bool reversed(std::size_t k, std::size_t i) const {
    return !reversed_.empty() && (reversed_[k * bytes_per_reversed() + i / 8] >> (i % 8) & 1u) != 0;
  }

  // The table of the given markers and individuals of this one (indices
  // ascending), their reversed heterozygotes with them.
  GenotypeTable select(const std::vector<std::size_t>& markers,
                       const std::vector<std::size_t>& individuals) const;

 private:
  std::size_t individuals_ = 0, markers_ = 0;
  // Not a vector: the table is filled straight from the file, and zeroing
  // a few hundred megabytes first would cost as much as reading them.
  Codes codes_;
  std::size_t bytes_per_reversed() const { return (individuals_ + 7) / 8; }
  std::vector<std::uint8_t> reversed_;  // a bit per genotype, marker by marker
};

// What a fileset reader hands to the analysis.
struct GenotypeData {
  Individuals individuals;
  MarkerList markers;
  GenotypeTable genotypes;
};

}  // namespace talvo

#endif
