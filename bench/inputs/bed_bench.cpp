// bench_bed [INDIVIDUALS MARKERS]: writes a SNP-major fileset of that size
// (default 5,000 x 200,000) unless it is there already, reads it once to
// bring it into the page cache, then reads it with the library's reader
// three times on one thread. Prints the .bed's size, the best read time and
// rate, and the process's peak resident memory, which the reading makes
// (the writer streams marker by marker).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "input/plink_fileset.h"
#include "support/sink.h"

namespace fs = std::filesystem;

namespace {

void write_fileset(const std::string& prefix, long individuals, long markers) {
  std::FILE* fam = std::fopen((prefix + ".fam").c_str(), "w");
  for (long i = 0; i < individuals; ++i) {
    std::fprintf(fam, "F%ld I%ld 0 0 %ld %ld\n", i, i, 1 + i % 2, 1 + (i / 2) % 2);
  }
  std::fclose(fam);
  std::FILE* bim = std::fopen((prefix + ".bim").c_str(), "w");
  for (long k = 0; k < markers; ++k) {
    std::fprintf(bim, "%ld\trs%ld\t0\t%ld\tA\tG\n", 1 + k / 10000, k, 1000 * (k % 10000) + 1);
  }
  std::fclose(bim);
  std::FILE* bed = std::fopen((prefix + ".bed").c_str(), "wb");
  const unsigned char magic[3] = {0x6c, 0x1b, 0x01};
  std::fwrite(magic, 1, 3, bed);
  std::mt19937 g(7);
  std::vector<unsigned char> row(static_cast<std::size_t>((individuals + 3) / 4));
  for (long k = 0; k < markers; ++k) {
    for (unsigned char& b : row) b = static_cast<unsigned char>(g());
    std::fwrite(row.data(), 1, row.size(), bed);
  }
  std::fclose(bed);
}

double peak_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  const long individuals = argc > 2 ? std::atol(argv[1]) : 5000;
  const long markers = argc > 2 ? std::atol(argv[2]) : 200000;
  fs::create_directories(TALVO_BENCH_DATA);
  const std::string prefix = std::string(TALVO_BENCH_DATA) + "/bed_" + std::to_string(individuals) +
                             "x" + std::to_string(markers);
  if (!fs::exists(prefix + ".bed")) write_fileset(prefix, individuals, markers);
  const double bed_bytes = static_cast<double>(fs::file_size(prefix + ".bed"));
  std::printf("fileset: %ld individuals x %ld markers, .bed %.1f MB; peak before reading %.1f MB\n",
              individuals, markers, bed_bytes / 1e6, peak_mb());

  double best = 1e30;
  for (int round = 0; round < 4; ++round) {  // the first brings the files into the page cache
    talvo::GenotypeData data;
    const auto start = std::chrono::steady_clock::now();
    try {
      talvo::read_plink_binary(prefix, data);
    } catch (const talvo::Stop&) {
      return 1;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (round > 0) best = std::min(best, seconds);
  }
  std::printf("read (.bed, .bim, .fam), best of 3, one thread: %.3f s, %.2f GB/s of .bed\n", best,
              bed_bytes / best / 1e9);
  std::printf("peak resident memory: %.1f MB (genotype table %.1f MB)\n", peak_mb(),
              bed_bytes / 1e6);
  return 0;
}
