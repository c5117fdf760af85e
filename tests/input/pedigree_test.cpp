// Pedigree extraction: the extract's words for each marker, the column check
// of the first marker, and the exact texts of its failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "include/talvo.h"
#include "input/pedigree.h"
#include "tests/support/recorder.h"
#include "tests/support/scratch_dir.h"

namespace {

using talvo_test::read_file;
using talvo_test::Recorder;
using talvo_test::ScratchDir;
using talvo_test::stop_status;
using talvo_test::write_file;

const std::string fixtures = TALVO_FIXTURES;

// The fixture has to exist, since the optional is dereferenced as it is.
std::string fixture(const std::string& name) {
  return *read_file(fixtures + "/" + name);
}

// A row of 7 + 2 * markers tab-separated columns of the word "1".
std::string row_of_ones(long long markers) {
  // The first column is already there, so the loop adds the other 6 + 2 * markers: three markers
  // give 13 columns.
  std::string row = "1";
  for (long long i = 1; i < 7 + 2 * markers; ++i) row += "\t1";
  return row + "\n";
}

TEST(Extraction, EachMarkerTakesItsOwnAlleleColumns) {
  ScratchDir dir;
  Recorder recorder;
  write_file("ped.txt", fixture("three_markers.ped"));
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    // The second argument counts the allele columns to pass over, two per earlier marker: 0, 2 and
    // 4. Each call replaces the extract of the one before.
    EXPECT_EQ(talvo::write_marker_extract("ped.txt", 2 * k, 3), 3);
    EXPECT_EQ(read_file("temp_ped_file.ped"),
              fixture("three_markers_k" + std::to_string(k) + ".extract"));
  }
  EXPECT_TRUE(recorder.messages().empty());
  EXPECT_FALSE(read_file("TALVO.log").has_value());
}

TEST(Extraction, ExportedRoutineStoresTheRowCount) {
  ScratchDir dir;
  write_file("ped.txt", fixture("three_markers.ped"));
  char path[] = "ped.txt";
  // No row count can be -1, so a routine that stores nothing is noticed.
  int rows = -1;
  make_ped_file(path, 4, &rows, 3);
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(read_file("temp_ped_file.ped"), fixture("three_markers_k2.extract"));
}

TEST(Extraction, LaterMarkersPassBlankLinesOverUnchecked) {
  ScratchDir dir;
  // Carriage returns end words like blanks; a blank line is no row.
  std::string content = "\n";
  // The rows stand among three blank lines, and 2 is still the count. Of the second row the
  // extract keeps columns 1, 2 and 5 to 7, dropping the two zeros, then the second allele pair
  // without its carriage return.
  content.append(row_of_ones(2)).append("\n\nF\tI\t0\t0\t1\t2\t3\t1\t2\t1\t2\r\n");
  write_file("ped.txt", content);
  EXPECT_EQ(talvo::write_marker_extract("ped.txt", 2, 2), 2);
  EXPECT_EQ(read_file("temp_ped_file.ped"), "1\t1\t1\t1\t1\t1\t1\nF\tI\t1\t2\t3\t1\t2\n");
}

TEST(Extraction, EmptyPedigreeGivesAnEmptyExtract) {
  ScratchDir dir;
  write_file("ped.txt", "");
  // The leftover text shows that an extract without rows still replaces the old file.
  write_file("temp_ped_file.ped", "old contents\n");
  EXPECT_EQ(talvo::write_marker_extract("ped.txt", 0, 5), 0);
  EXPECT_EQ(read_file("temp_ped_file.ped"), "");
}

TEST(Extraction, LongRemainderIsDiscardedWhole) {
  ScratchDir dir;
  // Over a million characters after the first marker's alleles in each row.
  const long long markers = 300000;
  // 300000 markers make 600007 columns of two characters each, separator or line end included, so
  // a row is 1200014 long. The second row comes out right only if the first one's remainder is
  // consumed exactly to its line end.
  const std::string row = row_of_ones(markers);
  ASSERT_GT(row.size(), 1000000u);
  write_file("ped.txt", row + row);
  EXPECT_EQ(talvo::write_marker_extract("ped.txt", 0, markers), 2);
  EXPECT_EQ(read_file("temp_ped_file.ped"), "1\t1\t1\t1\t1\t1\t1\n1\t1\t1\t1\t1\t1\t1\n");
}

struct MismatchCase {
  const char* label;
  std::string content;
  int markers;
  int skip_fields;
  int row;  // the number the message carries
  // How the second line of the message ends: the row's column count and
  // what it suggests.
  const char* found;
};

void PrintTo(const MismatchCase& c, std::ostream* os) {
  *os << c.label;
}

class ColumnMismatch : public testing::TestWithParam<MismatchCase> {};

TEST_P(ColumnMismatch, StopsWithBothTexts) {
  ScratchDir dir;
  Recorder recorder;
  write_file("ped.txt", GetParam().content);
  EXPECT_EQ(stop_status([] {
              talvo::write_marker_extract("ped.txt", GetParam().skip_fields, GetParam().markers);
            }),
            1);
  const MismatchCase& c = GetParam();
  const std::string row = std::to_string(c.row);
  const std::string found = c.found;
  // Three markers need 7 + 2 * 3 = 13 columns. The wording follows the case: "marker" for a map of
  // one, and no full stop after a hint that ends in a question mark.
  EXPECT_EQ(recorder.out(),
            "Error: Number of markers mismatch the number of columns in ped.txt row " + row +
                ".\nThe map lists " + std::to_string(c.markers) +
                (c.markers == 1 ? " marker" : " markers") + ", so every row needs " +
                std::to_string(7 + 2 * c.markers) +
                " tab-separated columns (7 and 2 per marker); row " + row + " has " + found +
                (found.ends_with("?") ? "\n" : ".\n"));
  EXPECT_EQ(recorder.err(), "");
  // The message counts as an error although it goes to standard output.
  ASSERT_EQ(recorder.messages().size(), 1u);
  EXPECT_EQ(recorder.messages()[0].is_error, 1);
  // The log's line has neither row number nor hint and puts the path directly after "in"; it is
  // compared byte for byte.
  EXPECT_EQ(read_file("TALVO.log"),
            " Number of markers mismatch the number of columns inped.txt.\n");
}

