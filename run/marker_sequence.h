// The markers of a run in map order, each through the same steps whatever the
// thread count: its extract prepared, its sample loaded and filtered, the
// generators re-seeded, its observed scan, then its permutation replicates,
// detail file and result row. Internal to the library.
#ifndef TALVO_RUN_MARKER_SEQUENCE_H
#define TALVO_RUN_MARKER_SEQUENCE_H

#include <string>
#include <vector>

#include "input/extract_source.h"
#include "run/marker.h"

namespace talvo {

// Runs every marker of names (the map's, in order) from source: the shard's
// markers analysed, the ones before them led in. The marker counts go to
// counts as markers complete, the rows to writer. An orderly stop goes on
// after the markers before it are done.
void analyse_markers(const RunConfig& config, ShardRun& shard, RunCounts& counts,
                     const ResultWriter& writer, const std::vector<std::string>& names,
                     ExtractSource& source);

}  // namespace talvo

#endif
