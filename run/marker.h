// What stays fixed for one run of the marker sequence, and the analysis of
// one accepted marker it hands on. Internal to the library.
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

#include "exact/exact.h"
#include "include/talvo.h"
#include "input/genotype_table.h"
#include "output/output.h"
#include "run/last_run.h"
#include "stats/marker_data.h"
#include "run/run_engines.h"
#include "support/sink.h"
#include "support/text_file.h"

namespace talvo {

// The files a run reads, with their identities, so that nothing it writes
// lands on one of them, whatever path names it.
struct RunInputs {
  std::vector<std::pair<std::string, FileId>> files;
  void note(const char* path);
  // The input that path names, if it names one.
  std::optional<std::string> named(const char* path) const;
};

class MarkerPipeline;
struct ObservedScan;
struct FamilyWiseRun;
struct OpenBatch;
class ShardRun;

// What stays fixed for one analysis of a run (a covariate's, in a run of
// several): read by every marker, on any thread.
struct RunConfig {
  RunParams params;
  int marker_count = 0;
  int threads = 1;  // of the replicates (1: the caller's thread alone)
  // Adaptive permutation: a permuted marker stops at this many replicates
  // reaching pval.raw (0: every replicate runs).
  int adaptive_hits = 0;
  // The input files, so that nothing the run writes lands on one of them.
  RunInputs inputs;
  // Appended to every detail file name: the analyses of one run that share
  // a directory keep their detail files apart by it (empty for one).
  std::string detail_suffix;
  // What the run computes with (the library's engines by default).
  RunEngines engines;
  // The family-wise replicates of this analysis (null: none).
  FamilyWiseRun* family = nullptr;

  std::optional<std::string> input_named(const char* path) const { return inputs.named(path); }
};

// What the run records of its markers as they complete: on the caller's
// thread, in marker order.
struct RunLedger {
  RunCounts* counts = nullptr;  // the run's, kept however it ends
  ShardRun* shard = nullptr;    // the block of the map this run analyses
  // Detail file names handed out so far, so that two markers never share one.
  std::set<std::string> detail_names;
};

// The result table, its header written: one row per analysed marker, in
// marker order.
// The rows of a family-wise analysis: each row's pval.raw, and (when the
// rows wait for pval.fwer, which only the last marker settles) the rows.
struct FamilyRows {
  bool hold = false;
  std::vector<std::string> rows;
  std::vector<double> pval_raw;
};

class ResultWriter {
 public:
  explicit ResultWriter(std::FILE* file, FamilyRows* family = nullptr)
      : file_(file), family_(family) {}
  void write_row(const std::string& marker_name, const MarkerResult& result) const;
  std::FILE* file() const { return file_; }

 private:
  std::FILE* file_;
  FamilyRows* family_;
};

// What the analysis of one marker works with. The run owns each of them, and
// they outlive the pipeline; a marker's closures keep this, not copies.
struct MarkerRun {
  const RunConfig* config = nullptr;
  RunLedger* ledger = nullptr;
  const ResultWriter* writer = nullptr;
  // Where analyse_marker hands the replicates and the output over; they may
  // come after later markers' turns, so the extract's identifiers, sex,
  // affection and covariate stay in place between markers (each marker's
  // genotypes travel with it).
  MarkerPipeline* pipeline = nullptr;
  // The batch that fixed markers' replicates join (null: each marker's
  // replicates run on their own).
  OpenBatch* batch = nullptr;
};

// The exact test's messages of one piece of a marker's work, said into the
// piece's transcript however the piece ends.
class ExactMessages {
 public:
  explicit ExactMessages(Transcript& said) : said_(said) {}
  ~ExactMessages() {
    for (const std::string& message : report_.messages) said_.say_error(message);
  }
  ExactMessages(const ExactMessages&) = delete;
  ExactMessages& operator=(const ExactMessages&) = delete;
  ExactReport* report() { return &report_; }

 private:
  ExactReport report_;
  Transcript& said_;
};

// Hands an accepted, scanned marker (sample.observed set) to the pipeline:
// its permutation test, its detail file (when the rule asks for one) and its
// result row, which may come later, in marker order. The observed scan is
// taken over. The process-wide generator is moved past every replicate the
// marker may run, also when it is adaptive. extract holds the fields every
// marker shares; genotypes are the marker's.
void analyse_marker(const MarkerRun& run, const std::string& marker_name, const Extract& extract,
                    MarkerGenotypes genotypes, MarkerSample& sample);

}  // namespace talvo

#endif
