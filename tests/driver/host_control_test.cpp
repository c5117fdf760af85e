// What a host that runs several analyses in one process controls: the random
// state back to its load values before a run (talvo_reset_random_state), and
// a run stopped at its request (talvo_set_cancel), on one thread and on
// several. Runs the golden data set in this process and compares with the
// golden files, which fresh processes made.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "include/talvo.h"
#include "tests/support/recorder.h"
#include "tests/support/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

using talvo_test::file_text;
using talvo_test::Recorder;
using talvo_test::ScratchDir;

const fs::path fixtures = TALVO_ANALYSIS_FIXTURES;

// The golden data set and seed file in a fresh working directory.
class GoldenData {
 public:
  GoldenData() {
    for (const char* name : {"golden.map", "golden.ped", "null.map", "null.ped", "randkem.txt"}) {
      fs::copy_file(fixtures / name, scratch_.path() / name);
    }
  }
  ~GoldenData() {
    talvo_set_cancel(nullptr, nullptr);
    talvo_set_threads(0);
  }
  GoldenData(const GoldenData&) = delete;
  GoldenData& operator=(const GoldenData&) = delete;

 private:
  ScratchDir scratch_;
};

struct RunOutput {
  int status = -1;
  std::string result;
  std::string detail;  // one detail file of the golden case
};

// One analysis of data ("golden" or "null") with a golden case's parameters.
RunOutput run(const char* data, std::vector<double> params) {
  const std::string map = std::string(data) + ".map", ped = std::string(data) + ".ped";
  char* files[3] = {const_cast<char*>(map.c_str()), const_cast<char*>(ped.c_str()),
                    const_cast<char*>("result.txt")};
  RunOutput out;
  fs::remove("TALVO1_effect_early");
  talvo_checked(files, params.data(), &out.status);
  out.result = file_text("result.txt");
  out.detail = file_text("TALVO1_effect_early");
  return out;
}

// The parameters of the golden case v1_hom_asc.
const std::vector<double> v1_hom_asc = {1, 0, 0, 0.05, 200, 1};

std::string golden(const char* file) {
  return file_text(fixtures / "golden" / "v1_hom_asc" / file);
}

TEST(ResetRandomState, EveryRunAfterItDrawsWhatAFreshProcessDraws) {
  GoldenData data;
  Recorder quiet;
  talvo_reset_random_state();
  const RunOutput first = run("golden", v1_hom_asc);
  ASSERT_EQ(first.status, 0);
  EXPECT_EQ(first.result, golden("result.txt"));
  EXPECT_EQ(first.detail, golden("TALVO1_effect_early"));

  // Without the reset a run continues from the state the last one left.
  const RunOutput continued = run("golden", v1_hom_asc);
  EXPECT_NE(continued.result, first.result);

  talvo_reset_random_state();
  EXPECT_EQ(run("golden", v1_hom_asc).result, first.result);
  // Another data set and other parameters in between change nothing after it.
  talvo_reset_random_state();
  ASSERT_EQ(run("null", {0, 1, 1, 1, 300, 2}).status, 0);
  talvo_reset_random_state();
  const RunOutput again = run("golden", v1_hom_asc);
  EXPECT_EQ(again.result, first.result);
  EXPECT_EQ(again.detail, first.detail);
}

// A cancel check that says stop from its stop_at-th call on (0: never), and
// notes the threads it was called on.
struct CancelCheck {
  int stop_at = 0;
  int calls = 0;
  std::thread::id caller = std::this_thread::get_id();
  bool other_thread = false;

  static int ask(void* ctx) {
    CancelCheck& check = *static_cast<CancelCheck*>(ctx);
    if (std::this_thread::get_id() != check.caller) check.other_thread = true;
    ++check.calls;
    return check.stop_at > 0 && check.calls >= check.stop_at ? 1 : 0;
  }
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

TEST(CancelCheck, AskedOnTheCallersThreadOnlyAndChangesNothingWhileItSaysGoOn) {
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    GoldenData data;
    Recorder recorder;
    talvo_set_threads(threads);
    CancelCheck check;
    talvo_set_cancel(&CancelCheck::ask, &check);
    talvo_reset_random_state();
    const RunOutput done = run("golden", v1_hom_asc);
    EXPECT_EQ(done.status, 0);
    EXPECT_EQ(done.result, golden("result.txt"));
    EXPECT_EQ(recorder.out(), golden("stdout"));
    EXPECT_EQ(file_text("TALVO.log"), golden("TALVO.log"));
    EXPECT_GE(check.calls, 1);
    EXPECT_FALSE(check.other_thread);
  }
}

TEST(CancelCheck, StopsALongRunWithItsStatusAndMessage) {
  // Every marker permuted with far more replicates than the run is given
  // time for: a run that went on would write all ten rows.
  const std::vector<double> long_run = {1, 1, 0, 1, 2e6, 0};
  struct Case {
    int threads;
    int stop_at;
  };
  for (const Case c : {Case{1, 1}, Case{1, 3}, Case{4, 1}, Case{4, 3}}) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, stop at call " << c.stop_at);
    GoldenData data;
    Recorder recorder;
    talvo_set_threads(c.threads);
    CancelCheck check{c.stop_at};
    talvo_set_cancel(&CancelCheck::ask, &check);
    talvo_reset_random_state();
    const RunOutput cancelled = run("golden", long_run);
    EXPECT_EQ(cancelled.status, TALVO_STATUS_CANCELLED);
    EXPECT_EQ(check.calls, c.stop_at);
    EXPECT_FALSE(check.other_thread);
    EXPECT_EQ(recorder.errors_on(2), "\nThe run was cancelled.\n");
    EXPECT_EQ(recorder.out().find("Done!"), std::string::npos);
    const std::vector<std::string> rows = lines_of(cancelled.result);
    ASSERT_GE(rows.size(), 1u);
    EXPECT_EQ(rows[0].rfind("mark\tpval.raw", 0), 0u);
    EXPECT_LT(rows.size(), 11u);
    if (c.stop_at == 1) {
      EXPECT_EQ(rows.size(), 1u);  // before the first marker
    }
    EXPECT_NE(file_text("TALVO.log").find("\nThe run was cancelled.\n"), std::string::npos);

    // The next run goes to its end as if nothing had been cancelled.
    talvo_set_cancel(nullptr, nullptr);
    talvo_reset_random_state();
    const RunOutput after = run("golden", v1_hom_asc);
    EXPECT_EQ(after.status, 0);
    EXPECT_EQ(after.result, golden("result.txt"));
  }
}

}  // namespace
