// A planned run executed: the result tables, the log, the extract and the
// detail files written, each marker through the marker sequence, and what
// the run did kept for its host. Internal to the library.
#ifndef TALVO_RUN_EXECUTE_H
#define TALVO_RUN_EXECUTE_H

#include <mutex>

#include "input/genotype_table.h"
#include "run/plan.h"
#include "run/run_engines.h"

namespace talvo {

// Runs plan and returns its status: 0 after a complete run, an orderly
// stop's own status, 1 (with a message) for any other failure. Never throws.
// Binds the plan's settings for the run's length. engines: what the run
// computes with (the library's by default; tests bring their own).
int execute(const RunPlan& plan, const RunEngines& engines = {});

// The library's process-wide state (generators, permutation tables, the
// last run's reports) serves one run at a time: every entry holds this while
// it runs, so a second call waits for the first.
std::unique_lock<std::mutex> lock_runs();

// The individuals and genotypes of a PLINK fileset or a host's data, read and
// checked whole, the covariates and phenotype joined; stops with the
// readers' messages on bad input. Warnings go to said.
void read_request_inputs(const talvo_run_request& request, GenotypeData& data, Transcript& said,
                         int threads = 1);

}  // namespace talvo

#endif
