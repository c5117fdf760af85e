// The marker map reader: which lines make markers, which stop the run, and
// the exact texts on the streams and in the log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "include/talvo.h"
#include "input/marker_map.h"
#include "tests/support/recorder.h"
#include "tests/support/scratch_dir.h"

namespace {

using talvo_test::read_file;
using talvo_test::Recorder;
using talvo_test::ScratchDir;
using talvo_test::stop_status;
using talvo_test::write_file;

// The label becomes the last part of the test's name through the lambda of the instantiation, so
// it must be unique and hold nothing but letters, digits and underscores.
struct MapCase {
  const char* label;
  std::string content;
  std::vector<std::string> names;
};

// GoogleTest finds this through the parameter's type and prints the label for a case, where it
// would otherwise dump the bytes of the struct.
void PrintTo(const MapCase& c, std::ostream* os) {
  *os << c.label;
}

class MapAccepted : public testing::TestWithParam<MapCase> {};

TEST_P(MapAccepted, NamesInFileOrderWithoutMessages) {
  ScratchDir dir;
  Recorder recorder;
  write_file("map.txt", GetParam().content);
  std::vector<std::string> names;
  // The assignment sits inside the lambda, so a stop shows as a non-zero status and leaves the
  // names empty.
  EXPECT_EQ(stop_status([&] { names = talvo::read_marker_map("map.txt"); }), 0);
  EXPECT_EQ(names, GetParam().names);
  EXPECT_TRUE(recorder.messages().empty());
  EXPECT_FALSE(read_file("TALVO.log").has_value());
}

// One name serves an accepted and a malformed line, to show that length alone decides nothing:
// with two more fields the line is a marker, with one more it stops the run.
const std::string long_name(60000, 'n');

// Fields are what stands between runs of tabs: "rs7\t\t5\t1200" has three, not four, and tabs at
// either end add none. Blanks do not separate, so "rs 1" is one name. Nothing but the count is
// checked, so a header of three words passes as a marker, and a carriage return stays in the last
// field, which is not returned.
INSTANTIATE_TEST_SUITE_P(
    Lines, MapAccepted,
    testing::Values(
        MapCase{"final_line_end", "rs1\t1\t100\nrs2\t1\t200\n", {"rs1", "rs2"}},
        MapCase{"no_final_line_end", "rs1\t1\t100\nrs2\t1\t200", {"rs1", "rs2"}},
        MapCase{"empty_file", "", {}}, MapCase{"two_tabs_in_a_row", "rs7\t\t5\t1200\n", {"rs7"}},
        MapCase{"tabs_at_both_ends", "\trs8\t5\t1200\t\n", {"rs8"}},
        MapCase{"header_taken_as_marker", "marker\tchrom\tpos\nrs1\t1\t2\n", {"marker", "rs1"}},
        MapCase{"carriage_return_in_last_field", "rs1\t1\t100\r\nrs2\t1\t9\r\n", {"rs1", "rs2"}},
        MapCase{"blank_inside_a_field", "rs 1\tchr 1\t100\n", {"rs 1"}},
        MapCase{"line_of_60000_characters", long_name + "\t1\t2\nrs2\t1\t3\n", {long_name, "rs2"}}),
    [](const testing::TestParamInfo<MapCase>& info) { return info.param.label; });

TEST(MapAccepted, AnyNumberOfMarkers) {
  ScratchDir dir;
  std::string content;
  for (int i = 0; i < 60000; ++i) content.append("m").append(std::to_string(i)).append("\t1\t7\n");
  write_file("map.txt", content);
  const std::vector<std::string> names = talvo::read_marker_map("map.txt");
  // This has to be an ASSERT, because back() on an empty vector is undefined.
  ASSERT_EQ(names.size(), 60000u);
  EXPECT_EQ(names.back(), "m59999");
}

struct MapFormatCase {
  const char* label;
  std::string content;
  int line;  // the number the message carries
};

void PrintTo(const MapFormatCase& c, std::ostream* os) {
  *os << c.label;
}

class MapFormatError : public testing::TestWithParam<MapFormatCase> {};

TEST_P(MapFormatError, StopsWithBothTexts) {
  ScratchDir dir;
  Recorder recorder;
  write_file("map.txt", GetParam().content);
  EXPECT_EQ(stop_status([] { talvo::read_marker_map("map.txt"); }), 1);
  // Standard output and the log get different texts: this one carries the line number and lists
  // marker_name first, the log's has no number and lists chrom first. Both are compared to the
  // last blank.
  EXPECT_EQ(recorder.out(), "The line " + std::to_string(GetParam().line) +
                                " maybe missing.The format should  have  three columns "
                                "'marker_name','chrom','location'\nexiting...\n");
  EXPECT_EQ(recorder.err(), "");
  // The next line indexes the first message, so a wrong count must end the test here.
  ASSERT_EQ(recorder.messages().size(), 1u);
  EXPECT_EQ(recorder.messages()[0].is_error, 1);
  EXPECT_EQ(read_file("TALVO.log"),
            "The format should  have  three columns 'chrom','marker_name','location\nexiting...\n");
}

INSTANTIATE_TEST_SUITE_P(
    Lines, MapFormatError,
    testing::Values(
        // A blank line reports its own number.
        MapFormatCase{"blank_fifth_line", "a\t1\t1\nb\t1\t2\nc\t1\t3\nd\t1\t4\n\ne\t1\t5\n", 5},
        MapFormatCase{"second_line_end_at_the_end", "a\t1\t1\nb\t1\t2\n\n", 3},
        MapFormatCase{"tabs_only", "a\t1\t1\n\t\t\n", 2},
        MapFormatCase{"two_fields_on_line_3", "a\t1\t1\nb\t1\t2\nc\t1\n", 3},
        MapFormatCase{"four_fields_on_line_2", "a\t1\t1\nb\t1\t2\t9\n", 2},
        MapFormatCase{"blanks_instead_of_tabs", "rs1 1 100\n", 1},
        MapFormatCase{"wrong_line_beyond_60000_characters", "a\t1\t1\n" + long_name + "\t1\n", 2}),
    [](const testing::TestParamInfo<MapFormatCase>& info) { return info.param.label; });

TEST(MapOpenError, MissingFileAndDirectory) {
  // The two lines of a failed open, then the system's reason.
  const std::pair<const char*, const char*> cases[] = {{"nowhere.txt", "No such file or directory"},
                                                       {".", "Is a directory"}};
  for (const auto& [path, reason] : cases) {
    SCOPED_TRACE(path);
    // Each path needs a fresh directory, since the log is appended to and would still hold the
    // first path's text.
    ScratchDir dir;
    Recorder recorder;
    EXPECT_EQ(stop_status([&] { talvo::read_marker_map(path); }), 1);
    const std::string text =
        std::string("Error opening file ") + path + "\nexiting...\nReason: " + reason + "\n";
    EXPECT_EQ(recorder.err(), text);
    EXPECT_EQ(recorder.out(), "");
    EXPECT_EQ(read_file("TALVO.log"), text);
  }
}

TEST(MapOpenError, LogIsAppendedTo) {
  ScratchDir dir;
  Recorder recorder;
  write_file("TALVO.log", "earlier\n");
  EXPECT_EQ(stop_status([] { talvo::read_marker_map("nowhere.txt"); }), 1);
  EXPECT_EQ(
      read_file("TALVO.log"),
      "earlier\nError opening file nowhere.txt\nexiting...\nReason: No such file or directory\n");
}

TEST(MapReader, ByteOrderMarkIsNoPartOfTheFirstName) {
  ScratchDir dir;
  // A hex escape takes in every hex digit that follows it, so the name after \xBF must not start
  // with 0-9 or a-f; the r of rs1 ends it.
  write_file("map.txt", "\xEF\xBB\xBFrs1\t1\t1\nrs2\xEF\xBB\xBF\t1\t2\n");
  // Only at the very start of the file: elsewhere the bytes belong to the name.
  EXPECT_EQ(talvo::read_marker_map("map.txt"),
            (std::vector<std::string>{"rs1", "rs2\xEF\xBB\xBF"}));
}

TEST(ReadDatData, FillsTheCallersArrayWithOwnedCopies) {
  ScratchDir dir;
  const std::string name(150, 'x');
  write_file("map.txt", "rs1\t1\t100\n" + name + "\t2\t5\n");
  char path[] = "map.txt";
  // The caller supplies one slot per marker; the strings put there are the caller's to release
  // with free.
  char* names[2] = {nullptr, nullptr};
  ASSERT_EQ(read_dat_data(path, names), 2);
  EXPECT_STREQ(names[0], "rs1");
  EXPECT_EQ(std::string(names[1]), name);
  std::free(names[0]);
  std::free(names[1]);
}

TEST(ReadDatDataDeathTest, EndsTheProcessWithStatusOne) {
  ScratchDir dir;
  char missing[] = "nowhere.txt";
  char* names[1] = {nullptr};
  // The call runs in a child process, so its exit leaves this test running. The pattern is matched
  // against the child's standard error alone, which is why the malformed map below, reported on
  // standard output, has an empty one.
  EXPECT_EXIT(read_dat_data(missing, names), testing::ExitedWithCode(1),
              "Error opening file nowhere.txt\nexiting...");
  write_file("map.txt", "rs1 1 100\n");
  char malformed[] = "map.txt";
  EXPECT_EXIT(read_dat_data(malformed, names), testing::ExitedWithCode(1), "");
}

}  // namespace
