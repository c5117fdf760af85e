// Whole runs against golden cases: every file under fixtures/entry/*.case
// gives the input files and parameters of a run and the exact standard
// output, standard error, "TALVO.log", result file and exit status.
//
// A case file is a list of sections, each opened by a line "=== name"; the
// section holds the bytes of the lines that follow, up to the next section
// ("=== name -n" drops its final line end). Lines before the first section
// describe the case. Sections:
//   params         one run per line, six numbers each; all lines expect the same
//   map, ped       the input files (absent: not created)
//   files          the three paths, one a line (default map.txt, ped.txt, result.txt)
//   result-before  the result file before the run
//   status, stdout, stderr, log, result
//                  what the run leaves; "result absent" / "log absent": no such
//                  file; without a result section the result file is not checked
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "include/talvo.h"
#include "tests/support/recorder.h"
#include "tests/support/scratch_dir.h"

namespace {

using talvo_test::read_file;
using talvo_test::Recorder;
using talvo_test::ScratchDir;
using talvo_test::write_file;

const std::filesystem::path case_dir = TALVO_ENTRY_FIXTURES;

struct GoldenCase {
  std::string name;
  std::map<std::string, std::string> sections;

  bool has(const std::string& section) const { return sections.count(section) != 0; }
  const std::string& at(const std::string& section) const { return sections.at(section); }
};

void PrintTo(const GoldenCase& c, std::ostream* os) {
  *os << c.name;
}

GoldenCase parse_case(const std::filesystem::path& file) {
  GoldenCase parsed{file.stem().string(), {}};
  std::istringstream in(read_file(file.string()).value_or(""));
  std::string line, current;
  std::vector<std::string> chopped;
  bool in_section = false;
  while (std::getline(in, line)) {
    const bool ended = !in.eof();
    if (line.rfind("=== ", 0) == 0) {
      current = line.substr(4);
      if (current.size() > 3 && current.compare(current.size() - 3, 3, " -n") == 0) {
        current.resize(current.size() - 3);
        chopped.push_back(current);
      }
      parsed.sections[current];
      in_section = true;
      continue;
    }
    if (in_section) parsed.sections[current] += line + (ended ? "\n" : "");
  }
  for (const std::string& name : chopped) {
    std::string& bytes = parsed.sections[name];
    if (!bytes.empty() && bytes.back() == '\n') bytes.pop_back();
  }
  return parsed;
}

std::vector<GoldenCase> all_cases() {
  std::vector<GoldenCase> cases;
  for (const auto& entry : std::filesystem::directory_iterator(case_dir)) {
    if (entry.path().extension() == ".case") cases.push_back(parse_case(entry.path()));
  }
  std::sort(cases.begin(), cases.end(),
            [](const GoldenCase& a, const GoldenCase& b) { return a.name < b.name; });
  return cases;
}

std::vector<std::vector<double>> parameter_sets(const GoldenCase& c) {
  std::vector<std::vector<double>> sets;
  std::istringstream lines(c.at("params"));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<double> values;
    std::string word;
    while (words >> word) values.push_back(std::strtod(word.c_str(), nullptr));
    if (values.size() == 6)
      sets.push_back(values);
    else
      ADD_FAILURE() << "params line without six numbers: " << line;
  }
  return sets;
}

std::vector<std::string> paths(const GoldenCase& c) {
  std::vector<std::string> result{"map.txt", "ped.txt", "result.txt"};
  if (c.has("files")) {
    std::istringstream lines(c.at("files"));
    for (std::string& path : result) std::getline(lines, path);
  }
  return result;
}

// Writes the case's input files into the current directory.
void lay_out(const GoldenCase& c, const std::vector<std::string>& p) {
  if (c.has("map")) write_file(p[0], c.at("map"));
  if (c.has("ped")) write_file(p[1], c.at("ped"));
  if (c.has("result-before")) write_file(p[2], c.at("result-before"));
}

void expect_file(const GoldenCase& c, const std::string& section, const std::string& path) {
  if (c.has(section)) {
    EXPECT_EQ(read_file(path), c.at(section)) << section;
  } else if (c.has(section + " absent")) {
    EXPECT_FALSE(read_file(path).has_value()) << path << " should not exist";
  }
}

class Golden : public testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, CheckedEntryLeavesTheExpectedOutput) {
  const GoldenCase& c = GetParam();
  for (std::vector<double> params : parameter_sets(c)) {
    SCOPED_TRACE(testing::PrintToString(params));
    ScratchDir dir;
    std::vector<std::string> p = paths(c);
    lay_out(c, p);
    char* files[3] = {p[0].data(), p[1].data(), p[2].data()};
    int status = -1;
    {
      Recorder recorder;
      talvo_checked(files, params.data(), &status);
      EXPECT_EQ(recorder.out(), c.at("stdout"));
      EXPECT_EQ(recorder.err(), c.at("stderr"));
    }
    EXPECT_EQ(std::to_string(status) + "\n", c.at("status"));
    expect_file(c, "log", "TALVO.log");
    expect_file(c, "result", p[2]);
  }
}

// The exiting entry ends the process where the checked one returns a status,
// and returns after a complete run.
TEST_P(Golden, ExitingEntryEndsWithTheSameStatus) {
  const GoldenCase& c = GetParam();
  std::vector<double> params = parameter_sets(c).at(0);
  ScratchDir dir;
  std::vector<std::string> p = paths(c);
  lay_out(c, p);
  char* files[3] = {p[0].data(), p[1].data(), p[2].data()};
  const int status = std::atoi(c.at("status").c_str());
  if (status == 0) {
    Recorder recorder;
    TALVO(files, params.data());
    EXPECT_EQ(recorder.out(), c.at("stdout"));
  } else {
    EXPECT_EXIT(
        {
          Recorder quiet;
          TALVO(files, params.data());
        },
        testing::ExitedWithCode(status), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Golden, testing::ValuesIn(all_cases()),
                         [](const testing::TestParamInfo<GoldenCase>& info) {
                           return info.param.name;
                         });

}  // namespace
