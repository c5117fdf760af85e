/*
 * Names an individual for messages, stops the run on malformed input, and maps pairs of family and
 * individual identifier to a row and a line. Rows are numbered in the order of the add calls, and
 * find hands that number back for joining other files.
 */
#include "input/plink_fileset.h"

#include "support/report.h"

namespace talvo {

void fail_input(const std::string& message) {
  fail_format(message, message);
}

std::string individual_name(std::string_view family, std::string_view individual) {
  std::string name(family);
  name += ' ';
  name += individual;
  return name;
}

// Identifiers are words: a tab cannot occur in either.
std::string IndividualIndex::key(std::string_view family, std::string_view individual) {
  std::string k(family);
  k += '\t';
  k += individual;
  return k;
}

void IndividualIndex::add(std::string_view family, std::string_view individual,
                          const std::string& path, long long line, const char* unit) {
  // The map's size is read before the insertion, so the first individual gets row 0 and the next
  // row 1.
  const auto [at, added] =
      index_.emplace(key(family, individual), std::make_pair(index_.size(), line));
  if (!added) {
    fail_input("Error: " + path + " " + unit + " " + decimal(line) + ": the individual '" +
               individual_name(family, individual) + "' (family and individual identifier) is " +
               "there already, on " + unit + " " + decimal(at->second.second) + ".\n");
  }
}

long long IndividualIndex::find(std::string_view family, std::string_view individual) const {
  const auto found = index_.find(key(family, individual));
  return found == index_.end() ? -1 : static_cast<long long>(found->second.first);
}

}  // namespace talvo
