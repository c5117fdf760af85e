// The entry beyond the golden runs: the parameter conversions and banners,
// how messages are classified, progress, the entry's own files.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "run/plan.h"
#include "include/talvo.h"
#include "tests/support/recorder.h"
#include "tests/support/scratch_dir.h"

namespace {

using talvo_test::Progress;
using talvo_test::read_file;
using talvo_test::Recorder;
using talvo_test::ScratchDir;
using talvo_test::stop_status;
using talvo_test::write_file;

// The parameters' messages emitted as a run emits them, and the parameters.
talvo::RunParams checked_params(const double* params) {
  const talvo::ParamsCheck check = talvo::check_run_params(params);
  talvo::emit_held(check.messages);
  // value() throws std::bad_optional_access when the check refused the parameters, so this helper
  // serves accepted values only. Tests of refused values call check_run_params themselves.
  return check.params.value();
}

// Walks the eight combinations of the first three flags: 1 or 0 picks TALVO1 or TALVO2, then hom
// or risk, then ascending or descending.
TEST(RunParams, EightBanners) {
  struct Banner {
    double variant, kind, order;
    const char* text;
  };
  for (const Banner& b : {
           Banner{1, 0, 0, "\n\nYou are doing TALVO1-hom test by ascending covariate."},
           Banner{1, 0, 1, "\n\nYou are doing TALVO1-hom test by descending covariate."},
           Banner{1, 1, 0, "\n\nYou are doing TALVO1-risk test by ascending covariate."},
           Banner{1, 1, 1, "\n\nYou are doing TALVO1-risk test by descending covariate."},
           Banner{0, 0, 0, "\n\nYou are doing TALVO2-hom test by ascending covariate."},
           Banner{0, 0, 1, "\n\nYou are doing TALVO2-hom test by descending covariate."},
           Banner{0, 1, 0, "\n\nYou are doing TALVO2-risk test by ascending covariate."},
           Banner{0, 1, 1, "\n\nYou are doing TALVO2-risk test by descending covariate."},
       }) {
    // A new recorder for each row, so that the exact comparison below sees this row's text alone.
    Recorder recorder;
    // 100 has no fraction, so no warning comes ahead of the banner.
    double params[6] = {b.variant, b.kind, b.order, 0.05, 100, 1};
    const talvo::RunParams run = checked_params(params);
    EXPECT_EQ(
        recorder.out(),
        std::string(b.text) +
            "\nThe total permutation is 100 for those markers with p-value less than 0.05\n\n\n");
    EXPECT_EQ(run.affected_only(), b.variant == 1);
    EXPECT_EQ(run.risk(), b.kind == 1);
    EXPECT_EQ(run.descending(), b.order == 1);
  }
}

// Replicates and the detail rule are cut toward zero, not rounded: 3.7 replicates run as 3, and a
// detail value of 2.9 becomes 2, bonferroni, while 0.5 becomes 0, none.
TEST(RunParams, Conversions) {
  struct Conversion {
    double threshold, replicates, detail_param;
    // The threshold as the banner prints it, to six significant digits: 0.123456789 shows as
    // 0.123457. The stored value must stay unrounded, which the comparison with c.threshold
    // checks.
    const char* threshold_text;
    int total_permutation;
    talvo::DetailRule detail;
    // Depends on the replicates alone: the row with 3.0 replicates and detail 1.7 expects no
    // warning.
    bool warned;
  };
  using talvo::DetailRule;
  for (const Conversion& c : {
           Conversion{1.0, 1, 0, "1", 1, DetailRule::none, false},
           Conversion{0.123456789, 2.5, 2.9, "0.123457", 2, DetailRule::bonferroni, true},
           Conversion{1e-5, 3.7, 0.5, "1e-05", 3, DetailRule::none, true},
           Conversion{0.5, 3.0, 1.7, "0.5", 3, DetailRule::nominal, false},
           Conversion{0.5, 2147483647.0, 0, "0.5", 2147483647, DetailRule::none, false},
           Conversion{0.5, 1.0, 2.0, "0.5", 1, DetailRule::bonferroni, false},
       }) {
    SCOPED_TRACE(c.threshold_text);
    Recorder recorder;
    double params[6] = {1, 0, 0, c.threshold, c.replicates, c.detail_param};
    const talvo::RunParams run = checked_params(params);
    EXPECT_EQ(run.total_permutation, c.total_permutation);
    EXPECT_EQ(run.detail, c.detail);
    EXPECT_EQ(run.pvalue_threshold, c.threshold);
    // rfind at position 0 is a prefix test. The warning's own text ends at "parameter "; the two
    // newlines after it open the banner, so a match also shows that the banner follows directly.
    EXPECT_EQ(recorder.out().rfind("\n\n Warning: You input a non-integer parameter \n\n", 0) == 0,
              c.warned);
    const std::string line = "\nThe total permutation is " + std::to_string(c.total_permutation) +
                             " for those markers with p-value less than " + c.threshold_text +
                             "\n\n\n";
    EXPECT_NE(recorder.out().find(line), std::string::npos) << recorder.out();
  }
}

// Values outside the documented ranges: the replicates below one, a detail
// rule that is not 0, 1 or 2 once cut toward zero, a flag that is not 0 or 1.
TEST(RunParams, OutsideTheirRangesAreWrong) {
  // NaN and 1e300 have no int value, and converting them to int is undefined in C++, so they have
  // to be refused as doubles.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    int at;
    double value;
    // Set where the replicates have a fraction: 0.5 is cut to 0 and -3.7 to -3, so both draw the
    // warning and then the refusal. The detail value -1.5 draws the refusal only.
    bool warned;
  } cases[] = {{4, 0.0, false},           {4, -5.0, false}, {4, 0.5, true},    {4, -3.7, true},
               {4, -2147483648.0, false}, {5, 9.0, false},  {5, 3.0, false},   {5, -1.0, false},
               {5, -1.5, false},          {5, nan, false},  {5, 1e300, false}, {0, 2.0, false},
               {2, -1.0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "params[" << c.at << "] = " << c.value);
    // A set that passes by itself; one value is replaced, so a refusal can only come from that
    // value.
    double params[6] = {1, 0, 0, 0.05, 10, 0};
    params[c.at] = c.value;
    const talvo::ParamsCheck check = talvo::check_run_params(params);
    EXPECT_FALSE(check.params.has_value());
    // The held messages joined in order. The exact match also rules out a banner after a refusal.
    std::string said;
    for (const talvo::HeldMessage& m : check.messages) said += m.text;
    EXPECT_EQ(said,
              std::string(c.warned ? "\n\n Warning: You input a non-integer parameter " : "") +
                  "\n\n You input wrong parameter\n\n");
  }
}

