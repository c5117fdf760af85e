// The scan profile: for every marker of the bundled example, in both
// variants and both orders, the profile's chosen cut, subset sizes and
// p-value are the result table's row, every cut's test and p-value are those
// of its allele counts, and the cuts come in scan order; and the entry's
// failures (a name the map lacks, two markers on one table) and its skipped
// markers.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "stats/scan.h"
#include "include/talvo.h"
#include "tests/support/recorder.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using talvo_test::read_file;
using talvo_test::Recorder;
using talvo_test::ScratchDir;
using talvo_test::write_file;

using Table = std::vector<std::vector<std::string>>;

// The tab-separated lines of text, the header among them.
Table table_of(const std::string& text) {
  Table table;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::stringstream row(line);
    for (std::string field; std::getline(row, field, '\t');) fields.push_back(field);
    table.push_back(fields);
  }
  return table;
}

const std::vector<std::string> kProfileHeader = {
    "cut",         "numaff.subset", "numunaff.subset", "aff.allele1",
    "aff.allele2", "unaff.allele1", "unaff.allele2",   "test",
    "pvalue",      "chosen"};

// Columns of the result row.
constexpr int kMark = 0, kPvalRaw = 1, kCuttrait = 6, kNumaffSubset = 12, kNumunaffSubset = 14;

std::string example(const char* name) {
  return (fs::path(TALVO_EXAMPLES) / name).string();
}

// talvo_profile of the markers (none: every marker), with the example's inputs.
int profile(const std::string& map, const std::string& ped, const double* params,
            const std::vector<std::string>& markers, int* written) {
  std::vector<const char*> names;
  for (const std::string& m : markers) names.push_back(m.c_str());
  const talvo_profile_request request{
      map.c_str(), ped.c_str(), params, names.data(), static_cast<int>(names.size()),
      "out/p",     nullptr};
  return talvo_profile(&request, written);
}

struct Order {
  double variant, order;
};

class EveryExampleMarker : public testing::TestWithParam<Order> {};

