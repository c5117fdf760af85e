#include "input/pedigree_table.h"

#include <algorithm>

#include "input/pedigree.h"
#include "support/report.h"
#include "support/text_file.h"

namespace talvo {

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
  return i == n;
}

// A character that is a word of its own: neither a separator nor a blank.
inline bool plain(char c) {
  return static_cast<unsigned char>(c) > ' ' || !is_blank_char(c);
}

}  // namespace

// 0 for a word too long to pack (no packed word is 0: its length is at least 1).
std::uint64_t PedigreeTable::packed_word(std::string_view word) {
  if (word.empty() || word.size() > kPackedLength) return 0;
  std::uint64_t key = static_cast<std::uint64_t>(word.size()) << 56;
  for (std::size_t j = 0; j < word.size(); ++j) {
    key |= static_cast<std::uint64_t>(static_cast<unsigned char>(word[j])) << (8 * j);
  }
  return key;
}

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
    for (std::size_t i = 0; i < words.size(); ++i) {
      index.emplace(words[i], static_cast<std::uint32_t>(i));
    }
  }
  return code;
}

std::uint8_t PedigreeTable::cell_of(std::size_t column, std::string_view word, std::size_t row) {
  const std::uint32_t code = columns_[column].code_of(word);
  if (code < kWide) return static_cast<std::uint8_t>(code);
  wide_.emplace_back((static_cast<std::uint64_t>(row) << 32) | column, code);
  return kWide;
}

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
    if (field >= expected || !only_word(line.substr(start, i - start), word)) {
      fail_column_mismatch(path, row, markers_, line);
    }
    if (field < 2 || (field >= 4 && field < 7)) {
      leading_.emplace_back(word);
    } else if (field >= 7) {
      const auto column = static_cast<std::size_t>(field - 7);
      cells[column] = cell_of(column, word, row_index);
    }
    ++field;
  }
  if (field != expected) fail_column_mismatch(path, row, markers_, line);
}

void PedigreeTable::store_block(const std::vector<std::uint8_t>& tile, std::size_t rows_in_tile) {
  const std::size_t n_columns = columns_.size();
  std::vector<std::uint8_t>& block = blocks_.emplace_back(n_columns * kBlockRows, std::uint8_t{0});
  // A square of kBlockRows columns at a time: both sides stay in the cache.
  for (std::size_t first = 0; first < n_columns; first += kBlockRows) {
    const std::size_t last = std::min(n_columns, first + kBlockRows);
    for (std::size_t r = 0; r < rows_in_tile; ++r) {
      const std::uint8_t* from = tile.data() + r * n_columns;
      for (std::size_t c = first; c < last; ++c) block[c * kBlockRows + r] = from[c];
    }
  }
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
  // The rows of the current block as they are read, each row's cells side by
  // side: storing a row straight into the block would touch one cache line
  // per column.
  std::vector<std::uint8_t> tile(n_columns * kBlockRows, std::uint8_t{0});

  LineReader reader(file.get());
  std::string_view line;
  long long row = 0;
  while (reader.next(line)) {
    ++row;
    const std::size_t in_tile = static_cast<std::size_t>(row - 1) % kBlockRows;
    read_row(path, row, line, tile.data() + in_tile * n_columns);
    if (in_tile + 1 == kBlockRows) store_block(tile, kBlockRows);
  }
  if (reader.failed()) fail_open(path);
  if (row % static_cast<long long>(kBlockRows) != 0) {
    store_block(tile, static_cast<std::size_t>(row) % kBlockRows);
  }
  rows_ = static_cast<std::size_t>(row);
  settle_genotypes();
}

std::uint32_t PedigreeTable::code(int column, std::size_t row) const {
  const std::uint8_t cell =
      blocks_[row / kBlockRows][static_cast<std::size_t>(column) * kBlockRows + row % kBlockRows];
  if (cell != kWide) return cell;
  const std::uint64_t key = (static_cast<std::uint64_t>(row) << 32) | static_cast<unsigned>(column);
  const auto found = std::lower_bound(wide_.begin(), wide_.end(), key,
                                      [](const std::pair<std::uint64_t, std::uint32_t>& e,
                                         std::uint64_t k) { return e.first < k; });
  return found->second;
}

