// bench_vcf make DIR [SAMPLES RECORDS]: writes DIR/bench.vcf.gz (bgzip) and
//   DIR/bench.bcf of that size (default 5,000 x 100,000) with htslib: random
//   diploid calls, a few missing, half of them phased.
// bench_vcf read FILE [THREADS]: reads FILE with the library's VCF reader
//   (THREADS: the run's thread count, default 1; the reader decompresses
//   on up to three more) and prints the records, the time, the records per
//   second and the process's peak resident memory.
#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/vcf.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "input/vcf.h"
#include "support/sink.h"

namespace {

double peak_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux reports ru_maxrss in kilobytes, hence one division to reach megabytes.
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Works in two passes: the text VCF is generated and closed, then read back and converted record
// by record, so that both files hold the same calls. Returns 0 on success and 1 on a failed open
// or write.
int make(const std::string& dir, long samples, long records) {
  const std::string gz = dir + "/bench.vcf.gz", bcf = dir + "/bench.bcf";
  BGZF* out = bgzf_open(gz.c_str(), "w");
  if (out == nullptr) return 1;
  bgzf_mt(out, 4, 256);
  // line starts as the header and is written at the top of the loop, so each turn writes the text
  // built before it and the last record is written after the loop. With 0 records the header still
  // goes out.
  std::string line =
      "##fileformat=VCFv4.2\n##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
      "##contig=<ID=1>\n##contig=<ID=2>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
  for (long i = 0; i < samples; ++i) line += "\tS" + std::to_string(i);
  line += '\n';
  std::mt19937_64 random(11);
  // Sixteen entries, so that four random bits pick one evenly; repeating a call raises its share,
  // and the single missing call comes up about once in 16.
  static const char* const kCalls[16] = {"0/0", "0/0", "0/0", "0/0", "0/1", "0/1", "1/0", "1/1",
                                         "0|0", "0|0", "0|1", "1|0", "1|1", "0|0", "./.", "0/1"};
  for (long r = 0; r < records; ++r) {
    if (bgzf_write(out, line.data(), line.size()) < 0) return 1;
    // The position keeps growing across the change of chromosome: of 100000 records, number 50000
    // is the first on chromosome 2, at 100 + 10 * 50000 = 500100.
    const long chrom = r < records / 2 ? 1 : 2;
    line = std::to_string(chrom) + "\t" + std::to_string(100 + 10 * r) + "\trs" +
           std::to_string(r) + "\tA\tG\t.\tPASS\t.\tGT";
    std::uint64_t bits = 0;
    for (long i = 0; i < samples; ++i) {
      // One 64-bit draw serves 16 samples at 4 bits each.
      if (i % 16 == 0) bits = random();
      line += '\t';
      line += kCalls[bits & 15];
      bits >>= 4;
    }
    line += '\n';
  }
  // Closing writes out what is still buffered, so it has to come before the file is opened for
  // reading.
  if (bgzf_write(out, line.data(), line.size()) < 0 || bgzf_close(out) != 0) return 1;

  htsFile* in = hts_open(gz.c_str(), "r");
  htsFile* to = hts_open(bcf.c_str(), "wb");
  if (in == nullptr || to == nullptr) return 1;
  hts_set_threads(in, 2);
  hts_set_threads(to, 4);
  bcf_hdr_t* header = bcf_hdr_read(in);
  if (header == nullptr || bcf_hdr_write(to, header) != 0) return 1;
  bcf1_t* record = bcf_init();
  while (bcf_read(in, header, record) == 0) {
    if (bcf_write(to, header, record) != 0) return 1;
  }
  bcf_destroy(record);
  bcf_hdr_destroy(header);
  hts_close(in);
  return hts_close(to) == 0 ? 0 : 1;
}

int read(const std::string& path, int threads) {
  talvo::VcfChoice choice;
  choice.path = path;
  // The calling thread counts as one: 1 thread gives 0 extra, 3 give 2, and 4 or more give 3.
  choice.decode_threads = std::min(threads - 1, 3);
  talvo::GenotypeData data;
  talvo::Transcript said;
  const auto start = std::chrono::steady_clock::now();
  try {
    talvo::read_vcf(choice, data, said);
  } catch (const talvo::Stop& stop) {
    stop.said.pass_on();
    return 1;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double records = static_cast<double>(data.markers.size());
  std::printf(
      "%s: %zu samples x %.0f records, %d thread(s): %.2f s, %.0f records/s, "
      "%.1f M genotypes/s; peak resident memory %.1f MB (genotype table %.1f MB)\n",
      path.c_str(), data.individuals.size(), records, threads, seconds, records / seconds,
      records * static_cast<double>(data.individuals.size()) / seconds / 1e6, peak_mb(),
      static_cast<double>(data.genotypes.bytes()) / 1e6);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Without a second argument the mode stays empty and the usage text is printed.
  const std::string mode = argc > 2 ? argv[1] : "";
  if (mode == "make") {
    const long samples = argc > 4 ? std::atol(argv[3]) : 5000;
    const long records = argc > 4 ? std::atol(argv[4]) : 100000;
    return make(argv[2], samples, records);
  }
  if (mode == "read") return read(argv[2], argc > 3 ? std::max(1, std::atoi(argv[3])) : 1);
  std::fprintf(stderr, "usage: bench_vcf make DIR [SAMPLES RECORDS] | read FILE [THREADS]\n");
  return 2;
}