// A run over files written into the current directory; returns the status.
int run_checked(const std::string& map, const std::string& ped, std::vector<double> params,
                const char* result_path = "result.txt") {
  // The names are relative, so the caller must have its ScratchDir in place first.
  write_file("map.txt", map);
  write_file("ped.txt", ped);
  // The entry takes char*, so the paths live in writable strings that outlast the call.
  std::string paths[3] = {"map.txt", "ped.txt", result_path};
  char* files[3] = {paths[0].data(), paths[1].data(), paths[2].data()};
  // No test expects -1, so a call that never sets the status fails its check.
  int status = -1;
  talvo_checked(files, params.data(), &status);
  return status;
}

// Five runs, each adding one error message, in the order of the list below. The third and fourth
// also have an empty map but report only the parameter, which shows that parameters are checked
// before the map is found empty.
TEST(Messages, ErrorsAndWarningsAreNeverChatter) {
  ScratchDir dir;
  Recorder recorder;
  // 2.5 replicates give a warning, not a stop: the run goes on with 2 and returns 0, even with an
  // empty pedigree.
  EXPECT_EQ(run_checked("rs1\t1\t1\n", "", {1, 0, 0, 0.05, 2.5, 0}), 0);
  EXPECT_EQ(run_checked("", "", {1, 0, 0, 0.05, 10, 0}), 1);
  EXPECT_EQ(run_checked("", "", {1, 0, 0, 2, 10, 0}), 1);
  EXPECT_EQ(run_checked("", "", {3, 0, 0, 0.5, 10, 0}), 1);
  EXPECT_EQ(run_checked("rs1\n", "", {1, 0, 0, 0.05, 10, 0}), 1);
  const std::vector<std::string> errors{
      "\n\n Warning: You input a non-integer parameter ",
      "\n\n There is no marker in your data file\n",
      "\n\n You input wrong parameter, it should be in (0 1]\n",
      "\n\n You input wrong parameter\n\n",
      "The line 1 maybe missing.The format should  have  three columns "
      "'marker_name','chrom','location'\nexiting...\n"};
  std::vector<std::string> seen_errors;
  // Only flagged messages are kept, so both an unflagged error and ordinary output wrongly flagged
  // change the list.
  for (const auto& m : recorder.messages()) {
    if (m.is_error) seen_errors.push_back(m.text);
  }
  EXPECT_EQ(seen_errors, errors);
}

