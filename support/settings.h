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

}  // namespace talvo

#endif
