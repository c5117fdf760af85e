// The closing summary of a run, a shard or a merge on standard error.
#ifndef TALVO_CLI_RUN_COUNTS_H
#define TALVO_CLI_RUN_COUNTS_H

#include <string>
#include <vector>

#include "talvo.h"

namespace talvo_cli {

// One line on standard error, also with --quiet, when some marker gave no
// row: what became of the markers. A run that analysed every marker says
// nothing more. command names the speaker ("talvo run"); a shard (part) with
// no row is still a part of its run.
void report_counts(const std::string& command, const talvo_run_counts& c, bool part = false);

// The 5% quantile of the family-wise null distribution (the smallest value
// that at least 5% of the replicates' minima reach): pval.raw below it keeps
// family-wise error at 5%. Not a number without replicates.
double family_wise_threshold(std::vector<double> minima);

// The family-wise closing line on standard error, from the minima in
// minp_path: "family-wise 5% threshold on pval.raw: " and the threshold,
// then " (label)" when label is not empty.
void report_family_wise(const std::string& minp_path, const std::string& label);
void report_family_wise(const std::vector<double>& minima, const std::string& label);

// The values of a minima file, one per line.
std::vector<double> read_minima(const std::string& text);

}  // namespace talvo_cli

#endif
