// The pedigree file read once into memory: the words of the five columns that
// every extract copies, and the genotypes as the one 2-bit matrix every input
// form ends in, with the genotypes whose allele words the four codes do not
// hold as written (odd genotypes) listed beside it. A marker's extract then
// costs a pass over its 2-bit codes and its odd genotypes instead of a pass
// over the file.
#ifndef TALVO_INPUT_PEDIGREE_TABLE_H
#define TALVO_INPUT_PEDIGREE_TABLE_H

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "input/genotype_table.h"

namespace talvo {

class LineReader;   // support/text_file.h
class PartThreads;  // support/parallel.h

// A genotype of the pedigree other than 1 1, 0 0, 1 2, 2 1 and 2 2 as written
// (an allele word other than "0", "1" and "2", or one allele missing): its
// row and its two allele words, by index into their columns' distinct words.
// The 2-bit matrix holds it as missing; 2 1 is a heterozygote marked reversed.
struct OddGenotype {
  std::uint32_t row = 0;
  std::uint32_t word1 = 0, word2 = 0;
};

class PedigreeTable {
 public:
  // Columns 1, 2, 5, 6 and 7, in this order: the leading fields of an extract.
  static constexpr int kLeadingFields = 5;

  // Reads path whole. It checks every row as the extract writer's first call
  // does, with the same messages and stops (the file cannot be opened; a row
  // without exactly 2 * n_markers + 7 columns of one word each). threads > 1:
  // the rows are split into words on that many threads, in batches of about
  // batch_bytes of text, with the same table, messages and stops.
  static constexpr std::size_t kBatchBytes = std::size_t{8} << 20;
  void read(const char* path, int n_markers, int threads = 1,
            std::size_t batch_bytes = kBatchBytes);

  std::size_t rows() const { return rows_; }
  int markers() const { return markers_; }

  // Word `field` (0 .. kLeadingFields - 1) of row.
  std::string_view leading_word(std::size_t row, int field) const {
    return leading_[row * kLeadingFields + static_cast<std::size_t>(field)];
  }

  // Allele column `column` = 2 * marker (allele 1) or 2 * marker + 1 (allele
  // 2): its distinct words, in the order they first come.
  const std::vector<std::string>& column_words(int column) const {
    return columns_[static_cast<std::size_t>(column)].words;
  }
  // The genotypes, markers x rows; odd genotypes are missing here.
  const GenotypeTable& genotypes() const { return genotypes_; }
  // Marker's odd genotypes, by ascending row.
  const std::vector<OddGenotype>& odd_genotypes(int marker) const {
    return odd_[static_cast<std::size_t>(marker)];
  }
  // The two allele words of row for marker, as the file spells them.
  std::pair<std::string_view, std::string_view> allele_words(int marker, std::size_t row) const;

  // Rewrites the extract file with the extract of marker, byte for byte as
  // the extract writer makes it.
  enum class Written { yes, not_opened, not_complete };
  Written write_extract(int marker) const;

  // Keeps only the given markers and rows (indices ascending, in their
  // order), as a pedigree of only them would be read.
  void select(const std::vector<std::size_t>& markers, const std::vector<std::size_t>& rows);

 private:
  // One byte per cell; this value sends the lookup to the wide codes of
  // columns with more distinct words than a byte can tell apart.
  static constexpr std::uint8_t kWide = 255;
  // Rows per block: the rows read before their cells become codes, few
  // enough for the tile to stay in the cache, and a marker's codes of a
  // block fill whole bytes.
  static constexpr std::size_t kBlockRows = 64;

