// Runs analyses with a chosen engine and thread count in a directory of its
// own, one fresh process per run set, as a host would.
//   engine_runner WORKDIR literal|memory THREADS RUNS MAP PED RESULT 6 x PARAM
// Run k > 1 writes RESULT.k. The exit status is the last run's status.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "run/run_engines.h"
#include "talvo.h"
#include "tests/oracle/literal_source.h"

int main(int argc, char** argv) {
  if (argc != 14) {
    std::fprintf(stderr, "usage: engine_runner WORKDIR ENGINE THREADS RUNS MAP PED RESULT 6 x P\n");
    return 2;
  }
  if (chdir(argv[1]) != 0) {
    std::perror(argv[1]);
    return 2;
  }
  // literal: the literal procedure's engines; memory: the library's.
  const talvo::RunEngines engines =
      std::strcmp(argv[2], "literal") == 0 ? talvo::literal_engines() : talvo::RunEngines{};
  talvo_set_threads(std::atoi(argv[3]));
  // A golden case's adaptive setting (tests/driver/golden_cases.h).
  if (const char* hits = std::getenv("TALVO_TEST_ADAPTIVE_HITS"))
    talvo_set_adaptive(std::atoi(hits));
  const int runs = std::atoi(argv[4]);
  double params[6];
  for (int i = 0; i < 6; ++i) params[i] = std::strtod(argv[8 + i], nullptr);
  int status = 0;
  for (int k = 1; k <= runs; ++k) {
    std::string result = argv[7];
    if (k > 1) {
      result.push_back('.');
      result.append(std::to_string(k));
    }
    char* files[3] = {argv[5], argv[6], result.data()};
    status = talvo::run_checked(files, params, engines);
  }
  std::fflush(stdout);
  return status;
}
