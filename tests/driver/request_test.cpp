// A run request that carries its own settings (threads, seed line, host,
// cancel check, shard, counts), the checks a host can ask for without
// running, and runs that two threads start at once.
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstring>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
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
    // entropy: the permutation columns differ, so the line was the seed. An
    // entropy-seeded run of these few replicates gives the golden counts by
    // chance now and then (about one run in ten), so up to five runs are
    // made: one must differ.
    bool differs = false;
    for (int attempt = 0; attempt < 5 && !differs; ++attempt) {
      talvo_reset_random_state();
      talvo_run_request plain = pedigree_request("plain.txt");
      ASSERT_EQ(talvo_run(&plain), 0);
      differs = file_text("plain.txt") != golden("result.txt");
    }
    EXPECT_TRUE(differs);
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
      {"maf beyond a half", [](talvo_run_request& r) { r.maf = 0.7; }, TALVO_CHECK_SELECTION,
       "Error: --maf 0.7 is not a frequency from 0 to 0.5.\n"},
      {"window over two chromosomes",
       [](talvo_run_request& r) {
         r.chromosomes = "1,2";
         r.bp_window = TALVO_FROM_BP | TALVO_TO_BP;
         r.from_bp = 5;
         r.to_bp = 9;
       },
       TALVO_CHECK_SELECTION, "--from-bp 5 --to-bp 9 needs one chromosome in --chr"},
      {"chromosome range of names", [](talvo_run_request& r) { r.chromosomes = "1,a-b"; },
       TALVO_CHECK_SELECTION, "--chr: 'a-b' is no range of chromosome codes"},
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

// The fixed entry and the scan profile called from two threads at once: the
// second waits for the first, and each gives what it gives alone (the
// profile draws nothing, so the run has the golden numbers either way).
TEST(RunRequest, TheFixedEntryAndTheProfileAtOnceWaitForEachOther) {
  GoldenData data;
  fs::copy_file(fixtures / "randkem.txt", "randkem.txt");
  fs::create_directory("alone");
  fs::create_directory("both");
  Recorder quiet;
  double params[6] = {1, 0, 0, 0.05, 200, 1};
  auto profile = [&params](const char* prefix, int* status) {
    const talvo_profile_request r{"golden.map", "golden.ped", params, nullptr, 0, prefix, nullptr};
    *status = talvo_profile(&r, nullptr);
  };
  int alone = -1;
  profile("alone/p", &alone);
  ASSERT_EQ(alone, 0);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    talvo_reset_random_state();
    std::string map = "golden.map", ped = "golden.ped", out = "run.txt";
    char* files[3] = {map.data(), ped.data(), out.data()};
    int run_status = -1, profile_status = -1;
    std::thread run([&] { talvo_checked(files, params, &run_status); });
    std::thread other(profile, "both/p", &profile_status);
    run.join();
    other.join();
    EXPECT_EQ(run_status, 0);
    EXPECT_EQ(profile_status, 0);
    EXPECT_EQ(file_text("run.txt"), golden("result.txt"));
    const auto listing = [](const char* dir) {
      std::set<std::string> names;
      for (const auto& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
      }
      return names;
    };
    const std::set<std::string> tables = listing("alone");
    EXPECT_GT(tables.size(), 5u);
    EXPECT_EQ(listing("both"), tables);
    for (const std::string& t : tables) {
      EXPECT_EQ(file_text(fs::path("both") / t), file_text(fs::path("alone") / t)) << t;
    }
  }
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

// A letter and a number ("F12"); built in steps, which g++ 12 does not
// warn falsely about (its bug 105329).
std::string identifier(char letter, std::size_t number) {
  std::string id(1, letter);
  id += std::to_string(number);
  return id;
}

