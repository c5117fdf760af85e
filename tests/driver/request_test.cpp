// A run request that carries its own settings (threads, seed line, host,
// cancel check, shard, counts), the checks a host can ask for without
// running, and runs that two threads start at once.
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "include/talvo.h"
#include "run/plan.h"
#include "support/settings.h"
#include "tests/support/recorder.h"
#include "tests/support/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

using talvo_test::file_text;
using talvo_test::Recorder;
using talvo_test::ScratchDir;
using talvo_test::write_file;

const fs::path fixtures = TALVO_ANALYSIS_FIXTURES;

std::string golden(const char* file) {
  return file_text(fixtures / "golden" / "v1_hom_asc" / file);
}

// The golden data set in a fresh working directory, without a seed file:
// only a request's seed line can give the golden numbers.
class GoldenData {
 public:
  GoldenData() {
    for (const char* name : {"golden.map", "golden.ped"}) {
      fs::copy_file(fixtures / name, scratch_.path() / name);
    }
  }

 private:
  ScratchDir scratch_;
};

// What a request's own host receives.
struct Captured {
  std::string out, err;
  int progress_calls = 0;
  static void write(void* ctx, int stream, int, const char* text, size_t len) {
    auto* c = static_cast<Captured*>(ctx);
    (stream == 1 ? c->out : c->err).append(text, len);
  }
  static void progress(void* ctx, int, int, long long, long long) {
    ++static_cast<Captured*>(ctx)->progress_calls;
  }
};

talvo_run_request pedigree_request(const char* result) {
  talvo_run_request r{};
  r.size = sizeof r;
  r.input = TALVO_INPUT_PEDIGREE;
  r.map_path = "golden.map";
  r.ped_path = "golden.ped";
  r.result_path = result;
  const double v1_hom_asc[6] = {1, 0, 0, 0.05, 200, 1};
  std::memcpy(r.params, v1_hom_asc, sizeof r.params);
  return r;
}

// The seed file's first line of the golden runs.
std::string golden_seed_line() {
  return file_text(fixtures / "randkem.txt");
}

TEST(RunRequest, CarriesItsOwnSettingsAndLeavesTheProcessDefaultsAlone) {
  for (const int threads : {1, 2, 7}) {
    SCOPED_TRACE(threads);
    GoldenData data;
    Recorder process_host;  // the process-wide host: the run must not reach it
    talvo_reset_random_state();
    Captured captured;
    const talvo_host host{&Captured::write, &Captured::progress, &captured};
    const std::string seed = golden_seed_line();
    talvo_run_counts counts{};
    talvo_shard_report shard{};
    talvo_run_request r = pedigree_request("result.txt");
    r.threads = threads;
    r.seed_line = seed.c_str();
    r.host = &host;
    r.counts = &counts;
    r.shard_report = &shard;
    ASSERT_EQ(talvo_run(&r), 0) << captured.err;
    EXPECT_EQ(file_text("result.txt"), golden("result.txt"));
    EXPECT_EQ(file_text("TALVO1_effect_early"), golden("TALVO1_effect_early"));
    EXPECT_EQ(captured.out, golden("stdout"));
    EXPECT_GT(captured.progress_calls, 0);
    EXPECT_TRUE(process_host.messages().empty());

    talvo_run_counts last{};
    talvo_last_run_counts(&last);
    EXPECT_EQ(counts.markers, last.markers);
    EXPECT_EQ(counts.analysed, last.analysed);
    EXPECT_EQ(counts.permuted, last.permuted);
    EXPECT_EQ(counts.markers, 10);
    EXPECT_GT(counts.permuted, 0);
    EXPECT_EQ(shard.count, 0);  // a whole run
    EXPECT_EQ(shard.markers, 10);

    // Without the line the process's seed file (none here) seeds from
    // entropy: the permutation columns differ, so the line was the seed.
    talvo_reset_random_state();
    talvo_run_request plain = pedigree_request("plain.txt");
    ASSERT_EQ(talvo_run(&plain), 0);
    EXPECT_NE(file_text("plain.txt"), golden("result.txt"));
    // And the run's host was the process's one again.
    EXPECT_FALSE(process_host.messages().empty());
  }
}

