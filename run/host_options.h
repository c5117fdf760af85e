// The hosts' option words as run parameters, and a seed as its seed line
// (talvo_params_from_options, talvo_seed_line). Internal to the library.
#ifndef TALVO_RUN_HOST_OPTIONS_H
#define TALVO_RUN_HOST_OPTIONS_H

#include <cstddef>
#include <cstdint>

namespace talvo {

bool params_from_options(int variant, const char* test, const char* order, double threshold,
                         double permutations, const char* detail, double* params);
int seed_line(std::uint32_t seed, char* buffer, std::size_t size);

}  // namespace talvo

#endif