TEST(Progress, ReportedAfterEveryMarker) {
  ScratchDir dir;
  Recorder recorder;
  EXPECT_EQ(run_checked("a\t1\t1\nb\t1\t2\nc\t1\t3\n", "", {0, 0, 0, 0.05, 10, 0}), 0);
  // Markers done, then the total. The exact list allows no opening report of 0 and no repeats.
  EXPECT_EQ(recorder.progress(), (std::vector<Progress>{{1, 3}, {2, 3}, {3, 3}}));
}

TEST(EntryFiles, LogThatCannotBeOpened) {
  ScratchDir dir;
  Recorder recorder;
  // A directory of the log's name makes opening it for writing fail whatever the user's
  // permissions.
  std::filesystem::create_directory("TALVO.log");
  EXPECT_EQ(run_checked("rs1\t1\t1\n", "", {1, 0, 0, 0.05, 10, 0}), 1);
  // The reason names the directory the log was to be created in.
  EXPECT_EQ(recorder.err(),
            "Error opening file TALVO.log\nexiting...\nReason: Is a directory (in "
            "the directory " +
                std::filesystem::current_path().string() + ")\n");
  // Nothing on standard output and no result file: the log is opened before the banner and the
  // table.
  EXPECT_EQ(recorder.out(), "");
  EXPECT_FALSE(read_file("result.txt").has_value());
}

TEST(EntryFiles, ResultThatCannotBeWrittenIsNoSuccess) {
  // This device accepts the open and fails writes with "No space left on device", so the error
  // arises only once the table's bytes are written out.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ScratchDir dir;
  Recorder recorder;
  EXPECT_EQ(run_checked("rs1\t1\t1\n", "", {1, 0, 0, 0.05, 10, 0}, "/dev/full"), 1);
  const std::string text =
      "Error writing file /dev/full\nexiting...\nReason: No space left on device\n";
  EXPECT_EQ(recorder.err(), text);
  EXPECT_EQ(read_file("TALVO.log"), text);
  // Success must not be announced before the table's write is known to have worked.
  EXPECT_EQ(recorder.out().find("Done"), std::string::npos);
}

TEST(EntryFiles, ExtractIsLeftForTheLastMarker) {
  ScratchDir dir;
  Recorder recorder;
  EXPECT_EQ(run_checked("a\t1\t1\nb\t1\t2\n", "F\tI\t0\t0\t1\t2\t3\t1\t2\t2\t2\n",
                        {1, 0, 0, 0.05, 10, 0}),
            0);
  // The row's third and fourth words (0 0) are dropped, and of the allele pairs only marker b's "2
  // 2" remains. Marker a's pair "1 2" here would mean the first extract was left.
  EXPECT_EQ(read_file("temp_ped_file.ped"), "F\tI\t1\t2\t3\t2\t2\n");
}

TEST(CheckedEntry, NullStatusAndArgumentsAreSafe) {
  ScratchDir dir;
  Recorder recorder;
  double params[6] = {1, 0, 0, 0.05, 10, 0};
  // The parameters are valid, so the failure comes from the null file list. With no status to
  // read, standard error is the only sign of it.
  talvo_checked(nullptr, params, nullptr);
  EXPECT_EQ(recorder.err().rfind("Error opening file ", 0), 0u);
  int status = -1;
  talvo_checked(nullptr, nullptr, &status);
  EXPECT_EQ(status, 1);
}

}  // namespace
