/*
 * Converts sex and affection words to the values the analysis compares, and fills, takes over and
 * subsets the packed genotype table. Individuals::add passes both words through the plink_
 * converters, so word and value stay in step. A GenotypeTable gets its size and memory from reset
 * or adopt, and select builds its result through reset. Heterozygotes written 2 1 share the
 * ordinary heterozygote code and are told apart by a separate bit, which select carries along.
 * MarkerGenotypes::of_alleles packs float pairs into the same layout, and alleles unpacks them.
 */
#include "input/genotype_table.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace talvo {

// strtof needs a terminated string, which a string_view does not promise, hence the copy. Parsing
// must end exactly at the word's end: "1.5" passes, "1.5x" and "" do not. value is written on
// failure too, so callers test the result first.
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
  // malloc(0) may return null, which the next line would take for exhausted memory, so at least
  // one byte is requested.
  codes_.reset(static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(bytes(), 1))));
  if (!codes_) throw std::bad_alloc();
  std::memset(codes_.get(), 0x55, bytes());  // every code 1: missing
}

GenotypeTable GenotypeTable::select(const std::vector<std::size_t>& markers,
                                    const std::vector<std::size_t>& individuals) const {
  GenotypeTable to;
  to.reset(individuals.size(), markers.size());
  // Relies on ascending, distinct indices: an equal count then means everyone, in the same order.
  const bool all = individuals.size() == individuals_;
  const bool any_reversed = !reversed_.empty();
  for (std::size_t m = 0; m < markers.size(); ++m) {
    const std::size_t k = markers[m];
    if (all) {
      // Every individual kept: the marker's bytes as they are.
      std::memcpy(to.marker_codes(m), marker_codes(k), bytes_per_marker());
      if (any_reversed) {
        if (to.reversed_.empty()) to.reversed_.assign(to.bytes_per_reversed() * markers.size(), 0);
        std::memcpy(to.reversed_.data() + m * to.bytes_per_reversed(),
                    reversed_.data() + k * bytes_per_reversed(), bytes_per_reversed());
      }
      continue;
    }
    const std::uint8_t* from = marker_codes(k);
    std::uint8_t* into = to.marker_codes(m);
    for (std::size_t b = 0; b < to.bytes_per_marker(); ++b) {
      unsigned byte = 0x55u;  // past the last individual: missing
      for (std::size_t j = 0; j < 4 && 4 * b + j < individuals.size(); ++j) {
        const std::size_t i = individuals[4 * b + j];
        // Individuals 1, 4 and 6 kept: their codes come from byte 0 bits 2-3, byte 1 bits 0-1 and
        // byte 1 bits 4-5, and land in bits 0-5 of the new byte 0; bits 6-7 stay missing.
        const unsigned code = (from[i / 4] >> (2 * (i % 4))) & 3u;
        byte = (byte & ~(3u << (2 * j))) | code << (2 * j);
      }
      into[b] = static_cast<std::uint8_t>(byte);
    }
    if (!any_reversed) continue;
    for (std::size_t first = 0; first < individuals.size(); first += 64) {
      std::uint64_t bits = 0;
      for (std::size_t j = 0; j < 64 && first + j < individuals.size(); ++j) {
        bits |= static_cast<std::uint64_t>(reversed(k, individuals[first + j])) << j;
      }
      // Skipping empty words matters: the first mark_reversed call allocates marks for the whole
      // table.
      if (bits != 0) to.mark_reversed(m, first, bits);
    }
  }
  return to;
}

void GenotypeTable::adopt(std::size_t individuals, std::size_t markers, Codes codes) {
  individuals_ = individuals;
  markers_ = markers;
  codes_ = std::move(codes);
  // Old marks belong to the old codes and are laid out for the old counts.
  reversed_.clear();
}

MarkerGenotypes MarkerGenotypes::of_alleles(std::size_t individuals, const float* allele1,
                                            const float* allele2) {
  // The codes' pairs and 2 1, compared by their bits: -0 and 0 are not the
  // same word.
  static constexpr float kPairs[5][2] = {
      {1.0f, 1.0f}, {0.0f, 0.0f}, {1.0f, 2.0f}, {2.0f, 2.0f}, {2.0f, 1.0f}};
  MarkerGenotypes g;
  g.individuals_ = individuals;
  // Zeroed, not filled with missing, because each code is ORed in below.
  g.own_.assign((individuals + 3) / 4, std::uint8_t{0});
  g.own_reversed_.assign((individuals + 7) / 8, std::uint8_t{0});
  for (std::size_t i = 0; i < individuals; ++i) {
    unsigned pair = 5;
    for (unsigned c = 0; c < 5 && pair == 5; ++c) {
      if (std::bit_cast<std::uint32_t>(allele1[i]) == std::bit_cast<std::uint32_t>(kPairs[c][0]) &&
          std::bit_cast<std::uint32_t>(allele2[i]) == std::bit_cast<std::uint32_t>(kPairs[c][1])) {
        pair = c;
      }
    }
    // The first four rows of kPairs stand in code order, so their index is the code; 4 (the pair 2
    // 1) and 5 (no match) do not fit in two bits.
    unsigned code = pair;
    if (pair == 4) {
      code = GenotypeTable::kHeterozygous;
      g.own_reversed_[i / 8] = static_cast<std::uint8_t>(g.own_reversed_[i / 8] | 1u << (i % 8));
    } else if (pair == 5) {
      code = GenotypeTable::kMissing;
      // Appended by ascending individual, the order the cursor in alleles depends on.
      g.odd_.push_back({static_cast<std::uint32_t>(i), allele1[i], allele2[i]});
    }
    g.own_[i / 4] = static_cast<std::uint8_t>(g.own_[i / 4] | code << (2 * (i % 4)));
  }
  return g;
}

void MarkerGenotypes::alleles(float* allele1, float* allele2) const {
  std::size_t odd_at = 0;
  for (std::size_t i = 0; i < individuals_; ++i) alleles(i, odd_at, allele1[i], allele2[i]);
}

}  // namespace talvo
