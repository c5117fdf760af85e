// `talvo run --adaptive` as a user runs it: the same table on one thread and
// on several, markers that stop early at exactly their hits, and the options'
// usage errors.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/cli/program.h"

namespace {

using talvo_test::copy_example;
using talvo_test::fields;
using talvo_test::file_text;
using talvo_test::lines;
using talvo_test::Outcome;
using talvo_test::Scratch;

// Every marker permuted, with a seed of its own.
std::vector<std::string> args_with(std::vector<std::string> more) {
  std::vector<std::string> args{"--threshold", "1", "--seed", "7", "--quiet"};
  args.insert(args.end(), more.begin(), more.end());
  return talvo_test::example_args(args);
}

TEST(ProgramAdaptive, SameTableOnEveryThreadCountWithEarlyStopsAtTheirHits) {
  Scratch s;
  copy_example(s);
  std::string first;
  // Holds the table of the one-thread run, against which the runs on 3 and 8 threads are compared
  // byte for byte.
  for (const char* threads : {"1", "3", "8"}) {
    const std::string out = std::string("t") + threads + ".txt";
    const Outcome o = s.run(args_with({"--out", out, "--permutations", "3000", "--adaptive",
                                       "--adaptive-hits", "12", "--threads", threads}));
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string table = file_text(s.user() / out);
    if (first.empty()) first = table;
    EXPECT_EQ(table, first) << "threads " << threads;
  }
  int early = 0;
  const std::vector<std::string> rows = lines(first);
  // The header and the example's 40 markers.
  ASSERT_EQ(rows.size(), 41u);
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const std::vector<std::string> f = fields(rows[r]);
    const int replicates = std::stoi(f[10]);
    // Field 2 is the permutation p-value and field 10 the replicates done, so their product gives
    // back the hits. Rounding absorbs the digits lost in print: 0.0171429 * 700 = 12.00003 gives
    // 12.
    const long hits = std::lround(std::stod(f[2]) * replicates);
    if (replicates < 3000) {
      ++early;
      EXPECT_EQ(hits, 12) << rows[r];
    } else {
      // A marker that used all 3000 replicates may still have 12 hits, if the twelfth came with
      // the last one.
      EXPECT_LE(hits, 12) << rows[r];
    }
  }
  // Guards against a run where hardly any marker stops early and the exact check above is left
  // with little to test.
  EXPECT_GT(early, 30);
}

TEST(ProgramAdaptive, OptionErrorsAreUsageErrors) {
  Scratch s;
  copy_example(s);
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // The first case gives the hits without --adaptive, the others give it a count of zero and a
  // word that is no number.
  for (const Case& c : {Case{{"--adaptive-hits", "5"}, "--adaptive-hits: needs --adaptive"},
                        Case{{"--adaptive", "--adaptive-hits", "0"}, "--adaptive-hits"},
                        Case{{"--adaptive", "--adaptive-hits", "x"}, "--adaptive-hits"}}) {
    std::vector<std::string> more{"--out", "r.txt"};
    more.insert(more.end(), c.args.begin(), c.args.end());
    const Outcome o = s.run(args_with(more));
    EXPECT_EQ(o.status, 2) << c.message;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    // The three entries are data and the two example files in it, so r.txt was not made.
    EXPECT_EQ(Scratch::listing(s.user()).size(), 3u) << c.message;
  }
}

}  // namespace