  struct WordHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view word) const {
      return std::hash<std::string_view>{}(word);
    }
  };
  // The first words of a column, when short, packed into one number each
  // (length in the top byte, the characters below) with their code as index:
  // the common lookup then reads neither the strings nor the heap.
  static constexpr std::size_t kPackedWords = 4;
  static constexpr std::size_t kPackedLength = 7;
  static std::uint64_t packed_word(std::string_view word);
  struct Column {
    std::vector<std::string> words;
    // Beyond a handful of words a linear search gets slow.
    std::unordered_map<std::string, std::uint32_t, WordHash, std::equal_to<>> index;
    std::array<std::uint64_t, kPackedWords> packed{};
    std::uint32_t packed_count = 0;
    static constexpr std::uint32_t kNotFound = 0xFFFFFFFFu;
    // The word's code, or kNotFound.
    std::uint32_t find(std::string_view word) const;
    // The word's code, a new one when the column has not met it yet.
    std::uint32_t code_of(std::string_view word);
  };

  // The one-character words of a column with their codes (kWide: a free
  // place), apart from the columns themselves: the common cell is one
  // character, and these stay in a core's cache for a row of every column.
  // Four bytes each, so that a lookup compares them at once without a
  // branch on the cell's value (which of a column's alleles comes next is a
  // matter of chance, and a branch on it would be mispredicted half the time).
  struct SingleChars {
    std::uint32_t chars = 0;
    std::uint32_t codes = 0xFFFFFFFFu;
    std::uint32_t used = 0;  // the top bit of each byte in use
    // The cell of c, or kWide when c is not one of them.
    std::uint8_t find(char c) const {
      const std::uint32_t x = chars ^ (0x01010101u * static_cast<unsigned char>(c));
      // The top bit of each byte of x that is zero, exactly (no borrow).
      const std::uint32_t match = ~(((x & 0x7F7F7F7Fu) + 0x7F7F7F7Fu) | x) & used;
      if (match == 0) return kWide;
      return static_cast<std::uint8_t>(codes >> (std::countr_zero(match) - 7));
    }
  };
  // Wide codes by row << 32 | column.
  using WideCodes = std::vector<std::pair<std::uint64_t, std::uint32_t>>;
  // The cell of a column's word at row, the word new to the column or not;
  // a wide code goes to wide. Only the column's own state changes, so that
  // columns may be coded side by side.
  std::uint8_t cell_of_char(std::size_t column, char c, std::size_t row, WideCodes& wide) {
    const std::uint8_t cell = single_[column].find(c);
    return cell != kWide ? cell : new_cell_of_char(column, c, row, wide);
  }
  std::uint8_t new_cell_of_char(std::size_t column, char c, std::size_t row, WideCodes& wide);
  std::uint8_t cell_of(std::size_t column, std::string_view word, std::size_t row, WideCodes& wide);
  // The row's fields to cells (its one-character allele cells, its other
  // allele words, its leading words); false when the row is not exactly
  // expected fields of one word each.
  template <class Cells>
  static bool scan_row(std::string_view line, long long expected, Cells& cells);
  void read_row(const char* path, long long row, std::string_view line, std::uint8_t* cells);
  // Every row, one after the other, or in batches of rows on threads (row:
  // the rows read before; with none, the first batch's first rows teach the
  // columns their words); the rows read in all.
  long long read_rows(const char* path, LineReader& reader);
  long long read_in_batches(const char* path, LineReader& reader, PartThreads& helpers,
                            std::size_t batch_bytes, long long row);
  struct BatchPart;
  // Rows of the first batch whose words the columns take in before it is
  // split on threads (column by column, on threads too), so that few of its
  // cells wait for words still new: most columns meet all their usual words
  // in a few rows.
  static constexpr std::size_t kLearnRows = 16;
  // The columns' words of the first rows of text (lines at starts), as a
  // read row by row meets them, up to the first row that is not one word
  // per column (which the scan that follows reports).
  void learn_words(const std::string& text, const std::vector<std::size_t>& starts,
                   std::size_t rows, PartThreads& helpers);
  // Rows [from, to) of a batch (lines at starts, first_row rows before it)
  // into their cells, with what must wait for the words still new.
  // The batch's waiting cells into cells (the batch starts after first_row
  // rows), with their wide codes, column by column on threads.
  void code_waiting(std::vector<BatchPart>& parts, std::size_t first_row, std::uint8_t* cells,
                    PartThreads& helpers, std::size_t batch_bytes);
  void scan_part(const std::string& text, const std::vector<std::size_t>& starts,
                 std::size_t first_row, std::size_t from, std::size_t to, std::uint8_t* cells,
                 BatchPart& part) const;
  // The codes, reversed heterozygotes and odd genotypes of the tile's rows
  // (row-major, one row of every column after the other), the next block's.
  void settle_block(const std::uint8_t* tile, std::size_t rows_in_tile);
  // settle_block in two: a new block's codes (all missing), then the codes of
  // markers [from_marker, to_marker) of the tile (a marker's are its own).
  void new_block();
  void settle_markers(std::size_t block, const std::uint8_t* tile, std::size_t rows_in_tile,
                      std::size_t from_marker, std::size_t to_marker);
  // Per marker, the pairs of its columns' first four words (the common
  // cells), four bits each by cell1 * 4 + cell2: the code (missing for an
  // odd pair), kReversedBit for a heterozygote written 2 1, kOddBit for an
  // odd pair; words: how many of the first four words of both columns they
  // were made from.
  static constexpr unsigned kReversedBit = 4, kOddBit = 8;
  struct PairCodes {
    std::uint64_t entries = 0;
    std::uint8_t words = 0xFF;  // none yet
  };
  PairCodes pair_codes(int marker) const;

  // The code of a cell of column at row, wide or not.
  std::uint32_t code_at(std::size_t column, std::uint8_t cell, std::size_t row) const;
  // The blocks' codes into the 2-bit matrix (on the helpers too); the read's
  // scratch goes.
  void settle_genotypes(PartThreads& helpers);

  std::size_t rows_ = 0;
  int markers_ = 0;
  std::vector<std::string> leading_;
  std::vector<Column> columns_;
  std::vector<SingleChars> single_;
  // While reading: each block's codes, marker by marker, and reversed
  // heterozygotes (bit r of a marker's word for the block's row r).
  std::vector<std::vector<std::uint8_t>> block_codes_;
  std::vector<std::vector<std::uint64_t>> block_reversed_;
  std::vector<PairCodes> pairs_;
  std::vector<std::uint8_t> first_words_;  // per column: how many of its first four words it has
  // Ascending (rows are read in order).
  WideCodes wide_;
  GenotypeTable genotypes_;
  std::vector<std::vector<OddGenotype>> odd_;  // by marker
};

}  // namespace talvo

#endif
