#include "input/genotype_table.h"

#include <cstdlib>
#include <cstring>

namespace talvo {

bool whole_number(std::string_view text, float& value) {
  const std::string word(text);
  char* end = nullptr;
  value = std::strtof(word.c_str(), &end);
  return !word.empty() && end == word.c_str() + word.size();
}

void plink_sex(std::string_view text, std::string& word, float& value) {
  if (whole_number(text, value) && (value == 1.0f || value == 2.0f)) {
    word.assign(1, value == 1.0f ? '1' : '2');
    return;
  }
  word.assign(1, '0');
  value = 0.0f;
}

void plink_affection(std::string_view text, std::string& word, float& value) {
  if (whole_number(text, value) && value != 0.0f && value != -9.0f) {
    word.assign(text);
    return;
  }
  word.assign(kMissingPhenotypeWord);
  value = -9.0f;
}

void Individuals::add(std::string_view family, std::string_view individual,
                      std::string_view sex_text, std::string_view affection_text) {
  family_id.emplace_back(family);
  individual_id.emplace_back(individual);
  sex_word.emplace_back();
  sex.push_back(0.0f);
  plink_sex(sex_text, sex_word.back(), sex.back());
  affection_word.emplace_back();
  affection.push_back(0.0f);
  plink_affection(affection_text, affection_word.back(), affection.back());
}

void GenotypeTable::reset(std::size_t individuals, std::size_t markers) {
  individuals_ = individuals;
  markers_ = markers;
  codes_.reset(new std::uint8_t[bytes()]);
  std::memset(codes_.get(), 0x55, bytes());  // every code 1: missing
}

void GenotypeTable::alleles(std::size_t k, float* allele1, float* allele2) const {
  static constexpr float kFirst[4] = {1.0f, 0.0f, 1.0f, 2.0f};
  static constexpr float kSecond[4] = {1.0f, 0.0f, 2.0f, 2.0f};
  const std::uint8_t* codes = marker_codes(k);
  for (std::size_t i = 0; i < individuals_; ++i) {
    const unsigned c = (codes[i / 4] >> (2 * (i % 4))) & 3u;
    allele1[i] = kFirst[c];
    allele2[i] = kSecond[c];
  }
}

}  // namespace talvo
