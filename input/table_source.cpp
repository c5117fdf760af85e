/*
 * Serves one covariate's analysis from genotype data held in memory, one marker at a time. prepare
 * writes the marker's text file if it is the first or last, load fills the in-memory extract, and
 * leave_extract can put a marker in between on disk. prepared_ and on_disk_, both -1 at the start,
 * carry marker numbers between these calls.
 */
#include "input/table_source.h"

#include <algorithm>
#include <string>

#include "input/pedigree.h"
#include "support/report.h"
#include "support/text_file.h"

namespace talvo {

TableSource::TableSource(const GenotypeData& data, std::size_t covariate)
    : data_(data), covariate_(data.individuals.covariates[covariate]) {}

int TableSource::prepare(int k) {
  // Only the first extract (whose writing the run's first checks expect)
  // and the last (which the run leaves behind) reach the disk.
  const int last = static_cast<int>(data_.markers.size()) - 1;
  // With 10 markers, 0 and 9 are written, while 1 to 8 only move prepared_ on.
  if (k == 0 || k == last) {
    switch (write_extract(k)) {
      case Written::yes:
        break;
      case Written::not_opened:
        fail_open(kExtractFileName);
      case Written::not_complete:
        fail_write(kExtractFileName);
    }
    on_disk_ = k;
  }
  prepared_ = k;
  return static_cast<int>(data_.individuals.size());
}

void TableSource::load(int k, int, Extract& extract) {
  // These columns do not depend on the marker, so only the first call fills them; later calls rely
  // on being handed the same extract.
  if (!leading_loaded_) {
    load_leading(extract);
    leading_loaded_ = true;
  }
  load_alleles(*this, k, extract);
}

void TableSource::load_leading(Extract& extract) const {
  const Individuals& people = data_.individuals;
  extract.family_id = people.family_id;
  extract.individual_id = people.individual_id;
  extract.sex = people.sex;
  extract.affection = people.affection;
  extract.covariate = covariate_.value;
}

void TableSource::load_genotypes(int k, MarkerGenotypes& genotypes) const {
  genotypes = data_.genotypes.marker(static_cast<std::size_t>(k));
}

void TableSource::leave_extract(int k) {
  // Never goes past the last prepared marker: after prepare(4), a k of 9 writes marker 4. Before
  // any prepare the result is -1 and nothing is written.
  k = std::min(k, prepared_);
  if (k < 0 || k == on_disk_) return;
  // Unlike in prepare, a failed write does not stop the run; on_disk_ just keeps its old value.
  if (write_extract(k) == Written::yes) on_disk_ = k;
}

// The lines a converted pedigree's extract holds: the identifiers, sex,
// affection and covariate words, and the alleles as --recode 12 writes them.
TableSource::Written TableSource::write_extract(int k) const {
  File out = open_file(kExtractFileName, "w");
  if (!out) return Written::not_opened;
  const Individuals& people = data_.individuals;
  std::FILE* file = out.get();
  for (std::size_t i = 0; i < people.size(); ++i) {
    for (const std::string* word :
         {&people.family_id[i], &people.individual_id[i], &people.sex_word[i],
          &people.affection_word[i], &covariate_.word[i]}) {
      std::fwrite(word->data(), 1, word->size(), file);
      std::fputc('\t', file);
    }
    const auto [allele1, allele2] =
        GenotypeTable::words(data_.genotypes.code(static_cast<std::size_t>(k), i));
    std::fwrite(allele1.data(), 1, allele1.size(), file);
    std::fputc('\t', file);
    std::fwrite(allele2.data(), 1, allele2.size(), file);
    std::fputc('\n', file);
  }
  // The writes above go unchecked, so the result of closing alone decides whether the file counts
  // as complete.
  return close_file(out) ? Written::yes : Written::not_complete;
}

}  // namespace talvo