// A host's data selected (individuals by --keep, chromosomes and a window
// by the markers' places, rare markers by --maf) give the run of the data
// that hold only the selection: result table, detail files and extract.
class HostData {
 public:
  // individuals x markers, about half affected; markers 3 and 7 carry
  // allele 1 twice only, so any --maf of a few percent drops them.
  HostData(std::size_t individuals, std::size_t markers) : n_(individuals), m_(markers) {
    std::uint32_t state = 12345;
    auto next = [&state] { return state = state * 1103515245u + 12345u, state >> 16; };
    for (std::size_t i = 0; i < n_; ++i) {
      family_.push_back(identifier('F', i / 2));
      individual_.push_back(identifier('I', i));
      affection_.push_back(i % 2 == 0 ? 2.0 : 1.0);
      covariate_.push_back(static_cast<double>(next() % 500) / 10.0);
    }
    for (std::size_t k = 0; k < m_; ++k) {
      name_.push_back(identifier('m', k));
      chromosome_.push_back(std::to_string(1 + k % 3));
      position_.push_back(1000.0 * static_cast<double>(k + 1));
      for (std::size_t i = 0; i < n_; ++i) {
        const bool rare = k == 3 || k == 7;
        genotypes_.push_back(rare ? (i < 2 ? 1.0 : 2.0) : static_cast<double>(next() % 3));
      }
    }
  }
  // The data of the given individuals and markers only.
  HostData subset(const std::vector<std::size_t>& individuals,
                  const std::vector<std::size_t>& markers) const {
    HostData d(0, 0);
    d.n_ = individuals.size();
    d.m_ = markers.size();
    for (const std::size_t i : individuals) {
      d.family_.push_back(family_[i]);
      d.individual_.push_back(individual_[i]);
      d.affection_.push_back(affection_[i]);
      d.covariate_.push_back(covariate_[i]);
    }
    for (const std::size_t k : markers) {
      d.name_.push_back(name_[k]);
      d.chromosome_.push_back(chromosome_[k]);
      d.position_.push_back(position_[k]);
      for (const std::size_t i : individuals) d.genotypes_.push_back(genotypes_[k * n_ + i]);
    }
    return d;
  }
  // Runs request (its selection set) on these data; the files it wrote, by name.
  std::map<std::string, std::string> run(talvo_run_request r) const {
    std::vector<const char*> families, individuals, names, chromosomes;
    for (std::size_t i = 0; i < n_; ++i) {
      families.push_back(family_[i].c_str());
      individuals.push_back(individual_[i].c_str());
    }
    for (std::size_t k = 0; k < m_; ++k) {
      names.push_back(name_[k].c_str());
      chromosomes.push_back(chromosome_[k].c_str());
    }
    const char* covariate_name = "age";
    const talvo_data data{n_,
                          m_,
                          genotypes_.data(),
                          names.data(),
                          families.data(),
                          individuals.data(),
                          affection_.data(),
                          1,
                          covariate_.data(),
                          &covariate_name};
    r.input = TALVO_INPUT_DATA;
    r.data = &data;
    r.data_chromosomes = chromosomes.data();
    r.data_positions = position_.data();
    r.result_path = "result.txt";
    EXPECT_EQ(talvo_run(&r), 0);
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(".")) {
      const std::string name = entry.path().filename().string();
      if (name == "keep.txt" || name == "extract.txt") continue;
      files[name] = file_text(entry.path());
      fs::remove(entry.path());
    }
    return files;
  }

 private:
  std::size_t n_, m_;
  std::vector<std::string> family_, individual_, name_, chromosome_;
  std::vector<double> affection_, covariate_, genotypes_, position_;
};

TEST(RunRequest, HostDataSelectedAreTheRunOfTheDataSelected) {
  ScratchDir scratch;
  Recorder quiet;
  const HostData data(90, 12);
  std::string keep;
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < 90; ++i) {
    if (i % 3 == 2) continue;
    keep += identifier('F', i / 2) + ' ' + identifier('I', i) + '\n';
    kept.push_back(i);
  }
  write_file("keep.txt", keep);
  write_file("extract.txt", "m1\nm2\nm4\nm5\nm6\nm9\nm10\n");
  const std::string seed = golden_seed_line();
  talvo_run_request base{};
  base.size = sizeof base;
  const double params[6] = {0, 1, 0, 1, 40, 1};  // variant 2, risk, every marker permuted
  std::memcpy(base.params, params, sizeof base.params);
  base.seed_line = seed.c_str();
  base.threads = 2;
  struct Case {
    const char* name;
    void (*select)(talvo_run_request&);
    std::vector<std::size_t> individuals, markers;
    std::size_t files;  // the table, the log, the extract and the detail files
  };
  std::vector<std::size_t> everybody(90);
  for (std::size_t i = 0; i < 90; ++i) everybody[i] = i;
  const Case cases[] = {
      {"keep, chromosomes 1 and 3, maf",
       [](talvo_run_request& r) {
         r.keep = "keep.txt";
         r.chromosomes = "1,chr3";
         r.maf = 0.05;
       },
       kept,
       {0, 2, 5, 6, 8, 9, 11},
       3},
      {"chromosome 2 from 3000 to 9000, extract",
       [](talvo_run_request& r) {
         r.chromosomes = "2";
         r.bp_window = TALVO_FROM_BP | TALVO_TO_BP;
         r.from_bp = 3000;
         r.to_bp = 9000;
         r.extract = "extract.txt";
       },
       everybody,
       {4},
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    talvo_run_request selected = base;
    c.select(selected);
    talvo_reset_random_state();
    const auto by_selection = data.run(selected);
    talvo_reset_random_state();
    const auto by_subset = data.subset(c.individuals, c.markers).run(base);
    EXPECT_EQ(by_selection, by_subset);
    const std::string& table = by_selection.at("result.txt");
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'),
              static_cast<long>(c.markers.size()) + 1);
    EXPECT_EQ(by_selection.size(), c.files);
  }
}

