// What the statistics work on: the codes of the extract fields, the run
// parameters, one marker's extract and the sample its filter leaves.
// Internal to the library.
#ifndef TALVO_STATS_MARKER_DATA_H
#define TALVO_STATS_MARKER_DATA_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace talvo {

struct ObservedScan;

// Codes of the extract fields, compared as 32-bit floats for equality.
inline constexpr float kUnaffectedCode = 1.0f;
inline constexpr float kAffectedCode = 2.0f;
inline constexpr float kMissingCovariate = -9999.0f;
inline constexpr float kMissingAllele = 0.0f;

// What a genotype adds to its row: (1,1) two of allele 1, (1,2) and (2,1) one
// of each, (2,2) two of allele 2; any other pair adds nothing (and is invalid).
struct Tally {
  std::int8_t allele1 = 0, allele2 = 0;
  bool valid() const { return allele1 + allele2 != 0; }
};
// Whether x is the code (not 0: equal floats with other bits are 0 and -0):
// a compare of the bits, cheaper than a float compare.
inline bool is_code(float x, float code) {
  return std::bit_cast<std::uint32_t>(x) == std::bit_cast<std::uint32_t>(code);
}
inline Tally tally(float allele1, float allele2) {
  // Without a branch: which genotype comes next is a matter of chance.
  const int one = is_code(allele1, 1.0f) + is_code(allele2, 1.0f);
  const int two = is_code(allele1, 2.0f) + is_code(allele2, 2.0f);
  const int valid = one + two == 2;  // each allele counts once at most
  return {static_cast<std::int8_t>(valid * one), static_cast<std::int8_t>(valid * two)};
}
// An individual's genotype after the filter, by what it adds to its row of
// the allele table: the number of allele 2 copies (two of allele 1, one of
// each, two of allele 2), or kNoTally for a pair that adds nothing.
using TallyCode = std::uint8_t;
inline constexpr TallyCode kTwoAllele1 = 0, kOneEach = 1, kTwoAllele2 = 2, kNoTally = 3;
inline TallyCode tally_code(float allele1, float allele2) {
  const Tally t = tally(allele1, allele2);
  return t.valid() ? static_cast<TallyCode>(t.allele2) : kNoTally;
}
inline Tally tally(TallyCode code) {
  static constexpr Tally kTallies[4] = {{2, 0}, {1, 1}, {0, 2}, {0, 0}};
  return kTallies[code];
}
// The same as two 32-bit lanes (allele 1 low, allele 2 high), so that one
// addition counts both alleles.
inline std::uint64_t tally_lanes(TallyCode code) {
  static constexpr std::uint64_t kLanes[4] = {2, 1 | 1ull << 32, 2ull << 32, 0};
  return kLanes[code];
}

// The six run parameters, converted as the entry converts them.
// affected (TALVO1): the affected ordered by the covariate, each subset of
// them against every unaffected individual; whole_sample (TALVO2): everybody
// ordered, both groups subset.
enum class Variant { whole_sample, affected };
// hom moves whole individuals along the covariate order; risk also shuffles
// affection apart from genotype.
enum class TestKind { hom, risk };
enum class Order { ascending, descending };
// Which markers get a detail file: pval.perm below 0.05 (nominal) or below
// 0.05 over the marker count (bonferroni).
enum class DetailRule { none, nominal, bonferroni };

struct RunParams {
  Variant variant = Variant::affected;
  TestKind test = TestKind::hom;
  Order order = Order::ascending;
  double pvalue_threshold = 0.05;
  int total_permutation = 0;
  DetailRule detail = DetailRule::none;
  bool affected_only() const { return variant == Variant::affected; }
  bool risk() const { return test == TestKind::risk; }
  bool descending() const { return order == Order::descending; }
};

// One marker's extract, every row in extract order, before any filtering.
// Identifiers are kept as the pedigree file writes them; the other five
// fields are the 32-bit float values the analysis works with.
struct Extract {
  std::vector<std::string> family_id;
  std::vector<std::string> individual_id;
  std::vector<float> sex, affection, covariate, allele1, allele2;
  std::size_t rows() const { return affection.size(); }
};

// The individuals that passed the filter of an accepted marker.
struct MarkerSample {
  // Retained individuals, extract order.
  std::vector<float> affection, covariate;
  std::vector<TallyCode> genotype;
  // Variant 1 only: the retained affected individuals, extract order.
  std::vector<float> aff_covariate;
  std::vector<TallyCode> aff_genotype;
  int numaff = 0;
  int numunaff = 0;  // variant 1: unaffected with a valid genotype
  // Variant 1 only: the unaffected row of the allele table (allele 1, allele 2 counts).
  int unaff_allele1 = 0;
  int unaff_allele2 = 0;
  // The observed scan of these lists, done on a copy before the marker is
  // handed to the analysis (the lists above stay in extract order); owned
  // by whoever did it, and kept until then.
  ObservedScan* observed = nullptr;
};

}  // namespace talvo

#endif
