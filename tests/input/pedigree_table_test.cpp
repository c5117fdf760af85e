// The pedigree read into memory: every cell's word comes back, from the 2-bit
// code of its genotype or from the odd genotypes, whatever mixture of
// one-character and longer words a column holds, how many distinct words it
// has (also more than a byte can tell apart) and how many rows the file has;
// rows that are not one word per column stop the read as the extract writer
// stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "input/pedigree_table.h"
#include "tests/support/recorder.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/split_mix.h"

namespace {

using talvo::PedigreeTable;
using talvo_test::Recorder;
using talvo_test::ScratchDir;
using talvo_test::stop_status;
using talvo_test::write_file;

using Rng = talvo_test::SplitMix;

// Words by the kind of column they fill.
enum class Kind {
  usual,    // "1", "2", "0"
  singles,  // nine one-character words, more than are looked up side by side
  mixed,    // one-character and longer words
  many,     // up to 1000 distinct words, most longer than one character
};

std::string word_for(Kind kind, Rng& rng) {
  static const char* const singles[] = {"1", "2", "0", "A", "C", "G", "T", "\x01", "9"};
  static const char* const mixed[] = {"1", "NA", "2", "-9", "1.0", "x", "12345678", "2"};
  switch (kind) {
    case Kind::usual:
      return std::to_string(rng.next() % 3);
    case Kind::singles:
      return singles[rng.next() % 9];
    case Kind::mixed:
      return mixed[rng.next() % 8];
    case Kind::many:
      if (rng.next() % 4 == 0) return "2";
      return std::string(1, 'w').append(std::to_string(rng.next() % 1000));
  }
  return {};
}

struct Table {
  std::string text;
  std::vector<std::vector<std::string>> leading;  // [row][field]
  std::vector<std::vector<std::string>> alleles;  // [column][row]
};

Table make_table(int rows, const std::vector<Kind>& columns, std::uint64_t seed) {
  Rng rng{seed};
  Table t;
  t.alleles.resize(columns.size());
  for (int r = 0; r < rows; ++r) {
    const std::string n = std::to_string(r);
    std::vector<std::string> leading = {"F", "I", std::to_string(1 + r % 2),
                                        std::to_string(1 + r % 3), std::to_string(20 + r % 7)};
    leading[0].append(n);
    leading[1].append(n);
    leading[4].append(".5");
    std::string line;
    for (std::size_t f = 0; f < leading.size(); ++f) {
      line.append(f == 0 ? "" : "\t").append(leading[f]).append(f == 1 ? "\t0\t0" : "");
    }
    t.leading.push_back(std::move(leading));
    for (std::size_t c = 0; c < columns.size(); ++c) {
      t.alleles[c].push_back(word_for(columns[c], rng));
      // Now and then a run of tabs, which separates as one tab does.
      line.append(rng.next() % 17 == 0 ? "\t\t" : "\t").append(t.alleles[c].back());
    }
    t.text.append(line).append(r % 5 == 4 ? "\t\n" : "\n");
  }
  return t;
}

TEST(PedigreeTable, EveryCellComesBackFromItsColumn) {
  const std::vector<Kind> columns = {Kind::usual,   Kind::usual, Kind::singles, Kind::mixed,
                                     Kind::many,    Kind::usual, Kind::mixed,   Kind::singles,
                                     Kind::singles, Kind::many,  Kind::usual,   Kind::mixed};
  // threads 3: after the first block, batches of two blocks (a few hundred
  // bytes), each split over threads, with words that first come in later
  // batches and wide cells in many of them.
  for (const auto& [rows, threads] : std::vector<std::pair<int, int>>{
           {1, 1}, {63, 1}, {64, 1}, {65, 1}, {700, 1}, {65, 3}, {129, 3}, {700, 3}}) {
    SCOPED_TRACE(testing::Message() << rows << " rows on " << threads << " threads");
    ScratchDir dir;
    const Table t = make_table(rows, columns, 40 + static_cast<std::uint64_t>(rows));
    write_file("ped.txt", t.text);
    PedigreeTable table;
    table.read("ped.txt", static_cast<int>(columns.size() / 2), threads, 300);
    ASSERT_EQ(table.rows(), static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r) {
      for (int f = 0; f < PedigreeTable::kLeadingFields; ++f) {
        ASSERT_EQ(table.leading_word(static_cast<std::size_t>(r), f),
                  t.leading[static_cast<std::size_t>(r)][static_cast<std::size_t>(f)]);
      }
    }
    // The four pairs as written are codes, 2 1 the heterozygote marked
    // reversed; every other pair is an odd genotype, missing in the codes.
    const std::map<std::pair<std::string, std::string>, std::uint8_t> codes = {
        {{"1", "1"}, 0}, {{"0", "0"}, 1}, {{"1", "2"}, 2}, {{"2", "1"}, 2}, {{"2", "2"}, 3}};
    for (int m = 0; m < table.markers(); ++m) {
      SCOPED_TRACE(testing::Message() << "marker " << m);
      const auto& words1 = t.alleles[2 * static_cast<std::size_t>(m)];
      const auto& words2 = t.alleles[2 * static_cast<std::size_t>(m) + 1];
      std::vector<std::uint32_t> odd_rows;
      for (int r = 0; r < rows; ++r) {
        const auto row = static_cast<std::size_t>(r);
        const auto [word1, word2] = table.allele_words(m, row);
        ASSERT_EQ(word1, words1[row]) << "row " << r;
        ASSERT_EQ(word2, words2[row]) << "row " << r;
        const auto code = codes.find({words1[row], words2[row]});
        if (code == codes.end()) odd_rows.push_back(static_cast<std::uint32_t>(r));
        ASSERT_EQ(table.genotypes().code(static_cast<std::size_t>(m), row),
                  code != codes.end() ? code->second : 1)
            << "row " << r;
        EXPECT_EQ(table.genotypes().reversed(static_cast<std::size_t>(m), row),
                  words1[row] == "2" && words2[row] == "1")
            << "row " << r;
      }
      std::vector<std::uint32_t> listed;
      for (const talvo::OddGenotype& g : table.odd_genotypes(m)) listed.push_back(g.row);
      EXPECT_EQ(listed, odd_rows);
    }
    // Each column's distinct words, in the order they first come (the odd
    // genotypes index them).
    for (std::size_t c = 0; c < columns.size(); ++c) {
      std::vector<std::string> first_seen;
      for (const std::string& word : t.alleles[c]) {
        if (std::find(first_seen.begin(), first_seen.end(), word) == first_seen.end()) {
          first_seen.push_back(word);
        }
      }
      EXPECT_EQ(table.column_words(static_cast<int>(c)), first_seen) << "column " << c;
    }
    // The columns of many words have more than a byte can number.
    if (rows == 700) {
      EXPECT_GT(std::set<std::string>(t.alleles[4].begin(), t.alleles[4].end()).size(), 255u);
    }
  }
}

// A cell of blanks around one word is that word; two words, no word or a
// column too many or too few stop the read at their row.
TEST(PedigreeTable, CellsOfOtherShapes) {
  struct Case {
    const char* cells;  // the two allele cells of the second row
    bool read;
    const char *first, *second;
  } const cases[] = {
      {"1\t2", true, "1", "2"},   {" 1\t2 ", true, "1", "2"}, {"1\r\t2\r", true, "1", "2"},
      {"1 2\t2", false, "", ""},  {"1\t \t2", false, "", ""}, {"1", false, "", ""},
      {"1\t2\t1", false, "", ""}, {"11\t2", true, "11", "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cells);
    ScratchDir dir;
    write_file("ped.txt", std::string("F1\tI1\t0\t0\t1\t2\t30\t1\t1\n") +
                              "F2\tI2\t0\t0\t1\t1\t31\t" + c.cells + "\n");
    Recorder recorder;
    PedigreeTable table;
    const int status = stop_status([&] { table.read("ped.txt", 1); });
    if (!c.read) {
      EXPECT_EQ(status, 1);
      EXPECT_NE((recorder.out() + recorder.err()).find("Number of markers mismatch"),
                std::string::npos);
      continue;
    }
    ASSERT_EQ(status, 0);
    EXPECT_EQ(table.allele_words(0, 1).first, c.first);
    EXPECT_EQ(table.allele_words(0, 1).second, c.second);
    EXPECT_EQ(table.allele_words(0, 0).first, "1");
  }
}

// A row that is not one word per column stops the read at that row, with
// the same message whether the rows are read one after the other or in
// batches on threads, wherever the row falls (the first block, a batch's
// first or last row, the last batch).
TEST(PedigreeTable, ABadRowStopsTheReadOnEveryThreadCount) {
  const std::vector<Kind> columns(6, Kind::usual);
  for (const int bad : {2, 64, 65, 128, 129, 200, 300}) {
    SCOPED_TRACE(testing::Message() << "row " << bad);
    ScratchDir dir;
    Table t = make_table(300, columns, 7);
    std::size_t at = 0;
    for (int r = 1; r < bad; ++r) at = t.text.find('\n', at) + 1;
    t.text.insert(t.text.find('\n', at), "\t1");
    write_file("ped.txt", t.text);
    std::string said[2];
    for (const int threads : {1, 4}) {
      Recorder recorder;
      PedigreeTable table;
      EXPECT_EQ(stop_status([&] { table.read("ped.txt", 3, threads, 500); }), 1);
      said[threads == 1 ? 0 : 1] = recorder.out() + recorder.err();
    }
    EXPECT_NE(said[0].find("row " + std::to_string(bad) + "."), std::string::npos) << said[0];
    EXPECT_EQ(said[1], said[0]);
  }
}

}  // namespace
