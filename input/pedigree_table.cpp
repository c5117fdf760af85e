#include "input/pedigree_table.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <system_error>
#include <thread>

#include "input/pedigree.h"
#include "support/parallel.h"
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

std::uint32_t PedigreeTable::Column::find(std::string_view word) const {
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
  return kNotFound;
}

std::uint32_t PedigreeTable::Column::code_of(std::string_view word) {
  const std::uint32_t known = find(word);
  if (known != kNotFound) return known;
  const std::uint64_t key = packed_word(word);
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

std::uint8_t PedigreeTable::cell_of(std::size_t column, std::string_view word, std::size_t row,
                                    WideCodes& wide) {
  const std::uint32_t code = columns_[column].code_of(word);
  if (code < 4 && code >= first_words_[column])
    first_words_[column] = static_cast<std::uint8_t>(code + 1);
  if (code < kWide) return static_cast<std::uint8_t>(code);
  wide.emplace_back((static_cast<std::uint64_t>(row) << 32) | column, code);
  return kWide;
}

std::uint8_t PedigreeTable::new_cell_of_char(std::size_t column, char c, std::size_t row,
                                             WideCodes& wide) {
  const std::uint8_t cell = cell_of(column, std::string_view(&c, 1), row, wide);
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

template <class Cells>
bool PedigreeTable::scan_row(std::string_view line, long long expected, Cells& cells) {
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
      cells.character(static_cast<std::size_t>(field - 7), text[i]);
    }
    if (i == n) break;
    if (text[i] == '\t') continue;
    if (field >= 7 && field < expected && i + 1 == n && plain(text[i])) {
      // The last cell of the row.
      cells.character(static_cast<std::size_t>(field - 7), text[i]);
      ++i;
      ++field;
      continue;
    }
    const std::size_t start = i;
    while (i < n && text[i] != '\t') ++i;
    std::string_view word;
    if (field >= expected || !only_word(line.substr(start, i - start), word)) return false;
    if (field < 2 || (field >= 4 && field < 7)) {
      cells.leading(word);
    } else if (field >= 7) {
      cells.word(static_cast<std::size_t>(field - 7), word);
    }
    ++field;
  }
  return field == expected;
}

void PedigreeTable::read_row(const char* path, long long row, std::string_view line,
                             std::uint8_t* cells) {
  struct Cells {
    PedigreeTable& table;
    std::uint8_t* cells;
    std::size_t row;
    void character(std::size_t column, char c) {
      cells[column] = table.cell_of_char(column, c, row, table.wide_);
    }
    void word(std::size_t column, std::string_view w) {
      cells[column] = table.cell_of(column, w, row, table.wide_);
    }
    void leading(std::string_view w) { table.leading_.emplace_back(w); }
  } into{*this, cells, static_cast<std::size_t>(row - 1)};
  if (!scan_row(line, 2LL * markers_ + 7, into)) fail_column_mismatch(path, row, markers_, line);
}

void PedigreeTable::read(const char* path, int n_markers, int threads, std::size_t batch_bytes) {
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
  LineReader reader(file.get());
  // On threads every row goes in batches; the first batch's first rows teach
  // the columns their words.
  PartThreads helpers(threads - 1);
  long long rows = threads > 1 ? read_in_batches(path, reader, helpers, batch_bytes, 0)
                               : read_rows(path, reader);
  if (reader.failed()) fail_open(path);
  rows_ = static_cast<std::size_t>(rows);
  settle_genotypes(helpers);
}

long long PedigreeTable::read_rows(const char* path, LineReader& reader) {
  const std::size_t n_columns = columns_.size();
  // The rows of the current block as they are read, each row's cells side by
  // side: storing a row straight into the block would touch one cache line
  // per column.
  std::vector<std::uint8_t> tile(n_columns * kBlockRows, std::uint8_t{0});
  std::string_view line;
  long long row = 0;
  while (reader.next(line)) {
    ++row;
    const std::size_t in_tile = static_cast<std::size_t>(row - 1) % kBlockRows;
    read_row(path, row, line, tile.data() + in_tile * n_columns);
    if (in_tile + 1 == kBlockRows) settle_block(tile.data(), kBlockRows);
  }
  if (row % static_cast<long long>(kBlockRows) != 0) {
    settle_block(tile.data(), static_cast<std::size_t>(row) % kBlockRows);
  }
  return row;
}

