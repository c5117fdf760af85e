/*
 * Parses a tab-separated pedigree into a compact table and writes per-marker extracts from it.
 * read passes each line to read_row, which checks it and turns the allele words into one-byte
 * codes in a tile of 64 rows; settle_block turns a full tile, or the shorter last one, into 2-bit
 * codes, reversal bits and odd genotypes, and settle_genotypes joins the blocks into the matrix.
 * The column dictionaries outlive the read, because odd genotypes point into their words.
 * allele_words, write_extract and select work on the finished table, so read must have returned
 * first.
 */
#include "input/pedigree_table.h"

#include <algorithm>

#include "input/pedigree.h"
#include "support/report.h"
#include "support/text_file.h"

namespace talvo {

namespace {

// The allele a word is as written: "0", "1" or "2"; anything else odd.
constexpr std::uint8_t kOddAllele = 3;
// The result, 0 to 3, indexes kPairCodes directly. The size test comes first, so a longer word
// such as "01" counts as odd and keeps its own spelling.
std::uint8_t allele_of(const std::string& word) {
  if (word.size() != 1 || word[0] < '0' || word[0] > '2') return kOddAllele;
  return static_cast<std::uint8_t>(word[0] - '0');
}

// The 2-bit code of a pair of alleles as written; kReversedPair for the
// heterozygote written 2 1, kOddPair for the others.
constexpr std::uint8_t kOddPair = 0xFF, kReversedPair = 0xFE;
// The first index is allele 1, the second allele 2: 1 2 reads [1][2] and is heterozygous, 2 1
// reads [2][1] and is reversed. One missing allele, as in 0 1, makes an odd pair.
constexpr std::uint8_t kPairCodes[4][4] = {
    {GenotypeTable::kMissing, kOddPair, kOddPair, kOddPair},
    {kOddPair, GenotypeTable::kHomozygous1, GenotypeTable::kHeterozygous, kOddPair},
    {kOddPair, kReversedPair, GenotypeTable::kHomozygous2, kOddPair},
    {kOddPair, kOddPair, kOddPair, kOddPair},
};

}  // namespace

namespace {

constexpr std::size_t kLinearSearchWords = 8;

// The one word of a tab-separated field; false when the field holds none or
// more than one (a row read word by word would then shift its columns).
bool only_word(std::string_view field, std::string_view& word) {
  std::size_t i = 0;
  const std::size_t n = field.size();
  while (i < n && is_blank_char(field[i])) ++i;
  const std::size_t start = i;
  while (i < n && !is_blank_char(field[i])) ++i;
  if (i == start) return false;
  word = field.substr(start, i - start);
  while (i < n && is_blank_char(field[i])) ++i;
  // For "1 2" the scan stops at the 2, short of n, and the field is refused. By then word already
  // holds "1", so callers may use it only on true.
  return i == n;
}

// A character that is a word of its own: neither a separator nor a blank.
inline bool plain(char c) {
  // The first test settles printable characters without a call; the cast keeps bytes above 127
  // from comparing as negative.
  return static_cast<unsigned char>(c) > ' ' || !is_blank_char(c);
}

}  // namespace

// 0 for a word too long to pack (no packed word is 0: its length is at least 1).
std::uint64_t PedigreeTable::packed_word(std::string_view word) {
  if (word.empty() || word.size() > kPackedLength) return 0;
  // The length in the top byte keeps apart words that differ only by trailing zero bytes. "12"
  // becomes 2 << 56 | 0x32 << 8 | 0x31.
  std::uint64_t key = static_cast<std::uint64_t>(word.size()) << 56;
  for (std::size_t j = 0; j < word.size(); ++j) {
    key |= static_cast<std::uint64_t>(static_cast<unsigned char>(word[j])) << (8 * j);
  }
  return key;
}

// Codes are handed out in order of first appearance and index words. An unknown word is appended
// and gets the next code, so a lookup can change the column.
std::uint32_t PedigreeTable::Column::code_of(std::string_view word) {
  const std::uint64_t key = packed_word(word);
  if (key != 0) {
    for (std::uint32_t i = 0; i < packed_count; ++i) {
      if (packed[i] == key) return i;
    }
  }
  if (index.empty()) {
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (words[i] == word) return static_cast<std::uint32_t>(i);
    }
  } else {
    const auto found = index.find(word);
    if (found != index.end()) return found->second;
  }
  const auto code = static_cast<std::uint32_t>(words.size());
  words.emplace_back(word);
  // Only while every word before it is packed too: the index is the code.
  if (key != 0 && code == packed_count && packed_count < kPackedWords) packed[packed_count++] = key;
  if (!index.empty()) {
    index.emplace(words.back(), code);
  } else if (words.size() > kLinearSearchWords) {
    // The ninth word fills the index with every word so far. Later calls take a non-empty index as
    // complete, so it must not hold only some of the words.
    for (std::size_t i = 0; i < words.size(); ++i) {
      index.emplace(words[i], static_cast<std::uint32_t>(i));
    }
  }
  return code;
}

