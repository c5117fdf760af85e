// Seeding from arbitrary bytes as the seed file: random_init on a fresh
// generator never fails, and the generator it leaves draws values in [0, 1),
// also across a buffer refill and after a second init (as each marker of a
// run re-seeds), and a copy of it draws the same values.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "include/talvo.h"
#include "random/random.h"
#include "support/sink.h"

namespace {

// A fixed stand-in for the entropy fallback, so that an input always seeds
// the same way.
talvo::Entropy fixed_entropy() {
  return talvo::Entropy{1700000000u, 123u, 4242u, 0x5A5A5A5Au};
}

void check_draws(talvo::GeneratorRef g, int count) {
  for (int i = 0; i < count; ++i) {
    const double u = talvo::ran1(g);
    if (!(u >= 0.0 && u < 1.0)) fuzz::fail("ran1 left [0, 1)");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string seed_path = fuzz::enter_private_dir() + "/seed.txt";
  static const bool bound = (talvo_set_seed_file(seed_path.c_str()), true);
  (void)bound;
  fuzz::write_file(seed_path.c_str(), data, size);
  talvo::GeneratorState state;
  try {
    talvo::random_init(state.ref(), fixed_entropy);
    check_draws(state.ref(), talvo::kRan1Block + 7);
    talvo::random_init(state.ref(), fixed_entropy);
    check_draws(state.ref(), 3);
  } catch (const talvo::Stop&) {
    fuzz::fail("seeding stopped on a 32-bit word");
  }
  talvo::GeneratorState copy(state);
  for (int i = 0; i < 8; ++i) {
    if (talvo::ran2(state.ref()) != talvo::ran2(copy.ref())) fuzz::fail("a copy drew otherwise");
  }
  return 0;
}
