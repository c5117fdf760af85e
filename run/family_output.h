// The family-wise part of one analysis of a run: its replicates' stream and
// minima, its rows held until the last marker settles pval.fwer, and the
// files it writes at the analysis's end. Internal to the library.
#ifndef TALVO_RUN_FAMILY_OUTPUT_H
#define TALVO_RUN_FAMILY_OUTPUT_H

#include <cstdio>
#include <string>

#include "run/marker.h"
#include "run/plan.h"
#include "stats/family_wise.h"

namespace talvo {

class FamilyOutput {
 public:
  // whole_run: the rows get pval.fwer; a shard writes its rows as they come,
  // and its minima and pval.raw values for the merge.
  FamilyOutput(const RunSettings& settings, const RunParams& params, std::string minp_path,
               bool whole_run);
  FamilyWiseRun& run() { return run_; }
  FamilyRows* rows() { return &rows_; }
  // The analysis complete: the held rows with pval.fwer into result, and
  // the minima (a shard's also its rows' pval.raw) to their files. Stops the
  // run when a file cannot be written.
  void finish(std::FILE* result);
  // The analysis stopped: the rows held so far go to result as they are
  // known, pval.fwer not a number.
  void abandon(std::FILE* result);

 private:
  FamilyWiseRun run_;
  FamilyRows rows_;
  std::string minp_path_;
  bool whole_run_;
  int threads_;
};

// The result table's header: with the family-wise column when a whole run
// has family-wise replicates.
std::string result_header(const RunSettings& settings);

// Where an analysis's minima go: the run's minp path (else its result
// table's name + ".minp"), followed by the analysis's suffix.
std::string minp_path_of(const RunSettings& settings, const std::string& result_path,
                         const std::string& suffix);

}  // namespace talvo

#endif