std::uint8_t PedigreeTable::cell_of(std::size_t column, std::string_view word, std::size_t row) {
  const std::uint32_t code = columns_[column].code_of(word);
  // New codes rise by one, so code + 1 is the number of words met, counted up to four because the
  // pair table in settle_block covers no more.
  if (code < 4 && code >= first_words_[column])
    first_words_[column] = static_cast<std::uint8_t>(code + 1);
  if (code < kWide) return static_cast<std::uint8_t>(code);
  // Rows arrive in order and fields from left to right, so appending keeps the keys ascending, as
  // the binary search in code_at needs.
  wide_.emplace_back((static_cast<std::uint64_t>(row) << 32) | column, code);
  return kWide;
}

// Gives the character the first free of four places. A fifth one-character word finds none and
// comes through here each time, as does a wide one, which needs its own entry in wide_ for every
// row.
std::uint8_t PedigreeTable::new_cell_of_char(std::size_t column, char c, std::size_t row) {
  const std::uint8_t cell = cell_of(column, std::string_view(&c, 1), row);
  SingleChars& known = single_[column];
  for (int j = 0; j < 4 && cell != kWide; ++j) {
    const int shift = 8 * j;
    if ((known.used & (0x80u << shift)) == 0) {
      known.used |= 0x80u << shift;
      known.chars = (known.chars & ~(0xFFu << shift)) |
                    static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << shift;
      known.codes = (known.codes & ~(0xFFu << shift)) | static_cast<std::uint32_t>(cell) << shift;
      break;
    }
  }
  return cell;
}

// Returns only when the line has exactly the expected fields, so by then each of the row's 2 *
// markers_ cells has been written.
void PedigreeTable::read_row(const char* path, long long row, std::string_view line,
                             std::uint8_t* cells) {
  const long long expected = 2LL * markers_ + 7;
  const auto row_index = static_cast<std::size_t>(row - 1);
  // Fields as the column check counts them: a run of tabs is one
  // separator, tabs at either end make no field.
  long long field = 0;
  std::size_t i = 0;
  const std::size_t n = line.size();
  const char* text = line.data();
  while (i < n) {
    while (i < n && text[i] == '\t') ++i;
    if (i == n) break;
    // The common allele cells: one character between single tabs, one after
    // the other.
    for (; field >= 7 && field < expected && i + 1 < n && text[i + 1] == '\t' && plain(text[i]);
         i += 2, ++field) {
      const auto column = static_cast<std::size_t>(field - 7);
      cells[column] = cell_of_char(column, text[i], row_index);
    }
    // The loop above steps over the tab after each cell, so it can end at the end of the line, on
    // a further tab, or at a field left to the code below.
    if (i == n) break;
    if (text[i] == '\t') continue;
    if (field >= 7 && field < expected && i + 1 == n && plain(text[i])) {
      // The last cell of the row.
      const auto column = static_cast<std::size_t>(field - 7);
      cells[column] = cell_of_char(column, text[i], row_index);
      ++i;
      ++field;
      continue;
    }
    const std::size_t start = i;
    while (i < n && text[i] != '\t') ++i;
    std::string_view word;
    // The count is tested before the field is stored, so a surplus column never writes past cells.
    // With two markers expected is 11, and a twelfth field stops here.
    if (field >= expected || !only_word(line.substr(start, i - start), word)) {
      fail_column_mismatch(path, row, markers_, line);
    }
    // Fields 2 and 3, father and mother, pass the checks but are not stored. The other five are
    // appended in order, which gives leading_ its fixed stride per row.
    if (field < 2 || (field >= 4 && field < 7)) {
      leading_.emplace_back(word);
    } else if (field >= 7) {
      const auto column = static_cast<std::size_t>(field - 7);
      cells[column] = cell_of(column, word, row_index);
    }
    ++field;
  }
  // Too few columns show only at the end of the line; an empty line has none and stops here too.
  if (field != expected) fail_column_mismatch(path, row, markers_, line);
}

