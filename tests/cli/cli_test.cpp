// The talvo program run as a user runs it: a subprocess in a fresh directory,
// its exit status, its two streams and every file it leaves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/cli/program.h"
#include "tests/support/scratch_dir.h"

namespace fs = std::filesystem;
using talvo_test::copy_example;
using talvo_test::example_args;
using talvo_test::fields;
using talvo_test::file_text;
using talvo_test::lines;
using talvo_test::Outcome;
using talvo_test::Scratch;
using talvo_test::write_file;

namespace {

const std::string header =
    "mark\tpval.raw\tpval.perm\tsd.pval\tfreq.case\tfreq.control\tcuttrait\tOR\tlowerCI\tupperCI"
    "\ttotal_permutation\tnumaff\tnumaff.subset\tnumunaff\tnumunaff.subset\n";

constexpr int example_markers = 40;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(Program, VersionAndHelp) {
  Scratch s;
  const Outcome version = s.run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "talvo " TALVO_VERSION "\n");

  const Outcome top = s.run({"--help"});
  EXPECT_EQ(top.status, 0);
  EXPECT_TRUE(contains(top.out, "run")) << top.out;

  const Outcome help = s.run({"run", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  for (const char* option :
       {"--map FILE", "--ped FILE", "--out FILE", "--variant 1|2", "--test hom|risk",
        "--order ascending|descending", "--threshold P", "--permutations N",
        "--detail none|nominal|bonferroni", "--workdir DIR", "--seed N", "--quiet"})
    EXPECT_TRUE(contains(help.out, option)) << option;
  // The defaults, stated where a user looks for them.
  EXPECT_TRUE(contains(help.out, "--variant 1 --test hom --order ascending --threshold 0.05"));
  EXPECT_TRUE(contains(help.out, "--permutations 1000 --detail none --workdir ."));
  EXPECT_TRUE(contains(help.out, "randkem.txt whose first line is `N N+1 N+2 N+3`"));
  EXPECT_EQ(Scratch::listing(s.user()).size(), 0u);
}

struct UsageCase {
  std::vector<std::string> args;
  const char* message;  // part of the first line of standard error
};

TEST(Program, NamesTheSubcommandsWhenNoneIsGiven) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  for (const Case& c :
       {Case{{}, "talvo: A subcommand is required"}, Case{{"foo"}, "talvo: 'foo' is no subcommand"},
        Case{{"frobnicate", "--map", "x"}, "talvo: 'frobnicate' is no subcommand"}}) {
    Scratch s;
    const Outcome o = s.run(c.args);
    EXPECT_EQ(o.status, 2) << c.message;
    EXPECT_TRUE(contains(o.err, c.message)) << o.err;
    EXPECT_TRUE(contains(o.err, "; the subcommands are run, profile and merge\n")) << o.err;
    EXPECT_EQ(o.out, "");
  }
}

TEST(Program, UsageErrorsWriteNothing) {
  const UsageCase cases[] = {
      {{"run", "--bogus"}, "not expected: --bogus"},
      {{"run", "--threshold", "0"}, "--threshold: '0' is not a number in (0, 1]"},
      {{"run", "--threshold", "-0.1"}, "--threshold"},
      {{"run", "--threshold", "1.0000001"}, "--threshold"},
      {{"run", "--threshold", "nan"}, "--threshold"},
      {{"run", "--threshold", "0.05x"}, "--threshold"},
      {{"run", "--test", "foo"}, "--test: foo not in {hom,risk}"},
      {{"run", "--variant", "0"}, "--variant"},
      {{"run", "--order", "up"}, "--order"},
      {{"run", "--detail", "all"}, "--detail"},
      {{"run", "--permutations", "0"}, "--permutations"},
      {{"run", "--permutations", "2.5"}, "--permutations"},
      {{"run", "--permutations", "2147483648"}, "--permutations"},
      {{"run", "--seed", "-1"}, "--seed"},
      {{"run", "--seed", "4294967296"}, "--seed"},
      {{"run", "--seed", "0x10"}, "--seed"},
      {{"run", "surplus"}, "not expected: surplus"},
      {{"run", "--map", "data/missing.map"}, "--map: File does not exist"},
      {{"run", "--out", "no/such/dir/r.txt"}, "--out: directory"},
      {{"run", "--out", "data/ex.ped"}, "is the input file"},
      {{"run", "--out", "data"}, "is a directory"},
      {{"run", "--workdir", "data/ex.map"}, "--workdir"},
      {{"run", "--threshold", "1e400"}, "--threshold"},
      {{"run", "--shard", "1/2147483648"},
       "--shard: '1/2147483648' is not K/N with 1 <= K <= N <= 2147483647"},
      {{"run", "--shard", "3/2"}, "--shard"},
  };
  for (const UsageCase& c : cases) {
    Scratch s;
    copy_example(s);
    write_file(s.user() / "result.txt", "an earlier result\n");
    // A complete command line, with a work directory that must not appear,
    // less the options the case sets itself.
    std::vector<std::pair<std::string, std::string>> base{{"--map", "data/ex.map"},
                                                          {"--ped", "data/ex.ped"},
                                                          {"--out", "result.txt"},
                                                          {"--workdir", "newdir"},
                                                          {"--seed", "5"}};
    std::vector<std::string> args{"run"};
    for (const auto& [option, value] : base) {
      if (std::find(c.args.begin(), c.args.end(), option) != c.args.end()) continue;
      args.push_back(option);
      args.push_back(value);
    }
    args.insert(args.end(), c.args.begin() + 1, c.args.end());
    const auto before = Scratch::listing(s.user());
    const Outcome o = s.run(args);
    const std::string where = "case: " + c.args.back();
    EXPECT_EQ(o.status, 2) << where;
    EXPECT_EQ(o.out, "") << where;
    const auto err = lines(o.err);
    ASSERT_EQ(err.size(), 2u) << where << "\n" << o.err;
    EXPECT_TRUE(contains(err[0], c.message)) << where << "\n" << o.err;
    EXPECT_EQ(err[1], "Run 'talvo run --help' for the options.") << where;
    EXPECT_EQ(Scratch::listing(s.user()), before) << where;
    EXPECT_EQ(file_text(s.user() / "result.txt"), "an earlier result\n") << where;
    EXPECT_TRUE(Scratch::listing(s.tmp()).empty()) << where;
  }
}

// Values at the edges of the stated ranges are taken: a threshold below the
// smallest normal double, a shard count that needs ten digits.
TEST(Program, ValuesInsideTheStatedRangesAreTaken) {
  const std::vector<std::vector<std::string>> cases = {
      {"--threshold", "1e-320"},
      {"--shard", "1/1000000000", "--workdir", "sh"},
      {"--shard", "2147483647/2147483647", "--workdir", "sh"},
  };
  for (const auto& more : cases) {
    Scratch s;
    copy_example(s);
    std::vector<std::string> args{"--out",          "result.txt", "--seed", "5",
                                  "--permutations", "10",         "-q"};
    args.insert(args.end(), more.begin(), more.end());
    const Outcome o = s.run(example_args(args));
    EXPECT_EQ(o.status, 0) << more[1] << "\n" << o.err;
    EXPECT_TRUE(fs::exists(s.user() / "result.txt")) << more[1];
  }
}

TEST(Program, MissingPartsAreUsageErrors) {
  Scratch s;
  copy_example(s);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"run"}, {"run", "--map", "data/ex.map", "--ped", "data/ex.ped"}}) {
    const Outcome o = s.run(args);
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(contains(o.err, "--help")) << o.err;
  }
  EXPECT_EQ(Scratch::listing(s.user()).size(), 3u);  // data, data/ex.map, data/ex.ped
}