// What one thread makes of its rows of a batch, against the words the
// columns knew when the batch began: a cell whose word is new (or a one-
// character word not yet looked up as one) waits, to be coded in file order
// once every thread is done, so that each column numbers its words as a read
// row by row does.
struct PedigreeTable::BatchPart {
  struct Waiting {
    std::size_t row = 0;  // in the batch
    std::size_t column = 0;
    std::string_view word;  // into the batch's text; empty for a character
    char character = 0;
  };
  std::vector<std::string_view> leading;
  std::vector<Waiting> waiting;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> wide;
  std::size_t failed_at = SIZE_MAX;  // the first row that is not one word per column
  std::exception_ptr error;
};

void PedigreeTable::scan_part(const std::string& text, const std::vector<std::size_t>& starts,
                              std::size_t first_row, std::size_t from, std::size_t to,
                              std::uint8_t* cells, BatchPart& part) const {
  struct Cells {
    const PedigreeTable& table;
    BatchPart& part;
    std::uint8_t* cells = nullptr;
    std::size_t row = 0;    // in the batch
    std::size_t whole = 0;  // in the file
    void character(std::size_t column, char c) {
      const std::uint8_t cell = table.single_[column].find(c);
      if (cell != kWide) {
        cells[column] = cell;
      } else {
        part.waiting.push_back({row, column, {}, c});
      }
    }
    void word(std::size_t column, std::string_view w) {
      const std::uint32_t code = table.columns_[column].find(w);
      if (code == Column::kNotFound) {
        part.waiting.push_back({row, column, w, 0});
      } else if (code < kWide) {
        cells[column] = static_cast<std::uint8_t>(code);
      } else {
        part.wide.emplace_back((static_cast<std::uint64_t>(whole) << 32) | column, code);
        cells[column] = kWide;
      }
    }
    void leading(std::string_view w) { part.leading.push_back(w); }
  } into{*this, part};
  const long long expected = 2LL * markers_ + 7;
  const std::size_t n_columns = columns_.size();
  try {
    for (std::size_t r = from; r < to; ++r) {
      const std::string_view line(text.data() + starts[r], starts[r + 1] - starts[r]);
      into.row = r;
      into.whole = first_row + r;
      into.cells = cells + r * n_columns;
      if (!scan_row(line, expected, into)) {
        part.failed_at = r;
        return;
      }
    }
  } catch (...) {
    part.error = std::current_exception();
  }
}

namespace {

// A batch's lines: their text end to end, where each starts (and one past
// the last), whether the file has more.
struct Batch {
  std::string text;
  std::vector<std::size_t> starts;
  bool more = true;
  // The next lines of reader: whole blocks of rows, about bytes of text, or
  // the rest of the file.
  void fill(LineReader& reader, std::size_t block_rows, std::size_t bytes) {
    text.clear();
    starts.clear();
    // Room for the whole batch at once (kept from batch to batch): growing
    // the text line by line copied it over and over.
    text.reserve(bytes + (std::size_t{1} << 20));
    std::string_view line;
    while ((more = reader.next(line))) {
      starts.push_back(text.size());
      text.append(line);
      if (starts.size() % block_rows == 0 && text.size() >= bytes) break;
    }
    starts.push_back(text.size());
  }
  std::size_t lines() const { return starts.size() - 1; }
  std::string_view line(std::size_t r) const {
    return std::string_view(text.data() + starts[r], starts[r + 1] - starts[r]);
  }
};

}  // namespace

