// The bad-input catalogue: every case of tests/fixtures/bad_input/catalogue.txt
// run through the program, through the library's non-exiting entry and
// through its request entry, with the status, the words and the files each
// case promises.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "include/talvo.h"
#include "tests/cli/program.h"
#include "tests/support/recorder.h"
#include "tests/support/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// The defaults describe a good run over the files of write_base, so a catalogue entry states only
// what it changes. A status left at -1 is what the tests then expect.
struct Case {
  std::string name;
  // Each step is the directive's name followed by its operands. set_up replays them in catalogue
  // order.
  std::vector<std::vector<std::string>> setup;  // directives that shape the files
  std::vector<std::string> program_args{"--map", "map.txt", "--ped", "ped.txt",
                                        "--out", "out.txt", "-q",    "--permutations",
                                        "10",    "--seed",  "1"};
  // Map, pedigree and result path, in that order. An empty optional marks a case that only the
  // program can run, and both library tests skip it.
  std::optional<std::vector<std::string>> library_files =
      std::vector<std::string>{"map.txt", "ped.txt", "out.txt"};
  std::vector<double> params{1, 0, 0, 0.05, 10, 0};
  int program_status = -1, library_status = -1;
  // says must hold for all three entries, program_says for the program alone and library_says for
  // both library entries. The other three lists hold paths relative to the case's directory.
  std::vector<std::string> says, program_says, library_says, untouched, exists, absent;
  bool non_root = false;
  int shard_index = 0, shard_count = 0;  // the library's shard (0 0: the whole map)
};

// gtest finds this by argument lookup and prints the case's name in its reports instead of the
// object's raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// Lets one catalogue line hold tabs, line ends and arbitrary bytes: `a\tb\x00` becomes a, tab, b
// and a NUL byte. A lone backslash at the very end stays as it is.
std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    if (c == 't') {
      out += '\t';
    } else if (c == 'n') {
      out += '\n';
    } else if (c == 'r') {
      // Two characters must follow the x. With fewer, the last branch takes over and the x itself
      // is the output.
      out += '\r';
    } else if (c == 'x' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      // Any other escaped character stands for itself, so a doubled backslash gives a single one.
      out += c;
    }
  }
  return out;
}

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The directive's text after its first n words, as written.
std::string rest_after(const std::string& line, int n) {
  // Only one blank is dropped after the counted words, so further blanks belong to the text: `says
  // a b` with n = 1 gives " a b", with its leading blank.
  std::size_t i = 0;
  for (int k = 0; k < n; ++k) {
    while (i < line.size() && line[i] == ' ') ++i;
    while (i < line.size() && line[i] != ' ') ++i;
  }
  if (i < line.size()) ++i;  // the one blank after the last word
  // A directive that ends with its last counted word yields an empty text, which is how `write
  // FILE` makes an empty file.
  return i < line.size() ? line.substr(i) : std::string();
}

// Reads the catalogue line by line, with current pointing at the open case between `case` and
// `end`. Operands are fetched with at(), so a directive that lacks one throws instead of giving a
// half-read case.
std::vector<Case> read_catalogue() {
  std::ifstream in(TALVO_CATALOGUE);
  std::vector<Case> cases;
  Case* current = nullptr;
  for (std::string raw; std::getline(in, raw);) {
    const std::size_t start = raw.find_first_not_of(' ');
    // Only a # at the start of a line makes a comment. Later in the line it is part of the
    // directive's text.
    if (start == std::string::npos || raw[start] == '#') continue;
    const std::string line = raw.substr(start);
    const std::vector<std::string> w = words_of(line);
    const std::string& d = w[0];
    if (d == "case") {
      cases.emplace_back();
      // The pointer would dangle if the vector grew, but it grows only at the next `case`, where
      // current is set anew.
      current = &cases.back();
      current->name = w.at(1);
      continue;
    }
    if (current == nullptr) throw std::runtime_error("directive outside a case: " + line);
    Case& c = *current;
    if (d == "end") {
      current = nullptr;
    } else if (d == "write") {
      c.setup.push_back({"write", w.at(1), unescape(rest_after(line, 2))});
    } else if (d == "field") {
      // File, row, column, then the new text. The text is taken from the line and not from the
      // words, so it may contain blanks or be empty.
      c.setup.push_back({"field", w.at(1), w.at(2), w.at(3), unescape(rest_after(line, 4))});
    } else if (d == "move" || d == "link" || d == "chmod") {
      c.setup.push_back({d, w.at(1), w.at(2)});
    } else if (d == "mkdir") {
      c.setup.push_back({d, w.at(1)});
    } else if (d == "crlf") {
      for (std::size_t i = 1; i < w.size(); ++i) c.setup.push_back({d, w[i]});
    } else if (d == "program") {
      // Replaces the whole default command line and adds nothing to it, so a case must repeat the
      // defaults it still wants.
      c.program_args.assign(w.begin() + 1, w.end());
    } else if (d == "library") {
      if (w.at(1) == "none") {
        c.library_files.reset();
      } else {
        c.library_files = std::vector<std::string>{w.at(1), w.at(2), w.at(3)};
      }
    } else if (d == "params") {
      c.params.clear();
      for (std::size_t i = 1; i < w.size(); ++i) c.params.push_back(std::stod(w[i]));
    } else if (d == "status") {
      c.program_status = std::stoi(w.at(1));
      // The second number is the library's status. Without it library_status stays -1.
      if (w.size() > 2) c.library_status = std::stoi(w[2]);
    } else if (d == "says" || d == "program_says" || d == "library_says") {
      auto& list = d == "says" ? c.says : d == "program_says" ? c.program_says : c.library_says;
      // Kept as written, without unescape: a backslash here is searched for as a backslash.
      list.push_back(rest_after(line, 1));
    } else if (d == "untouched" || d == "exists" || d == "absent") {
      auto& list = d == "untouched" ? c.untouched : d == "exists" ? c.exists : c.absent;
      list.insert(list.end(), w.begin() + 1, w.end());
    } else if (d == "shard") {
      c.shard_index = std::stoi(w.at(1));
      c.shard_count = std::stoi(w.at(2));
    } else if (d == "non_root") {
      c.non_root = true;
    } else {
      // A misspelt directive stops the reading, since skipping it would silently drop one of the
      // case's expectations.
      throw std::runtime_error("unknown directive: " + line);
    }
  }
  return cases;
}

