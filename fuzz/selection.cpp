// The selection on arbitrary options and files over a fixed small data set:
// it keeps a subsequence of the markers and of the individuals (map and file
// order), tables of the sizes it says, markers whose minor allele share is at
// least --maf, or stops in order (status 1).
//
// Input: byte 0 says which options are given (bit 0 --chr, 1 --from-bp, 2
// --to-bp, 3 --extract, 4 --keep, 5 --exclude, 6 --remove, 7 --maf); bytes 1-2
// and 3-4 are the window's ends, byte 5 the frequency (in 512ths); the rest,
// split at the bytes 0x01, is the --chr list and the four files' texts.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "input/genotype_table.h"
#include "input/selection.h"
#include "support/sink.h"

namespace {

// A letter and a number ("m3"), built in steps, which g++ 12 does not warn
// falsely about (its bug 105329).
std::string word(char letter, int number) {
  std::string w(1, letter);
  w += std::to_string(number);
  return w;
}

talvo::GenotypeData data_set() {
  talvo::GenotypeData d;
  const char* chromosomes[] = {"1", "1", "2", "X", "chrX", "23", "MT", "contig_a", "0"};
  const char* positions[] = {"100", "200", "50", "1000", "-5", "abc", "7", "0", "99"};
  for (int k = 0; k < 9; ++k) {
    d.markers.name.push_back(word('m', k == 8 ? 3 : k));
    d.markers.chromosome.emplace_back(chromosomes[k]);
    d.markers.position.emplace_back(positions[k]);
  }
  talvo::Covariate age;
  age.name = "age";
  for (int i = 0; i < 11; ++i) {
    d.individuals.add(word('F', i % 3), word('I', i), "1", i % 2 == 0 ? "2" : "1");
    age.word.push_back(std::to_string(20 + i));
    age.value.push_back(static_cast<float>(20 + i));
  }
  d.individuals.covariates.push_back(age);
  d.genotypes.reset(11, 9);
  for (std::size_t k = 0; k < 9; ++k) {
    for (std::size_t i = 0; i < 11; ++i) {
      d.genotypes.set(k, i, static_cast<std::uint8_t>((i * (k + 1) + k) % 4));
    }
  }
  return d;
}

// Whether every entry of part occurs in whole, in the same order.
bool subsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  std::size_t at = 0;
  for (const std::string& p : part) {
    while (at < whole.size() && whole[at] != p) ++at;
    if (at == whole.size()) return false;
    ++at;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::enter_private_dir();
  fuzz::ByteReader bytes(data, size);
  const std::uint8_t given = bytes.next();
  const std::uint16_t from = bytes.next16(), to = bytes.next16();
  const std::uint8_t maf = bytes.next();
  std::vector<std::string> parts(5);
  for (std::size_t i = 6, part = 0; i < size; ++i) {
    if (data[i] == 0x01) {
      if (++part == parts.size()) break;
    } else {
      parts[part] += static_cast<char>(data[i]);
    }
  }
  talvo::Selection s;
  if ((given & 1) != 0) s.chromosomes = parts[0];
  s.from_given = (given & 2) != 0;
  s.to_given = (given & 4) != 0;
  s.from_bp = from;
  s.to_bp = to;
  const char* files[] = {"extract.txt", "keep.txt", "exclude.txt", "remove.txt"};
  std::string* paths[] = {&s.extract, &s.keep, &s.exclude, &s.remove};
  for (int f = 0; f < 4; ++f) {
    if ((given & (8 << f)) == 0) continue;
    fuzz::write_file(files[f], parts[static_cast<std::size_t>(f) + 1]);
    *paths[f] = files[f];
  }
  if ((given & 128) != 0) s.maf = maf / 512.0;

  const talvo::GenotypeData whole = data_set();
  talvo::GenotypeData d = data_set();
  talvo::Transcript said;
  try {
    talvo::select_data(s, d, said);
  } catch (const talvo::Stop& stop) {
    if (stop.status != 1) fuzz::fail("a selection stopped with a status other than 1");
    return 0;
  }
  if (!subsequence(d.markers.name, whole.markers.name) ||
      !subsequence(d.individuals.individual_id, whole.individuals.individual_id)) {
    fuzz::fail("the selection is no subsequence of the data");
  }
  const std::size_t m = d.markers.size(), n = d.individuals.size();
  if (m == 0 || n == 0) fuzz::fail("a selection that keeps nothing went on");
  if (d.markers.chromosome.size() != m || d.markers.position.size() != m ||
      d.genotypes.markers() != m || d.genotypes.individuals() != n ||
      d.individuals.sex.size() != n || d.individuals.affection_word.size() != n ||
      d.individuals.covariates[0].value.size() != n ||
      d.individuals.covariates[0].word.size() != n) {
    fuzz::fail("the selected tables disagree on their sizes");
  }
  for (std::size_t k = 0; k < m && s.maf > 0; ++k) {
    long long alleles[2] = {0, 0};
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t code = d.genotypes.code(k, i);
      if (code == talvo::GenotypeTable::kMissing) continue;
      alleles[0] += code == talvo::GenotypeTable::kHomozygous1    ? 2
                    : code == talvo::GenotypeTable::kHeterozygous ? 1
                                                                  : 0;
      alleles[1] += code == talvo::GenotypeTable::kHomozygous2    ? 2
                    : code == talvo::GenotypeTable::kHeterozygous ? 1
                                                                  : 0;
    }
    const long long minor = alleles[0] < alleles[1] ? alleles[0] : alleles[1];
    if (alleles[0] + alleles[1] == 0 ||
        static_cast<double>(minor) < s.maf * static_cast<double>(alleles[0] + alleles[1])) {
      fuzz::fail("a marker below --maf was kept");
    }
  }
  return 0;
}
