// Data a host holds in its own arrays (R's matrices and vectors), taken into
// the individuals and the genotype table without any file between.
#ifndef TALVO_INPUT_HOST_DATA_H
#define TALVO_INPUT_HOST_DATA_H

#include "include/talvo.h"
#include "input/genotype_table.h"

namespace talvo {

// The genotypes of a host's data in one of their forms (TALVO_GENOTYPES_*);
// values null: data.genotypes.
struct HostGenotypes {
  int kind = TALVO_GENOTYPES_DOUBLES;
  const void* values = nullptr;
};

// Reads data (see talvo_data); a shape that cannot be taken stops the run
// with its message.
void read_host_data(const talvo_data& data, const HostGenotypes& genotypes, GenotypeData& into);

}  // namespace talvo

#endif
