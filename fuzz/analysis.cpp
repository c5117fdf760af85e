// A whole analysis run from a few bytes: the six parameters, a map of one to
// three markers and a pedigree of 40 to 64 individuals are decoded from the
// input (a byte per field, so that small mutations stay meaningful), then
// talvo_checked runs on them twice: on the reference (the literal engine on
// one thread) and on the in-memory engine with one to three threads. Each
// must return status 0 or 1, and the two runs must agree in everything they
// leave: status, messages in their order, every file written, and the
// generator state. Every run starts from the state of a fresh process
// (generator and permutation tables), so that a finding reproduces on its own.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <new>
#include <string>

#include "fuzz/fuzz_support.h"
#include "include/talvo.h"
#include "random/random.h"
#include "run/run_engines.h"
#include "tests/oracle/literal_source.h"

namespace {

double threshold(std::uint8_t b) {
  switch (b) {
    case 0xFF:
      return 0.0;
    case 0xFE:
      return 1.0000001;
    case 0xFD:
      return std::nan("");
    case 0xFC:
      return 1.0;
    default:
      return (b % 20 + 1) / 20.0;
  }
}

double permutations(std::uint8_t b) {
  switch (b) {
    case 0xFF:
      return -3.0;
    case 0xFE:
      return 2.5;
    case 0xFD:
      return 1e10;
    default:
      return b % 21;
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

bool is_input(const std::string& name) {
  return name == "map.txt" || name == "ped.txt" || name == "randkem.txt";
}

// What one run leaves behind.
struct Outcome {
  int status = -1;
  std::string messages;
  std::map<std::string, std::string> files;  // every output file by name
  std::string next_draws;                    // of the generator the run leaves
};

Outcome run_once(const talvo::RunEngines& engines, int threads, double* params) {
  namespace fs = std::filesystem;
  for (const fs::directory_entry& entry : fs::directory_iterator(".")) {
    if (!is_input(entry.path().filename().string())) fs::remove(entry.path());
  }
  reset_process_state();
  talvo_set_threads(threads);
  char map_path[] = "map.txt";
  char ped_path[] = "ped.txt";
  char result_path[] = "result.txt";
  char* files[3] = {map_path, ped_path, result_path};
  Outcome outcome;
  fuzz::capture_messages(&outcome.messages);
  outcome.status = talvo::run_checked(files, params, engines);
  fuzz::capture_messages(nullptr);
  if (outcome.status != 0 && outcome.status != 1) {
    fuzz::fail("the analysis returned a status other than 0 or 1");
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    if (!is_input(name)) outcome.files[name] = fuzz::read_file(name.c_str());
  }
  for (int i = 0; i < 4; ++i) {
    char draw[16];
    std::snprintf(draw, sizeof draw, "%u ", talvo::ran2(talvo::process_generator()));
    outcome.next_draws += draw;
  }
  return outcome;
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
  const int threads = 1 + in.next() % 3;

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

  const Outcome reference = run_once(talvo::literal_engines(), 1, params);
  const Outcome fast = run_once({}, threads, params);
  if (fast.status != reference.status) fuzz::fail("the engines end with different statuses");
  if (fast.messages != reference.messages) fuzz::fail("the engines print different messages");
  if (fast.files != reference.files) {
    for (const auto& [name, content] : reference.files) {
      const auto other = fast.files.find(name);
      if (other == fast.files.end() || other->second != content) {
        std::fprintf(stderr, "differs: %s\n", name.c_str());
        if (fuzz::verbose()) {
          std::fprintf(stderr, "reference:\n%s\nin-memory:\n%s\n", content.c_str(),
                       other == fast.files.end() ? "<absent>" : other->second.c_str());
        }
      }
    }
    for (const auto& [name, content] : fast.files) {
      if (reference.files.count(name) == 0)
        std::fprintf(stderr, "only in-memory: %s\n", name.c_str());
    }
    fuzz::fail("the engines leave different files");
  }
  if (fast.next_draws != reference.next_draws) {
    fuzz::fail("the engines leave the generator in different states");
  }
  return 0;
}
