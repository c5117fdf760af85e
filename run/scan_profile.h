// The scan profile of a marker: every cut of its observed scan, in scan
// order, with the subset's counts, its allele table, the test and p-value the
// scan gave it, and whether it is the cut the result row reports. It is made
// by the very scan the analysis runs, so the chosen cut and its p-value are
// the row's. Internal to the library.
#ifndef TALVO_RUN_SCAN_PROFILE_H
#define TALVO_RUN_SCAN_PROFILE_H

#include <string>
#include <vector>

#include "run/marker.h"
#include "stats/scan.h"

namespace talvo {

struct ProfileRow {
  float cut = 0;
  int numaff_subset = 0, numunaff_subset = 0;  // as the result row counts them
  AlleleTable table;
  TableTest test = TableTest::none;
  float pvalue = 0;
  bool chosen = false;
};

// The rows of an observed scan: sample in scan order, scan loaded with its
// data (as scan_ahead leaves both).
std::vector<ProfileRow> profile_rows(const MarkerSample& sample, const OrderedScan& scan);

// The table: a header line, then one tab-separated line per row.
std::string format_profile(const std::vector<ProfileRow>& rows);

// The profile request runs (talvo_profile): its status, the tables written
// into *written (may be null). Never throws.
int scan_profile(const talvo_profile_request* request, int* written);

// prefix, ".", the marker name as file names take it, ".tsv".
std::string profile_file_name(const std::string& prefix, const std::string& marker_name);

}  // namespace talvo

#endif