// The README's main job as scripts/example.sh runs it: the defaults, a work
// directory holding a copy of the example's seed file. Every marker is
// analysed, the marker built with an effect stands out, and the lines of the
// table that the README shows are the lines this run writes.
TEST(Program, CompleteRunOnTheExample) {
  Scratch s;
  copy_example(s);
  fs::create_directories(s.user() / "examples/out");
  fs::copy_file(fs::path(TALVO_EXAMPLES) / "randkem.txt", s.user() / "examples/out/randkem.txt");
  const Outcome o =
      s.run(example_args({"--out", "examples/out/result.txt", "--workdir", "examples/out"}));
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(o.err, "");  // standard error is no terminal: no progress display
  EXPECT_TRUE(contains(o.out, "Marker rs4711 ...\n"));
  EXPECT_TRUE(contains(o.out, "\n Done!\n"));

  const std::string table = file_text(s.user() / "examples/out/result.txt");
  ASSERT_EQ(table.substr(0, header.size()), header);
  const auto rows = lines(table.substr(header.size()));
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(example_markers));
  std::string best_marker;
  double best = 2.0, effect_perm = 1.0;
  for (const auto& row : rows) {
    const auto f = fields(row);
    ASSERT_EQ(f.size(), 15u) << row;
    EXPECT_EQ(f[10], "1000") << row;
    const double raw = std::stod(f[1]);
    if (raw < best) best = raw, best_marker = f[0];
    if (f[0] == "rs4711") effect_perm = std::stod(f[2]);
  }
  EXPECT_EQ(best_marker, "rs4711");
  EXPECT_LT(best, 1e-6);
  EXPECT_LT(effect_perm, 0.05);

  const auto written = lines(table);
  int shown = 0;
  for (const auto& line : lines(file_text(TALVO_README))) {
    if (!line.starts_with("mark\t") && !(line.starts_with("rs") && contains(line, "\t"))) continue;
    ++shown;
    EXPECT_NE(std::find(written.begin(), written.end(), line), written.end())
        << "README line not in the result table:\n"
        << line;
  }
  EXPECT_GE(shown, 5);
  // The fixed-name files of the run are in the work directory.
  EXPECT_TRUE(fs::exists(s.user() / "examples/out/TALVO.log"));
  EXPECT_TRUE(fs::exists(s.user() / "examples/out/temp_ped_file.ped"));
}

