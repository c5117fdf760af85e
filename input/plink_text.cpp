// The PLINK 1 text fileset: PREFIX.map (chromosome, name, optionally the
// position in cM, position in bp) and PREFIX.ped (family, individual,
// father, mother, sex, phenotype, then two allele columns per marker),
// words separated by any blanks or tabs, alleles as letters, 1/2 or any
// other words, 0 missing. Which allele is A1 is known only once every row
// is read, so the rows are coded against the alleles in the order met and
// recoded when they go into the table.
#include <cstdint>
#include <vector>

#include "input/plink_fileset.h"
#include "support/report.h"
#include "support/text_file.h"
#include "support/text_input.h"

namespace talvo {
namespace {

constexpr std::string_view kMissingAllele = "0";

void read_map(const std::string& path, MarkerList& markers) {
  read_words(path, [&](const std::vector<std::string_view>& words, long long line) {
    if (words.size() != 3 && words.size() != 4) {
      fail_input("Error: " + path + " line " + decimal(line) + " has " +
                 decimal(static_cast<long long>(words.size())) +
                 " fields; a line of it has 4 (chromosome, name, position in cM, position in "
                 "bp) or 3 (without the cM).\n");
    }
    markers.chromosome.emplace_back(words[0]);
    markers.name.emplace_back(words[1]);
    markers.position.emplace_back(words.back());
  });
}

// The two alleles of one marker in the order met, and how often each occurs.
struct MarkerAlleles {
  std::string first, second;
  long long first_count = 0, second_count = 0;
};

struct PedRow {
  const std::string& path;
  long long line;
  std::string_view family, individual;
  std::string where() const {
    return path + " line " + decimal(line) + " (individual '" +
           individual_name(family, individual) + "')";
  }
};

// 0 for the marker's first allele, 1 for its second; a third stops the run.
int allele_index(MarkerAlleles& alleles, std::string_view allele, const PedRow& row,
                 const std::string& marker) {
  if (alleles.first.empty() || alleles.first == allele) {
    if (alleles.first.empty()) alleles.first.assign(allele);
    ++alleles.first_count;
    return 0;
  }
  if (alleles.second.empty() || alleles.second == allele) {
    if (alleles.second.empty()) alleles.second.assign(allele);
    ++alleles.second_count;
    return 1;
  }
  fail_input("Error: " + row.where() + ": marker " + marker + " has a third allele '" +
             std::string(allele) + "' besides '" + alleles.first + "' and '" + alleles.second +
             "'.\n");
}

// Codes of the first allele taken as A1: both first, one of each, both second.
constexpr std::uint8_t kPairCode[2][2] = {
    {GenotypeTable::kHomozygous1, GenotypeTable::kHeterozygous},
    {GenotypeTable::kHeterozygous, GenotypeTable::kHomozygous2}};

// One row's genotypes, two bits each in marker order, coded against the
// alleles met so far.
void code_row(const std::vector<std::string_view>& words, const PedRow& row,
              const MarkerList& markers, std::vector<MarkerAlleles>& alleles, std::uint8_t* codes) {
  for (std::size_t k = 0; k < markers.size(); ++k) {
    const std::string_view a = words[6 + 2 * k], b = words[7 + 2 * k];
    std::uint8_t code = GenotypeTable::kMissing;
    if (a != kMissingAllele || b != kMissingAllele) {
      if (a == kMissingAllele || b == kMissingAllele) {
        fail_input("Error: " + row.where() + ": marker " + markers.name[k] +
                   " has the half-missing genotype '" + std::string(a) + " " + std::string(b) +
                   "'; a genotype is two alleles or 0 0.\n");
      }
      const int first = allele_index(alleles[k], a, row, markers.name[k]);
      code = kPairCode[first][allele_index(alleles[k], b, row, markers.name[k])];
    }
    codes[k / 4] = static_cast<std::uint8_t>(codes[k / 4] | (code << (2 * (k % 4))));
  }
}

void check_row_shape(const std::vector<std::string_view>& words, const PedRow& row,
                     const std::string& map_path, std::size_t markers) {
  if (words.size() < 6) {
    fail_input("Error: " + row.path + " line " + decimal(row.line) + " has " +
               decimal(static_cast<long long>(words.size())) +
               " fields; a line of it begins with 6 (family, individual, father, mother, sex, "
               "phenotype).\n");
  }
  const std::size_t allele_columns = words.size() - 6;
  if (allele_columns % 2 != 0) {
    fail_input("Error: " + row.where() + " has " + decimal(static_cast<long long>(allele_columns)) +
               " allele columns, an odd number: every marker has two.\n");
  }
  if (allele_columns / 2 != markers) {
    fail_input("Error: " + row.where() + " has genotypes of " +
               decimal(static_cast<long long>(allele_columns / 2)) + " markers, but " + map_path +
               " lists " + decimal(static_cast<long long>(markers)) + ".\n");
  }
}

// Marker by marker into the table, A1 chosen: the less frequent allele, the
// first met on equal counts, and for a marker with one allele the missing
// one (its allele is then A2).
void fill_table(const std::vector<std::uint8_t>& rows, const std::vector<MarkerAlleles>& alleles,
                std::size_t individuals, GenotypeTable& table) {
  static constexpr std::uint8_t kSwapped[4] = {GenotypeTable::kHomozygous2, GenotypeTable::kMissing,
                                               GenotypeTable::kHeterozygous,
                                               GenotypeTable::kHomozygous1};
  const std::size_t markers = alleles.size();
  table.reset(individuals, markers);
  const std::size_t row_bytes = (markers + 3) / 4;
  for (std::size_t k = 0; k < markers; ++k) {
    const MarkerAlleles& a = alleles[k];
    const bool swap = (a.second.empty() && !a.first.empty()) || a.second_count < a.first_count;
    std::uint8_t* to = table.marker_codes(k);
    std::fill(to, to + table.bytes_per_marker(), std::uint8_t{0});
    for (std::size_t i = 0; i < individuals; ++i) {
      std::uint8_t code = (rows[i * row_bytes + k / 4] >> (2 * (k % 4))) & 3u;
      if (swap) code = kSwapped[code];
      to[i / 4] = static_cast<std::uint8_t>(to[i / 4] | (code << (2 * (i % 4))));
    }
  }
}

void read_ped(const std::string& path, const std::string& map_path, GenotypeData& data) {
  TextInput in;
  if (!in.open(path)) fail_open(path);
  const std::size_t markers = data.markers.size();
  const std::size_t row_bytes = (markers + 3) / 4;
  std::vector<MarkerAlleles> alleles(markers);
  std::vector<std::uint8_t> rows;  // individual by individual
  IndividualIndex index;
  std::vector<std::string_view> words;
  std::string_view line;
  while (in.next(line)) {
    split_words(line, words);
    if (words.empty()) continue;
    const PedRow row{path, in.line_number(), !words.empty() ? words[0] : std::string_view(),
                     words.size() > 1 ? words[1] : std::string_view()};
    check_row_shape(words, row, map_path, markers);
    index.add(words[0], words[1], path, row.line);
    data.individuals.add(words[0], words[1], words[4], words[5]);
    rows.resize(rows.size() + row_bytes, 0);
    code_row(words, row, data.markers, alleles, rows.data() + rows.size() - row_bytes);
  }
  if (in.failed()) fail_read(path, in.reason());
  fill_table(rows, alleles, data.individuals.size(), data.genotypes);
}

}  // namespace

void read_plink_text(const std::string& prefix, GenotypeData& data) {
  data = GenotypeData();
  const std::string map_path = existing_or_gz(prefix + ".map");
  read_map(map_path, data.markers);
  read_ped(existing_or_gz(prefix + ".ped"), map_path, data);
}

}  // namespace talvo
