// VCF and BCF files (.vcf, .vcf.gz, .bcf), read through htslib into the
// individuals and the genotype table. Internal to the library.
#ifndef TALVO_INPUT_VCF_H
#define TALVO_INPUT_VCF_H

#include <string>

#include "input/genotype_table.h"
#include "support/sink.h"

namespace talvo {

struct VcfChoice {
  std::string path;
  // "CHR:FROM-TO" (1-based, both ends included) or "CHR", read through the
  // file's .tbi or .csi index; empty: the whole file.
  std::string region;
  // Skip the records whose FILTER is neither PASS nor ".".
  bool filter = false;
  // Splits every sample name at this character into FID and IID; 0: both
  // are the sample name.
  char id_delim = 0;
  // Threads htslib may decompress with besides the caller's (0: none).
  int decode_threads = 0;
};

// The genotypes of every diploid biallelic record (REF allele 2, ALT allele
// 1, a missing or half-missing call missing, phased calls as unphased) as
// one marker each, named by ID or CHROM:POS:REF:ALT when ID is "."; the
// sample columns as individuals of unknown sex and missing affection. Each
// kind of record skipped is counted in one warning into said. A malformed
// file stops the run with a message naming file, record and value.
void read_vcf(const VcfChoice& choice, GenotypeData& data, Transcript& said);

}  // namespace talvo

#endif