// The good data set every case starts from: two markers whose allele 1
// goes with the affected, so that both get the permutation test.
void write_base(const fs::path& dir) {
  talvo_test::write_file(dir / "map.txt", "rs1\t1\t1\nrs2\t1\t2\n");
  std::string ped;
  // Persons 1 to 25 are affected: 20 are 1/1 and 5 are 1/2, so 45 of their 50 alleles are 1. Of
  // the 25 others 6 are 1/2 and 19 are 2/2, which gives 6 of 50. Seven columns precede the
  // genotypes, so for `field` rs1 is columns 8 and 9, rs2 columns 10 and 11.
  for (int i = 1; i <= 50; ++i) {
    const bool affected = i <= 25;
    const std::string genotype =
        affected ? (i % 5 == 0 ? "1\t2" : "1\t1") : (i % 4 == 0 ? "1\t2" : "2\t2");
    ped += "F" + std::to_string(i) + "\t" + std::to_string(i) + "\t0\t0\t1\t" +
           (affected ? "2" : "1") + "\t" + std::to_string(20 + i % 30) + ".5\t" + genotype + "\t" +
           genotype + "\n";
  }
  talvo_test::write_file(dir / "ped.txt", ped);
}

// Row and column count from 1. The new text may itself contain tabs, which changes the number of
// columns in that row only.
void replace_field(const fs::path& file, int row, int column, const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(talvo_test::file_text(file));
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  std::string& target = lines.at(static_cast<std::size_t>(row - 1));
  std::size_t begin = 0;
  // Each round moves begin past one more tab: in "a\tbb\tc" column 3 is reached through offsets 2
  // and 5.
  for (int k = 1; k < column; ++k) begin = target.find('\t', begin) + 1;
  const std::size_t end = target.find('\t', begin);
  // The last column has no tab after it, so the replacement then runs to the end of the line.
  target.replace(begin, end == std::string::npos ? std::string::npos : end - begin, text);
  std::string joined;
  for (const std::string& l : lines) joined += l + "\n";
  talvo_test::write_file(file, joined);
}

// The steps act on the base files and on each other's results, so their order matters: a `chmod`
// that takes away write permission has to follow the `write` to the same file.
void set_up(const Case& c, const fs::path& dir) {
  write_base(dir);
  for (const auto& s : c.setup) {
    if (s[0] == "write") {
      talvo_test::write_file(dir / s[1], s[2]);
    } else if (s[0] == "field") {
      replace_field(dir / s[1], std::stoi(s[2]), std::stoi(s[3]), s[4]);
    } else if (s[0] == "move") {
      fs::rename(dir / s[1], dir / s[2]);
    } else if (s[0] == "link") {
      // The first operand is the link, the second its target. The target need not exist, so a case
      // can set up a dangling link, and an absolute target replaces dir in the join and is used as
      // it is.
      fs::create_symlink(fs::absolute(dir / s[2]), dir / s[1]);
    } else if (s[0] == "mkdir") {
      fs::create_directories(dir / s[1]);
    } else if (s[0] == "chmod") {
      ::chmod((dir / s[1]).c_str(), static_cast<mode_t>(std::stoi(s[2], nullptr, 8)));
    } else if (s[0] == "crlf") {
      std::string text = talvo_test::file_text(dir / s[1]), crlf;
      // Each line feed gets a carriage return, even one that already has it.
      for (char ch : text) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
      talvo_test::write_file(dir / s[1], crlf);
    }
  }
}

