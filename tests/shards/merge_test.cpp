// Shards of a run through the program: every way of splitting merges back to
// the run on one machine, byte for byte (table, standard output, every file of
// the work directory), and a merge of the wrong pieces is refused, writing
// nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/sha256.h"
#include "tests/cli/program.h"
#include "tests/support/scratch_dir.h"

namespace fs = std::filesystem;
using talvo_test::file_text;
using talvo_test::Outcome;
using talvo_test::Scratch;
using talvo_test::write_file;

namespace {

const fs::path fixtures = TALVO_ANALYSIS_FIXTURES;

std::vector<std::string> split(const std::string& text, char at) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, at);) parts.push_back(part);
  return parts;
}

// A map and pedigree of the golden markers (by their index in golden.map)
// under new names, written to dir/data.map and dir/data.ped.
struct Pick {
  int golden;
  std::string name;
};
void write_data(const fs::path& dir, const std::vector<Pick>& picks) {
  const std::vector<std::string> rows = split(file_text(fixtures / "golden.ped"), '\n');
  std::string map, ped;
  for (std::size_t m = 0; m < picks.size(); ++m) {
    map += picks[m].name + "\t1\t" + std::to_string(1000 * (m + 1)) + "\n";
  }
  for (const std::string& row : rows) {
    const std::vector<std::string> f = split(row, '\t');
    std::string line = f[0];
    for (int i = 1; i < 7; ++i) line += "\t" + f[static_cast<std::size_t>(i)];
    for (const Pick& p : picks) {
      line += "\t" + f[static_cast<std::size_t>(7 + 2 * p.golden)] + "\t" +
              f[static_cast<std::size_t>(8 + 2 * p.golden)];
    }
    ped += line + "\n";
  }
  write_file(dir / "data.map", map);
  write_file(dir / "data.ped", ped);
}

// Golden markers: 1 effect/early, 2 rs_late, 7 rs_whole and 9 rs_null3 get the
// permutation test in variant 1 at 0.05; 4 rs_missing is skipped (fewer than
// 20 affected); the others do not reach the threshold. In this order the
// permuted and the unpermuted alternate, with a skipped marker in between
// now and then, so that every shard starts after a mixture.
const std::vector<Pick> alternating = {
    {1, "effect/early"}, {0, "rs100"},    {2, "rs_late"},  {4, "rs_missing"}, {7, "rs_whole"},
    {3, "mono"},         {9, "rs_null3"}, {5, "rs_third"}, {4, "skip2"},      {1, "effect2"},
    {6, "rs_rare"},      {7, "whole2"},   {8, "rs_null2"}, {2, "late2"}};

std::vector<std::string> common_args(const std::string& variant, const std::string& test) {
  return {"--map", "data.map", "--ped", "data.ped", "--seed",  "20240611",       "--variant",
          variant, "--test",   test,    "--detail", "nominal", "--permutations", "120"};
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Every file below dir with its bytes.
std::map<std::string, std::string> tree(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& name : Scratch::listing(dir)) {
    if (fs::is_regular_file(dir / name)) files[name] = file_text(dir / name);
  }
  return files;
}

struct Plain {
  std::string table, out;
  std::map<std::string, std::string> workdir;
};

Plain plain_run(const Scratch& s, const std::vector<std::string>& args) {
  const Outcome o = s.run(with({"run"}, with(args, {"--out", "plain.txt", "--workdir", "plain"})));
  EXPECT_EQ(o.status, 0) << o.err;
  return {file_text(s.user() / "plain.txt"), o.out, tree(s.user() / "plain")};
}

// Runs the n shards (threads varying from shard to shard) in the user's
// directory under shards<n>/k, and returns their work directories.
std::vector<std::string> run_shards(const Scratch& s, const std::vector<std::string>& args, int n) {
  std::vector<std::string> dirs;
  for (int k = 1; k <= n; ++k) {
    const std::string dir = "shards" + std::to_string(n) + "/" + std::to_string(k);
    fs::create_directories(s.user() / dir);
    const Outcome o =
        s.run(with({"run"}, with(args, {"--shard", std::to_string(k) + "/" + std::to_string(n),
                                        "--out", dir + "/rows.txt", "--workdir", dir, "--threads",
                                        std::to_string(k % 3)})));
    EXPECT_EQ(o.status, 0) << dir << ": " << o.err;
    dirs.push_back(dir);
  }
  return dirs;
}