struct MalformedCase {
  const char* name;
  std::string map, ped;
  std::vector<std::string> message;  // parts of standard output, where the library reports it
  std::string log;                   // in "TALVO.log"
};

TEST(Program, MalformedInputFailsWithTheLibrarysMessage) {
  const std::string good_map = "m1\t1\t100\nm2\t1\t200\n";
  const std::string good_row = "1\t1\t0\t0\t1\t2\t30.5\t1\t2\t2\t2\n";
  const MalformedCase cases[] = {
      {"map line with two fields",
       "m1\t1\t100\nm2\t1\n",
       good_row + good_row,
       {"The line 2 maybe missing."},
       "The format should  have  three columns"},
      {"pedigree row one column short",
       good_map,
       good_row + good_row + "3\t1\t0\t0\t1\t2\t30.5\t1\t2\t2\n",
       {"Error: Number of markers mismatch the number of columns in ", "/user/bad.ped row 3.\n"},
       " Number of markers mismatch the number of columns in"},
  };
  for (const MalformedCase& c : cases) {
    for (const bool quiet : {false, true}) {
      Scratch s;
      write_file(s.user() / "bad.map", c.map);
      write_file(s.user() / "bad.ped", c.ped);
      std::vector<std::string> args{"run",   "--map",   "bad.map", "--ped", "bad.ped",
                                    "--out", "out.txt", "--seed",  "1"};
      if (quiet) args.push_back("--quiet");
      const Outcome o = s.run(args);
      const std::string where = std::string(c.name) + (quiet ? ", quiet" : "");
      EXPECT_EQ(o.status, 1) << where;
      for (const auto& part : c.message)
        EXPECT_TRUE(contains(o.out, part)) << where << "\n" << o.out;
      EXPECT_FALSE(contains(o.out, "Done!")) << where;
      EXPECT_TRUE(contains(file_text(s.user() / "TALVO.log"), c.log)) << where;
      EXPECT_TRUE(Scratch::listing(s.tmp()).empty()) << where;
    }
  }
}

// The family-wise minima go beside the table only with a complete run: a run
// in which no marker could be analysed leaves neither the table nor the
// minima, nor a temporary file of either.
TEST(Program, FamilyWiseFilesOnlyWithACompleteRun) {
  Scratch s;
  copy_example(s);
  const Outcome done =
      s.run(example_args({"--out", "result.txt", "--seed", "3", "--family-wise", "20"}));
  ASSERT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(lines(file_text(s.user() / "result.txt.minp")).size(), 20u);
  EXPECT_TRUE(contains(done.err, "family-wise 5% threshold on pval.raw: ")) << done.err;

  write_file(s.user() / "few.map", "m1\t1\t100\n");
  std::string ped;
  for (int i = 0; i < 30; ++i) ped += std::to_string(i) + "\t1\t0\t0\t1\t1\t30.5\t1\t2\n";
  write_file(s.user() / "few.ped", ped);
  const auto before = Scratch::listing(s.user());
  const Outcome none = s.run({"run", "--map", "few.map", "--ped", "few.ped", "--out", "none.txt",
                              "--workdir", "work", "--family-wise", "20", "-q"});
  EXPECT_EQ(none.status, 1) << none.err;
  auto after = Scratch::listing(s.user());
  std::erase_if(after, [](const std::string& name) { return name.rfind("work", 0) == 0; });
  EXPECT_EQ(after, before);
}