// A host's arrays: what the library can check of them (arrays that are
// missing, sizes that no array can have, fewer names than markers) stops the
// run with the reason, before anything is read or written.
TEST(RunRequest, HostDataTheLibraryCannotReadAreRefused) {
  ScratchDir dir;
  constexpr std::size_t n = 40, markers = 2;
  std::vector<double> genotypes(n * markers), affection(n), covariate(n);
  for (std::size_t i = 0; i < n; ++i) {
    affection[i] = i < n / 2 ? 2 : 1;
    covariate[i] = static_cast<double>(i % 9);
    genotypes[i] = genotypes[n + i] = static_cast<double>(i % 3);
  }
  const char* names[] = {"rs1", "rs2"};
  static const char* one_name[] = {"rs1", nullptr};
  const char* covariate_names[] = {"age"};
  const talvo_data good{
      n, markers,          genotypes.data(), names, nullptr, nullptr, affection.data(),
      1, covariate.data(), covariate_names};
  const struct {
    const char* name;
    void (*spoil)(talvo_data&);
    const char* message;
  } cases[] = {
      {"no affection", [](talvo_data& d) { d.affection = nullptr; }, "affection is null"},
      {"no genotypes", [](talvo_data& d) { d.genotypes = nullptr; }, "genotypes is null"},
      {"no names", [](talvo_data& d) { d.marker_names = nullptr; }, "marker_names is null"},
      {"no covariates", [](talvo_data& d) { d.covariates = nullptr; }, "covariates is null"},
      {"individuals beyond any array", [](talvo_data& d) { d.individuals = SIZE_MAX / 2; },
       "the sizes are larger than any array"},
      {"markers beyond any array", [](talvo_data& d) { d.markers = SIZE_MAX / 16; },
       "the sizes are larger than any array"},
      {"names fewer than the markers", [](talvo_data& d) { d.marker_names = one_name; },
       "marker_names[1] is null, so the names are fewer than the markers (individuals 40, "
       "markers 2, covariate_count 1)"},
  };
  const auto request_for = [](const talvo_data& data) {
    talvo_run_request r{};
    r.size = sizeof r;
    r.input = TALVO_INPUT_DATA;
    r.data = &data;
    r.result_path = "out.txt";
    const double params[6] = {1, 0, 0, 0.05, 10, 0};
    std::memcpy(r.params, params, sizeof params);
    r.seed_line = "1 2 3 4";
    return r;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    talvo_data data = good;
    c.spoil(data);
    const talvo_run_request r = request_for(data);
    Recorder recorder;
    EXPECT_EQ(talvo_run(&r), 1);
    const std::string said = recorder.out() + recorder.err();
    EXPECT_NE(said.find(std::string("Error: the host's data: ") + c.message), std::string::npos)
        << said;
    EXPECT_FALSE(fs::exists("out.txt"));
  }
  // The same data, unspoilt, make a run.
  const talvo_run_request r = request_for(good);
  Recorder recorder;
  EXPECT_EQ(talvo_run(&r), 0) << recorder.err();
  EXPECT_TRUE(fs::exists("out.txt"));
}

}  // namespace
