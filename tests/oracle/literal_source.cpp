#include "tests/oracle/literal_source.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "input/pedigree.h"
#include "stats/sample.h"
#include "support/report.h"
#include "support/sink.h"
#include "support/text_file.h"
#include "tests/oracle/reference_replicates.h"

namespace talvo {
namespace {

class LiteralSource : public ExtractSource {
 public:
  LiteralSource(const char* ped_path, int marker_count)
      : ped_path_(ped_path), marker_count_(marker_count) {}

  int prepare(int k) override {
    rows_ = write_marker_extract(ped_path_, 2 * k, marker_count_);
    file_ = open_file(kExtractFileName, "r");
    if (!file_) fail_open(kExtractFileName);
    prepared_ = k;
    return rows_;
  }

  void load(int k, int rows, Extract& extract) override {
    File file = std::move(file_);
    read_extract(file.get(), rows, ped_path_, 2 * k, extract);
  }

  // Every marker's extract holds the same leading fields: the first one's,
  // read without a word. A failure among them is the first marker's to
  // report, when load_genotypes reads its extract.
  void load_leading(Extract& extract) const override {
    File file = open_file(kExtractFileName, "r");
    if (!file) return;
    // A stop carries its messages: caught here, they are dropped.
    Extract first;
    try {
      read_extract(file.get(), rows_, ped_path_, 0, first);
    } catch (const Stop&) {
    }
    first.allele1.clear();
    first.allele2.clear();
    extract = std::move(first);
    first_rows_ = rows_;
  }

  void load_genotypes(int k, MarkerGenotypes& genotypes) const override {
    if (k != prepared_ || !file_) {
      throw std::logic_error("the literal source reads only the extract just prepared, once");
    }
    if (rows_ != first_rows_) {
      throw std::logic_error("marker " + std::to_string(k) + "'s extract has " +
                             std::to_string(rows_) + " rows, the first one's " +
                             std::to_string(first_rows_));
    }
    File file = std::move(file_);
    Extract whole;
    read_extract(file.get(), rows_, ped_path_, 2 * k, whole);
    genotypes =
        MarkerGenotypes::of_alleles(whole.rows(), whole.allele1.data(), whole.allele2.data());
  }

  void leave_extract(int) override {}  // the file is the literal one already

 private:
  const char* ped_path_;
  int marker_count_;
  int rows_ = 0;
  int prepared_ = -1;
  // The loads are const for the engines that run them on any thread; this
  // one runs them in turn on one.
  mutable int first_rows_ = -1;
  mutable File file_;
};

}  // namespace

std::unique_ptr<ExtractSource> make_literal_source(const char* ped_path, int marker_count) {
  return std::make_unique<LiteralSource>(ped_path, marker_count);
}

RunEngines literal_engines() {
  RunEngines engines;
  engines.pedigree_source = &make_literal_source;
  engines.replicates = &library_sorted_kernel();
  return engines;
}

}  // namespace talvo