Outcome merge(const Scratch& s, const std::string& out, const std::string& workdir,
              const std::vector<std::string>& dirs) {
  return s.run(with({"merge", "--out", out, "--workdir", workdir}, dirs));
}

void expect_merge_is_plain(const Scratch& s, const Plain& plain, std::vector<std::string> dirs,
                           const std::string& tag) {
  // Any order of the work directories.
  std::reverse(dirs.begin(), dirs.end());
  const Outcome o = merge(s, tag + ".txt", tag, dirs);
  ASSERT_EQ(o.status, 0) << tag << ": " << o.err;
  EXPECT_EQ(file_text(s.user() / (tag + ".txt")), plain.table) << tag;
  EXPECT_EQ(o.out, plain.out) << tag;
  EXPECT_EQ(tree(s.user() / tag), plain.workdir) << tag;
}

struct SplitCase {
  const char* variant;
  const char* test;
  friend void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << "variant " << c.variant << ", " << c.test;
  }
};

class Split : public ::testing::TestWithParam<SplitCase> {};

TEST_P(Split, MergesToThePlainRunForEveryShardCount) {
  const SplitCase c = GetParam();
  Scratch s;
  write_data(s.user(), alternating);
  const std::vector<std::string> args = common_args(c.variant, c.test);
  const Plain plain = plain_run(s, args);
  // The data are what they are meant to be: rows for all but the skipped
  // markers, and some detail files to merge.
  EXPECT_EQ(split(plain.table, '\n').size(), alternating.size() - 2 + 1);
  EXPECT_GE(plain.workdir.size(), 3u);
  // 20 shards: more than markers, so some have none.
  for (const int n : {1, 2, 3, 7, 20}) {
    expect_merge_is_plain(s, plain, run_shards(s, args, n), "merged" + std::to_string(n));
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, Split,
                         ::testing::Values(SplitCase{"1", "hom"}, SplitCase{"1", "risk"},
                                           SplitCase{"2", "hom"}, SplitCase{"2", "risk"}),
                         [](const ::testing::TestParamInfo<SplitCase>& info) {
                           return std::string("variant") + info.param.variant + "_" +
                                  info.param.test;
                         });

// Family-wise replicates: the merge writes the plain run's pval.fwer column
// and OUT.minp from the shards' minima, and says the same threshold; shards
// of another replicate count are another run.
TEST(Shards, FamilyWiseMergesToThePlainRun) {
  Scratch s;
  write_data(s.user(), alternating);
  const std::vector<std::string> args =
      with(common_args("2", "risk"), {"--threshold", "0.2", "--family-wise", "150"});
  const Outcome whole =
      s.run(with({"run"}, with(args, {"--out", "plain.txt", "--workdir", "plain"})));
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::string table = file_text(s.user() / "plain.txt");
  const std::string minp = file_text(s.user() / "plain.txt.minp");
  EXPECT_NE(table.find("\tpval.fwer\n"), std::string::npos);
  EXPECT_EQ(split(minp, '\n').size(), 150u);
  const std::size_t line = whole.err.find("family-wise 5% threshold on pval.raw: ");
  ASSERT_NE(line, std::string::npos) << whole.err;
  const std::string threshold = whole.err.substr(line, whole.err.find('\n', line) - line);
  for (const int n : {1, 3, 7}) {
    SCOPED_TRACE(n);
    const std::string tag = "merged" + std::to_string(n);
    const Outcome o = merge(s, tag + ".txt", tag, run_shards(s, args, n));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(file_text(s.user() / (tag + ".txt")), table);
    EXPECT_EQ(file_text(s.user() / (tag + ".txt.minp")), minp);
    EXPECT_NE(o.err.find(threshold), std::string::npos) << o.err;
  }
  // A shard of 100 family-wise replicates belongs to another run.
  run_shards(s, args, 2);
  fs::rename(s.user() / "shards2" / "1", s.user() / "first150");
  const std::vector<std::string> other = run_shards(
      s, with(common_args("2", "risk"), {"--threshold", "0.2", "--family-wise", "100"}), 2);
  const Outcome refused = merge(s, "refused.txt", "refused", {"first150", other[1]});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("family-wise replicates differ"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(s.user() / "refused.txt"));
}

// A PLINK fileset with a covariate file splits and merges like a pedigree.
TEST(Shards, PlinkFilesetMergesToThePlainRun) {
  Scratch s;
  const std::string example = std::string(TALVO_EXAMPLES) + "/plink/example";
  const std::vector<std::string> args = {
      "--bfile",      example,   "--covar",        example + ".covar",
      "--covar-name", "age",     "--seed",         "77",
      "--threshold",  "0.5",     "--permutations", "150",
      "--detail",     "nominal", "--variant",      "2",
      "--test",       "risk"};
  const Plain plain = plain_run(s, args);
  EXPECT_GE(plain.workdir.size(), 3u);  // detail files to merge
  for (const int n : {2, 3}) {
    expect_merge_is_plain(s, plain, run_shards(s, args, n), "merged" + std::to_string(n));
  }
  // Several covariates are several runs: one at a time.
  const Outcome o =
      s.run(with({"run"}, with({"--bfile", example, "--covar", example + ".covar", "--covar-name",
                                "age,bmi", "--seed", "77", "--shard", "1/2", "--out", "x.txt"},
                               {})));
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("--shard takes one covariate"), std::string::npos) << o.err;
}