void PedigreeTable::read(const char* path, int n_markers) {
  *this = PedigreeTable();
  if (path == nullptr) fail_open("", "no file name given");
  File file = open_file(path, "r");
  if (!file) fail_open(path);
  markers_ = std::max(n_markers, 0);
  const std::size_t n_columns = 2 * static_cast<std::size_t>(markers_);
  columns_.resize(n_columns);
  single_.resize(n_columns);
  odd_.assign(static_cast<std::size_t>(markers_), {});
  pairs_.assign(static_cast<std::size_t>(markers_), {});
  first_words_.assign(n_columns, 0);
  // The rows of the current block as they are read, each row's cells side by
  // side: storing a row straight into the block would touch one cache line
  // per column.
  std::vector<std::uint8_t> tile(n_columns * kBlockRows, std::uint8_t{0});

  LineReader reader(file.get());
  std::string_view line;
  long long row = 0;
  while (reader.next(line)) {
    ++row;
    // Row 65 goes back to slot 0. Old cells need no clearing, since read_row overwrites the whole
    // row or does not return.
    const std::size_t in_tile = static_cast<std::size_t>(row - 1) % kBlockRows;
    read_row(path, row, line, tile.data() + in_tile * n_columns);
    if (in_tile + 1 == kBlockRows) settle_block(tile, kBlockRows);
  }
  if (reader.failed()) fail_open(path);
  // With 130 rows the loop settles two full blocks, and the last two rows are settled here.
  if (row % static_cast<long long>(kBlockRows) != 0) {
    settle_block(tile, static_cast<std::size_t>(row) % kBlockRows);
  }
  // Must be set before settle_genotypes, which sizes the matrix and the last block's copy by it.
  rows_ = static_cast<std::size_t>(row);
  settle_genotypes();
}

// cell_of records an entry whenever it returns kWide, so the search lands on the exact key. This
// works only during the read, as settle_genotypes empties wide_.
std::uint32_t PedigreeTable::code_at(std::size_t column, std::uint8_t cell, std::size_t row) const {
  if (cell != kWide) return cell;
  const std::uint64_t key = (static_cast<std::uint64_t>(row) << 32) | column;
  const auto found = std::lower_bound(wide_.begin(), wide_.end(), key,
                                      [](const std::pair<std::uint64_t, std::uint32_t>& e,
                                         std::uint64_t k) { return e.first < k; });
  return found->second;
}

// Word codes follow the order of appearance, not the allele: in a column that begins with "2",
// code 0 means allele 2, so each marker needs its own table. Words 1 and 2 have their entry at 1 *
// 4 + 2 = 6, bits 24 to 27.
PedigreeTable::PairCodes PedigreeTable::pair_codes(int marker) const {
  const std::vector<std::string>& words1 = column_words(2 * marker);
  const std::vector<std::string>& words2 = column_words(2 * marker + 1);
  PairCodes pairs;
  for (std::size_t w1 = 0; w1 < 4; ++w1) {
    for (std::size_t w2 = 0; w2 < 4; ++w2) {
      const std::size_t at = w1 * 4 + w2;
      // A code without a word yet gets an odd entry as a filler; settle_block rebuilds the table
      // once that word has appeared.
      const std::uint8_t code = w1 < words1.size() && w2 < words2.size()
                                    ? kPairCodes[allele_of(words1[w1])][allele_of(words2[w2])]
                                    : kOddPair;
      unsigned entry = code;
      if (code == kOddPair) entry = kOddBit | GenotypeTable::kMissing;
      if (code == kReversedPair) entry = kReversedBit | GenotypeTable::kHeterozygous;
      pairs.entries |= static_cast<std::uint64_t>(entry) << (4 * at);
    }
  }
  return pairs;
}

