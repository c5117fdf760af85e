// Whole analyses through the non-exiting entry, each in a fresh process and
// a fresh temporary directory, compared byte for byte with golden files; an
// independent recount of the chosen cut for one marker of each variant; the
// spread of permutation p-values under the null.
//
// TALVO_UPDATE_GOLDEN=1 rewrites the golden files from the current build
// instead of comparing (review the difference before committing it).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "exact/exact.h"
#include "numeric/numeric.h"
#include "talvo.h"
#include "tests/driver/golden_cases.h"
#include "tests/support/scratch_dir.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using talvo_test::file_text;
using talvo_test::write_file;

const fs::path fixtures = TALVO_ANALYSIS_FIXTURES;

std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, separator)) fields.push_back(field);
  return fields;
}

struct RunOutputs {
  int status = -1;
  // Output files by name: the result tables, "stdout", "stderr", detail files.
  std::map<std::string, std::string> outputs;
};

// A fresh directory, the data set and the seed file in it, one process. A
// later run in the same process may read another data set (later_data).
RunOutputs run_analysis(const std::string& data, const std::vector<std::string>& params,
                        int runs = 1, const std::string& later_data = "") {
  const talvo_test::ScratchDir scratch(talvo_test::ScratchDir::stay_out);
  const fs::path& root = scratch.path();
  const fs::path work = root / "work";
  fs::create_directory(work);
  std::vector<std::string> inputs = {data + ".map", data + ".ped", "randkem.txt"};
  if (!later_data.empty()) {
    inputs.push_back(later_data + ".map");
    inputs.push_back(later_data + ".ped");
  }
  for (const std::string& name : inputs) fs::copy_file(fixtures / name, work / name);
  std::vector<std::string> args = {TALVO_ANALYSIS_RUNNER, work.string(), std::to_string(runs),
                                   data + ".map",         data + ".ped", "result.txt"};
  args.insert(args.end(), params.begin(), params.end());
  if (!later_data.empty()) {
    args.push_back(later_data + ".map");
    args.push_back(later_data + ".ped");
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = (root / "stdout").string(), err = (root / "stderr").string();
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  RunOutputs run;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned == 0) {
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  } else {
    ADD_FAILURE() << "cannot start " << argv[0];
  }
  run.outputs["stdout"] = file_text(root / "stdout");
  run.outputs["stderr"] = file_text(root / "stderr");
  inputs.push_back("temp_ped_file.ped");
  for (const auto& entry : fs::directory_iterator(work)) {
    const std::string name = entry.path().filename().string();
    if (std::find(inputs.begin(), inputs.end(), name) != inputs.end()) continue;
    run.outputs[name] = file_text(entry.path());
  }
  // The seed file is read, never written, by an analysis.
  EXPECT_EQ(file_text(work / "randkem.txt"), file_text(fixtures / "randkem.txt"));
  return run;
}

class Golden : public testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, OutputsMatchByteForByte) {
  const GoldenCase& c = GetParam();
  const RunnerAdaptive adaptive(c.adaptive_hits);
  const RunOutputs run = run_analysis("golden", c.params, c.runs);
  ASSERT_EQ(run.status, 0) << run.outputs.at("stdout");
  // Standard error holds only the warnings of the allele codes the counts
  // leave out (the fixture's rs_third has some).
  std::istringstream said(run.outputs.at("stderr"));
  for (std::string line; std::getline(said, line);) {
    EXPECT_TRUE(line.starts_with("Warning: marker ")) << line;
  }
  EXPECT_EQ(run.outputs.at("TALVO.log"), "");
  const fs::path dir = fixtures / "golden" / c.name;
  if (std::getenv("TALVO_UPDATE_GOLDEN") != nullptr) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& [name, text] : run.outputs) write_file(dir / name, text);
    return;
  }
  std::map<std::string, std::string> golden;
  for (const auto& entry : fs::directory_iterator(dir)) {
    golden[entry.path().filename().string()] = file_text(entry.path());
  }
  for (const auto& [name, text] : golden) {
    auto it = run.outputs.find(name);
    if (it == run.outputs.end()) {
      ADD_FAILURE() << name << " not written";
    } else {
      EXPECT_EQ(it->second, text) << name;
    }
  }
  for (const auto& [name, text] : run.outputs) {
    EXPECT_TRUE(golden.count(name)) << name << " written but not expected";
  }
}

