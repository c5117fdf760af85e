// The VCF/BCF reader on arbitrary bytes. The first byte chooses the reading:
// bit 0 --vcf-filter, bit 1 --id-delim _, bit 2 the rest compressed with
// bgzip first (so that text VCF also reaches the compressed path, which raw
// bytes rarely would), bit 3 two decompression threads; the rest is the file
// (a text VCF, or a BCF as it is). The reader returns the two tables or
// stops in order (status 1); tables it returns agree with each other.
#include <htslib/bgzf.h>

#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "input/vcf.h"
#include "support/sink.h"

namespace {

void write_bgzip(const char* path, const std::uint8_t* data, std::size_t size) {
  BGZF* out = bgzf_open(path, "w");
  if (out == nullptr || bgzf_write(out, data, size) != static_cast<ssize_t>(size) ||
      bgzf_close(out) != 0) {
    fuzz::fail("cannot write the bgzip file");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::enter_private_dir();
  fuzz::ByteReader bytes(data, size);
  const std::uint8_t how = bytes.next();
  const std::uint8_t* file = size > 0 ? data + 1 : data;
  const std::size_t file_size = size > 0 ? size - 1 : 0;
  if ((how & 4) != 0) {
    write_bgzip("in.vcf", file, file_size);
  } else {
    fuzz::write_file("in.vcf", file, file_size);
  }
  talvo::VcfChoice choice;
  choice.path = "in.vcf";
  choice.filter = (how & 1) != 0;
  choice.id_delim = (how & 2) != 0 ? '_' : '\0';
  choice.decode_threads = (how & 8) != 0 ? 2 : 0;
  talvo::GenotypeData tables;
  talvo::Transcript said;
  try {
    talvo::read_vcf(choice, tables, said);
  } catch (const talvo::Stop& stop) {
    if (stop.status != 1) fuzz::fail("a VCF error stopped with a status other than 1");
    return 0;
  }
  const std::size_t markers = tables.markers.size();
  if (tables.markers.chromosome.size() != markers || tables.markers.position.size() != markers ||
      tables.genotypes.markers() != markers) {
    fuzz::fail("the map and the genotype table have other marker counts");
  }
  if (tables.genotypes.individuals() != tables.individuals.size() ||
      tables.individuals.individual_id.size() != tables.individuals.size()) {
    fuzz::fail("the individuals and the genotype table have other counts");
  }
  for (const std::string& name : tables.markers.name) {
    if (name.empty()) fuzz::fail("a marker without a name");
  }
  return 0;
}