void PedigreeTable::settle_block(const std::vector<std::uint8_t>& tile, std::size_t rows_in_tile) {
  // Every earlier block is full, so their number gives this block's first row. It is taken before
  // emplace_back adds the new block.
  const std::size_t first = block_codes_.size() * kBlockRows;
  const auto markers = static_cast<std::size_t>(markers_);
  constexpr std::size_t kBlockBytes = kBlockRows / 4;
  std::vector<std::uint8_t>& codes = block_codes_.emplace_back(markers * kBlockBytes, 0);
  std::vector<std::uint64_t>& reversed = block_reversed_.emplace_back(markers, 0);
  for (std::size_t k = 0; k < markers; ++k) {
    // The pairs of the first four words, anew when a column has met one more.
    const auto words = static_cast<std::uint8_t>(first_words_[2 * k] + first_words_[2 * k + 1]);
    // Both counts only grow, so an equal sum means that neither column has gained a word among its
    // first four. The starting 0xFF never matches, as the sum is at most 8.
    if (pairs_[k].words != words) {
      pairs_[k] = pair_codes(static_cast<int>(k));
      pairs_[k].words = words;
    }
  }
  // Row by row, as the tile holds the cells, over a few hundred markers at a
  // time: their cells, codes and pairs all stay in the cache.
  constexpr std::size_t kChunk = 512;
  for (std::size_t from = 0; from < markers; from += kChunk) {
    const std::size_t to = std::min(markers, from + kChunk);
    for (std::size_t r = 0; r < rows_in_tile; ++r) {
      const std::uint8_t* cells = tile.data() + r * columns_.size();
      const auto row = static_cast<std::uint32_t>(first + r);
      const unsigned shift = static_cast<unsigned>(2 * (r % 4));
      // A marker has 16 bytes per block: marker 3, row 9 of the block, is in byte 3 * 16 + 2 = 50,
      // shifted by 2 bits.
      std::uint8_t* byte = codes.data() + from * kBlockBytes + r / 4;
      for (std::size_t k = from; k < to; ++k, byte += kBlockBytes) {
        const std::uint8_t cell1 = cells[2 * k], cell2 = cells[2 * k + 1];
        const std::uint64_t entries = pairs_[k].entries;
        const unsigned at = cell1 * 4u + cell2;
        unsigned code = GenotypeTable::kMissing;
        // The OR is below 4 exactly when both cells are, so one test covers the two.
        if ((cell1 | cell2) < 4) {
          const unsigned entry = static_cast<unsigned>(entries >> (4 * at)) & 0xFu;
          code = entry & 3u;
          // Dividing by 4 brings the reversed bit to the bottom; an odd entry gives 2, whose
          // lowest bit is 0.
          reversed[k] |= static_cast<std::uint64_t>(entry / kReversedBit & 1u) << r;
          // A marker meets its rows in ascending order, from block to block too, so its list stays
          // sorted for the search in allele_words.
          if ((entry & kOddBit) != 0) odd_[k].push_back({row, cell1, cell2});
        } else {
          // A cell past the first four words, maybe a wide one.
          const OddGenotype g{row, code_at(2 * k, cell1, row), code_at(2 * k + 1, cell2, row)};
          // An ordinary allele can land here as well, for instance when "1" is its column's sixth
          // word, so the words themselves decide. For an odd pair code stays missing.
          const std::uint8_t pair_code = kPairCodes[allele_of(columns_[2 * k].words[g.word1])]
                                                   [allele_of(columns_[2 * k + 1].words[g.word2])];
          if (pair_code == kOddPair) {
            odd_[k].push_back(g);
          } else if (pair_code == kReversedPair) {
            code = GenotypeTable::kHeterozygous;
            reversed[k] |= std::uint64_t{1} << r;
          } else {
            code = pair_code;
          }
        }
        *byte = static_cast<std::uint8_t>(*byte | code << shift);
      }
    }
  }
  // Past the last row: missing, as reset leaves the codes.
  if (rows_in_tile % 4 != 0) {
    // With 5 rows the second byte holds one code, and pad is 0x55 & 0x3FC = 0x54, which fills its
    // three free places.
    const unsigned pad = 0x55u & (0xFFu << (2 * (rows_in_tile % 4)));
    for (std::size_t k = 0; k < markers; ++k) {
      std::uint8_t& last = codes[k * kBlockBytes + rows_in_tile / 4];
      last = static_cast<std::uint8_t>(last | pad);
    }
  }
}

