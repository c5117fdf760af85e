// The in-memory engine and the threaded replicates against the reference:
// the literal engine (the extract written and read back for every marker) on
// one thread. Every run compares standard output and error in their order,
// the exit status, "TALVO.log", the result table, the detail files, the
// extract file left behind and the generator state the run ends with.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "run/run_engines.h"
#include "random/perm_core.h"
#include "random/random.h"
#include "talvo.h"
#include "tests/driver/golden_cases.h"
#include "tests/support/recorder.h"
#include "tests/oracle/literal_source.h"
#include "tests/support/scratch_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using talvo_test::read_file;
using talvo_test::Recorder;
using talvo_test::ScratchDir;
using talvo_test::write_file;

const fs::path analysis_fixtures = TALVO_ANALYSIS_FIXTURES;
const fs::path entry_fixtures = TALVO_ENTRY_FIXTURES;

// literal: talvo::literal_engines (on one thread); memory: the library's
// engines.
struct Config {
  bool literal;
  int threads;
};
const std::vector<Config> configs = {{true, 1}, {false, 1}, {false, 2}, {false, 4}, {false, 7}};

std::string describe(const Config& c) {
  return std::string(c.literal ? "literal" : "memory") + " x " + std::to_string(c.threads);
}

talvo::RunEngines engines_of(const Config& c) {
  return c.literal ? talvo::literal_engines() : talvo::RunEngines{};
}

std::string slurp(const fs::path& path) {
  return read_file(path.string()).value_or("<absent>");
}

// Every file of dir but the inputs, by name.
std::map<std::string, std::string> outputs_in(const fs::path& dir,
                                              const std::vector<std::string>& inputs) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (std::find(inputs.begin(), inputs.end(), name) == inputs.end()) {
      files[name] = slurp(entry.path());
    }
  }
  return files;
}

// ---------------------------------------------------------------------------
// The golden runs of the analysis, each in a fresh process.

std::map<std::string, std::string> run_fresh_process(const GoldenCase& c, const Config& config) {
  ScratchDir root;
  const fs::path work = root.path() / "work";
  fs::create_directory(work);
  const std::vector<std::string> inputs = {"golden.map", "golden.ped", "randkem.txt"};
  for (const std::string& name : inputs) fs::copy_file(analysis_fixtures / name, work / name);
  std::vector<std::string> args = {TALVO_ENGINE_RUNNER,
                                   work.string(),
                                   config.literal ? "literal" : "memory",
                                   std::to_string(config.threads),
                                   std::to_string(c.runs),
                                   "golden.map",
                                   "golden.ped",
                                   "result.txt"};
  args.insert(args.end(), c.params.begin(), c.params.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = (root.path() / "stdout").string();
  const std::string err = (root.path() / "stderr").string();
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  std::map<std::string, std::string> files;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    files["status"] = std::to_string(WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1);
  } else {
    ADD_FAILURE() << "cannot start " << argv[0];
  }
  posix_spawn_file_actions_destroy(&actions);
  files.merge(outputs_in(work, inputs));
  files["stdout"] = slurp(out);
  files["stderr"] = slurp(err);
  return files;
}

class GoldenRuns : public testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenRuns, EveryEngineAndThreadCountGivesTheGoldenOutputs) {
  const GoldenCase& c = GetParam();
  const fs::path golden_dir = analysis_fixtures / "golden" / c.name;
  std::map<std::string, std::string> golden;
  for (const auto& entry : fs::directory_iterator(golden_dir)) {
    golden[entry.path().filename().string()] = slurp(entry.path());
  }
  golden["status"] = "0";
  std::string reference_extract;
  const RunnerAdaptive adaptive(c.adaptive_hits);
  for (const Config& config : configs) {
    SCOPED_TRACE(describe(config));
    std::map<std::string, std::string> got = run_fresh_process(c, config);
    // The golden files leave the extract out; it must be the reference's.
    ASSERT_TRUE(got.count("temp_ped_file.ped"));
    if (config.literal) {
      reference_extract = got["temp_ped_file.ped"];
    } else {
      EXPECT_EQ(got["temp_ped_file.ped"], reference_extract);
    }
    got.erase("temp_ped_file.ped");
    EXPECT_EQ(got, golden);
  }
}