void PedigreeTable::learn_words(const std::string& text, const std::vector<std::size_t>& starts,
                                std::size_t rows, PartThreads& helpers) {
  const int threads = helpers.threads();
  // A column meets at most kLearnRows words here, so that none is wide.
  static_assert(kLearnRows < kWide);
  const std::size_t n_columns = columns_.size();
  // Each row's allele cells: a one-character cell's character, else 0 and
  // its word (scan_row tells the two apart as a read row by row does).
  struct Row {
    std::vector<char> characters;
    std::vector<std::string_view> words;
    bool whole = false;
    void character(std::size_t column, char c) { characters[column] = c; }
    void word(std::size_t column, std::string_view w) { words[column] = w; }
    void leading(std::string_view) {}
  };
  std::vector<Row> seen(rows);
  const long long expected = 2LL * markers_ + 7;
  const std::size_t row_parts = std::min(rows, static_cast<std::size_t>(threads));
  helpers.run(row_parts, [&](std::size_t p) {
    for (std::size_t r = rows * p / row_parts; r < rows * (p + 1) / row_parts; ++r) {
      Row& row = seen[r];
      row.characters.assign(n_columns, 0);
      row.words.resize(n_columns);
      row.whole = scan_row(std::string_view(text.data() + starts[r], starts[r + 1] - starts[r]),
                           expected, row);
    }
  });
  std::size_t usable = 0;
  while (usable < rows && seen[usable].whole) ++usable;
  const std::size_t column_parts = std::min(n_columns, static_cast<std::size_t>(threads));
  helpers.run(column_parts, [&](std::size_t p) {
    WideCodes none;
    for (std::size_t c = n_columns * p / column_parts; c < n_columns * (p + 1) / column_parts;
         ++c) {
      for (std::size_t r = 0; r < usable; ++r) {
        const char character = seen[r].characters[c];
        if (character != 0) {
          cell_of_char(c, character, r, none);
        } else {
          cell_of(c, seen[r].words[c], r, none);
        }
      }
    }
  });
}

void PedigreeTable::code_waiting(std::vector<BatchPart>& parts, std::size_t first_row,
                                 std::uint8_t* cells, PartThreads& helpers,
                                 std::size_t batch_bytes) {
  const int threads = helpers.threads();
  std::size_t waiting = 0;
  for (const BatchPart& p : parts) waiting += p.waiting.size();
  if (waiting == 0) return;
  // Each thread codes the cells of its own columns, in file order. A thread
  // is started for about a 2048th of the batch's bytes in waiting cells
  // (4096 in a batch of 8 MB): fewer are not worth it.
  const std::size_t cells_per_thread = batch_bytes / 2048;
  const std::size_t n_columns = columns_.size();
  const std::size_t column_parts =
      std::clamp<std::size_t>(cells_per_thread > 0 ? waiting / cells_per_thread : waiting, 1,
                              std::min(n_columns, static_cast<std::size_t>(threads)));
  std::vector<WideCodes> wide(column_parts);
  helpers.run(column_parts, [&](std::size_t q) {
    const std::size_t from = n_columns * q / column_parts, to = n_columns * (q + 1) / column_parts;
    for (const BatchPart& p : parts) {
      for (const BatchPart::Waiting& w : p.waiting) {
        if (w.column < from || w.column >= to) continue;
        const std::size_t whole = first_row + w.row;
        cells[w.row * n_columns + w.column] =
            w.word.empty() ? cell_of_char(w.column, w.character, whole, wide[q])
                           : cell_of(w.column, w.word, whole, wide[q]);
      }
    }
  });
  for (const WideCodes& w : wide) wide_.insert(wide_.end(), w.begin(), w.end());
}