// Each adaptive marker starts where the fixed run starts it, which the
// observed scans of the markers before a shard tell: adaptive shards merge to
// the adaptive run, with markers that stop early in every split. Shards of an
// adaptive and a fixed run are of two runs.
TEST(Shards, AdaptiveShardsMergeToTheAdaptiveRun) {
  Scratch s;
  write_data(s.user(), alternating);
  const std::vector<std::string> args =
      with(common_args("1", "risk"), {"--threshold", "1", "--adaptive", "--adaptive-hits", "3"});
  const Plain plain = plain_run(s, args);
  int early = 0;
  for (const std::string& row : split(plain.table, '\n')) {
    const std::vector<std::string> fields = split(row, '\t');
    if (fields.size() > 10 && fields[0] != "marker" && fields[10] != "120") ++early;
  }
  EXPECT_GE(early, 3) << plain.table;
  for (const int n : {2, 3, 7}) {
    expect_merge_is_plain(s, plain, run_shards(s, args, n), "merged" + std::to_string(n));
  }
  fs::copy(s.user() / "shards3/1", s.user() / "adaptive3_1", fs::copy_options::recursive);
  const std::vector<std::string> fixed =
      run_shards(s, with(common_args("1", "risk"), {"--threshold", "1"}), 3);
  const Outcome o = merge(s, "mixed.txt", "mixed", {"adaptive3_1", fixed[1], fixed[2]});
  EXPECT_NE(o.status, 0);
  EXPECT_NE(o.err.find("the adaptive settings differ"), std::string::npos) << o.err;
}

