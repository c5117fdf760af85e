#include "input/host_data.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "input/plink_fileset.h"
#include "support/format.h"

namespace talvo {
namespace {

std::string identifier(const char* const* ids, std::size_t i) {
  if (ids != nullptr && ids[i] != nullptr && ids[i][0] != '\0') return ids[i];
  return decimal(static_cast<long long>(i) + 1);
}

// The word a converted pedigree would hold for a value: enough digits to
// read back the same 32-bit float.
std::string value_word(float value) {
  std::string word;
  appendf(word, "%.9g", static_cast<double>(value));
  return word;
}

void read_individuals(const talvo_data& data, Individuals& people) {
  IndividualIndex index;
  for (std::size_t i = 0; i < data.individuals; ++i) {
    const std::string family = identifier(data.family_ids, i);
    const std::string individual =
        identifier(data.individual_ids != nullptr ? data.individual_ids : data.family_ids, i);
    index.add(family, individual, "the data", static_cast<long long>(i) + 1, "row");
    const double a = data.affection[i];
    people.add(family, individual, "0", a == 1.0 ? "1" : a == 2.0 ? "2" : kMissingPhenotypeWord);
  }
  for (std::size_t c = 0; c < data.covariate_count; ++c) {
    Covariate covariate;
    covariate.name = data.covariate_names != nullptr && data.covariate_names[c] != nullptr
                         ? data.covariate_names[c]
                         : "covariate" + decimal(static_cast<long long>(c) + 1);
    const double* values = data.covariates + c * data.individuals;
    for (std::size_t i = 0; i < data.individuals; ++i) {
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
  if (c == 0.0) return GenotypeTable::kHomozygous1;
  if (c == 1.0) return GenotypeTable::kHeterozygous;
  if (c == 2.0) return GenotypeTable::kHomozygous2;
  return GenotypeTable::kMissing;
}

unsigned code_of_count(int c) {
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
        const unsigned code = i < n ? code_of_count(counts[i]) : GenotypeTable::kMissing;
        byte |= code << (2 * j);
      }
      to[b] = static_cast<std::uint8_t>(byte);
    }
  }
}

void read_genotypes(const talvo_data& data, const HostGenotypes& genotypes, GenotypeTable& table) {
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

// Whether count values of size bytes each fit in one array.
bool fits(std::size_t count, std::size_t size) {
  return count <= static_cast<std::size_t>(PTRDIFF_MAX) / size;
}

std::string counted(std::size_t n) {
  return std::to_string(n);
}

// What the library can check of a host's arrays before it reads them: that
// each is there when its size asks for one, that the sizes fit an array at
// all, and that the names are as many as the markers. How long an array
// really is the library cannot know.
void check_host_data(const talvo_data& data, const void* genotypes) {
  const std::string sizes = " (individuals " + counted(data.individuals) + ", markers " +
                            counted(data.markers) + ", covariate_count " +
                            counted(data.covariate_count) + ")";
  const auto refuse = [&sizes](const std::string& what) {
    fail_input("Error: the host's data: " + what + sizes + ".\n");
  };
  if (data.individuals > 0 && data.affection == nullptr) refuse("affection is null");
  if (data.individuals > 0 && data.markers > 0 && genotypes == nullptr) {
    refuse("genotypes is null");
  }
  if (data.markers > 0 && data.marker_names == nullptr) refuse("marker_names is null");
  if (data.individuals > 0 && data.covariate_count > 0 && data.covariates == nullptr) {
    refuse("covariates is null");
  }
  if (!fits(data.individuals, sizeof(double)) ||
      (data.individuals > 0 && !fits(data.markers, sizeof(double) * data.individuals)) ||
      (data.individuals > 0 && !fits(data.covariate_count, sizeof(double) * data.individuals)) ||
      !fits(data.markers, sizeof(char*)) || !fits(data.covariate_count, sizeof(char*))) {
    refuse("the sizes are larger than any array");
  }
  for (std::size_t k = 0; k < data.markers; ++k) {
    if (data.marker_names[k] == nullptr) {
      refuse("marker_names[" + decimal(static_cast<long long>(k)) +
             "] is null, so the names are fewer than the markers");
    }
  }
}

}  // namespace

void place_host_markers(const char* const* chromosomes, const double* positions,
                        MarkerList& markers) {
  for (std::size_t k = 0; k < markers.size(); ++k) {
    if (chromosomes != nullptr && chromosomes[k] != nullptr) markers.chromosome[k] = chromosomes[k];
    if (positions == nullptr) continue;
    // A whole number as digits; anything else as %.17g, which the window
    // refuses with its value.
    const double p = positions[k];
    std::string word;
    if (std::isfinite(p) && p == std::floor(p) && std::fabs(p) < 1e15) {
      appendf(word, "%.0f", p);
    } else {
      appendf(word, "%.17g", p);
    }
    markers.position[k] = word;
  }
}

void read_host_data(const talvo_data& data, const HostGenotypes& genotypes, GenotypeData& into) {
  into = GenotypeData();
  if (genotypes.kind != TALVO_GENOTYPES_DOUBLES && genotypes.kind != TALVO_GENOTYPES_CODES &&
      genotypes.kind != TALVO_GENOTYPES_INTS) {
    fail_input("Error: the host's genotypes are of an unknown form (" + decimal(genotypes.kind) +
               ").\n");
  }
  const bool compact = genotypes.kind != TALVO_GENOTYPES_DOUBLES;
  check_host_data(data, compact ? genotypes.values : data.genotypes);
  for (std::size_t k = 0; k < data.markers; ++k) {
    into.markers.name.emplace_back(data.marker_names[k]);
    into.markers.chromosome.emplace_back("0");
    into.markers.position.emplace_back("0");
  }
  read_individuals(data, into.individuals);
  read_genotypes(data, genotypes, into.genotypes);
}

}  // namespace talvo
