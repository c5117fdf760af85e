// `talvo profile` as a user runs it: the tables of the markers asked for,
// named after them, their chosen cut the result table's; and its errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/cli/program.h"

namespace {

namespace fs = std::filesystem;
using talvo_test::copy_example;
using talvo_test::fields;
using talvo_test::file_text;
using talvo_test::lines;
using talvo_test::Outcome;
using talvo_test::Scratch;

std::vector<std::string> profile_args(std::vector<std::string> more) {
  return talvo_test::example_args(std::move(more), "profile");
}

TEST(ProgramProfile, TablesOfTheMarkersAskedFor) {
  Scratch s;
  copy_example(s);
  const Outcome o = s.run(profile_args({"--out", "prof/ex", "--marker", "rs4711", "--marker",
                                        "rs411221", "--variant", "2", "--workdir", "w"}));
  EXPECT_EQ(o.status, 2);  // prof/ does not exist
  EXPECT_NE(o.err.find("--out: directory"), std::string::npos) << o.err;
  fs::create_directory(s.user() / "prof");
  const Outcome made = s.run(profile_args({"--out", "prof/ex", "--marker", "rs4711", "--marker",
                                           "rs411221", "--variant", "2", "--workdir", "w"}));
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(s.user() / "prof")) {
    files.insert(entry.path().filename().string());
  }
  EXPECT_EQ(files, (std::set<std::string>{"ex.rs4711.tsv", "ex.rs411221.tsv"}));
  // The chosen cut is the one the run reports.
  const Outcome run = s.run(talvo_test::example_args(
      {"--out", "r.txt", "--variant", "2", "--threshold", "1e-300", "--quiet"}));
  ASSERT_EQ(run.status, 0) << run.err;
  std::string row;
  for (const std::string& line : lines(file_text(s.user() / "r.txt"))) {
    if (line.starts_with("rs4711\t")) row = line;
  }
  const std::vector<std::string> reported = fields(row);
  ASSERT_EQ(reported.size(), 15u);
  int chosen = 0;
  for (const std::string& line : lines(file_text(s.user() / "prof/ex.rs4711.tsv"))) {
    const std::vector<std::string> cut = fields(line);
    ASSERT_EQ(cut.size(), 10u) << line;
    if (cut[9] != "1") continue;
    ++chosen;
    EXPECT_EQ(cut[0], reported[6]);
    EXPECT_EQ(cut[8], reported[1]);
  }
  EXPECT_EQ(chosen, 1);
  // The work directory took the run's fixed-name files.
  EXPECT_TRUE(fs::exists(s.user() / "w/TALVO.log"));
}

// A PLINK fileset with its covariate file profiles as the pedigree it was
// made from, every marker's table byte for byte; one covariate at a time.
TEST(ProgramProfile, PlinkFilesetsAsThePedigree) {
  Scratch s;
  copy_example(s);
  const std::string plink = std::string(TALVO_EXAMPLES) + "/plink/example";
  const Outcome text = s.run(profile_args({"--out", "txt", "--variant", "2", "--quiet"}));
  ASSERT_EQ(text.status, 0) << text.err;
  for (const char* form : {"--bfile", "--file"}) {
    SCOPED_TRACE(form);
    const std::string prefix = std::string(form).substr(2);
    const Outcome o = s.run({"profile", form, plink, "--covar", plink + ".covar", "--covar-name",
                             "age", "--out", prefix, "--variant", "2", "--quiet"});
    ASSERT_EQ(o.status, 0) << o.err;
    int tables = 0;
    for (const auto& entry : fs::directory_iterator(s.user())) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with("txt.")) continue;
      ++tables;
      EXPECT_EQ(file_text(s.user() / (prefix + name.substr(3))), file_text(entry.path())) << name;
    }
    EXPECT_EQ(tables, 40);
  }
  const Outcome two = s.run({"profile", "--bfile", plink, "--covar", plink + ".covar",
                             "--covar-name", "age,bmi", "--out", "two", "--quiet"});
  EXPECT_EQ(two.status, 2);
  EXPECT_NE(two.err.find("a scan profile takes one covariate"), std::string::npos) << two.err;
}

TEST(ProgramProfile, UnknownMarkerFailsWithoutTables) {
  Scratch s;
  copy_example(s);
  const Outcome o = s.run(profile_args({"--out", "ex", "--marker", "rs4711", "--marker", "rs0"}));
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("Error: the map"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("has no marker rs0"), std::string::npos) << o.err;
  EXPECT_FALSE(fs::exists(s.user() / "ex.rs4711.tsv"));
  const Outcome directory = s.run(profile_args({"--out", "data"}));
  EXPECT_EQ(directory.status, 2);
  EXPECT_NE(directory.err.find("names a directory"), std::string::npos) << directory.err;
}

}  // namespace

namespace {

// A profile takes the run's selection: the tables of the selected markers
// only, each the profile of the individuals kept.
TEST(ProgramProfile, TablesOfTheSelectedMarkers) {
  Scratch s;
  copy_example(s);
  std::string keep;
  int row = 0;
  for (const std::string& line : lines(file_text(s.user() / "data/ex.ped"))) {
    const std::vector<std::string> f = fields(line);
    if (row++ % 2 == 0) keep += f.at(0) + " " + f.at(1) + "\n";
  }
  talvo_test::write_file(s.user() / "keep.txt", keep);
  const Outcome o = s.run(
      profile_args({"--out", "sel", "--chr", "2", "--keep", "keep.txt", "--workdir", "w", "-q"}));
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(s.user())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("sel.")) files.insert(name);
  }
  EXPECT_EQ(files.size(), 10u);  // the example's chromosome 2
  EXPECT_EQ(files.count("sel.rs4711.tsv"), 1u);
  EXPECT_EQ(files.count("sel.rs4446091.tsv"), 0u);  // chromosome 1
  // The last cut holds every kept individual with a genotype: about half the 400.
  const std::vector<std::string> cuts = lines(file_text(s.user() / *files.begin()));
  const std::vector<std::string> last = fields(cuts.back());
  ASSERT_EQ(last.size(), 10u);
  EXPECT_LT(std::stoi(last[1]), 120);
  EXPECT_GT(std::stoi(last[1]), 80);
}

}  // namespace