// Shards split the markers a selection keeps, in map order, for every input
// form, and merge to the selected run.
TEST(Shards, SplitTheSelectedMarkers) {
  const std::string example = std::string(TALVO_EXAMPLES) + "/plink/example";
  std::string keep;
  const std::vector<std::string> fam = split(file_text(example + ".fam"), '\n');
  for (std::size_t i = 0; i < fam.size(); ++i) {
    const std::vector<std::string> ids = split(fam[i], ' ');
    if (i % 4 != 0) keep += ids.at(0) + " " + ids.at(1) + "\n";
  }
  // The example's 20 markers of chromosomes 1 and 3 all have rows; of the
  // pedigree's 14 markers 3 are excluded and 2 skipped.
  const std::vector<std::string> fileset = {
      "--bfile",     example, "--covar",  example + ".covar", "--covar-name",   "age",
      "--chr",       "1,3",   "--keep",   "keep.txt",         "--seed",         "77",
      "--maf",       "0.05",  "--detail", "nominal",          "--permutations", "150",
      "--threshold", "0.5"};
  const std::vector<std::string> pedigree =
      with(common_args("1", "risk"), {"--exclude", "exclude.txt"});
  for (const auto& [args, rows] : {std::pair{fileset, 20}, {pedigree, 9}}) {
    Scratch s;  // the work directories of one run each
    write_file(s.user() / "keep.txt", keep);
    write_file(s.user() / "exclude.txt", "rs100\nmono\nrs_rare\n");
    write_data(s.user(), alternating);
    const Plain plain = plain_run(s, args);
    EXPECT_EQ(split(plain.table, '\n').size(), static_cast<std::size_t>(rows) + 1);
    const std::vector<std::string> halves = run_shards(s, args, 2);
    if (args == fileset) {
      // Blocks of the selected markers, not of the map's 40.
      EXPECT_EQ(split(file_text(s.user() / halves[0] / "rows.txt"), '\n').size(), 1u + 10u);
    }
    expect_merge_is_plain(s, plain, halves, "selected2");
    expect_merge_is_plain(s, plain, run_shards(s, args, 3), "selected3");
  }
}

TEST(Shards, DetailNamesTakenInAnEarlierShardAreNumberedAsInThePlainRun) {
  Scratch s;
  // The same name twice, both with a detail file, in different shards.
  write_data(s.user(), {{1, "dup"}, {0, "a"}, {3, "b"}, {7, "c"}, {1, "dup"}, {9, "d"}});
  const std::vector<std::string> args = common_args("1", "hom");
  const Plain plain = plain_run(s, args);
  ASSERT_EQ(plain.workdir.count("TALVO1_dup~2"), 1u);
  for (const int n : {2, 3}) {
    expect_merge_is_plain(s, plain, run_shards(s, args, n), "merged" + std::to_string(n));
  }
}

TEST(Shards, EveryShardSaysWhatItIs) {
  Scratch s;
  write_data(s.user(), alternating);
  const std::vector<std::string> dirs = run_shards(s, common_args("1", "risk"), 3);
  // 14 markers in 3 shards: 5, 5, 4.
  const std::string manifest = file_text(s.user() / dirs[1] / "talvo_shard.manifest");
  for (const char* line :
       {"\nshard\t2\t3\n", "\nmap_markers\t14\n", "\nmarkers\t6\t5\n", "\nseed\t--seed 20240611\t",
        "\ninput\t--map\t", "\ninput\t--ped\t", "\ntable_in_workdir\trows.txt\n", "\nend\n"}) {
    EXPECT_NE(manifest.find(line), std::string::npos) << line << " in\n" << manifest;
  }
  // Only the first shard opens the run and only the last closes it.
  const std::string first = file_text(s.user() / dirs[0] / "talvo_shard.stdout");
  const std::string middle = file_text(s.user() / dirs[1] / "talvo_shard.stdout");
  const std::string last = file_text(s.user() / dirs[2] / "talvo_shard.stdout");
  EXPECT_EQ(first.rfind("\n\nYou are doing TALVO1-risk test", 0), 0u) << first;
  EXPECT_EQ(middle.rfind("Marker mono ...\n", 0), 0u) << middle;
  EXPECT_EQ(middle.find("Done!"), std::string::npos);
  EXPECT_EQ(last.substr(last.size() - 8), "\n Done!\n");
}

