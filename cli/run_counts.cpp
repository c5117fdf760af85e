#include "cli/run_counts.h"

#include <cstdio>

namespace talvo_cli {

void report_counts(const std::string& command, const talvo_run_counts& c, bool part) {
  const int skipped = c.too_few_affected + c.too_few_unaffected;
  if (c.analysed == c.markers) return;
  std::string line = command + ": " + std::to_string(c.markers) +
                     " markers: " + std::to_string(c.analysed) + " analysed (" +
                     std::to_string(c.permuted) + " permuted), " + std::to_string(skipped) +
                     " skipped";
  if (skipped > 0) {
    line += " (" + std::to_string(c.too_few_affected) + " with fewer than 20 affected, " +
            std::to_string(c.too_few_unaffected) + " with fewer than 20 unaffected)";
  }
  if (c.analysed == 0) {
    line += part ? "; the shard's table has no rows"
                 : "; no marker could be analysed, no result table written";
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace talvo_cli