TEST(RunRequest, AShardOfTheRequestIsTheShardOfTheSetter) {
  GoldenData data;
  Recorder quiet;
  const std::string seed = golden_seed_line();
  std::string by_request, by_setter;
  for (const bool setter : {false, true}) {
    talvo_reset_random_state();
    talvo_run_request r = pedigree_request("shard.txt");
    r.seed_line = seed.c_str();
    if (setter) {
      ASSERT_EQ(talvo_set_shard(2, 3), 1);
    } else {
      r.shard_index = 2;
      r.shard_count = 3;
    }
    ASSERT_EQ(talvo_run(&r), 0);
    talvo_set_shard(0, 0);
    (setter ? by_setter : by_request) = file_text("shard.txt");
  }
  EXPECT_EQ(by_request, by_setter);
  // Shard 2 of 3 holds the map's markers 5 to 7 (rs_missing, rs_third,
  // rs_rare); rs_missing has no row. Its rows are the whole run's.
  std::string expected;
  std::size_t start = 0;
  const std::string whole = golden("result.txt");
  for (std::size_t end; (end = whole.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = whole.substr(start, end + 1 - start);
    if (start == 0 || line.rfind("rs_third\t", 0) == 0 || line.rfind("rs_rare\t", 0) == 0) {
      expected += line;
    }
  }
  EXPECT_EQ(by_request, expected);
}

TEST(RunRequest, ChecksWithoutRunningWhatARunRefusesFirst) {
  ScratchDir scratch;
  write_file("in.ped", "");
  write_file("covar.txt", "FID IID a b\n");
  struct Case {
    const char* name;
    void (*change)(talvo_run_request&);
    int code;
    const char* says;
  };
  const Case cases[] = {
      {"a complete request", [](talvo_run_request&) {}, TALVO_CHECK_OK, ""},
      {"threshold 0", [](talvo_run_request& r) { r.params[3] = 0; }, TALVO_CHECK_PARAMETERS,
       "it should be in (0 1]"},
      {"variant 3", [](talvo_run_request& r) { r.params[0] = 3; }, TALVO_CHECK_PARAMETERS,
       "You input wrong parameter"},
      {"shard 3 of 2",
       [](talvo_run_request& r) {
         r.shard_index = 3;
         r.shard_count = 2;
       },
       TALVO_CHECK_SETTINGS, "the shard 3 of 2 does not exist"},
      {"shard of two covariates",
       [](talvo_run_request& r) {
         r.input = TALVO_INPUT_BFILE;
         r.prefix = "missing";
         r.covar_path = "covar.txt";
         r.covar_names = "a,b";
         r.shard_index = 1;
         r.shard_count = 2;
       },
       TALVO_CHECK_SHARD_COVARIATES, "a shard takes one covariate"},
      {"empty covariate name",
       [](talvo_run_request& r) {
         r.input = TALVO_INPUT_BFILE;
         r.prefix = "missing";
         r.covar_names = "a,,b";
       },
       TALVO_CHECK_NAMES, "hold an empty name"},
      {"result is the pedigree", [](talvo_run_request& r) { r.result_path = "in.ped"; },
       TALVO_CHECK_OUTPUT_IS_INPUT, "Reason: it is the input file in.ped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    talvo_run_request r = pedigree_request("out.txt");
    r.ped_path = "in.ped";
    c.change(r);
    char message[512];
    EXPECT_EQ(talvo_check_request(&r, message, sizeof message), c.code);
    EXPECT_NE(std::string(message).find(c.says), std::string::npos) << message;
    if (c.code == TALVO_CHECK_OK) {
      EXPECT_STREQ(message, "");
    }
    // Nothing printed, nothing written.
    EXPECT_TRUE(recorder.messages().empty());
    EXPECT_FALSE(fs::exists("TALVO.log"));
    EXPECT_FALSE(fs::exists("out.txt"));
    // A short buffer gets the message's start, ended.
    char four[4] = {'x', 'x', 'x', 'x'};
    talvo_check_request(&r, four, sizeof four);
    EXPECT_EQ(std::strlen(four), c.code == TALVO_CHECK_OK ? 0u : 3u);
  }
  EXPECT_EQ(talvo_check_request(nullptr, nullptr, 0), TALVO_CHECK_PARAMETERS);
}

TEST(RunRequest, TwoThreadsThatRunAtOnceEachGetTheirWholeRun) {
  GoldenData data;
  Recorder quiet;
  const std::string seed = golden_seed_line();
  int status[2] = {-1, -1};
  auto run = [&seed](const char* result, int threads, int* out) {
    talvo_run_request r = pedigree_request(result);
    r.seed_line = seed.c_str();
    r.threads = threads;
    *out = talvo_run(&r);
  };
  // Each run continues from the random state the one before it left, so
  // only the first of the two (whichever it is) has the golden numbers.
  talvo_reset_random_state();
  std::thread first(run, "first.txt", 2, &status[0]);
  std::thread second(run, "second.txt", 3, &status[1]);
  first.join();
  second.join();
  EXPECT_EQ(status[0], 0);
  EXPECT_EQ(status[1], 0);
  const std::string a = file_text("first.txt"), b = file_text("second.txt");
  EXPECT_TRUE(a == golden("result.txt") || b == golden("result.txt"));
  // The other run: what a second run in a row gives.
  talvo_reset_random_state();
  run("again1.txt", 1, &status[0]);
  run("again2.txt", 1, &status[1]);
  const std::string later = file_text("again2.txt");
  EXPECT_TRUE(a == later || b == later);
}

TEST(RunRequest, AThreadCountBeyondTheLimitRunsTheLimit) {
  const struct { int asked, runs; } cases[] = {{INT_MAX, 4096}, {4097, 4096}, {4096, 4096}, {3, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    talvo_run_request r = pedigree_request("out.txt");
    r.threads = c.asked;
    EXPECT_EQ(talvo::plan_run(talvo::known_request(r)).settings.threads, c.runs);
    talvo_set_threads(c.asked);
    EXPECT_EQ(talvo::analysis_threads(), c.runs);
  }
  talvo_set_threads(0);
  EXPECT_GE(talvo::analysis_threads(), 1);
  EXPECT_LE(talvo::analysis_threads(), 4096);
}

// A size the library does not know is refused before anything is read or
// written; the smallest it knows ends with params.
TEST(RunRequest, ASizeTheLibraryDoesNotKnowIsRefused) {
  GoldenData data;
  const size_t smallest = offsetof(talvo_run_request, params) + sizeof(double[6]);
  for (const size_t size : {size_t{0}, size_t{8}, smallest - 1, sizeof(talvo_run_request) + 8}) {
    SCOPED_TRACE(size);
    Captured captured;
    const talvo_host host{&Captured::write, nullptr, &captured};
    talvo_set_host(&host);
    talvo_run_request r = pedigree_request("out.txt");
    r.size = size;
    const int status = talvo_run(&r);
    talvo_set_host(nullptr);
    EXPECT_EQ(status, 1);
    const std::string expected = "Error: the request's size " + std::to_string(size) +
                                 " is not one this library knows: it takes " +
                                 std::to_string(smallest) + " (through params) to " +
                                 std::to_string(sizeof(talvo_run_request)) +
                                 " (sizeof(talvo_run_request)).\nexiting...\n";
    EXPECT_NE((captured.out + captured.err).find(expected), std::string::npos)
        << captured.out << captured.err;
    EXPECT_FALSE(fs::exists("out.txt"));
    EXPECT_FALSE(fs::exists("TALVO.log"));
    char message[256];
    EXPECT_EQ(talvo_check_request(&r, message, sizeof message), TALVO_CHECK_REQUEST_SIZE);
    EXPECT_EQ(message, expected);
  }
  talvo_run_request r = pedigree_request("out.txt");
  r.size = smallest;
  EXPECT_EQ(talvo_check_request(&r, nullptr, 0), TALVO_CHECK_OK);
}

}  // namespace
