// One marker's genotypes as a run loads them: the 2-bit codes, the
// heterozygotes written 2 1 and the odd pairs give back every allele pair
// bit for bit, from allele arrays and from a table.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

#include "input/genotype_table.h"

namespace {

using talvo::GenotypeTable;
using talvo::MarkerGenotypes;

std::uint32_t bits(float x) {
  return std::bit_cast<std::uint32_t>(x);
}

TEST(MarkerGenotypes, AllelePairsComeBackBitForBit) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float allele1, allele2;
    std::uint8_t code;
    bool reversed, odd;
  };
  // Nine individuals: the codes of the last byte are not all used.
  const std::vector<Case> cases = {
      {1, 1, GenotypeTable::kHomozygous1, false, false},
      {0, 0, GenotypeTable::kMissing, false, false},
      {1, 2, GenotypeTable::kHeterozygous, false, false},
      {2, 1, GenotypeTable::kHeterozygous, true, false},
      {2, 2, GenotypeTable::kHomozygous2, false, false},
      {0, 2, GenotypeTable::kMissing, false, true},      // one allele missing
      {3, 1, GenotypeTable::kMissing, false, true},      // an allele code of its own
      {-0.0f, 0, GenotypeTable::kMissing, false, true},  // -0 is another word than 0
      {nan, 1.5f, GenotypeTable::kMissing, false, true},
  };
  std::vector<float> a1, a2;
  for (const Case& c : cases) {
    a1.push_back(c.allele1);
    a2.push_back(c.allele2);
  }
  const MarkerGenotypes g = MarkerGenotypes::of_alleles(cases.size(), a1.data(), a2.data());
  ASSERT_EQ(g.individuals(), cases.size());
  std::vector<float> back1(cases.size()), back2(cases.size());
  g.alleles(back1.data(), back2.data());
  std::size_t odd = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(g.code(i), cases[i].code);
    EXPECT_EQ(g.reversed(i), cases[i].reversed);
    EXPECT_EQ(bits(back1[i]), bits(a1[i]));
    EXPECT_EQ(bits(back2[i]), bits(a2[i]));
    if (cases[i].odd) {
      ASSERT_LT(odd, g.odd().size());
      EXPECT_EQ(g.odd()[odd++].individual, i);
    }
  }
  EXPECT_EQ(odd, g.odd().size());
}

TEST(GenotypeTable, ReversedMarksReachTheirMarkerOnly) {
  GenotypeTable table;
  table.reset(70, 3);
  for (std::size_t i = 0; i < 70; ++i) table.set(1, i, GenotypeTable::kHeterozygous);
  table.set(2, 69, GenotypeTable::kHeterozygous);
  // Individuals 5 and 66 of marker 1 are written 2 1.
  table.mark_reversed(1, 0, std::uint64_t{1} << 5);
  table.mark_reversed(1, 64, std::uint64_t{1} << 2);
  std::vector<float> a1(70), a2(70);
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    table.marker(k).alleles(a1.data(), a2.data());
    for (std::size_t i = 0; i < 70; ++i) {
      const bool flipped = k == 1 && (i == 5 || i == 66);
      EXPECT_EQ(table.reversed(k, i), flipped) << i;
      const std::uint8_t code = table.code(k, i);
      if (code == GenotypeTable::kHeterozygous) {
        EXPECT_EQ(a1[i], flipped ? 2.0f : 1.0f) << i;
        EXPECT_EQ(a2[i], flipped ? 1.0f : 2.0f) << i;
      } else {
        EXPECT_EQ(code, GenotypeTable::kMissing) << i;
        EXPECT_EQ(a1[i], 0.0f) << i;
      }
    }
  }
}

}  // namespace

namespace {

// The table of some markers and individuals of another: each kept code and
// reversed mark where the kept order puts it, missing past the last kept
// individual, for a subset of individuals and for all of them.
TEST(GenotypeTable, SelectKeepsCodesAndReversedMarksInTheirNewPlaces) {
  const std::size_t n = 70, m = 4;
  GenotypeTable t;
  t.reset(n, m);
  for (std::size_t k = 0; k < m; ++k) {
    std::uint64_t reversed = 0;
    for (std::size_t i = 0; i < n; ++i) {
      t.set(k, i, static_cast<std::uint8_t>((i * 7 + k * 3) % 4));
      if ((i + k) % 5 == 0 && t.code(k, i) == GenotypeTable::kHeterozygous && i < 64) {
        reversed |= std::uint64_t{1} << i;
      }
    }
    t.mark_reversed(k, 0, reversed);
  }
  const std::vector<std::size_t> markers{1, 3};
  std::vector<std::size_t> all(n);
  for (std::size_t i = 0; i < n; ++i) all[i] = i;
  for (const std::vector<std::size_t>& individuals :
       {std::vector<std::size_t>{0, 5, 9, 11, 27, 40, 63, 69}, all}) {
    const GenotypeTable s = t.select(markers, individuals);
    ASSERT_EQ(s.markers(), 2u);
    ASSERT_EQ(s.individuals(), individuals.size());
    int marks = 0;
    for (std::size_t j = 0; j < markers.size(); ++j) {
      for (std::size_t i = 0; i < individuals.size(); ++i) {
        EXPECT_EQ(s.code(j, i), t.code(markers[j], individuals[i])) << j << " " << i;
        EXPECT_EQ(s.reversed(j, i), t.reversed(markers[j], individuals[i])) << j << " " << i;
        marks += s.reversed(j, i) ? 1 : 0;
      }
      for (std::size_t pad = individuals.size(); pad % 4 != 0; ++pad) {
        EXPECT_EQ((s.marker_codes(j)[pad / 4] >> (2 * (pad % 4))) & 3u, GenotypeTable::kMissing);
      }
    }
    EXPECT_GT(marks, 0);
  }
}

}  // namespace
