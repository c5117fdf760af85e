// What a host can change about later runs, all in one place: where messages
// go (the sink binds the host), which seed file Random::init reads, how many
// threads the analysis uses, and which extract engine it reads with.
#ifndef TALVO_SUPPORT_SETTINGS_H
#define TALVO_SUPPORT_SETTINGS_H

#include <string>

namespace talvo {

// The seed file Random::init reads: "randkem.txt" unless a host chose another.
std::string seed_file_path();

// Threads of later runs: count as talvo_set_threads takes it, and the count
// it resolves to (at least 1).
void set_analysis_threads(int count);
int analysis_threads();

// literal: the extract file is written and read back for every marker (the
// reference); in_memory: the pedigree is read once (the default).
enum class ExtractEngine { literal, in_memory };

// Process-wide choice of engine for later runs; for tests and benchmarks.
void set_extract_engine(ExtractEngine engine);
ExtractEngine extract_engine();

// reference: each replicate shuffles the float arrays and computes every
// cut's p-value, and every marker's list is sorted by the library's sort (the
// engine before the replicate kernel); kernel: the replicate kernel on small
// integer codes with decided cuts and the permutation cache, and the observed
// scans of markers without replicates in the run's covariate order (the
// default). Both give the same results; for tests and benchmarks.
enum class ReplicateEngine { reference, kernel };
void set_replicate_engine(ReplicateEngine engine);
ReplicateEngine replicate_engine();

// Bytes the run's cache of composed permutations may hold (beyond it each
// replicate composes its permutation itself); for tests and benchmarks.
inline constexpr unsigned long long kDefaultPermutationCacheBudget = 256ull << 20;
void set_permutation_cache_budget(unsigned long long bytes);
unsigned long long permutation_cache_budget();

}  // namespace talvo

#endif
