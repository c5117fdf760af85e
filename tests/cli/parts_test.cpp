// The program's pieces on their own: the translation of the options into
// the library's parameters (by the library's helper, which the R package
// shares), the seed line and the progress text.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/progress.h"
#include "include/talvo.h"

namespace {

using talvo_cli::Progress;

// Runs the words through the real command line parser, with app and options new at each call so
// that no value carries over between cases. CLI11 throws on a line it rejects, and nothing here
// catches it, so the test then fails.
std::array<double, 6> params_for(std::vector<std::string> extra) {
  CLI::App app;
  talvo_cli::RunOptions options;
  talvo_cli::add_run_options(app, options);
  std::vector<std::string> args{"--map", TALVO_EXAMPLES "/example.map",
                                "--ped", TALVO_EXAMPLES "/example.ped",
                                "--out", "unused.txt"};
  args.insert(args.end(), extra.begin(), extra.end());
  std::reverse(args.begin(), args.end());  // CLI11 takes a vector back to front
  app.parse(args);
  return talvo_cli::library_params(options);
}

// Each case lists all six parameters, so an option that also disturbed another one would show. The
// empty case pins the defaults; 010 must give 10, not the octal 8.
TEST(Options, MapOntoTheLibrarysParameters) {
  struct Case {
    std::vector<std::string> args;
    std::array<double, 6> params;  // variant, kind, order, threshold, permutations, detail
  } const cases[] = {
      {{}, {1.0, 0.0, 0.0, 0.05, 1000.0, 0.0}},
      // Variant 2 is the library's 0.0.
      {{"--variant", "2"}, {0.0, 0.0, 0.0, 0.05, 1000.0, 0.0}},
      {{"--variant", "1", "--test", "risk"}, {1.0, 1.0, 0.0, 0.05, 1000.0, 0.0}},
      {{"--order", "descending", "--threshold", "1"}, {1.0, 0.0, 1.0, 1.0, 1000.0, 0.0}},
      {{"--threshold", "1e-3", "--permutations", "010"}, {1.0, 0.0, 0.0, 0.001, 10.0, 0.0}},
      {{"--detail", "nominal"}, {1.0, 0.0, 0.0, 0.05, 1000.0, 1.0}},
      {{"--detail", "bonferroni", "--permutations", "2147483647"},
       {1.0, 0.0, 0.0, 0.05, 2147483647.0, 2.0}},
  };
  for (const auto& c : cases) {
    const auto got = params_for(c.args);
    // Exact comparison is meant: text and literal should both give the nearest double, and
    // 2147483647 fits a double without rounding.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i], c.params[i]) << "parameter " << i;
  }
}

// Four consecutive values in 32-bit arithmetic: 4294967294 + 2 is 2 to the power 32, which wraps
// to 0.
TEST(Options, SeedLineCountsModulo32Bits) {
  EXPECT_EQ(talvo_cli::seed_line(0), "0 1 2 3\n");
  EXPECT_EQ(talvo_cli::seed_line(20261222), "20261222 20261223 20261224 20261225\n");
  EXPECT_EQ(talvo_cli::seed_line(4294967294u), "4294967294 4294967295 0 1\n");
}

// Each row spoils one argument of an otherwise good call: variants 0 and 3 lie just outside the
// range, and Hom differs by case alone.
TEST(Options, TheLibraryRefusesWordsItDoesNotKnow) {
  struct Case {
    int variant;
    const char *test, *order, *detail;
  } const cases[] = {{0, "hom", "ascending", "none"}, {3, "hom", "ascending", "none"},
                     {1, "Hom", "ascending", "none"}, {1, "hom", "up", "none"},
                     {1, "hom", "ascending", "all"},  {1, nullptr, "ascending", "none"},
                     {1, "hom", nullptr, "none"},     {1, "hom", "ascending", nullptr}};
  for (const Case& c : cases) {
    // No argument in these rows translates to 7, so a refusal that had already written part of the
    // result would show.
    double params[6] = {7, 7, 7, 7, 7, 7};
    EXPECT_EQ(talvo_params_from_options(c.variant, c.test, c.order, 0.05, 10, c.detail, params), 0);
    for (double p : params) EXPECT_EQ(p, 7.0);
  }
  double params[6];
  EXPECT_EQ(talvo_params_from_options(2, "risk", "descending", 0.5, 3, "bonferroni", params), 1);
  EXPECT_EQ(std::vector<double>(params, params + 6), (std::vector<double>{0, 1, 1, 0.5, 3, 2}));
}

// The returned length counts the newline but not the NUL: 10 digits, three times a blank and a
// digit, and the newline make 17, so the buffer needs 18.
TEST(Options, SeedLineNeedsRoomForTheWholeLine) {
  char line[48];
  EXPECT_EQ(talvo_seed_line(4294967295u, line, sizeof line), 17);
  EXPECT_STREQ(line, "4294967295 0 1 2\n");
  EXPECT_EQ(talvo_seed_line(4294967295u, line, 17), -1);  // no room for the NUL
  EXPECT_EQ(talvo_seed_line(1, nullptr, 48), -1);
}

// Octal reading of 0077 would give 63. Options that were never parsed give an empty result, which
// differs from a seed of 0.
TEST(Options, SeedIsReadInDecimal) {
  CLI::App app;
  talvo_cli::RunOptions options;
  talvo_cli::add_run_options(app, options);
  std::vector<std::string> args{"--map",  TALVO_EXAMPLES "/example.map",
                                "--ped",  TALVO_EXAMPLES "/example.ped",
                                "--out",  "o",
                                "--seed", "0077"};
  std::reverse(args.begin(), args.end());
  app.parse(args);
  EXPECT_EQ(talvo_cli::seed_value(options), 77u);  // not octal
  EXPECT_FALSE(talvo_cli::seed_value(talvo_cli::RunOptions{}).has_value());
}

// The remaining time is elapsed time times work left over work done: 1.5 of 4 markers in 6 s leave
// 2.5 markers, hence 10 s.
TEST(Progress, Text) {
  struct Case {
    Progress p;
    double elapsed;
    const char* text;
  } const cases[] = {
      {{0, 40, 0, 0}, 0.0, "markers 0/40 | elapsed 0:00"},
      // 10 of 40 markers in 30 s: 90 s to go.
      {{10, 40, 0, 0}, 30.0, "markers 10/40 | elapsed 0:30 | remaining ~1:30"},
      // Half of the current marker's replicates count as half a marker.
      {{1, 4, 500, 1000},
       6.0,
       "markers 1/4 | replicates 500/1000 | elapsed 0:06 | remaining ~0:10"},
      // Too early to extrapolate, and nothing left at the end.
      {{1, 400, 0, 0}, 0.5, "markers 1/400 | elapsed 0:01"},
      {{40, 40, 0, 0}, 75.0, "markers 40/40 | elapsed 1:15"},
      {{1, 2, 0, 0}, 3725.0, "markers 1/2 | elapsed 1:02:05 | remaining ~1:02:05"},
  };
  for (const auto& c : cases) EXPECT_EQ(talvo_cli::progress_text(c.p, c.elapsed), c.text);
}

TEST(Progress, ReplicateReportsKeepTheMarkerCount) {
  Progress state;
  state = talvo_cli::merge_report(state, {3, 40, 0, 0});
  // A marker count of -1 means that the report knows only replicates, so the 3 from before must
  // survive.
  state = talvo_cli::merge_report(state, {-1, 40, 4096, 10000});
  EXPECT_EQ(state.markers_done, 3);
  EXPECT_EQ(state.replicates_done, 4096);
  EXPECT_EQ(state.replicates_total, 10000);
  // A real marker count brings its own replicate figures; the old ones would otherwise count
  // towards the next marker.
  state = talvo_cli::merge_report(state, {4, 40, 0, 0});
  EXPECT_EQ(state.markers_done, 4);
  EXPECT_EQ(state.replicates_total, 0);
}

}  // namespace