TEST(Program, UnreadableInputIsAFailedRun) {
  Scratch s;
  copy_example(s);
  fs::permissions(s.user() / "data/ex.ped", fs::perms::none);
  if (::access((s.user() / "data/ex.ped").c_str(), R_OK) == 0) GTEST_SKIP() << "running as root";
  const Outcome o = s.run(example_args({"--out", "out.txt"}));
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(contains(o.err, "Error opening file ")) << o.err;
}

// --out through symbolic links and to a device: the table goes to what the
// link names and the link stays; a name as long as a file name may be works;
// and no temporary file stays beside the table.
TEST(Program, OutThroughLinksAndAtTheNameLimit) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> links;  // link, target
    std::string out;
    std::string table;  // where the table lands, or empty for a device
  };
  const std::string longest(251, 'o');
  const std::vector<Case> cases = {
      {"link to a file", {{"out.txt", "real/table.txt"}}, "out.txt", "real/table.txt"},
      {"link to a link",
       {{"out.txt", "hop.txt"}, {"hop.txt", "real/table.txt"}},
       "out.txt",
       "real/table.txt"},
      {"link to a device", {{"out.txt", "/dev/null"}}, "out.txt", ""},
      {"name at the limit", {}, longest + ".txt", longest + ".txt"},
  };
  for (const Case& c : cases) {
    Scratch s;
    copy_example(s);
    fs::create_directory(s.user() / "real");
    write_file(s.user() / "real/table.txt", "an earlier table\n");
    for (const auto& [link, target] : c.links) fs::create_symlink(target, s.user() / link);
    const Outcome o =
        s.run(example_args({"--out", c.out, "--permutations", "10", "--seed", "1", "-q"}));
    ASSERT_EQ(o.status, 0) << c.name << "\n" << o.err;
    for (const auto& [link, target] : c.links) {
      if (!fs::is_symlink(s.user() / link)) {
        ADD_FAILURE() << c.name << ": " << link << " replaced";
        continue;
      }
      EXPECT_EQ(fs::read_symlink(s.user() / link), target) << c.name;
    }
    if (!c.table.empty()) {
      EXPECT_EQ(file_text(s.user() / c.table).substr(0, header.size()), header) << c.name;
    } else {
      EXPECT_EQ(file_text(s.user() / "real/table.txt"), "an earlier table\n") << c.name;
      EXPECT_TRUE(fs::is_character_file("/dev/null"));
    }
    for (const std::string& file : Scratch::listing(s.user())) {
      EXPECT_EQ(fs::path(file).filename().string().rfind('.', 0), std::string::npos)
          << c.name << ": " << file << " left behind";
    }
  }
}

// Relative paths count from where the program was started; the run's own
// files go to the work directory, which is created.
TEST(Program, WorkdirKeepsRelativePathsAndTakesTheRunsFiles) {
  Scratch s;
  copy_example(s);
  fs::create_directory(s.user() / "res");
  const Outcome o =
      s.run(example_args({"--out", "res/out.txt", "--workdir", "work/run1", "--seed", "11",
                          "--permutations", "50", "--detail", "nominal", "--quiet"}));
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(file_text(s.user() / "res/out.txt").substr(0, header.size()), header);
  const auto work = Scratch::listing(s.user() / "work/run1");
  EXPECT_TRUE(work.count("TALVO.log"));
  EXPECT_TRUE(work.count("temp_ped_file.ped"));
  EXPECT_TRUE(work.count("TALVO1_rs4711"));
  const std::set<std::string> user_files{"data",        "data/ex.map", "data/ex.ped", "res",
                                         "res/out.txt", "work",        "work/run1"};
  auto top = Scratch::listing(s.user());
  std::erase_if(top, [](const std::string& p) { return p.starts_with("work/run1/"); });
  EXPECT_EQ(top, user_files);
}

