// Runs the analysis through the non-exiting entry in a directory of its own,
// as a host would, so that every end-to-end run starts from a fresh process.
//   analysis_runner WORKDIR RUNS MAP PED RESULT VARIANT KIND ORDER THRESHOLD PERMUTATIONS DETAIL
//                   [MAP2 PED2]
// RUNS analyses run one after the other in this process; run k > 1 writes
// RESULT.k, from MAP2 and PED2 when they are given. The exit status is the
// last run's status.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "talvo.h"

int main(int argc, char** argv) {
  if (argc != 12 && argc != 14) {
    std::fprintf(stderr, "usage: analysis_runner WORKDIR RUNS MAP PED RESULT 6 x PARAM\n");
    return 2;
  }
  if (chdir(argv[1]) != 0) {
    std::perror(argv[1]);
    return 2;
  }
  // A golden case's adaptive setting (tests/driver/golden_cases.h).
  if (const char* hits = std::getenv("TALVO_TEST_ADAPTIVE_HITS"))
    talvo_set_adaptive(std::atoi(hits));
  const int runs = std::atoi(argv[2]);
  double params[6];
  for (int i = 0; i < 6; ++i) params[i] = std::strtod(argv[6 + i], nullptr);
  int status = 0;
  for (int k = 1; k <= runs; ++k) {
    std::string result = argv[5];
    if (k > 1) {
      result.push_back('.');
      result.append(std::to_string(k));
    }
    const bool other = k > 1 && argc == 14;
    char* files[3] = {other ? argv[12] : argv[3], other ? argv[13] : argv[4], result.data()};
    talvo_checked(files, params, &status);
  }
  std::fflush(stdout);
  return status;
}