// Must be taken after set_up and before the run. An empty value records that the path was no
// regular file, for instance because nothing was there.
std::map<std::string, std::optional<std::string>> snapshot(const Case& c, const fs::path& dir) {
  std::map<std::string, std::optional<std::string>> files;
  for (const std::string& f : c.untouched) {
    std::error_code ec;
    files[f] = fs::is_regular_file(dir / f, ec) ? talvo_test::read_file(dir / f) : std::nullopt;
  }
  return files;
}

void expect_files(const Case& c, const fs::path& dir,
                  const std::map<std::string, std::optional<std::string>>& before) {
  for (const auto& [f, bytes] : before) {
    std::error_code ec;
    const auto now = fs::is_regular_file(dir / f, ec) ? talvo_test::read_file(dir / f)
                                                      : std::optional<std::string>();
    EXPECT_EQ(now, bytes) << f << " was changed";
    if (!bytes) {
      // Comparing contents is not enough here, as a new directory would also read as empty.
      // symlink_status does not follow links, so even a dangling link counts as made.
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir / f))) << f << " was made";
    }
  }
  for (const std::string& f : c.exists) EXPECT_TRUE(fs::exists(dir / f)) << f << " is missing";
  for (const std::string& f : c.absent) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / f))) << f << " is still there";
  }
}

// The parts are searched for independently, so their order in the output does not matter, and
// every missing one is reported.
void expect_says(const std::string& printed, const std::vector<std::string>& parts) {
  for (const std::string& part : parts) {
    EXPECT_NE(printed.find(part), std::string::npos) << "missing: " << part << "\nin:\n" << printed;
  }
}

// Root passes the permission checks that the `non_root` cases rely on, so those cases are skipped
// for it.
bool running_as_root() {
  return ::geteuid() == 0;
}

class Catalogue : public testing::TestWithParam<Case> {};

TEST_P(Catalogue, ThroughTheProgram) {
  const Case& c = GetParam();
  if (c.non_root && running_as_root()) GTEST_SKIP() << "root may read and write anything";
  talvo_test::Scratch scratch;
  set_up(c, scratch.user());
  const auto before = snapshot(c, scratch.user());
  std::vector<std::string> args{"run"};
  args.insert(args.end(), c.program_args.begin(), c.program_args.end());
  const talvo_test::Outcome o = scratch.run(args);
  EXPECT_EQ(o.status, c.program_status) << o.err << o.out;
  // Both streams are joined, so a case does not say which of them carries the words.
  expect_says(o.err + o.out, c.says);
  expect_says(o.err + o.out, c.program_says);
  expect_files(c, scratch.user(), before);
}

// A case through one of the library's entries: run(case) returns its status.
template <class Entry>
void through_the_library(const Case& c, Entry&& run) {
  // GTEST_SKIP returns from this helper only, which suffices because the test bodies do nothing
  // after calling it.
  if (!c.library_files) GTEST_SKIP() << "a case of the program's own";
  if (c.non_root && running_as_root()) GTEST_SKIP() << "root may read and write anything";
  talvo_test::ScratchDir dir;
  set_up(c, dir.path());
  const auto before = snapshot(c, dir.path());
  // Has to exist before the run, whose words it collects within this process.
  talvo_test::Recorder recorder;
  const int status = run(c);
  EXPECT_EQ(status, c.library_status) << recorder.err() << recorder.out();
  expect_says(recorder.err() + recorder.out(), c.says);
  expect_says(recorder.err() + recorder.out(), c.library_says);
  expect_files(c, dir.path(), before);
}

TEST_P(Catalogue, ThroughTheLibrary) {
  through_the_library(GetParam(), [](const Case& c) {
    // The entry takes plain char pointers, so it gets the case's own copies, which outlive the
    // call.
    std::vector<std::string> paths = *c.library_files;
    char* files[3] = {paths[0].data(), paths[1].data(), paths[2].data()};
    std::vector<double> params = c.params;
    int status = -1;
    talvo_set_shard(c.shard_index, c.shard_count);
    talvo_checked(files, params.data(), &status);
    // The shard is set by a separate call and not passed with the run, so it is put back to the
    // whole map for later tests in this process.
    talvo_set_shard(0, 0);
    return status;
  });
}

// The same case through the request entry, which must say and leave what
// the fixed entry does.
TEST_P(Catalogue, ThroughTheRunRequest) {
  through_the_library(GetParam(), [](const Case& c) {
    const std::vector<std::string>& paths = *c.library_files;
    // Zeroes every field the case does not set.
    talvo_run_request request{};
    request.size = sizeof request;
    request.input = TALVO_INPUT_PEDIGREE;
    request.map_path = paths[0].c_str();
    request.ped_path = paths[1].c_str();
    request.result_path = paths[2].c_str();
    // The request holds six parameters: surplus ones are dropped and missing ones stay 0.
    for (std::size_t i = 0; i < 6 && i < c.params.size(); ++i) request.params[i] = c.params[i];
    request.shard_index = c.shard_index;
    request.shard_count = c.shard_count;
    return talvo_run(&request);
  });
}

// The case's name becomes part of the test's name, so catalogue names must be unique and consist
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(BadInput, Catalogue, testing::ValuesIn(read_catalogue()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
