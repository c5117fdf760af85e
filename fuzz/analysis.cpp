// A whole analysis run from a few bytes: the six parameters, a map of one to
// three markers and a pedigree of 40 to 64 individuals are decoded from the
// input (a byte per field, so that small mutations stay meaningful), then
// talvo_checked runs on them. It must return status 0 or 1. Every input
// starts from the state of a fresh process (generator and permutation tables),
// so that a finding reproduces on its own.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>

#include "fuzz/fuzz_support.h"
#include "include/talvo.h"
#include "random/random.h"

namespace {

double threshold(std::uint8_t b) {
  switch (b) {
    case 0xFF: return 0.0;
    case 0xFE: return 1.0000001;
    case 0xFD: return std::nan("");
    case 0xFC: return 1.0;
    default: return (b % 20 + 1) / 20.0;
  }
}

double permutations(std::uint8_t b) {
  switch (b) {
    case 0xFF: return -3.0;
    case 0xFE: return 2.5;
    case 0xFD: return 1e10;
    default: return b % 21;
  }
}

// 0 (missing) rarely, 3 (neither allele) rarely, else 1 or 2.
int allele(int v) {
  if (v == 0) return 0;
  if (v == 7) return 3;
  return v <= 3 ? 1 : 2;
}

void reset_process_state() {
  talvo::GeneratorState fresh;
  talvo::copy_generator(fresh.ref(), talvo::process_generator());
  myperm.~Perm();
  new (&myperm) Perm();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::enter_private_dir();
  fuzz::ByteReader in(data, size);

  const std::uint8_t flags = in.next();
  double params[6];
  params[0] = flags & 1;
  params[1] = (flags >> 1) & 1;
  params[2] = (flags >> 2) & 1;
  // Now and then a flag the parameter check must refuse.
  if (flags == 0xFF) params[0] = 0.5;
  if (flags == 0xFE) params[1] = 2.0;
  if (flags == 0xFD) params[2] = -1.0;
  params[3] = threshold(in.next());
  params[4] = permutations(in.next());
  params[5] = in.next() % 4;

  char text[64];
  std::string seed;
  for (int i = 0; i < 4; ++i) {
    std::snprintf(text, sizeof text, "%u  ", in.next16() * 7919u + 1u);
    seed += text;
  }
  seed += '\n';
  fuzz::write_file("randkem.txt", seed);

  const int n_markers = 1 + in.next() % 3;
  std::string map;
  for (int m = 1; m <= n_markers; ++m) {
    std::snprintf(text, sizeof text, "m%d\t1\t%d\n", m, 100 * m);
    map += text;
  }
  fuzz::write_file("map.txt", map);

  const int n_individuals = 40 + in.next() % 25;
  std::string ped;
  for (int i = 1; i <= n_individuals; ++i) {
    const std::uint8_t a = in.next();
    const std::uint8_t c = in.next();
    // Affection 1 or 2, and now and then a code that is neither.
    const int affection = (a & 0xF0) == 0xF0 ? (a & 1) * 9 : 1 + (a & 1);
    const int sex = 1 + ((a >> 1) & 1);
    std::snprintf(text, sizeof text, "F%d\t%d\t0\t0\t%d\t%d\t", i, i, sex, affection);
    ped += text;
    // Few distinct values, so that ties are common; 255 is the missing code.
    if (c == 0xFF) {
      ped += "-9999";
    } else {
      std::snprintf(text, sizeof text, "%g", (c % 32) * 0.5 - ((c & 0x80) != 0 ? 3.25 : 0.0));
      ped += text;
    }
    for (int m = 0; m < n_markers; ++m) {
      const std::uint8_t g = in.next();
      std::snprintf(text, sizeof text, "\t%d\t%d", allele(g & 7), allele((g >> 3) & 7));
      ped += text;
    }
    ped += '\n';
  }
  fuzz::write_file("ped.txt", ped);

  reset_process_state();
  char map_path[] = "map.txt";
  char ped_path[] = "ped.txt";
  char result_path[] = "result.txt";
  char* files[3] = {map_path, ped_path, result_path};
  int status = -1;
  talvo_checked(files, params, &status);
  if (status != 0 && status != 1) fuzz::fail("the analysis returned a status other than 0 or 1");
  return 0;
}
