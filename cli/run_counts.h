// The closing summary of a run, a shard or a merge on standard error.
#ifndef TALVO_CLI_RUN_COUNTS_H
#define TALVO_CLI_RUN_COUNTS_H

#include <string>

#include "talvo.h"

namespace talvo_cli {

// One line on standard error, also with --quiet, when some marker gave no
// row: what became of the markers. A run that analysed every marker says
// nothing more. command names the speaker ("talvo run"); a shard (part) with
// no row is still a part of its run.
void report_counts(const std::string& command, const talvo_run_counts& c, bool part = false);

}  // namespace talvo_cli

#endif
