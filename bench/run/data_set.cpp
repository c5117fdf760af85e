/*
 * Writes the marker map and the seed file, then streams the pedigree row by row from one generator
 * with a fixed seed. The order of the draws is therefore part of the data: one draw more or less
 * shifts every later value. The sizes file marks a finished set, so it is compared first and
 * written last.
 */
#include "data_set.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/split_mix.h"

namespace talvo_bench {

using SplitMix = talvo_test::SplitMix;

void make_data_set(const std::string& dir, int individuals, int markers) {
  namespace fs = std::filesystem;
  fs::create_directories(dir);
  const std::string stamp = std::to_string(individuals) + "x" + std::to_string(markers) + "\n";
  {
    std::ifstream in(dir + "/sizes");
    std::string seen((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (seen == stamp) return;
  }
  {
    std::ofstream map(dir + "/bench.map");
    for (int m = 0; m < markers; ++m) map << "rs" << m << "\t1\t" << (1000 * (m + 1)) << "\n";
    std::ofstream seed(dir + "/randkem.txt");
    seed << "12345 67890 13579 24680\n";
  }
  SplitMix rng{0x5EEDull};
  std::FILE* ped = std::fopen((dir + "/bench.ped").c_str(), "w");
  std::string line;
  char number[96];
  for (int i = 0; i < individuals; ++i) {
    const bool affected = i % 2 == 1;
    const double covariate = rng.unit() < 0.02 ? -9999.0 : 20.0 + 0.5 * (rng.next() % 120);
    std::snprintf(number, sizeof number, "F%d\tI%d\t0\t0\t%d\t%d\t%g", i / 4, i,
                  1 + static_cast<int>(rng.next() % 2), affected ? 2 : 1, covariate);
    line.assign(number);
    for (int m = 0; m < markers; ++m) {
      // Spreads the markers' allele-1 frequencies over 0.3 to 0.7 without a draw: marker 1 gives
      // 7919 % 101 = 41, hence 0.464.
      double p1 = 0.3 + 0.4 * (static_cast<double>((m * 7919) % 101) / 100.0);
      // The test for a positive covariate keeps the missing value -9999 from counting as low.
      if (m % 10 == 0 && affected && covariate > 0 && covariate < 40) p1 = 0.85;
      for (int a = 0; a < 2; ++a) {
        const double u = rng.unit();
        line += u < 0.01 ? "\t0" : (rng.unit() < p1 ? "\t1" : "\t2");
      }
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), ped);
  }
  std::fclose(ped);
  std::ofstream(dir + "/sizes") << stamp;
}

}  // namespace talvo_bench
