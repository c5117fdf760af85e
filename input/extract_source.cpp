/*
 * Serves pedigree genotypes one marker at a time from a table held in memory, writing only a few
 * of the per-marker extracts to disk. prepare(0) has to come first, because it converts the
 * leading fields and the allele words that later loads look up. After it, load copies the leading
 * fields once and fetches the alleles of marker k through load_genotypes, where a word that is not
 * a number ends in its message. The selecting factory reads and cuts the table first, so marker
 * numbers then count the kept markers.
 */
#include "input/extract_source.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "stats/sample.h"
#include "include/talvo.h"
#include "input/pedigree.h"
#include "input/pedigree_table.h"
#include "support/report.h"
#include "support/text_file.h"

namespace talvo {

namespace {

class MemorySource : public ExtractSource {
 public:
  MemorySource(const char* ped_path, int marker_count)
      : ped_path_(ped_path), marker_count_(marker_count) {}
  // A table read already (and selected).
  MemorySource(const char* ped_path, PedigreeTable table)
      : ped_path_(ped_path),
        marker_count_(table.markers()),
        table_(std::move(table)),
        read_(true) {}

  // Returns the number of individuals, which is the same for every k. Conversion in prepare(0)
  // only records words that are not numbers; they are reported when a marker is loaded.
  int prepare(int k) override {
    if (k == 0) {
      if (!read_) table_.read(ped_path_, marker_count_, threads_);
      read_leading_fields();
      read_odd_values();
    }
    // Only the first extract (whose writing the run's first checks expect)
    // and the last (which the run leaves behind) reach the disk.
    if (k == 0 || k == marker_count_ - 1) {
      switch (table_.write_extract(k)) {
        case PedigreeTable::Written::yes:
          break;
        // The extract's name is relative: the reason says where it was.
        case PedigreeTable::Written::not_opened:
          fail_open(kExtractFileName, reason_here(errno));
        case PedigreeTable::Written::not_complete:
          fail_write(kExtractFileName, reason_here(errno));
      }
      on_disk_ = k;
    }
    prepared_ = k;
    return static_cast<int>(table_.rows());
  }

  // The leading fields are filled on the first call only, so later calls must pass the same
  // extract or one that already has them.
  void load(int k, int, Extract& extract) override {
    if (!leading_loaded_) {
      load_leading(extract);
      leading_loaded_ = true;
    }
    load_alleles(*this, k, extract);
  }

  void load_leading(Extract& extract) const override {
    const std::size_t n = table_.rows();
    extract.family_id.resize(n);
    extract.individual_id.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      extract.family_id[i].assign(table_.leading_word(i, 0));
      extract.individual_id[i].assign(table_.leading_word(i, 1));
    }
    extract.sex = sex_;
    extract.affection = affection_;
    extract.covariate = covariate_;
  }

  void load_genotypes(int k, MarkerGenotypes& genotypes) const override {
    genotypes = table_.genotypes().marker(static_cast<std::size_t>(k));
    // The reader's order: row by row, the leading fields before the alleles;
    // only odd genotypes can hold a word that is not a number.
    const int skip_fields = 2 * k;
    // Marker k owns allele columns 2k and 2k + 1, so marker 3 uses columns 6 and 7.
    const OddValues& values1 = odd_values_[static_cast<std::size_t>(k) * 2];
    const OddValues& values2 = odd_values_[static_cast<std::size_t>(k) * 2 + 1];
    std::vector<OddAlleles>& odd = genotypes.odd();
    for (const OddGenotype& g : table_.odd_genotypes(k)) {
      // From this row on the bad leading field comes first in reading order. With bad_leading_row_
      // 4, a bad allele in row 2 is reported as row 3, but one in row 4 gives way to the leading
      // field, reported below as row 5.
      if (g.row >= bad_leading_row_) break;
      const int row = static_cast<int>(g.row) + 1;
      if (!values1.valid[g.word1]) {
        fail_extract_number(ped_path_, row, skip_fields, 3, table_.column_words(2 * k)[g.word1]);
      }
      if (!values2.valid[g.word2]) {
        fail_extract_number(ped_path_, row, skip_fields, 4,
                            table_.column_words(2 * k + 1)[g.word2]);
      }
      odd.push_back({g.row, values1.value[g.word1], values2.value[g.word2]});
    }
    if (bad_leading_row_ < table_.rows()) {
      fail_extract_number(ped_path_, static_cast<int>(bad_leading_row_) + 1, skip_fields,
                          bad_leading_field_,
                          table_.leading_word(bad_leading_row_, 2 + bad_leading_field_));
    }
  }

  // Counts only before prepare(0), which reads the file; a table handed over already read makes no
  // use of it.
  void use_threads(int threads) override { threads_ = std::max(threads, 1); }

  // Leaves on disk the extract of marker k, or of the last one prepared if that is lower: with 5
  // prepared, asking for 7 writes 5. Before any prepare the minimum is -1 and nothing is written.
  // A failed write is not reported and on_disk_ keeps its old value.
  void leave_extract(int k) override {
    k = std::min(k, prepared_);
    if (k < 0 || k == on_disk_) return;
    if (table_.write_extract(k) == PedigreeTable::Written::yes) on_disk_ = k;
  }