INSTANTIATE_TEST_SUITE_P(Analysis, Golden, testing::ValuesIn(golden_cases),
                         [](const testing::TestParamInfo<GoldenCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(EndToEnd, TwoFreshProcessesGiveIdenticalOutputs) {
  const std::vector<std::string> params = {"1", "1", "1", "0.2", "60", "1"};
  const RunOutputs first = run_analysis("golden", params);
  const RunOutputs second = run_analysis("golden", params);
  ASSERT_EQ(first.status, 0);
  EXPECT_EQ(first.outputs, second.outputs);
  EXPECT_GT(first.outputs.size(), 4u);  // result, log, stdout, stderr and detail files
}

// The permutation tables are built by the first marker of the process, for
// its 150 individuals; the second run's pedigree has 160, so they are rebuilt
// before its first replicates instead of being walked outside.
TEST(EndToEnd, LaterRunWithALargerPedigreeRebuildsThePermutationTables) {
  const std::vector<std::string> params = {"1", "0", "0", "0.05", "200", "0"};
  const RunOutputs run = run_analysis("null", params, 2, "golden");
  ASSERT_EQ(run.status, 0) << run.outputs.at("stdout");
  // The second pedigree's odd allele codes, nothing else.
  EXPECT_EQ(run.outputs.at("stderr"), file_text(fixtures / "golden" / "v1_hom_asc" / "stderr"));
  const std::string golden = file_text(fixtures / "golden" / "v1_hom_asc" / "result.txt");
  std::istringstream expected(golden), got(run.outputs.at("result.txt.2"));
  std::string want, have;
  int rows = 0, permuted = 0;
  while (std::getline(expected, want) && std::getline(got, have)) {
    std::vector<std::string> w = split(want, '\t'), h = split(have, '\t');
    ASSERT_EQ(h.size(), 15u);
    // Everything but the permutation columns is the same as in a fresh process.
    permuted += w[2] != w[1];
    w[2] = h[2] = w[3] = h[3] = "";
    EXPECT_EQ(h, w);
    ++rows;
  }
  EXPECT_EQ(rows, 10);
  EXPECT_GT(permuted, 0);
}

// ---------------------------------------------------------------------------
// Independent recount of the chosen cut, straight from the pedigree file.

struct Person {
  float affection, covariate, allele1, allele2;
};

// Alleles (1,1) (1,2) (2,1) (2,2) count; anything else adds nothing.
bool counts(const Person& p, int* one, int* two) {
  auto valid = [](float a) { return a == 1.0f || a == 2.0f; };
  if (!valid(p.allele1) || !valid(p.allele2)) return false;
  *one += (p.allele1 == 1.0f) + (p.allele2 == 1.0f);
  *two += (p.allele1 == 2.0f) + (p.allele2 == 2.0f);
  return true;
}

float test_table(int u1, int u2, int a1, int a2) {
  const double r[2] = {double(u1 + u2), double(a1 + a2)}, c[2] = {double(u1 + a1), double(u2 + a2)};
  float minimum = 100.0f;
  for (double ri : r) {
    for (double cj : c) minimum = std::min(minimum, static_cast<float>(ri * cj / (r[0] + r[1])));
  }
  if (minimum < 5.0f) {
    int two = 2;
    double counts[4] = {double(u1), double(a1), double(u2), double(a2)};
    double cutoff = -1.0, percent = 100.0, emin = 0.0, prob = 0.0, p = 0.0;
    int workspace = 1000000;
    fexact(&two, &two, counts, &two, &cutoff, &percent, &emin, &prob, &p, &workspace);
    return static_cast<float>(p);
  }
  int row1[3] = {0, u1, u2}, row2[3] = {0, a1, a2};
  const int* rows[3] = {nullptr, row1, row2};
  return talvo::cntab1(rows, 2, 2).p_value;
}

std::string format(const char* f, double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, f, v);
  return buffer;
}

// The fields the recount checks, as the result row prints them.
std::vector<std::string> recount(const std::string& marker, int variant) {
  const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    std::istringstream map(file_text(fixtures / "golden.map"));
    for (std::string line; std::getline(map, line);) v.push_back(split(line, '\t')[0]);
    return v;
  }();
  const auto k =
      static_cast<std::size_t>(std::find(names.begin(), names.end(), marker) - names.begin());
  std::vector<Person> list;  // variant 1: the affected; variant 2: everybody retained
  int u1 = 0, u2 = 0, numunaff = 0;
  std::istringstream ped(file_text(fixtures / "golden.ped"));
  for (std::string line; std::getline(ped, line);) {
    const std::vector<std::string> f = split(line, '\t');
    const Person p{std::stof(f[5]), std::stof(f[6]), std::stof(f[7 + 2 * k]),
                   std::stof(f[8 + 2 * k])};
    if (p.allele1 == 0 || p.allele2 == 0) continue;
    if (variant == 1) {
      if (p.affection == 1) {
        numunaff += counts(p, &u1, &u2);
      } else if (p.affection == 2 && p.covariate != -9999) {
        list.push_back(p);
      }
    } else if (p.covariate != -9999) {
      list.push_back(p);
    }
  }
  std::stable_sort(list.begin(), list.end(),
                   [](const Person& a, const Person& b) { return a.covariate < b.covariate; });
  // The first cut: the run holding position 20 (variant 1) or the first
  // prefix with 20 affected and 20 unaffected (variant 2).
  std::size_t first = 19;
  if (variant == 2) {
    int seen1 = 0, seen2 = 0;
    for (first = 0; first < list.size(); ++first) {
      seen1 += list[first].affection == 1;
      seen2 += list[first].affection == 2;
      if (seen1 >= 20 && seen2 >= 20) break;
    }
  }
  double best = 0.99;
  float best_cut_value = list[first].covariate;
  for (std::size_t i = first; i < list.size(); ++i) {
    if (i + 1 < list.size() && list[i + 1].covariate == list[i].covariate) continue;
    int t[4] = {variant == 1 ? u1 : 0, variant == 1 ? u2 : 0, 0, 0};
    for (std::size_t j = 0; j <= i; ++j) {
      const Person& p = list[j];
      if (variant == 1 || p.affection == 2) {
        counts(p, &t[2], &t[3]);
      } else if (p.affection == 1) {
        counts(p, &t[0], &t[1]);
      }
    }
    const float p = test_table(t[0], t[1], t[2], t[3]);
    if (best > p) {
      best = p;
      best_cut_value = list[i].covariate;
    }
  }
  int t[4] = {variant == 1 ? u1 : 0, variant == 1 ? u2 : 0, 0, 0};
  int nA = 0, nU = variant == 1 ? numunaff : 0;
  for (const Person& p : list) {
    if (p.covariate > best_cut_value) break;
    if (variant == 1) {
      counts(p, &t[2], &t[3]);
      ++nA;
    } else if (p.affection == 2) {
      nA += counts(p, &t[2], &t[3]);
    } else if (p.affection == 1) {
      nU += counts(p, &t[0], &t[1]);
    }
  }
  const double fu = double(t[0]) / (t[0] + t[1]), fa = double(t[2]) / (t[2] + t[3]);
  const double odds = fa * (1 - fu) / (fu * (1 - fa));
  const double h = 1.96 * std::sqrt(1 / (2.0 * nU * fu) + 1 / (2.0 * nA * fa) +
                                    1 / (2.0 * nU * (1 - fu)) + 1 / (2.0 * nA * (1 - fa)));
  return {format("%10e", best),
          format("%f", fa),
          format("%f", fu),
          format("%f", best_cut_value),
          format("%f", odds),
          format("%f", odds / std::exp(h)),
          format("%f", odds * std::exp(h)),
          std::to_string(nA),
          std::to_string(nU)};
}