TEST(Shards, NeedAReproducibleSeed) {
  Scratch s;
  write_data(s.user(), alternating);
  const Outcome o = s.run({"run", "--map", "data.map", "--ped", "data.ped", "--out", "r.txt",
                           "--workdir", "w", "--shard", "1/2"});
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("--shard needs --seed N or a randkem.txt"), std::string::npos) << o.err;
  EXPECT_EQ(Scratch::listing(s.user()), (std::set<std::string>{"data.map", "data.ped"}));
  for (const char* bad : {"0/2", "3/2", "2", "1/0", "a/b", "1/2/3", "-1/2"}) {
    const Outcome u = s.run({"run", "--map", "data.map", "--ped", "data.ped", "--out", "r.txt",
                             "--seed", "1", "--shard", bad});
    EXPECT_EQ(u.status, 2) << bad;
    EXPECT_NE(u.err.find("--shard"), std::string::npos) << bad << ": " << u.err;
  }
}

// A shard's manifest without its detail lines, with or without a checksum
// made anew for what is left.
void drop_detail_lines(const fs::path& manifest, bool new_checksum) {
  std::string kept;
  for (const std::string& line : split(file_text(manifest), '\n')) {
    if (line.rfind("detail\t", 0) == 0) continue;
    if (new_checksum && (line.rfind("checksum\t", 0) == 0 || line == "end")) continue;
    kept += line + "\n";
  }
  if (new_checksum) kept += "checksum\t" + talvo::sha256_hex(kept) + "\nend\n";
  write_file(manifest, kept);
}

// A wrong set of pieces: what is done to the good shards of a 3-way split
// before the merge, and what the refusal says.
struct WrongCase {
  const char* name;
  void (*spoil)(const Scratch& s, std::vector<std::string>& dirs);
  const char* message;
  friend void PrintTo(const WrongCase& c, std::ostream* os) { *os << c.name; }
};

class WrongMerge : public ::testing::TestWithParam<WrongCase> {};

TEST_P(WrongMerge, IsRefusedWritingNothing) {
  const WrongCase c = GetParam();
  Scratch s;
  write_data(s.user(), alternating);
  std::vector<std::string> dirs = run_shards(s, common_args("1", "hom"), 3);
  c.spoil(s, dirs);
  const std::set<std::string> before = Scratch::listing(s.user());
  const Outcome o = merge(s, "merged.txt", "merged", dirs);
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("nothing written"), std::string::npos) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(Scratch::listing(s.user()), before);
}

// Outputs of a merge that are files it reads or that a shard keeps, however
// they are named: refused before anything is written, every shard left as it
// was (so that it can still be merged).
TEST(Shards, MergeNeverWritesOverItsInputs) {
  Scratch s;
  write_data(s.user(), alternating);
  const std::vector<std::string> dirs = run_shards(s, common_args("1", "hom"), 3);
  fs::create_hard_link(s.user() / dirs[0] / "rows.txt", s.user() / "linked.txt");
  fs::create_directories(s.user() / "m");
  fs::create_hard_link(s.user() / dirs[1] / "TALVO.log", s.user() / "m" / "TALVO.log");
  struct Case {
    std::string out, workdir, says;
  };
  const Case cases[] = {
      {dirs[0] + "/rows.txt", "merged", "--out: " + dirs[0] + "/rows.txt is rows.txt of shard 1"},
      {dirs[1] + "/talvo_shard.manifest", "merged", "is talvo_shard.manifest of shard 2 of 3"},
      {dirs[2] + "/talvo_shard.stdout", "merged", "is talvo_shard.stdout of shard 3 of 3"},
      {"linked.txt", "merged", "--out: linked.txt is rows.txt of shard 1 of 3"},
      {"merged.txt", "m", "--workdir: m/TALVO.log is TALVO.log of shard 2 of 3"},
      {"data.ped", "merged", "--out: data.ped is an input file"},
      {"-", "merged", "--out: the result table cannot go to standard output"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out + " " + c.workdir);
    const std::map<std::string, std::string> before = tree(s.user());
    const Outcome o = merge(s, c.out, c.workdir, dirs);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("nothing written"), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(tree(s.user()), before);
  }
  // The shards still merge.
  EXPECT_EQ(merge(s, "merged.txt", "merged", dirs).status, 0);
}

