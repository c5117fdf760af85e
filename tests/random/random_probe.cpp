// A host process of its own: seeds the library three times from the seed
// file of the working directory and prints what it then draws.
#include <cstdio>

#include "talvo.h"

int main() {
  for (int round = 0; round < 3; ++round) {
    Random::init();
    std::printf("%u %u %u %u %a", init_key[0], init_key[1], init_key[2], init_key[3], ran_u[0]);
    for (int i = 0; i < 4; ++i) std::printf(" %u", Random::ran2());
    std::printf(" %.0f\n", Random::ranb());
  }
  return 0;
}
