/*
 * Builds the closing lines that go to standard error: what became of the markers, and the
 * family-wise threshold. For the threshold, the overload taking a path reads the minima file whole
 * and passes its text through read_minima to the overload taking a vector, which computes and
 * prints the value.
 */
#include "cli/run_counts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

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

// Taken by value because the sort reorders the list; the caller's copy keeps its order.
double family_wise_threshold(std::vector<double> minima) {
  if (minima.empty()) return std::nan("");
  std::sort(minima.begin(), minima.end());
  // The ceil(R / 20)-th smallest, in integers.
  const std::size_t k = (minima.size() + 19) / 20;
  // With 1000 minima k is 1019 / 20 = 50, with 21 it is 2, with 20 or fewer it is 1. A non-empty
  // list thus gives a k from 1 to its size, and the index stays in range.
  return minima[k - 1];
}

std::vector<double> read_minima(const std::string& text) {
  std::vector<double> values;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a newline still counts; start then passes the end of the text and the
    // loop stops.
    if (end == std::string::npos) end = text.size();
    // Blank lines are skipped, since strtod would turn each into a 0 that sorts first and lowers
    // the threshold.
    if (end > start)
      values.push_back(std::strtod(text.substr(start, end - start).c_str(), nullptr));
    start = end + 1;
  }
  return values;
}

void report_family_wise(const std::vector<double>& minima, const std::string& label) {
  std::fprintf(stderr, "family-wise 5%% threshold on pval.raw: %e%s\n",
               family_wise_threshold(minima), label.empty() ? "" : (" (" + label + ")").c_str());
}

void report_family_wise(const std::string& minp_path, const std::string& label) {
  std::ifstream in(minp_path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  report_family_wise(read_minima(text.str()), label);
}

}  // namespace talvo_cli