INSTANTIATE_TEST_SUITE_P(Analysis, GoldenRuns, testing::ValuesIn(golden_cases),
                         [](const testing::TestParamInfo<GoldenCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Runs in this process: the entry's golden cases and cases made here.

struct RunCase {
  std::string name;
  std::map<std::string, std::string> inputs;  // file name -> bytes
  std::vector<std::string> paths = {"map.txt", "ped.txt", "result.txt"};
  std::vector<std::vector<double>> params;  // one run each, in one process
};

struct Outcome {
  std::vector<int> status;
  std::vector<std::string> messages;  // "stream kind|text", in emission order
  std::vector<std::string> markers_done;
  std::map<std::string, std::string> files;
  std::vector<unsigned> next_draws;  // of the process-wide generator after the runs
  bool operator==(const Outcome&) const = default;
};

Outcome run_in_process(const RunCase& c, const Config& config, const talvo::GeneratorState& start) {
  // Every configuration starts from the same generator and permutation tables.
  talvo::GeneratorState tables_from = start;
  talvo::perm_rebuild(tables_from.ref(), myperm, 400, 10);
  talvo::copy_generator(talvo::GeneratorState(start).ref(), talvo::process_generator());
  talvo_set_threads(config.threads);

  Outcome o;
  ScratchDir dir;
  std::vector<std::string> inputs;
  for (const auto& [name, bytes] : c.inputs) {
    write_file(name, bytes);
    inputs.push_back(name);
  }
  {
    Recorder recorder;
    for (std::vector<double> params : c.params) {
      std::vector<std::string> p = c.paths;
      char* files[3] = {p[0].data(), p[1].data(), p[2].data()};
      o.status.push_back(talvo::run_checked(files, params.data(), engines_of(config)));
    }
    for (const talvo_test::Message& m : recorder.messages()) {
      o.messages.push_back(std::to_string(m.stream) + " " + std::to_string(m.is_error) + "|" +
                           m.text);
    }
    for (const talvo_test::Progress& p : recorder.progress()) {
      if (p.markers_done >= 0) o.markers_done.push_back(std::to_string(p.markers_done));
    }
  }
  o.files = outputs_in(dir.path(), inputs);
  talvo::GeneratorRef g = talvo::process_generator();
  for (int i = 0; i < 3000; ++i) o.next_draws.push_back(talvo::ran2(g));
  talvo_set_threads(0);
  return o;
}

void expect_same_for_every_config(const RunCase& c) {
  SCOPED_TRACE(c.name);
  // A seeded generator to start from, the same for every configuration.
  talvo::GeneratorState start;
  {
    ScratchDir dir;
    write_file("randkem.txt", slurp(analysis_fixtures / "randkem.txt"));
    talvo::random_init(start.ref());
  }
  const Outcome reference = run_in_process(c, configs[0], start);
  for (std::size_t i = 1; i < configs.size(); ++i) {
    SCOPED_TRACE(describe(configs[i]));
    const Outcome got = run_in_process(c, configs[i], start);
    EXPECT_EQ(got.status, reference.status);
    EXPECT_EQ(got.messages, reference.messages);
    EXPECT_EQ(got.markers_done, reference.markers_done);
    EXPECT_EQ(got.files, reference.files);
    EXPECT_TRUE(got.next_draws == reference.next_draws) << "generator state differs";
  }
}

// The sections of an entry case file that make its run ("=== name" lines).
RunCase entry_case(const fs::path& file) {
  RunCase c;
  c.name = file.stem().string();
  std::map<std::string, std::string> sections;
  std::istringstream in(slurp(file));
  std::string line, current;
  std::vector<std::string> chopped;
  while (std::getline(in, line)) {
    if (line.rfind("=== ", 0) == 0) {
      current = line.substr(4);
      if (current.size() > 3 && current.compare(current.size() - 3, 3, " -n") == 0) {
        current.resize(current.size() - 3);
        chopped.push_back(current);
      }
      sections[current];
    } else if (!current.empty()) {
      sections[current] += line + (in.eof() ? "" : "\n");
    }
  }
  for (const std::string& name : chopped) {
    std::string& bytes = sections[name];
    if (!bytes.empty() && bytes.back() == '\n') bytes.pop_back();
  }
  if (sections.count("files")) {
    std::istringstream paths(sections["files"]);
    for (std::string& p : c.paths) std::getline(paths, p);
  }
  if (sections.count("map")) c.inputs[c.paths[0]] = sections["map"];
  if (sections.count("ped")) c.inputs[c.paths[1]] = sections["ped"];
  if (sections.count("result-before")) c.inputs[c.paths[2]] = sections["result-before"];
  c.inputs["randkem.txt"] = slurp(analysis_fixtures / "randkem.txt");
  std::istringstream lines(sections["params"]);
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<double> values;
    for (double v; words >> v;) values.push_back(v);
    if (values.size() == 6) c.params.push_back(values);
  }
  return c;
}

TEST(InProcess, EntryCasesAgreeForEveryEngineAndThreadCount) {
  int cases = 0;
  for (const auto& entry : fs::directory_iterator(entry_fixtures)) {
    if (entry.path().extension() != ".case") continue;
    expect_same_for_every_config(entry_case(entry.path()));
    ++cases;
  }
  EXPECT_GT(cases, 10);
}

RunCase golden_data_case(const std::string& name, std::vector<std::vector<double>> params) {
  RunCase c;
  c.name = name;
  c.paths = {"golden.map", "golden.ped", "result.txt"};
  for (const char* file : {"golden.map", "golden.ped", "randkem.txt"}) {
    c.inputs[file] = slurp(analysis_fixtures / file);
  }
  c.params = std::move(params);
  return c;
}

// Replaces the word at (row, column), both 0-based, of tab-separated text.
std::string with_word(const std::string& text, std::size_t row, std::size_t column,
                      const std::string& word) {
  std::istringstream in(text);
  std::string out, line;
  for (std::size_t r = 0; std::getline(in, line); ++r) {
    if (r == row) {
      std::vector<std::string> fields;
      std::istringstream f(line);
      for (std::string field; std::getline(f, field, '\t');) fields.push_back(field);
      fields.at(column) = word;
      line.clear();
      for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + fields[i];
    }
    out += line + "\n";
  }
  return out;
}

TEST(InProcess, AStopAfterPermutedMarkersLeavesWhatTheReferenceLeaves) {
  // Every marker permuted and listed; marker 6 (0-based) has a word that is
  // not a number in row 100, so the run stops there after six markers'
  // replicates, rows and detail files, with that marker's extract left behind.
  RunCase c = golden_data_case("stop at marker 6", {{1, 0, 0, 1, 50, 1}});
  c.inputs["golden.ped"] = with_word(c.inputs["golden.ped"], 99, 7 + 2 * 6, "NA");
  expect_same_for_every_config(c);
  // And two analyses in one process, the second continuing the streams.
  RunCase twice = golden_data_case("twice", {{0, 1, 1, 1, 30, 2}, {1, 1, 0, 0.5, 40, 1}});
  expect_same_for_every_config(twice);
}

TEST(InProcess, LaterMarkersLoadedAheadLeaveNoTraceOfTheirStops) {
  // With threads, markers after the current one are loaded and scanned before
  // their turn. Marker 2 stops the run; markers 4 and 9 would stop it too, with
  // messages of their own that must not appear. A malformed covariate stops
  // every marker at its row: only marker 0's message comes out.
  const std::string ped = slurp(analysis_fixtures / "golden.ped");
  RunCase alleles = golden_data_case("stops ahead", {{0, 1, 0, 1, 40, 1}});
  alleles.inputs["golden.ped"] = with_word(
      with_word(with_word(ped, 120, 7 + 2 * 2 + 1, "x"), 3, 7 + 2 * 4, "?"), 0, 7 + 2 * 9, "-");
  expect_same_for_every_config(alleles);
  RunCase covariate = golden_data_case("covariate stop", {{1, 0, 0, 1, 40, 1}});
  covariate.inputs["golden.ped"] = with_word(ped, 30, 6, "n/a");
  expect_same_for_every_config(covariate);
}

TEST(InProcess, ManyDistinctAlleleWordsAndCarriageReturnsAreCopiedWhole) {
  // 300 rows, 3 markers, lines ending in "\r\n"; the last marker spells its
  // alleles differently in every row ("1", "01", "001", ...), more distinct
  // words than one byte can number, so the extract left behind must hold them.
  RunCase c;
  c.name = "distinct words";
  c.inputs["map.txt"] = "m0\t1\t1\nm1\t1\t2\nm2\t1\t3\n";
  std::string ped;
  unsigned state = 12345;
  auto allele = [&state] {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % 2 + 1;
  };
  for (int i = 0; i < 300; ++i) {
    ped += "F" + std::to_string(i / 3) + "\tID" + std::to_string(i) + "\t0\t0\t" +
           std::to_string(i % 2 + 1) + "\t" + std::to_string((i * 7) % 3 == 0 ? 2 : 1) + "\t" +
           std::to_string((i * 37) % 101) + "." + std::to_string(i % 10);
    for (int m = 0; m < 2; ++m) {
      ped += "\t" + std::to_string(allele()) + "\t" + std::to_string(allele());
    }
    const std::string zeros(static_cast<std::size_t>(i), '0');
    ped += "\t" + zeros + std::to_string(allele()) + "\t" + std::to_string(allele()) + "\r\n";
  }
  c.inputs["ped.txt"] = ped;
  c.inputs["randkem.txt"] = slurp(analysis_fixtures / "randkem.txt");
  c.params = {{0, 1, 1, 1, 30, 1}, {1, 0, 0, 1, 30, 1}};
  expect_same_for_every_config(c);
}

}  // namespace
