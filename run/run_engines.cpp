/*
 * Picks the run's engines at each call: a pointer set in RunEngines wins, and null falls back to
 * the library's own.
 */
#include "run/run_engines.h"

#include "input/extract_source.h"
#include "stats/replicate_engine.h"

namespace talvo {

std::unique_ptr<ExtractSource> RunEngines::pedigree(const char* ped_path, int marker_count) const {
  if (pedigree_source != nullptr) return pedigree_source(ped_path, marker_count);
  return make_pedigree_source(ped_path, marker_count);
}

const ReplicateEngine& RunEngines::replicate_engine() const {
  // The struct only borrows replicates, so that engine must outlive the returned reference.
  return replicates != nullptr ? *replicates : replicate_kernel();
}

}  // namespace talvo
