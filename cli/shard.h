// `talvo run --shard K/N`: one shard of a run, and what it leaves for the
// merge: its table rows at --out, and in its work directory its detail files,
// its standard output (as a run without --quiet prints it) and its manifest.
#ifndef TALVO_CLI_SHARD_H
#define TALVO_CLI_SHARD_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/manifest.h"
#include "cli/options.h"
#include "talvo.h"

namespace talvo_cli {

struct ShardNumber {
  int index = 0;
  int count = 0;
};

// Declares --shard on the run subcommand; shard stays empty without it.
void add_shard_option(CLI::App& run, std::string& shard);

// The value of --shard; nullopt without one.
std::optional<ShardNumber> shard_number(const std::string& shard);

class ShardRecorder {
 public:
  // inputs: each input file under the option that named it, paths absolute.
  ShardRecorder(ShardNumber number, const RunOptions& options,
                const std::vector<std::pair<std::string, std::string>>& inputs);

  // Why the command line cannot make a shard; nothing when it can.
  std::optional<std::string> usage_problem() const;
  // Before the run: the inputs' checksums, and the manifest of an earlier
  // shard in the work directory removed, so that only a finished shard has one.
  bool prepare(std::string& error);
  // Where the program copies the library's standard output.
  std::string& stdout_copy() { return stdout_copy_; }
  // After the table is in place at table_path (absolute): the standard
  // output and the manifest written into the work directory.
  bool finish(const std::string& table_path, const talvo_run_counts& counts, std::string& error);
  // A shard with family-wise replicates: their count and their stream's seed,
  // recorded with the minima and pval.raw files beside the table.
  void set_family_wise(int replicates, const unsigned int seed[4]);

 private:
  std::string in_workdir(const std::string& name) const;
  bool record(const std::string& name, RecordedFile& into, std::string& error) const;

  ShardNumber number_;
  const RunOptions& options_;
  std::string workdir_;  // absolute
  Manifest manifest_;
  std::string stdout_copy_;
};

// Writes bytes to path through a temporary file renamed over it; false with
// the reason when that fails.
bool write_whole_file(const std::string& path, const std::string& bytes, std::string& error);

}  // namespace talvo_cli

#endif