long long PedigreeTable::read_in_batches(const char* path, LineReader& reader, PartThreads& helpers,
                                         std::size_t batch_bytes, long long row) {
  const int threads = helpers.threads();
  const std::size_t n_columns = columns_.size();
  const auto markers = static_cast<std::size_t>(markers_);
  std::vector<std::uint8_t> cells;
  Batch batch, next;
  // The first batches are small: the first one's read is not overlapped and
  // it holds most of the cells that wait, and the second is read meanwhile.
  batch.fill(reader, kBlockRows, row == 0 ? 0 : batch_bytes);
  std::size_t next_bytes = row == 0 ? batch_bytes / 4 : batch_bytes;
  for (bool learn = row == 0; batch.lines() > 0; learn = false) {
    // The next batch is read while this one is scanned.
    std::thread reading;
    std::exception_ptr read_error;
    auto read_next = [&] {
      try {
        if (batch.more) {
          next.fill(reader, kBlockRows, next_bytes);
        } else {
          next.text.clear();
          next.starts.assign(1, 0);
        }
      } catch (...) {
        read_error = std::current_exception();
      }
    };
    try {
      reading = std::thread(read_next);
    } catch (const std::system_error&) {
      read_next();
    }
    struct Joined {
      std::thread& t;
      ~Joined() {
        if (t.joinable()) t.join();
      }
    } joined{reading};
    // The first batch's first rows teach the columns their words meanwhile.
    if (learn) learn_words(batch.text, batch.starts, std::min(batch.lines(), kLearnRows), helpers);

    const std::size_t lines = batch.lines();
    cells.resize(lines * n_columns);
    const std::size_t parts = std::min(lines, static_cast<std::size_t>(threads));
    std::vector<BatchPart> part(parts);
    helpers.run(parts, [&](std::size_t p) {
      scan_part(batch.text, batch.starts, static_cast<std::size_t>(row), lines * p / parts,
                lines * (p + 1) / parts, cells.data(), part[p]);
    });
    for (BatchPart& p : part) {
      if (p.error) std::rethrow_exception(p.error);
      if (p.failed_at != SIZE_MAX) {
        fail_column_mismatch(path, row + static_cast<long long>(p.failed_at) + 1, markers_,
                             batch.line(p.failed_at));
      }
    }
    const std::size_t wide_before = wide_.size();
    for (BatchPart& p : part) {
      for (const std::string_view w : p.leading) leading_.emplace_back(w);
      wide_.insert(wide_.end(), p.wide.begin(), p.wide.end());
    }
    code_waiting(part, static_cast<std::size_t>(row), cells.data(), helpers, batch_bytes);
    // Sorted as a read row by row lists them; every earlier batch's come first.
    std::sort(wide_.begin() + static_cast<std::ptrdiff_t>(wide_before), wide_.end());
    const std::size_t first_block = block_codes_.size();
    const std::size_t blocks = (lines + kBlockRows - 1) / kBlockRows;
    for (std::size_t b = 0; b < blocks; ++b) new_block();
    // Each marker's codes, pairs and odd genotypes are its own.
    const std::size_t marker_parts = std::min(markers, static_cast<std::size_t>(threads));
    helpers.run(marker_parts, [&](std::size_t p) {
      for (std::size_t b = 0; b < blocks; ++b) {
        settle_markers(first_block + b, cells.data() + b * kBlockRows * n_columns,
                       std::min(kBlockRows, lines - b * kBlockRows), markers * p / marker_parts,
                       markers * (p + 1) / marker_parts);
      }
    });
    row += static_cast<long long>(lines);
    if (reading.joinable()) reading.join();
    if (read_error) std::rethrow_exception(read_error);
    std::swap(batch, next);
    next_bytes = batch_bytes;
  }
  return row;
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

void PedigreeTable::settle_block(const std::uint8_t* tile, std::size_t rows_in_tile) {
  const std::size_t block = block_codes_.size();
  new_block();
  settle_markers(block, tile, rows_in_tile, 0, static_cast<std::size_t>(markers_));
}

void PedigreeTable::new_block() {
  const auto markers = static_cast<std::size_t>(markers_);
  block_codes_.emplace_back(markers * (kBlockRows / 4), 0);
  block_reversed_.emplace_back(markers, 0);
}

void PedigreeTable::settle_markers(std::size_t block, const std::uint8_t* tile,
                                   std::size_t rows_in_tile, std::size_t from_marker,
                                   std::size_t to_marker) {
  const std::size_t first = block * kBlockRows;
  constexpr std::size_t kBlockBytes = kBlockRows / 4;
  std::vector<std::uint8_t>& codes = block_codes_[block];
  std::vector<std::uint64_t>& reversed = block_reversed_[block];
  for (std::size_t k = from_marker; k < to_marker; ++k) {
    // The pairs of the first four words, anew when a column has met one more.
    const auto words = static_cast<std::uint8_t>(first_words_[2 * k] + first_words_[2 * k + 1]);
    if (pairs_[k].words != words) {
      pairs_[k] = pair_codes(static_cast<int>(k));
      pairs_[k].words = words;
    }
  }
  // Row by row, as the tile holds the cells, over a few hundred markers at a
  // time: their cells, codes and pairs all stay in the cache.
  constexpr std::size_t kChunk = 512;
  for (std::size_t from = from_marker; from < to_marker; from += kChunk) {
    const std::size_t to = std::min(to_marker, from + kChunk);
    for (std::size_t r = 0; r < rows_in_tile; ++r) {
      const std::uint8_t* cells = tile + r * columns_.size();
      const auto row = static_cast<std::uint32_t>(first + r);
      const unsigned shift = static_cast<unsigned>(2 * (r % 4));
      std::uint8_t* byte = codes.data() + from * kBlockBytes + r / 4;
      for (std::size_t k = from; k < to; ++k, byte += kBlockBytes) {
        const std::uint8_t cell1 = cells[2 * k], cell2 = cells[2 * k + 1];
        const std::uint64_t entries = pairs_[k].entries;
        const unsigned at = cell1 * 4u + cell2;
        unsigned code = GenotypeTable::kMissing;
        if ((cell1 | cell2) < 4) {
          const unsigned entry = static_cast<unsigned>(entries >> (4 * at)) & 0xFu;
          code = entry & 3u;
          reversed[k] |= static_cast<std::uint64_t>(entry / kReversedBit & 1u) << r;
          if ((entry & kOddBit) != 0) odd_[k].push_back({row, cell1, cell2});
        } else {
          // A cell past the first four words, maybe a wide one.
          const OddGenotype g{row, code_at(2 * k, cell1, row), code_at(2 * k + 1, cell2, row)};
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
    const unsigned pad = 0x55u & (0xFFu << (2 * (rows_in_tile % 4)));
    for (std::size_t k = from_marker; k < to_marker; ++k) {
      std::uint8_t& last = codes[k * kBlockBytes + rows_in_tile / 4];
      last = static_cast<std::uint8_t>(last | pad);
    }
  }
}

void PedigreeTable::settle_genotypes(PartThreads& helpers) {
  const int threads = helpers.threads();
  const auto markers = static_cast<std::size_t>(markers_);
  genotypes_.reset(rows_, markers);
  // The first mark makes the room for every marker's, before the threads.
  for (std::size_t b = 0; b < block_reversed_.size(); ++b) {
    const auto found = std::find_if(block_reversed_[b].begin(), block_reversed_[b].end(),
                                    [](std::uint64_t bits) { return bits != 0; });
    if (found != block_reversed_[b].end()) {
      const auto k = static_cast<std::size_t>(found - block_reversed_[b].begin());
      genotypes_.mark_reversed(k, b * kBlockRows, *found);
      break;
    }
  }
  // A marker's codes and marks are its own.
  const std::size_t parts = std::min(markers, static_cast<std::size_t>(std::max(threads, 1)));
  helpers.run(parts, [&](std::size_t p) {
    for (std::size_t b = 0; b < block_codes_.size(); ++b) {
      const std::size_t first = b * kBlockRows;
      const std::size_t bytes = (std::min(kBlockRows, rows_ - first) + 3) / 4;
      for (std::size_t k = markers * p / parts; k < markers * (p + 1) / parts; ++k) {
        std::copy_n(block_codes_[b].data() + k * (kBlockRows / 4), bytes,
                    genotypes_.marker_codes(k) + first / 4);
        if (block_reversed_[b][k] != 0) genotypes_.mark_reversed(k, first, block_reversed_[b][k]);
      }
    }
  });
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
