// The genome-like data set of bench/adaptive/run.sh as a PLINK binary
// fileset, for sizes a text pedigree would make slow to write and read:
//   bench_adaptive_data DIR INDIVIDUALS MARKERS
// writes DIR/bench.bed, .bim, .fam and DIR/bench.covar (FID IID age): half
// the individuals affected, the covariate (age) at 0.5-year steps from 20,
// allele frequencies from 0.05 to 0.5, 1% missing genotypes, and one marker
// in a hundred with an ordered-subset effect (allele 1 more common among the
// affected younger than 40).
// Deterministic (SplitMix64 from a fixed seed).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/split_mix.h"

namespace {

std::FILE* open_or_die(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_adaptive_data DIR INDIVIDUALS MARKERS\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int n = std::atoi(argv[2]), m = std::atoi(argv[3]);
  if (n < 1 || m < 1) {
    std::fprintf(stderr, "INDIVIDUALS and MARKERS must be at least 1\n");
    return 2;
  }
  talvo_test::SplitMix rng{20261226};
  std::vector<int> affected(static_cast<std::size_t>(n));
  std::vector<double> age(static_cast<std::size_t>(n));
  std::FILE* fam = open_or_die(dir + "/bench.fam");
  std::FILE* covar = open_or_die(dir + "/bench.covar");
  std::fprintf(covar, "FID IID age\n");
  for (int i = 0; i < n; ++i) {
    affected[static_cast<std::size_t>(i)] = i % 2 != 0;
    age[static_cast<std::size_t>(i)] = 20 + 0.5 * static_cast<double>(rng.next() % 120);
    std::fprintf(fam, "F%d I%d 0 0 %d %d\n", i, i, 1 + i % 2,
                 affected[static_cast<std::size_t>(i)] ? 2 : 1);
    std::fprintf(covar, "F%d I%d %.1f\n", i, i, age[static_cast<std::size_t>(i)]);
  }
  std::fclose(fam);
  std::fclose(covar);
  std::FILE* bim = open_or_die(dir + "/bench.bim");
  std::FILE* bed = open_or_die(dir + "/bench.bed");
  const unsigned char magic[3] = {0x6c, 0x1b, 0x01};
  std::fwrite(magic, 1, 3, bed);
  std::vector<unsigned char> row(static_cast<std::size_t>((n + 3) / 4));
  for (int j = 0; j < m; ++j) {
    std::fprintf(bim, "1\trs%d\t0\t%d\t1\t2\n", j, 1000 * (j + 1));
    const double freq = 0.05 + 0.45 * rng.unit();
    const bool effect = j % 100 == 50;
    std::fill(row.begin(), row.end(), 0);
    for (int i = 0; i < n; ++i) {
      double f = freq;
      if (effect && affected[static_cast<std::size_t>(i)] &&
          age[static_cast<std::size_t>(i)] < 40) {
        f = std::min(0.9, f + 0.3);
      }
      // .bed codes: 00 two of allele 1 (A1), 10 one of each, 11 two of allele 2, 01 missing.
      unsigned code = 1;
      if (rng.unit() >= 0.01) {
        const int ones = (rng.unit() < f) + (rng.unit() < f);
        code = ones == 2 ? 0u : ones == 1 ? 2u : 3u;
      }
      row[static_cast<std::size_t>(i / 4)] |= static_cast<unsigned char>(code << (2 * (i % 4)));
    }
    std::fwrite(row.data(), 1, row.size(), bed);
  }
  std::fclose(bim);
  std::fclose(bed);
  return 0;
}
