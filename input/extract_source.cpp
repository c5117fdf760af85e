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

  int prepare(int k) override {
    if (k == 0) {
      table_.read(ped_path_, marker_count_);
      read_leading_fields();
    }
    // Only the first extract (whose writing the run's first checks expect)
    // and the last (which the run leaves behind) reach the disk.
    if (k == 0 || k == marker_count_ - 1) {
      switch (table_.write_extract(k)) {
        case PedigreeTable::Written::yes:
          break;
        case PedigreeTable::Written::not_opened:
          fail_open(kExtractFileName);
        case PedigreeTable::Written::not_complete:
          fail_write(kExtractFileName);
      }
      on_disk_ = k;
    }
    prepared_ = k;
    return static_cast<int>(table_.rows());
  }

  void load(int k, int, Extract& extract) override {
    if (!leading_loaded_) {
      load_leading(extract);
      leading_loaded_ = true;
    }
    load_alleles(k, extract.allele1, extract.allele2);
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

  void load_alleles(int k, std::vector<float>& allele1,
                    std::vector<float>& allele2) const override {
    const std::size_t n = table_.rows();
    const int skip_fields = 2 * k;
    // Scratch of this call: loads of several markers may run at once.
    std::vector<float> values1, values2;
    std::vector<char> valid1, valid2;
    std::vector<std::uint32_t> codes1, codes2;
    load_column(2 * k, values1, valid1, codes1);
    load_column(2 * k + 1, values2, valid2, codes2);
    allele1.resize(n);
    allele2.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      // The reader's order: row by row, the leading fields before the alleles.
      if (i == bad_leading_row_) {
        fail_extract_number(ped_path_, static_cast<int>(i) + 1, skip_fields, bad_leading_field_,
                            table_.leading_word(i, 2 + bad_leading_field_));
      }
      const std::uint32_t c1 = codes1[i], c2 = codes2[i];
      if (!valid1[c1]) {
        fail_extract_number(ped_path_, static_cast<int>(i) + 1, skip_fields, 3,
                            table_.column_words(2 * k)[c1]);
      }
      if (!valid2[c2]) {
        fail_extract_number(ped_path_, static_cast<int>(i) + 1, skip_fields, 4,
                            table_.column_words(2 * k + 1)[c2]);
      }
      allele1[i] = values1[c1];
      allele2[i] = values2[c2];
    }
  }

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
    bad_leading_row_ = n;
    for (std::size_t i = 0; i < n && bad_leading_row_ == n; ++i) {
      for (int f = 0; f < 3; ++f) {
        if (!parse_extract_field(f, table_.leading_word(i, 2 + f), (*fields[f])[i])) {
          bad_leading_row_ = i;
          bad_leading_field_ = f;
          break;
        }
      }
    }
  }

  void load_column(int column, std::vector<float>& values, std::vector<char>& valid,
                   std::vector<std::uint32_t>& codes) const {
    const std::vector<std::string>& words = table_.column_words(column);
    values.assign(words.size(), 0.0f);
    valid.assign(words.size(), 0);
    for (std::size_t w = 0; w < words.size(); ++w) {
      valid[w] = parse_extract_number(words[w], values[w]);
    }
    table_.column_codes(column, codes);
  }

  const char* ped_path_;
  int marker_count_;
  PedigreeTable table_;
  std::vector<float> sex_, affection_, covariate_;
  std::size_t bad_leading_row_ = 0;
  int bad_leading_field_ = 0;
  bool leading_loaded_ = false;
  int prepared_ = -1;
  int on_disk_ = -1;
};

}  // namespace

std::unique_ptr<ExtractSource> make_pedigree_source(const char* ped_path, int marker_count) {
  return std::make_unique<MemorySource>(ped_path, marker_count);
}

}  // namespace talvo