const std::string ones3 = row_of_ones(3);
// One column short of and one beyond the 13 of ones3. Being off by one gets the bare count; the
// cases below that are off by a whole pair, 11 and 15, get a hint about the map.
const std::string twelve_columns = "1\t1\t1\t1\t1\t1\t1\t1\t1\t1\t1\t1\n";
const std::string fourteen_columns = "1\t1\t1\t1\t1\t1\t1\t1\t1\t1\t1\t1\t1\t1\n";

// While the first marker is read, a blank line counts as a row, of 0 columns. A row with the right
// number of columns still fails if a cell holds two words or none. Cutting "1\t" off a row of
// 60007 columns leaves 60006. In the last case the row is well formed, but skipping 6 allele
// columns leaves no pair to take, which stops the run although this is not the first marker.
INSTANTIATE_TEST_SUITE_P(
    Rows, ColumnMismatch,
    testing::Values(
        MismatchCase{"twelve_columns", ones3 + twelve_columns + ones3, 3, 0, 2, "12"},
        MismatchCase{"fourteen_columns", ones3 + ones3 + fourteen_columns, 3, 0, 3, "14"},
        MismatchCase{"blank_line_counts_as_a_row", ones3 + "\n" + ones3, 3, 0, 2, "0"},
        MismatchCase{"second_line_end_at_the_end", ones3 + ones3 + "\n", 3, 0, 3, "0"},
        MismatchCase{"blank_inside_a_field", "FAM 1\t1\t0\t0\t1\t2\t3\t1\t1\n", 1, 0, 1,
                     "9, one of them not holding exactly one word"},
        MismatchCase{"field_of_blanks_only", ones3 + "1\t1\t \t0\t1\t2\t3\t1\t1\t1\t1\t1\t1\n", 3,
                     0, 2, "13, one of them not holding exactly one word"},
        // A map with a header line: the pedigree looks two columns short.
        MismatchCase{"map_one_marker_too_many", ones3 + row_of_ones(2), 3, 0, 2,
                     "11; does the map hold a header line or a marker too many?"},
        MismatchCase{"map_one_marker_short", row_of_ones(4), 3, 0, 1,
                     "15; does the map lack a marker?"},
        MismatchCase{"wrong_row_beyond_50000_characters",
                     row_of_ones(30000) + row_of_ones(30000).substr(2), 30000, 0, 2, "60006"},
        MismatchCase{"marker_beyond_the_columns", ones3, 3, 6, 1, "13"}),
    [](const testing::TestParamInfo<MismatchCase>& info) { return info.param.label; });

TEST(ColumnCheck, OnlyTheFirstMarkerChecks) {
  ScratchDir dir;
  write_file("ped.txt", ones3 + fourteen_columns);
  // The same 14-column row stops the run when no columns are skipped. Here the second marker's
  // alleles, columns 10 and 11, are present, so both rows are written.
  EXPECT_EQ(talvo::write_marker_extract("ped.txt", 2, 3), 2);
}

TEST(PedigreeOpenError, ReportedOnEveryMarker) {
  // Unlike the column check, a failed open must be reported whichever marker is asked for.
  for (int skip_fields : {0, 2}) {
    SCOPED_TRACE(skip_fields);
    ScratchDir dir;
    Recorder recorder;
    EXPECT_EQ(stop_status([&] { talvo::write_marker_extract("ped.txt", skip_fields, 2); }), 1);
    const std::string text =
        "Error opening file ped.txt\nexiting...\nReason: No such file or directory\n";
    EXPECT_EQ(recorder.err(), text);
    EXPECT_EQ(recorder.out(), "");
    EXPECT_EQ(read_file("TALVO.log"), text);
  }
}

TEST(ExtractWriteError, IsReported) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ScratchDir dir;
  Recorder recorder;
  write_file("ped.txt", ones3);
  // The device /dev/full opens normally and fails each write with "No space left on device". If
  // output is buffered, a single short row meets that failure only at the flush or close, so that
  // result has to be checked too.
  std::filesystem::create_symlink("/dev/full", "temp_ped_file.ped");
  EXPECT_EQ(stop_status([] { talvo::write_marker_extract("ped.txt", 0, 3); }), 1);
  const std::string text =
      "Error writing file ./temp_ped_file.ped\nexiting...\nReason: No space left on device\n";
  EXPECT_EQ(recorder.err(), text);
  EXPECT_EQ(read_file("TALVO.log"), text);
}

TEST(MakePedFileDeathTest, EndsTheProcessWithStatusOne) {
  ScratchDir dir;
  char path[] = "ped.txt";
  int rows = 0;
  EXPECT_EXIT(make_ped_file(path, 0, &rows, 3), testing::ExitedWithCode(1),
              "Error opening file ped.txt");
  write_file("ped.txt", twelve_columns);
  // The mismatch text goes to standard output, which the pattern does not see, so the exit status
  // is the whole check here.
  EXPECT_EXIT(make_ped_file(path, 0, &rows, 3), testing::ExitedWithCode(1), "");
}

}  // namespace
