// `talvo merge --out FILE [--workdir DIR] WORKDIR...`: puts the shards of one
// run back together, byte for byte as the run on one machine writes it: the
// result table at --out, the detail files, the log and the extract in the
// merge's work directory, and the run's standard output on its own. Every
// check comes first; a merge that fails writes nothing.
#ifndef TALVO_CLI_MERGE_H
#define TALVO_CLI_MERGE_H

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace talvo_cli {

struct MergeOptions {
  std::string out_path;
  std::string workdir = ".";
  std::vector<std::string> shard_dirs;  // in any order
};

void add_merge_options(CLI::App& merge, MergeOptions& options);

// The exit status: 0 once everything is written, 1 for a merge refused or
// failed (the reason on standard error).
int run_merge(const MergeOptions& options);

}  // namespace talvo_cli

#endif
