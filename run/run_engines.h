// The engines a run computes with. A default RunEngines is the library's one
// path: the pedigree read once into memory, the replicate kernel and the
// default permutation cache budget. The tests pass plainer engines of their
// own (tests/oracle) to hold the library's to them. Internal to the library.
#ifndef TALVO_RUN_RUN_ENGINES_H
#define TALVO_RUN_RUN_ENGINES_H

#include <memory>

namespace talvo {

class ExtractSource;
class ReplicateEngine;

// Bytes the run's cache of composed permutations may hold; beyond it each
// replicate composes its permutation itself.
inline constexpr unsigned long long kDefaultPermutationCacheBudget = 256ull << 20;

struct RunEngines {
  using PedigreeSource = std::unique_ptr<ExtractSource> (*)(const char* ped_path, int marker_count);
  PedigreeSource pedigree_source = nullptr;     // null: make_pedigree_source
  const ReplicateEngine* replicates = nullptr;  // null: the replicate kernel
  unsigned long long permutation_cache_budget = kDefaultPermutationCacheBudget;

  std::unique_ptr<ExtractSource> pedigree(const char* ped_path, int marker_count) const;
  const ReplicateEngine& replicate_engine() const;
};

// talvo_checked with the given engines (run/execute.cpp): the run's status
// (0 when it ran to the end).
int run_checked(char** files, double* params, const RunEngines& engines);

}  // namespace talvo

#endif