void PedigreeTable::settle_genotypes() {
  genotypes_.reset(rows_, static_cast<std::size_t>(markers_));
  for (std::size_t b = 0; b < block_codes_.size(); ++b) {
    const std::size_t first = b * kBlockRows;
    // With 130 rows the third block starts at row 128 and copies (2 + 3) / 4 = 1 byte. Blocks
    // start at multiples of 64, so first / 4 is a whole byte offset.
    const std::size_t bytes = (std::min(kBlockRows, rows_ - first) + 3) / 4;
    for (std::size_t k = 0; k < static_cast<std::size_t>(markers_); ++k) {
      std::copy_n(block_codes_[b].data() + k * (kBlockRows / 4), bytes,
                  genotypes_.marker_codes(k) + first / 4);
      if (block_reversed_[b][k] != 0) genotypes_.mark_reversed(k, first, block_reversed_[b][k]);
    }
  }
  block_codes_ = {};
  block_reversed_ = {};
  wide_ = {};
  single_ = {};
  pairs_ = {};
  first_words_ = {};
  // The words stay (the odd genotypes index them); their lookups go.
  for (Column& column : columns_) column.index = {};
}

// The odd list is searched first, because the matrix shows those genotypes as missing and would
// lose their spelling. Their views point into columns_, so a later read or select invalidates
// them.
std::pair<std::string_view, std::string_view> PedigreeTable::allele_words(int marker,
                                                                          std::size_t row) const {
  const std::vector<OddGenotype>& odd = odd_genotypes(marker);
  const auto found = std::lower_bound(
      odd.begin(), odd.end(), row, [](const OddGenotype& g, std::size_t r) { return g.row < r; });
  if (found != odd.end() && found->row == row) {
    return {column_words(2 * marker)[found->word1], column_words(2 * marker + 1)[found->word2]};
  }
  const auto k = static_cast<std::size_t>(marker);
  return GenotypeTable::words(genotypes_.code(k, row), genotypes_.reversed(k, row));
}

void PedigreeTable::select(const std::vector<std::size_t>& markers,
                           const std::vector<std::size_t>& rows) {
  // Equal counts mean that nothing is dropped only if the indices hold no repeats. A repeated
  // marker would also find its columns already moved out below.
  if (markers.size() == static_cast<std::size_t>(markers_) && rows.size() == rows_) return;
  std::vector<std::string> leading;
  leading.reserve(rows.size() * kLeadingFields);
  for (const std::size_t r : rows) {
    for (int f = 0; f < kLeadingFields; ++f) leading.emplace_back(leading_word(r, f));
  }
  // Each kept row's new number; the dropped ones' odd genotypes go.
  constexpr std::uint32_t kDropped = 0xFFFFFFFFu;
  // With rows 0, 2 and 5 kept, row_at[5] is 2. New numbers rise with the old ones, so the kept odd
  // genotypes stay sorted.
  std::vector<std::uint32_t> row_at(rows_, kDropped);
  for (std::size_t i = 0; i < rows.size(); ++i) row_at[rows[i]] = static_cast<std::uint32_t>(i);
  std::vector<Column> columns;
  std::vector<std::vector<OddGenotype>> odd;
  for (const std::size_t k : markers) {
    // The words move whole, even those that only dropped rows used, so word1 and word2 remain
    // valid indices.
    columns.push_back(std::move(columns_[2 * k]));
    columns.push_back(std::move(columns_[2 * k + 1]));
    std::vector<OddGenotype>& kept = odd.emplace_back();
    for (const OddGenotype& g : odd_[k]) {
      if (row_at[g.row] != kDropped) kept.push_back({row_at[g.row], g.word1, g.word2});
    }
  }
  genotypes_ = genotypes_.select(markers, rows);
  leading_ = std::move(leading);
  columns_ = std::move(columns);
  odd_ = std::move(odd);
  rows_ = rows.size();
  markers_ = static_cast<int>(markers.size());
}

PedigreeTable::Written PedigreeTable::write_extract(int marker) const {
  File out = open_file(kExtractFileName, "w");
  if (!out) return Written::not_opened;
  std::string text;
  constexpr std::size_t kFlushAt = 1 << 16;
  for (std::size_t i = 0; i < rows_; ++i) {
    for (int f = 0; f < kLeadingFields; ++f) {
      text += leading_word(i, f);
      text += '\t';
    }
    const auto [word1, word2] = allele_words(marker, i);
    text += word1;
    text += '\t';
    text += word2;
    text += '\n';
    // Rows gather until the text reaches 64 KiB, which saves a write per row; the rest goes out
    // after the loop.
    if (text.size() >= kFlushAt) {
      std::fwrite(text.data(), 1, text.size(), out.get());
      text.clear();
    }
  }
  std::fwrite(text.data(), 1, text.size(), out.get());
  return close_file(out) ? Written::yes : Written::not_complete;
}

}  // namespace talvo
