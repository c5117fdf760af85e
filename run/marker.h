// What the loading half of the driver (entry, parameters, per-marker sample)
// hands to the analysing half (scan, permutation test, result and detail
// files). Internal to the library.
#ifndef TALVO_RUN_MARKER_H
#define TALVO_RUN_MARKER_H

#include <bit>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "include/talvo.h"
#include "input/genotype_table.h"
#include "run/run_engines.h"
#include "support/text_file.h"

namespace talvo {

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
// The same as two 32-bit lanes: allele 1 low, allele 2 high.
inline std::uint64_t tally_lanes(float allele1, float allele2) {
  const Tally t = tally(allele1, allele2);
  return static_cast<std::uint64_t>(t.allele1) | static_cast<std::uint64_t>(t.allele2) << 32;
}

// The six run parameters, converted as the entry converts them.
struct RunParams {
  int test_variant = 1;     // 1: TALVO1 (affected ordered), 0: TALVO2 (everybody ordered)
  int test_kind = 0;        // 0: "hom", 1: "risk"
  int covariate_order = 0;  // 0: ascending, 1: descending
  double pvalue_threshold = 0.05;
  int total_permutation = 0;
  int detail_rule = 0;  // 1: pval.perm < 0.05, 2: < 0.05 / marker_count, else none
};

class MarkerPipeline;
struct ObservedScan;
class ShardRun;

// What stays fixed for one call of the analysis.
struct RunContext {
  RunParams params;
  int marker_count = 0;
  std::FILE* result_file = nullptr;  // header already written
  // Where analyse_marker hands the replicates and the output over; they may
  // come after later markers' turns, so the extract's identifiers, sex,
  // affection and covariate stay in place between markers (each marker's
  // genotypes travel with it).
  MarkerPipeline* pipeline = nullptr;
  int threads = 1;  // of the replicates (1: the caller's thread alone)
  // Adaptive permutation: a permuted marker stops at this many replicates
  // reaching pval.raw (0: every replicate runs).
  int adaptive_hits = 0;
  // The input files as given, with their identities, so that nothing the
  // run writes lands on one of them.
  std::vector<std::pair<std::string, FileId>> inputs;
  // What the run did with its markers so far (caller's thread, marker order).
  talvo_run_counts* counts = nullptr;
  // Detail file names handed out so far (on the caller's thread, in marker
  // order), so that two markers never share one; owned by the entry.
  std::set<std::string>* detail_names = nullptr;
  // Appended to every detail file name: the analyses of one run that share
  // a directory keep their detail files apart by it (empty for one).
  std::string detail_suffix;
  // The shard of the map this run analyses (the whole map by default);
  // owned by the entry.
  ShardRun* shard = nullptr;
  // What the run computes with (the library's engines by default).
  RunEngines engines;

  void note_input(const char* path);
  // The input that path names, if it names one.
  std::optional<std::string> input_named(const char* path) const;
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
  std::vector<float> affection, covariate, allele1, allele2;
  // Variant 1 only: the retained affected individuals, extract order.
  std::vector<float> aff_covariate, aff_allele1, aff_allele2;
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

// Hands an accepted, scanned marker (sample.observed set) to the pipeline:
// its permutation test, its detail file (when the rule asks for one) and its
// result row, which may come later, in marker order. The observed scan is
// taken over. True when the process-wide generator is right only once the
// marker is complete (an adaptive marker's stop), before anything else draws.
// extract holds the fields every marker shares; genotypes are the marker's.
bool analyse_marker(const RunContext& run, const std::string& marker_name, const Extract& extract,
                    MarkerGenotypes genotypes, MarkerSample& sample);

}  // namespace talvo

#endif