TEST(Program, SeedIsReproducibleAndLeavesNoSeedFile) {
  Scratch s;
  copy_example(s);
  // A seed file of the user's own, in the work directory, is neither read
  // nor changed by a run with --seed.
  fs::create_directory(s.user() / "w");
  write_file(s.user() / "w/randkem.txt", "1 2 3 4\n");
  // Every marker gets replicates, so that any change of seed shows.
  auto run_with = [&](const std::string& out, std::vector<std::string> more) {
    std::vector<std::string> args{"--out",          out,  "--threshold", "1",
                                  "--permutations", "30", "--quiet"};
    args.insert(args.end(), more.begin(), more.end());
    const Outcome o = s.run(example_args(args));
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    return file_text(s.user() / out);
  };
  const std::string first = run_with("a.txt", {"--seed", "42", "--workdir", "w"});
  const std::string second = run_with("b.txt", {"--seed", "42", "--workdir", "w"});
  const std::string other = run_with("c.txt", {"--seed", "43", "--workdir", "w"});
  EXPECT_EQ(lines(first).size(), 1u + example_markers);
  EXPECT_EQ(first, second);
  EXPECT_NE(first, other);
  EXPECT_EQ(file_text(s.user() / "w/randkem.txt"), "1 2 3 4\n");
  EXPECT_TRUE(Scratch::listing(s.tmp()).empty());
  EXPECT_FALSE(fs::exists(s.user() / "randkem.txt"));

  // What --seed stands for: a seed file with the four numbers N .. N+3.
  fs::create_directory(s.user() / "v");
  write_file(s.user() / "v/randkem.txt", "42 43 44 45\n");
  EXPECT_EQ(run_with("d.txt", {"--workdir", "v"}), first);
  // The private seed file is found from the work directory also when the
  // temporary directory was given relative to the starting one.
  s.use_relative_tmpdir();
  EXPECT_EQ(run_with("f.txt", {"--seed", "42", "--workdir", "w"}), first);
  EXPECT_TRUE(Scratch::listing(s.tmp()).empty());
  // And the user's seed file is what a run without --seed reads.
  EXPECT_NE(run_with("e.txt", {"--workdir", "w"}), first);
}

// An interrupted run removes its temporary files, says so and keeps the
// earlier table; a killed one cannot clean up, but the earlier table is
// still whole under its name.
TEST(Program, InterruptedRunKeepsTheEarlierTable) {
  struct Case {
    int signal_number, status;
    bool says_interrupted;
  } const cases[] = {{SIGINT, 130, true}, {SIGTERM, 143, true}, {SIGKILL, 128 + SIGKILL, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal_number);
    Scratch s;
    copy_example(s);
    write_file(s.user() / "out.txt", "an earlier table\n");
    fs::create_directory(s.user() / "w");
    // Far more replicates than the run can finish before the signal: it
    // comes once the first marker's extract is written.
    const Outcome o = s.run_until(
        example_args({"--out", "out.txt", "--workdir", "w", "--seed", "7", "--threshold", "1",
                      "--permutations", "100000000", "--threads", "2", "--quiet"}),
        "w/temp_ped_file.ped", c.signal_number);
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_EQ(contains(o.err, "talvo run: interrupted"), c.says_interrupted) << o.err;
    EXPECT_EQ(file_text(s.user() / "out.txt"), "an earlier table\n");
    if (c.says_interrupted) {
      // Nothing of the run's own is left beside the table or in TMPDIR.
      EXPECT_EQ(Scratch::listing(s.user()),
                (std::set<std::string>{"data", "data/ex.map", "data/ex.ped", "out.txt", "w",
                                       "w/TALVO.log", "w/temp_ped_file.ped"}));
      EXPECT_TRUE(Scratch::listing(s.tmp()).empty());
    }
  }
}

// Two runs at once in two work directories give what they give one after
// the other.
TEST(Program, RunsAtTheSameTimeKeepApart) {
  Scratch s;
  copy_example(s);
  auto args_for = [](const std::string& name) {
    return example_args({"--out", name + ".txt", "--workdir", name, "--seed", "11", "--threshold",
                         "0.2", "--permutations", "200", "--detail", "nominal", "--threads", "2",
                         "--quiet"});
  };
  const Outcome first = s.run(args_for("one"));
  const Outcome second = s.run(args_for("two"));
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(second.status, 0) << second.err;
  std::thread other([&] { EXPECT_EQ(s.run(args_for("three")).status, 0); });
  EXPECT_EQ(s.run(args_for("four")).status, 0);
  other.join();
  for (const std::string name : {"two", "three", "four"}) {
    EXPECT_EQ(file_text(s.user() / (name + ".txt")), file_text(s.user() / "one.txt")) << name;
    std::set<std::string> details, expected;
    for (const auto& f : Scratch::listing(s.user() / name)) details.insert(f);
    for (const auto& f : Scratch::listing(s.user() / "one")) expected.insert(f);
    EXPECT_EQ(details, expected) << name;
    for (const std::string& f : expected) {
      EXPECT_EQ(file_text(s.user() / name / f), file_text(s.user() / "one" / f))
          << name << "/" << f;
    }
  }
}