TEST_P(EveryExampleMarker, ChoosesTheResultRowsCut) {
  ScratchDir dir;
  fs::create_directory("out");
  write_file("randkem.txt", "1 2 3 4\n");
  std::string map = example("example.map"), ped = example("example.ped"), result = "result.txt";
  double params[6] = {GetParam().variant, 0, GetParam().order, 0.05, 10, 0};
  {
    Recorder quiet;
    char* files[3] = {map.data(), ped.data(), result.data()};
    int status = -1;
    talvo_checked(files, params, &status);
    ASSERT_EQ(status, 0);
  }
  const Table rows = table_of(read_file("result.txt").value_or(""));
  ASSERT_EQ(rows.size(), 41u);
  int written = 0;
  {
    Recorder recorder;
    ASSERT_EQ(profile(map, ped, params, {}, &written), 0) << recorder.err() << recorder.out();
    EXPECT_EQ(recorder.errors_on(1) + recorder.errors_on(2), "");
  }
  EXPECT_EQ(written, 40);
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const std::vector<std::string>& row = rows[r];
    SCOPED_TRACE(row[kMark]);
    const Table cuts = table_of(read_file("out/p." + row[kMark] + ".tsv").value_or(""));
    ASSERT_GE(cuts.size(), 2u);
    EXPECT_EQ(cuts[0], kProfileHeader);
    int chosen = 0;
    for (std::size_t c = 1; c < cuts.size(); ++c) {
      const std::vector<std::string>& cut = cuts[c];
      ASSERT_EQ(cut.size(), kProfileHeader.size());
      // The test and the p-value are those of the cut's allele counts.
      const talvo::AlleleTable t{std::stoi(cut[5]), std::stoi(cut[6]), std::stoi(cut[3]),
                                 std::stoi(cut[4])};
      const talvo::TableTest test = talvo::table_test(t);
      EXPECT_EQ(cut[7], test == talvo::TableTest::exact        ? "exact"
                        : test == talvo::TableTest::chi_square ? "chisq"
                                                               : "none");
      char pvalue[32];
      std::snprintf(pvalue, sizeof pvalue, "%10e",
                    static_cast<double>(talvo::table_pvalue(t, talvo::standard_tests())));
      EXPECT_EQ(cut[8], pvalue);
      // Scan order: the subsets grow, the cuts run with the order.
      if (c > 1) {
        EXPECT_GE(std::stoi(cut[1]), std::stoi(cuts[c - 1][1]));
        const double step = std::stod(cut[0]) - std::stod(cuts[c - 1][0]);
        EXPECT_TRUE(GetParam().order == 1 ? step < 0 : step > 0) << cut[0];
      }
      if (cut[9] == "1") {
        ++chosen;
        EXPECT_EQ(cut[0], row[kCuttrait]);
        EXPECT_EQ(cut[1], row[kNumaffSubset]);
        EXPECT_EQ(cut[2], row[kNumunaffSubset]);
        EXPECT_EQ(cut[8], row[kPvalRaw]);
      } else {
        EXPECT_EQ(cut[9], "0");
      }
    }
    EXPECT_EQ(chosen, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Profile, EveryExampleMarker,
                         testing::Values(Order{1, 0}, Order{1, 1}, Order{0, 0}, Order{0, 1}),
                         [](const testing::TestParamInfo<Order>& info) {
                           return std::string(info.param.variant == 1 ? "v1" : "v2") +
                                  (info.param.order == 1 ? "_desc" : "_asc");
                         });

// A map of the given names over a pedigree of 25 affected and 25 unaffected
// individuals (too few of them affected for a marker whose genotypes the
// affected lack), two markers a line.
void write_small_data(const std::vector<std::string>& names) {
  std::string map;
  for (const std::string& name : names) map += name + "\t1\t100\n";
  write_file("small.map", map);
  std::string ped;
  for (int i = 0; i < 50; ++i) {
    const bool affected = i < 25;
    ped += "F";
    ped += std::to_string(i);
    ped += "\tI";
    ped += std::to_string(i);
    ped += affected ? "\t0\t0\t1\t2\t" : "\t0\t0\t1\t1\t";
    ped += std::to_string(i % 7);
    ped += ".5";
    for (std::size_t m = 0; m < names.size(); ++m) {
      // The last marker has no genotype for the first ten affected.
      ped += m + 1 == names.size() && i < 10 ? "\t0\t0" : (i % 3 == 0 ? "\t1\t2" : "\t2\t2");
    }
    ped += "\n";
  }
  write_file("small.ped", ped);
}

TEST(Profile, MarkersAskedForOnlyAndSkippedOnesLeaveNoTable) {
  ScratchDir dir;
  fs::create_directory("out");
  write_small_data({"m1", "m/2", "m3"});
  double params[6] = {1, 0, 0, 0.05, 10, 0};
  int written = -1;
  Recorder recorder;
  // Asked twice, once with a '/': one table each; m3 has 15 affected left.
  EXPECT_EQ(profile("small.map", "small.ped", params, {"m3", "m/2", "m/2"}, &written), 0);
  EXPECT_EQ(written, 1);
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator("out")) {
    files.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(files, std::vector<std::string>{"p.m_2.tsv"});
  EXPECT_NE(recorder.out().find("Marker m3 ..."), std::string::npos);
}

TEST(Profile, FailuresStopBeforeAnyTable) {
  struct Case {
    const char* name;
    std::vector<std::string> map, markers;
    const char* message;
  };
  const Case cases[] = {
      {"unknown marker", {"m1", "m2"}, {"m1", "m9"}, "Error: the map small.map has no marker m9\n"},
      {"one table for two",
       {"a/b", "a_b"},
       {},
       "Error: the markers a/b and a_b would both have the profile out/p.a_b.tsv\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    fs::create_directory("out");
    write_small_data(c.map);
    double params[6] = {1, 0, 0, 0.05, 10, 0};
    int written = -1;
    Recorder recorder;
    EXPECT_EQ(profile("small.map", "small.ped", params, c.markers, &written), 1);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(recorder.errors_on(2), std::string(c.message) + "exiting...\n");
    EXPECT_TRUE(fs::is_empty("out"));
  }
  // A list of names the library cannot read: a null name among marker_count,
  // or a count below zero.
  {
    ScratchDir dir;
    fs::create_directory("out");
    write_small_data({"m1", "m2"});
    double params[6] = {1, 0, 0, 0.05, 10, 0};
    const char* names[] = {"m1", nullptr};
    const struct {
      int count;
      const char* message;
    } lists[] = {
        {2,
         "Error: the profile request's markers[1] is null, so the names are fewer than its "
         "marker_count 2\n"},
        {-1,
         "Error: the profile request's marker_count is -1, not a count of the names in "
         "markers\n"},
    };
    for (const auto& list : lists) {
      const talvo_profile_request request{"small.map", "small.ped", params, names,
                                          list.count,  "out/p",     nullptr};
      Recorder recorder;
      int written = -1;
      EXPECT_EQ(talvo_profile(&request, &written), 1);
      EXPECT_EQ(written, 0);
      EXPECT_EQ(recorder.errors_on(2), std::string(list.message) + "exiting...\n");
      EXPECT_TRUE(fs::is_empty("out"));
    }
  }
  // Wrong run parameters: the run's message, and nothing else said.
  ScratchDir dir;
  write_small_data({"m1"});
  double params[6] = {3, 0, 0, 0.05, 10, 0};
  Recorder recorder;
  EXPECT_EQ(profile("small.map", "small.ped", params, {}, nullptr), 1);
  EXPECT_EQ(recorder.out(), "\n\n You input wrong parameter\n\n");
  EXPECT_EQ(talvo_profile(nullptr, nullptr), 1);
}

}  // namespace
