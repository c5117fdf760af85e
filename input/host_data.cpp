/*
 * Takes a host's in-memory arrays into a GenotypeData. read_host_data first rejects unknown
 * genotype forms and absent arrays, so the helpers can index them unchecked; it then fills the
 * markers, the individuals with their covariates, and the genotype table. Each genotype form has
 * its own code_of_count overload, and pack_genotypes picks it by element type while packing four
 * codes to a byte. Values outside a form's range become missing instead of stopping the run.
 */
#include "input/host_data.h"

#include <cmath>
#include <string>

#include "input/plink_fileset.h"
#include "support/format.h"

namespace talvo {
namespace {

// An absent array, a null entry or an empty string falls back to the 1-based row number, so row 0
// becomes "1".
std::string identifier(const char* const* ids, std::size_t i) {
  if (ids != nullptr && ids[i] != nullptr && ids[i][0] != '\0') return ids[i];
  return decimal(static_cast<long long>(i) + 1);
}

// The word a converted pedigree would hold for a value: enough digits to
// read back the same 32-bit float.
std::string value_word(float value) {
  std::string word;
  // 0.1f gives "0.100000001".
  appendf(word, "%.9g", static_cast<double>(value));
  return word;
}

void read_individuals(const talvo_data& data, Individuals& people) {
  IndividualIndex index;
  for (std::size_t i = 0; i < data.individuals; ++i) {
    const std::string family = identifier(data.family_ids, i);
    // Without individual identifiers the family's serve for both; a single blank entry in a given
    // array gets its row number instead.
    const std::string individual =
        identifier(data.individual_ids != nullptr ? data.individual_ids : data.family_ids, i);
    index.add(family, individual, "the data", static_cast<long long>(i) + 1, "row");
    const double a = data.affection[i];
    // Sex is passed as unknown. Affection must equal 1 or 2 exactly; anything else, NaN included,
    // fails both comparisons and becomes missing.
    people.add(family, individual, "0", a == 1.0 ? "1" : a == 2.0 ? "2" : kMissingPhenotypeWord);
  }
  for (std::size_t c = 0; c < data.covariate_count; ++c) {
    Covariate covariate;
    covariate.name = data.covariate_names != nullptr && data.covariate_names[c] != nullptr
                         ? data.covariate_names[c]
                         : "covariate" + decimal(static_cast<long long>(c) + 1);
    // Covariates lie one after another, each individuals long: with 3 individuals, covariate 1
    // starts at element 3.
    const double* values = data.covariates + c * data.individuals;
    for (std::size_t i = 0; i < data.individuals; ++i) {
      // Narrowed before the missing test, so what is compared is what is stored: -9999.0001 rounds
      // to -9999 as a float and counts as missing.
      const auto value = static_cast<float>(values[i]);
      const bool missing = std::isnan(value) || value == kMissingCovariateValue;
      covariate.value.push_back(missing ? kMissingCovariateValue : value);
      covariate.word.push_back(missing ? kMissingCovariateWord : value_word(value));
    }
    people.covariates.push_back(std::move(covariate));
  }
}

// A genotype's 2-bit code from the host's value in each form.
unsigned code_of_count(double c) {
  // Exact comparisons: a fractional count such as 1.5, or NaN, reaches the missing code.
  if (c == 0.0) return GenotypeTable::kHomozygous1;
  if (c == 1.0) return GenotypeTable::kHeterozygous;
  if (c == 2.0) return GenotypeTable::kHomozygous2;
  return GenotypeTable::kMissing;
}

unsigned code_of_count(int c) {
  // The cast selects the double overload; without it this function would call itself forever. R's
  // integer NA is the lowest int, so the range test makes it missing.
  return c >= 0 && c <= 2 ? code_of_count(static_cast<double>(c)) : GenotypeTable::kMissing;
}

// snpStats' byte codes: 1, 2, 3 for 0, 1, 2 copies of allele 2.
unsigned code_of_count(std::uint8_t c) {
  return c >= 1 && c <= 3 ? code_of_count(static_cast<double>(c - 1)) : GenotypeTable::kMissing;
}

// Packs each marker's values four individuals to a byte, as the .bed does.
template <class Value>
void pack_genotypes(const Value* values, std::size_t n, GenotypeTable& table) {
  for (std::size_t k = 0; k < table.markers(); ++k) {
    const Value* counts = values + k * n;
    std::uint8_t* to = table.marker_codes(k);
    for (std::size_t b = 0; b < table.bytes_per_marker(); ++b) {
      unsigned byte = 0;
      for (std::size_t j = 0; j < 4; ++j) {
        const std::size_t i = 4 * b + j;
        // Slots past the last individual are padded as missing, as GenotypeTable::reset does.
        // Counts 0, 1, 2 for three individuals give codes 0, 2, 3 and padding 1, that is 0x78.
        const unsigned code = i < n ? code_of_count(counts[i]) : GenotypeTable::kMissing;
        byte |= code << (2 * j);
      }
      to[b] = static_cast<std::uint8_t>(byte);
    }
  }
}

void read_genotypes(const talvo_data& data, const HostGenotypes& genotypes, GenotypeTable& table) {
  // Must come before packing, which takes its marker and byte counts from the table.
  table.reset(data.individuals, data.markers);
  const std::size_t n = data.individuals;
  if (genotypes.kind == TALVO_GENOTYPES_CODES) {
    pack_genotypes(static_cast<const std::uint8_t*>(genotypes.values), n, table);
  } else if (genotypes.kind == TALVO_GENOTYPES_INTS) {
    pack_genotypes(static_cast<const int*>(genotypes.values), n, table);
  } else {
    pack_genotypes(data.genotypes, n, table);
  }
}

}  // namespace

void read_host_data(const talvo_data& data, const HostGenotypes& genotypes, GenotypeData& into) {
  into = GenotypeData();
  if (genotypes.kind != TALVO_GENOTYPES_DOUBLES && genotypes.kind != TALVO_GENOTYPES_CODES &&
      genotypes.kind != TALVO_GENOTYPES_INTS) {
    fail_input("Error: the host's genotypes are of an unknown form (" + decimal(genotypes.kind) +
               ").\n");
  }
  const bool compact = genotypes.kind != TALVO_GENOTYPES_DOUBLES;
  // The same array read_genotypes will read, so the null check below covers the right one.
  const void* values = compact ? genotypes.values : data.genotypes;
  // Null arrays are accepted where their count is zero, since nothing is then read from them.
  if ((data.individuals > 0 && data.affection == nullptr) ||
      (data.individuals > 0 && data.markers > 0 && values == nullptr) ||
      (data.markers > 0 && data.marker_names == nullptr) ||
      (data.covariate_count > 0 && data.covariates == nullptr)) {
    fail_input(
        "Error: the host's data lack their genotypes, affection, covariates or marker "
        "names.\n");
  }
  for (std::size_t k = 0; k < data.markers; ++k) {
    into.markers.name.emplace_back(data.marker_names[k] != nullptr ? data.marker_names[k] : "");
    into.markers.chromosome.emplace_back("0");
    into.markers.position.emplace_back("0");
  }
  read_individuals(data, into.individuals);
  read_genotypes(data, genotypes, into.genotypes);
}

}  // namespace talvo