// A process near its limits cannot start every thread it asks for: the run
// goes on with those it has (or with none) and gives the bytes of a run on
// one thread, leaving no temporary file. Thread stacks are as large as the
// stack limit, so a large one and a small address space leave room for few.
TEST(Program, ThreadsThatCannotStartLeaveTheSameBytes) {
#ifdef TALVO_SANITIZED
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit a small address space";
#endif
  constexpr rlim_t MiB = 1024 * 1024;
  const struct {
    const char* name;
    rlim_t stack, address_space;
    const char* threads;
    const char* said;
  } cases[] = {
      {"none", 1024 * MiB, 320 * MiB, "8", "only 0 of the 8 threads asked for could be started"},
      {"some", 256 * MiB, 1024 * MiB, "600", " of the 600 threads asked for could be started"},
  };
  Scratch s;
  copy_example(s);
  fs::create_directory(s.user() / "one");
  const auto args_for = [](const std::string& name, const char* threads) {
    return example_args({"--out", name + "/result.txt", "--workdir", name, "--seed", "3",
                         "--threshold", "0.2", "--permutations", "100", "--detail", "nominal",
                         "--threads", threads});
  };
  const Outcome one = s.run(args_for("one", "1"));
  ASSERT_EQ(one.status, 0) << one.err;
  for (const auto& c : cases) {
    Scratch limited;
    copy_example(limited);
    fs::create_directory(limited.user() / "one");
    limited.limit(RLIMIT_STACK, c.stack);
    limited.limit(RLIMIT_AS, c.address_space);
    const Outcome o = limited.run(args_for("one", c.threads));
    EXPECT_EQ(o.status, 0) << c.name << "\n" << o.err;
    EXPECT_TRUE(contains(o.err, c.said)) << c.name << "\n" << o.err;
    EXPECT_EQ(o.out, one.out) << c.name;
    EXPECT_EQ(Scratch::listing(limited.user() / "one"), Scratch::listing(s.user() / "one"))
        << c.name;
    for (const std::string& f : Scratch::listing(s.user() / "one")) {
      EXPECT_EQ(file_text(limited.user() / "one" / f), file_text(s.user() / "one" / f))
          << c.name << ": " << f;
    }
  }
}

TEST(Program, QuietKeepsOnlyTheResults) {
  Scratch s;
  copy_example(s);
  const auto args = [](const char* out, bool quiet) {
    std::vector<std::string> a{"--out", out, "--seed", "3", "--permutations", "20"};
    if (quiet) a.push_back("--quiet");
    return example_args(a);
  };
  const Outcome chatty = s.run(args("loud.txt", false));
  const Outcome quiet = s.run(args("quiet.txt", true));
  ASSERT_EQ(chatty.status, 0);
  ASSERT_EQ(quiet.status, 0);
  EXPECT_TRUE(contains(chatty.out, "Marker rs4711 ..."));
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(file_text(s.user() / "quiet.txt"), file_text(s.user() / "loud.txt"));
}

// The display is drawn on a terminal only, and never with --quiet. Its first
// report is always drawn, so the test needs no clock.
TEST(Program, ProgressOnlyOnATerminal) {
  struct Case {
    bool terminal, quiet, shown;
  } const cases[] = {{true, false, true}, {true, true, false}, {false, false, false}};
  for (const Case& c : cases) {
    Scratch s;
    copy_example(s);
    std::vector<std::string> more{"--out", "r.txt", "--seed", "2", "--permutations", "20"};
    if (c.quiet) more.push_back("--quiet");
    const Outcome o = s.run(example_args(more), c.terminal);
    EXPECT_EQ(o.status, 0) << o.err;
    const bool shown =
        contains(o.err, "markers ") && contains(o.err, "/40") && contains(o.err, "elapsed ");
    EXPECT_EQ(shown, c.shown) << "terminal " << c.terminal << " quiet " << c.quiet << "\n" << o.err;
    if (!c.shown) {
      EXPECT_EQ(o.err, "");
    }
    // The line is wiped at the end: the terminal is left at the left margin.
    if (c.shown) {
      EXPECT_TRUE(o.err.ends_with("\r\033[K")) << o.err;
    }
  }
}

}  // namespace