TEST(EndToEnd, GoldenRowsAgreeWithAnIndependentRecount) {
  struct Case {
    const char* golden;
    const char* marker;
    int variant;
  };
  for (const Case& c : {Case{"v1_hom_asc", "effect/early", 1}, Case{"v1_hom_asc", "rs_rare", 1},
                        Case{"v1_hom_asc", "rs_third", 1}, Case{"v2_hom_asc", "rs_whole", 2},
                        Case{"v2_risk_asc", "rs100", 2}, Case{"v2_hom_asc", "rs_third", 2}}) {
    SCOPED_TRACE(std::string(c.golden) + " " + c.marker);
    std::istringstream table(file_text(fixtures / "golden" / c.golden / "result.txt"));
    std::vector<std::string> row;
    for (std::string line; std::getline(table, line);) {
      if (split(line, '\t')[0] == c.marker) row = split(line, '\t');
    }
    ASSERT_EQ(row.size(), 15u);
    const std::vector<std::string> expected = recount(c.marker, c.variant);
    const std::vector<std::string> got = {row[1], row[4], row[5],  row[6], row[7],
                                          row[8], row[9], row[12], row[14]};
    EXPECT_EQ(got, expected);
  }
}

// ---------------------------------------------------------------------------

TEST(EndToEnd, PermutationPValuesUnderTheNullSpreadOverTheUnitInterval) {
  // Every marker permuted; affection unrelated to genotype.
  const RunOutputs run = run_analysis("null", {"1", "0", "0", "1", "100", "0"});
  ASSERT_EQ(run.status, 0);
  std::istringstream table(run.outputs.at("result.txt"));
  std::string line;
  std::getline(table, line);  // header
  std::vector<double> p;
  while (std::getline(table, line)) p.push_back(std::stod(split(line, '\t')[2]));
  ASSERT_EQ(p.size(), 40u);
  // Kolmogorov-Smirnov distance to the uniform distribution: below its 5 %
  // critical value 1.36 / sqrt(40) for p-values that behave as they should.
  // pval.perm 0 (no replicate reached the marker) is a possible value.
  std::sort(p.begin(), p.end());
  double distance = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    EXPECT_GE(p[i], 0.0);
    EXPECT_LE(p[i], 1.0);
    distance = std::max({distance, (i + 1.0) / 40 - p[i], p[i] - i / 40.0});
  }
  EXPECT_LT(distance, 1.36 / std::sqrt(40.0));
  EXPECT_LT(p.front(), 0.1);
  EXPECT_GT(p.back(), 0.9);
}

}  // namespace