void PedigreeTable::column_codes(int column, std::vector<std::uint32_t>& codes) const {
  codes.resize(rows_);
  const auto c = static_cast<std::size_t>(column);
  const bool any_wide = columns_[c].words.size() > kWide;
  for (std::size_t b = 0; b < blocks_.size(); ++b) {
    const std::uint8_t* cells = blocks_[b].data() + c * kBlockRows;
    const std::size_t first = b * kBlockRows;
    const std::size_t count = std::min(kBlockRows, rows_ - first);
    for (std::size_t k = 0; k < count; ++k) codes[first + k] = cells[k];
  }
  if (any_wide) {
    for (std::size_t i = 0; i < rows_; ++i) {
      if (codes[i] == kWide) codes[i] = code(column, i);
    }
  }
}

namespace {

// The allele a word is as written: "0", "1" or "2"; anything else odd.
constexpr std::uint8_t kOddAllele = 3;
std::uint8_t allele_of(const std::string& word) {
  if (word.size() != 1 || word[0] < '0' || word[0] > '2') return kOddAllele;
  return static_cast<std::uint8_t>(word[0] - '0');
}

// The 2-bit code of a pair of alleles as written; kOddPair for the others.
constexpr std::uint8_t kOddPair = 0xFF;
constexpr std::uint8_t kPairCodes[4][4] = {
    {GenotypeTable::kMissing, kOddPair, kOddPair, kOddPair},
    {kOddPair, GenotypeTable::kHomozygous1, GenotypeTable::kHeterozygous, kOddPair},
    {kOddPair, kOddPair, GenotypeTable::kHomozygous2, kOddPair},
    {kOddPair, kOddPair, kOddPair, kOddPair},
};

// The words of each code, as the four pairs above spell them.
constexpr std::string_view kCodeWords[4][2] = {{"1", "1"}, {"0", "0"}, {"1", "2"}, {"2", "2"}};

}  // namespace

void PedigreeTable::settle_genotypes() {
  genotypes_.reset(rows_, static_cast<std::size_t>(markers_));
  odd_.assign(static_cast<std::size_t>(markers_), {});
  std::vector<std::uint32_t> first, second;
  std::vector<std::uint8_t> alleles1, alleles2;
  for (int k = 0; k < markers_; ++k) {
    column_codes(2 * k, first);
    column_codes(2 * k + 1, second);
    alleles1.clear();
    alleles2.clear();
    for (const std::string& word : column_words(2 * k)) alleles1.push_back(allele_of(word));
    for (const std::string& word : column_words(2 * k + 1)) alleles2.push_back(allele_of(word));
    std::uint8_t* codes = genotypes_.marker_codes(static_cast<std::size_t>(k));
    std::vector<OddGenotype>& odd = odd_[static_cast<std::size_t>(k)];
    for (std::size_t i = 0; i < rows_; ++i) {
      std::uint8_t code = kPairCodes[alleles1[first[i]]][alleles2[second[i]]];
      if (code == kOddPair) {
        odd.push_back({static_cast<std::uint32_t>(i), first[i], second[i]});
        code = GenotypeTable::kMissing;
      }
      const int shift = static_cast<int>(2 * (i % 4));
      codes[i / 4] = static_cast<std::uint8_t>((codes[i / 4] & ~(3u << shift)) |
                                               static_cast<unsigned>(code) << shift);
    }
  }
  blocks_ = {};
  wide_ = {};
  single_ = {};
  // The words stay (the odd genotypes index them); their lookups go.
  for (Column& column : columns_) column.index = {};
}

std::pair<std::string_view, std::string_view> PedigreeTable::allele_words(int marker,
                                                                          std::size_t row) const {
  const std::vector<OddGenotype>& odd = odd_genotypes(marker);
  const auto found = std::lower_bound(
      odd.begin(), odd.end(), row, [](const OddGenotype& g, std::size_t r) { return g.row < r; });
  if (found != odd.end() && found->row == row) {
    return {column_words(2 * marker)[found->word1], column_words(2 * marker + 1)[found->word2]};
  }
  const std::string_view* words =
      kCodeWords[genotypes_.code(static_cast<std::size_t>(marker), row)];
  return {words[0], words[1]};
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
    if (text.size() >= kFlushAt) {
      std::fwrite(text.data(), 1, text.size(), out.get());
      text.clear();
    }
  }
  std::fwrite(text.data(), 1, text.size(), out.get());
  return close_file(out) ? Written::yes : Written::not_complete;
}

}  // namespace talvo
