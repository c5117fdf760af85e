// `talvo profile`: the scan of every cut of the markers asked for, one table
// per marker, through the library's talvo_profile.
#ifndef TALVO_CLI_PROFILE_H
#define TALVO_CLI_PROFILE_H

#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"

namespace talvo_cli {

// Checks that need the file system; nullopt when the command line is usable.
std::optional<std::string> check_profile_paths(const RunOptions& options);

// Writes the tables and returns the exit status: 0 when at least one table
// was written, 1 for a failed run (the library has said why).
int profile(const RunOptions& options, const std::vector<std::string>& markers);

}  // namespace talvo_cli

#endif