INSTANTIATE_TEST_SUITE_P(Shards, WrongMerge,
                         ::testing::Values(
                             WrongCase{"missing_shard",
                                       [](const Scratch&, std::vector<std::string>& dirs) {
                                         dirs.erase(dirs.begin() + 1);
                                       },
                                       "shard 2 of 3 is missing"},
                             WrongCase{"shard_given_twice",
                                       [](const Scratch&, std::vector<std::string>& dirs) {
                                         dirs[2] = dirs[0];
                                       },
                                       "shard 1 of 3 is given twice"},
                             WrongCase{
                                 "shard_of_another_seed",
                                 [](const Scratch& s, std::vector<std::string>& dirs) {
                                   fs::create_directories(s.user() / "other");
                                   const Outcome o = s.run(with(
                                       {"run"},
                                       {"--map", "data.map", "--ped", "data.ped", "--seed", "5",
                                        "--detail", "nominal", "--permutations", "120", "--shard",
                                        "2/3", "--out", "other/rows.txt", "--workdir", "other"}));
                                   ASSERT_EQ(o.status, 0) << o.err;
                                   dirs[1] = "other";
                                 },
                                 "shard 2 of 3 (other) belongs to another run than shard 1 of 3"},
                             WrongCase{"shard_of_another_selection",
                                       [](const Scratch& s, std::vector<std::string>& dirs) {
                                         fs::create_directories(s.user() / "other");
                                         const Outcome o = s.run(
                                             with({"run"},
                                                  with(common_args("1", "hom"),
                                                       {"--chr", "1-2", "--shard", "2/3", "--out",
                                                        "other/rows.txt", "--workdir", "other"})));
                                         ASSERT_EQ(o.status, 0) << o.err;
                                         dirs[1] = "other";
                                       },
                                       "the selections differ"},
                             WrongCase{"shard_of_another_split",
                                       [](const Scratch& s, std::vector<std::string>& dirs) {
                                         dirs.push_back(
                                             run_shards(s, common_args("1", "hom"), 2)[1]);
                                       },
                                       "belongs to another run"},
                             WrongCase{"changed_input",
                                       [](const Scratch& s, std::vector<std::string>&) {
                                         write_file(s.user() / "data.map",
                                                    file_text(s.user() / "data.map") +
                                                        "extra\t1\t99000\n");
                                       },
                                       "data.map (--map) has changed since the shards ran"},
                             WrongCase{
                                 "changed_rows",
                                 [](const Scratch& s, std::vector<std::string>& dirs) {
                                   write_file(s.user() / dirs[2] / "rows.txt",
                                              file_text(s.user() / dirs[2] / "rows.txt") + "x\n");
                                 },
                                 "rows.txt of shard 3 of 3 (shards3/3) has changed since the shard "
                                 "wrote it"},
                             WrongCase{"unfinished_shard",
                                       [](const Scratch& s, std::vector<std::string>& dirs) {
                                         fs::remove(s.user() / dirs[0] / "talvo_shard.manifest");
                                       },
                                       "shards3/1 holds no shard manifest"},
                             WrongCase{"edited_manifest",
                                       [](const Scratch& s, std::vector<std::string>& dirs) {
                                         drop_detail_lines(
                                             s.user() / dirs[0] / "talvo_shard.manifest", false);
                                       },
                                       "does not match its own checksum"},
                             WrongCase{
                                 "manifest_without_the_details_its_rows_ask_for",
                                 [](const Scratch& s, std::vector<std::string>& dirs) {
                                   drop_detail_lines(s.user() / dirs[0] / "talvo_shard.manifest",
                                                     true);
                                 },
                                 "the detail files that the rows of shard 1 of 3 (shards3/1) ask "
                                 "for are not the ones its manifest lists"},
                             WrongCase{"workdir_of_a_shard",
                                       [](const Scratch& s, std::vector<std::string>& dirs) {
                                         // As if the merge were to write into shard 1's directory.
                                         fs::create_directory_symlink(s.user() / dirs[0],
                                                                      s.user() / "merged");
                                       },
                                       "--workdir: merged is the work directory of shard 1 of 3"}),
                         [](const ::testing::TestParamInfo<WrongCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
