#include "stats/permutation_test.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "random/perm_core.h"

namespace talvo {

PermutationOutcome permutation_summary(int exceed_count, int total_permutation) {
  PermutationOutcome out;
  if (total_permutation < 1) {
    // No replicate: 0 / 0. Spelled out, so that the sign of the not-a-number
    // (negative, as x86 computes it at run time) does not depend on whether
    // the compiler folded the division.
    out.pval_perm = std::copysign(std::numeric_limits<float>::quiet_NaN(), -1.0f);
    out.sd_pval = out.pval_perm;
    return out;
  }
  const double quotient =
      static_cast<double>(exceed_count) / static_cast<double>(std::max(total_permutation, 0));
  out.pval_perm = static_cast<float>(quotient);
  out.sd_pval = static_cast<float>(std::sqrt((1.0 - quotient) * static_cast<double>(out.pval_perm) /
                                             static_cast<double>(std::max(total_permutation, 0))));
  return out;
}

PermutationOutcome permutation_outcome(const RunParams& p, double pval_raw, int exceed_count) {
  if (permutation_runs(p, pval_raw)) return permutation_summary(exceed_count, p.total_permutation);
  PermutationOutcome out;
  out.pval_perm = static_cast<float>(pval_raw);
  out.sd_pval = 1.0f;
  return out;
}

std::vector<int> piece_sizes(int total, int threads) {
  // Fewer replicates than this do not pay for a piece of their own.
  constexpr int kMinPieceReplicates = 32;
  const int pieces = std::clamp(total / kMinPieceReplicates, 1, std::max(1, threads));
  // Without total + pieces - 1, which overflows at the largest counts.
  const int per_piece = total / pieces + (total % pieces != 0 ? 1 : 0);
  std::vector<int> sizes;
  for (int left = total; left > 0; left -= sizes.back()) sizes.push_back(std::min(left, per_piece));
  return sizes;
}

void ensure_permutation_capacity(std::size_t count, std::size_t rebuild_size) {
  if (perm_capacity(myperm) >= count) return;
  perm_rebuild(myperm, static_cast<unsigned>(std::max(count, rebuild_size)), 10);
}

}  // namespace talvo
