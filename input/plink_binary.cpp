// The PLINK 1 binary fileset. The .bed is read into the genotype table as it
// is: its SNP-major layout is the table's, so reading it is a copy in large
// blocks.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "input/plink_fileset.h"
#include "support/report.h"
#include "support/text_file.h"
#include "support/text_input.h"

namespace talvo {
namespace {

constexpr std::uint8_t kBedMagic[2] = {0x6c, 0x1b};
constexpr std::uint8_t kSnpMajor = 0x01;
// Upper limit of one read, 64 MiB.
constexpr std::size_t kReadBlock = std::size_t{1} << 26;

[[noreturn]] void fail_fields(const std::string& path, long long line, std::size_t count,
                              const char* layout) {
  fail_input("Error: " + path + " line " + decimal(line) + " has " +
             decimal(static_cast<long long>(count)) + " fields; a line of it has 6 (" + layout +
             ").\n");
}

// Line order becomes marker order, so entry k of the three lists describes marker k of the .bed.
// Of the two positions only the one in bp is kept, and the alleles are not stored.
void read_bim(const std::string& path, MarkerList& markers) {
  read_words(path, [&](const std::vector<std::string_view>& w, long long line) {
    if (w.size() != 6) {
      fail_fields(path, line, w.size(),
                  "chromosome, name, position in cM, position in bp, allele 1, allele 2");
    }
    markers.chromosome.emplace_back(w[0]);
    markers.name.emplace_back(w[1]);
    markers.position.emplace_back(w[3]);
  });
}

// Line order is the order of the individuals within each marker's codes in the .bed. Father and
// mother count towards the six fields but are not stored.
void read_fam(const std::string& path, Individuals& individuals) {
  IndividualIndex index;
  read_words(path, [&](const std::vector<std::string_view>& w, long long line) {
    if (w.size() != 6) {
      fail_fields(path, line, w.size(), "family, individual, father, mother, sex, phenotype");
    }
    index.add(w[0], w[1], path, line);
    individuals.add(w[0], w[1], w[4], w[5]);
  });
}

// The space goes before each byte but the first, so 0x6c and 0x1b give "6c 1b".
std::string hex_bytes(const std::uint8_t* bytes, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ' ';
    appendf(text, "%02x", bytes[i]);
  }
  return text;
}

// Needs data's markers and individuals filled in, as their counts fix the size the file must have.
// The three leading bytes are checked first, then the size, and only then is the table allocated
// and filled.
void read_bed(const std::string& path, const GenotypeData& data, GenotypeTable& table) {
  File file = open_file(path.c_str(), "rb");
  if (!file) fail_open(path);
  struct stat info;
  if (fstat(fileno(file.get()), &info) != 0) fail_open(path);
  const auto size = static_cast<unsigned long long>(info.st_size);

  std::uint8_t magic[3] = {0, 0, 0};
  const std::size_t got = std::fread(magic, 1, 3, file.get());
  if (got < 2 || magic[0] != kBedMagic[0] || magic[1] != kBedMagic[1]) {
    const std::string start =
        got == 0 ? "it is empty" : "it begins with the bytes '" + hex_bytes(magic, got) + "'";
    fail_input("Error: " + path + " is not a PLINK .bed file: " + start +
               ", a .bed begins with '6c 1b 01'.\n");
  }
  // A file of just the two right magic bytes passes this test and fails the size check, since
  // expected is at least 3.
  if (got == 3 && magic[2] != kSnpMajor) {
    fail_input("Error: " + path + " has the mode byte '" + hex_bytes(magic + 2, 1) + "'" +
               (magic[2] == 0 ? " (individual-major)" : "") +
               "; only SNP-major .bed files (mode byte '01', as PLINK 1.9 writes them) can be "
               "read.\n");
  }
  // Checked before the table is made: a wrong .bim or .fam must not ask for
  // the memory of a fileset that is not there.
  const unsigned long long per_marker = (data.individuals.size() + 3) / 4;
  // Each marker starts on a new byte with four individuals to a byte: 5 individuals take 2 bytes,
  // so 10 markers need 3 + 20 = 23.
  const unsigned long long expected = 3ULL + per_marker * data.markers.size();
  if (size != expected) {
    fail_input("Error: " + path + " holds " + decimal(static_cast<long long>(size)) +
               " bytes, but " + decimal(static_cast<long long>(data.markers.size())) +
               " markers x " + decimal(static_cast<long long>(data.individuals.size())) +
               " individuals (the .bim's and the .fam's lines) need " +
               decimal(static_cast<long long>(expected)) + ".\n");
  }
  table.reset(data.individuals.size(), data.markers.size());
  std::uint8_t* to = table.marker_codes(0);
  // The file position is just past the three leading bytes, so the codes follow directly. A table
  // of 100 MiB takes two reads, of 64 and 36 MiB.
  for (std::size_t done = 0; done < table.bytes();) {
    const std::size_t piece = std::min(kReadBlock, table.bytes() - done);
    if (std::fread(to + done, 1, piece, file.get()) != piece) fail_open(path);
    done += piece;
  }
}

}  // namespace

// The .bim and .fam must be read before the .bed, which does not hold its own dimensions. Only
// these two text files go through existing_or_gz; the .bed is opened under its plain name.
void read_plink_binary(const std::string& prefix, GenotypeData& data) {
  data = GenotypeData();
  read_bim(existing_or_gz(prefix + ".bim"), data.markers);
  read_fam(existing_or_gz(prefix + ".fam"), data.individuals);
  read_bed(prefix + ".bed", data, data.genotypes);
}

}  // namespace talvo
