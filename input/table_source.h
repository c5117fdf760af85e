// The extract source of every input form that ends in the individuals and
// the genotype table (PLINK filesets, a host's data): each marker's extract
// built from memory, with the extract file written where the in-memory
// pedigree source writes it, as a converted pedigree would fill it.
// Internal to the library.
#ifndef TALVO_INPUT_TABLE_SOURCE_H
#define TALVO_INPUT_TABLE_SOURCE_H

#include <cstddef>
#include <vector>

#include "input/extract_source.h"
#include "input/genotype_table.h"

namespace talvo {

class TableSource : public ExtractSource {
 public:
  // The analysis of data's covariate number `covariate`; data outlives it.
  TableSource(const GenotypeData& data, std::size_t covariate);

  int prepare(int k) override;
  void load(int k, int rows, Extract& extract) override;
  void load_leading(Extract& extract) const override;
  void load_genotypes(int k, MarkerGenotypes& genotypes) const override;
  void leave_extract(int k) override;

 private:
  enum class Written { yes, not_opened, not_complete };
  Written write_extract(int k) const;

  const GenotypeData& data_;
  const Covariate& covariate_;
  bool leading_loaded_ = false;
  int prepared_ = -1;
  int on_disk_ = -1;
};

}  // namespace talvo

#endif
