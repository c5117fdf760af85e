// A host's genotypes reach the 2-bit table alike in every form it may hand
// them over in: doubles, ints and the byte codes of a snpStats SnpMatrix.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "input/host_data.h"
#include "support/sink.h"

namespace {

using talvo::GenotypeTable;

// Five individuals (a byte and a piece), two markers; the last marker holds
// every kind of missing value of its form.
struct Forms {
  std::vector<double> doubles;
  std::vector<int> ints;
  std::vector<std::uint8_t> codes;
};

const Forms kForms = {
    {0, 1, 2, 2, 1, /**/ NAN, 3, -1, 0.5, 0},
    {0, 1, 2, 2, 1, /**/ INT_MIN, 3, -1, 7, 0},
    {1, 2, 3, 3, 2, /**/ 0, 4, 255, 9, 1},
};
const std::vector<std::uint8_t> kWant = {GenotypeTable::kHomozygous1,  GenotypeTable::kHeterozygous,
                                         GenotypeTable::kHomozygous2,  GenotypeTable::kHomozygous2,
                                         GenotypeTable::kHeterozygous, GenotypeTable::kMissing,
                                         GenotypeTable::kMissing,      GenotypeTable::kMissing,
                                         GenotypeTable::kMissing,      GenotypeTable::kHomozygous1};

TEST(HostData, EveryGenotypeFormGivesTheSameCodes) {
  const char* names[] = {"m1", "m2"};
  const double affection[] = {1, 2, 1, 2, 1};
  const double covariate[] = {1, 2, 3, 4, 5};
  talvo_data data{};
  data.individuals = 5;
  data.markers = 2;
  data.marker_names = names;
  data.affection = affection;
  data.covariate_count = 1;
  data.covariates = covariate;
  const struct {
    int kind;
    const void* values;
  } forms[] = {{TALVO_GENOTYPES_DOUBLES, nullptr},
               {TALVO_GENOTYPES_INTS, kForms.ints.data()},
               {TALVO_GENOTYPES_CODES, kForms.codes.data()}};
  for (const auto& form : forms) {
    SCOPED_TRACE(form.kind);
    // The compact forms do not read data.genotypes.
    data.genotypes = form.kind == TALVO_GENOTYPES_DOUBLES ? kForms.doubles.data() : nullptr;
    talvo::GenotypeData read;
    talvo::read_host_data(data, {form.kind, form.values}, read);
    for (std::size_t k = 0; k < 2; ++k) {
      for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(read.genotypes.code(k, i), kWant[k * 5 + i]) << "marker " << k << " row " << i;
      }
    }
  }
}

TEST(HostData, UnknownFormOrMissingValuesStop) {
  const char* names[] = {"m1"};
  const double affection[] = {1};
  talvo_data data{};
  data.individuals = 1;
  data.markers = 1;
  data.marker_names = names;
  data.affection = affection;
  talvo::GenotypeData read;
  for (const talvo::HostGenotypes form : {talvo::HostGenotypes{TALVO_GENOTYPES_CODES, nullptr},
                                          talvo::HostGenotypes{TALVO_GENOTYPES_DOUBLES, nullptr},
                                          talvo::HostGenotypes{7, kForms.codes.data()}}) {
    EXPECT_THROW(talvo::read_host_data(data, form, read), talvo::Stop) << form.kind;
  }
}

}  // namespace