 private:
  // Sex, affection and covariate are the same for every marker: converted
  // once, with the first word that is not a number kept for its message.
  void read_leading_fields() {
    const std::size_t n = table_.rows();
    std::vector<float>* fields[3] = {&sex_, &affection_, &covariate_};
    for (std::vector<float>* f : fields) f->assign(n, 0.0f);
    // The row count stands for "no bad row"; the loop stops as soon as the value drops below it.
    bad_leading_row_ = n;
    for (std::size_t i = 0; i < n && bad_leading_row_ == n; ++i) {
      for (int f = 0; f < 3; ++f) {
        // Words 0 and 1 are the identifiers, so field f is word 2 + f: affection, field 1, is word
        // 3.
        if (!parse_extract_field(f, table_.leading_word(i, 2 + f), (*fields[f])[i])) {
          bad_leading_row_ = i;
          bad_leading_field_ = f;
          break;
        }
      }
    }
  }

  // Every allele column's distinct words as numbers, converted once: the
  // odd genotypes of any marker then cost a lookup each.
  void read_odd_values() {
    odd_values_.resize(2 * static_cast<std::size_t>(table_.markers()));
    for (std::size_t c = 0; c < odd_values_.size(); ++c) {
      const std::vector<std::string>& words = table_.column_words(static_cast<int>(c));
      OddValues& values = odd_values_[c];
      values.value.assign(words.size(), 0.0f);
      values.valid.assign(words.size(), 0);
      for (std::size_t w = 0; w < words.size(); ++w) {
        // A failure is only marked, since it matters just for a marker and row that use the word.
        values.valid[w] = parse_extract_number(words[w], values.value[w]);
      }
    }
  }

  struct OddValues {
    std::vector<float> value;
    std::vector<char> valid;
  };

  // Only the pointer is kept, so the caller's string must outlive the source; messages use it as
  // late as load_genotypes.
  const char* ped_path_;
  // Must stay declared before table_: members are initialised in this order, and one constructor
  // takes the count from the table before moving it away.
  int marker_count_;
  PedigreeTable table_;
  bool read_ = false;
  int threads_ = 1;
  std::vector<float> sex_, affection_, covariate_;
  std::vector<OddValues> odd_values_;  // by allele column
  std::size_t bad_leading_row_ = 0;
  int bad_leading_field_ = 0;
  bool leading_loaded_ = false;
  int prepared_ = -1;
  int on_disk_ = -1;
};

}  // namespace

// Both arrays are sized first because alleles writes through bare pointers.
void load_alleles(const ExtractSource& source, int k, Extract& extract) {
  MarkerGenotypes genotypes;
  source.load_genotypes(k, genotypes);
  extract.allele1.resize(genotypes.individuals());
  extract.allele2.resize(genotypes.individuals());
  genotypes.alleles(extract.allele1.data(), extract.allele2.data());
}

std::unique_ptr<ExtractSource> make_pedigree_source(const char* ped_path, int marker_count) {
  return std::make_unique<MemorySource>(ped_path, marker_count);
}

// On entry markers must list every marker of the file, as its size tells the reader how many to
// expect; on return it holds only the kept ones, in step with the table.
std::unique_ptr<ExtractSource> make_selected_pedigree_source(const char* ped_path,
                                                             const Selection& selection,
                                                             MarkerList& markers, Transcript& said,
                                                             int threads) {
  PedigreeTable table;
  table.read(ped_path, static_cast<int>(markers.size()), threads);
  Kept kept;
  {
    SelectionInput input;
    input.markers = &markers;
    for (std::size_t i = 0; i < table.rows(); ++i) {
      input.family.push_back(table.leading_word(i, 0));
      input.individual.push_back(table.leading_word(i, 1));
    }
    kept = choose(selection, input, said);
  }
  auto keep_markers = [&markers](const std::vector<std::size_t>& kept_markers) {
    for (std::vector<std::string>* list : {&markers.name, &markers.chromosome, &markers.position}) {
      keep_entries(kept_markers, *list);
    }
  };
  table.select(kept.markers, kept.individuals);
  keep_markers(kept.markers);
  // Frequencies come from the table already cut, hence from the kept individuals alone. The
  // indices count within that table too: if 1, 3 and 4 were kept and 0 and 2 are frequent, the
  // original markers 1 and 4 remain.
  if (selection.maf > 0) {
    const std::vector<std::size_t> frequent = frequent_markers(selection, table.genotypes());
    // Selecting every row by its own index makes the second cut drop markers only.
    std::vector<std::size_t> everybody(table.rows());
    for (std::size_t i = 0; i < everybody.size(); ++i) everybody[i] = i;
    table.select(frequent, everybody);
    keep_markers(frequent);
  }
  return std::make_unique<MemorySource>(ped_path, std::move(table));
}

}  // namespace talvo
