// The plain extract source the in-memory pedigree source is held to: for
// every marker the extract file is written from the pedigree file and read
// back, as the literal procedure does. It reads the extract of the marker
// prepared last only, so a run with it keeps to one thread.
#ifndef TALVO_TESTS_ORACLE_LITERAL_SOURCE_H
#define TALVO_TESTS_ORACLE_LITERAL_SOURCE_H

#include <memory>

#include "input/extract_source.h"
#include "run/run_engines.h"

namespace talvo {

std::unique_ptr<ExtractSource> make_literal_source(const char* ped_path, int marker_count);

// The engines of a run as the literal procedure makes it: the literal
// source, every marker's list sorted by the library's sort, and the replicate
// kernel (itself held to the reference replicates by other suites).
RunEngines literal_engines();

}  // namespace talvo

#endif
