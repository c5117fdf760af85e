#include "stats/permutation_test.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "random/perm_core.h"
#include "random/random.h"
#include "random/shuffle.h"
#include "support/sink.h"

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

void TableShuffler::shuffle(int test_kind, const float* allele1, const float* allele2,
                            const float* affection, float* out_allele1, float* out_allele2,
                            float* out_affection, int count) {
  const ShuffleArrays arrays{allele1,     allele2,       affection, out_allele1,
                             out_allele2, out_affection, count};
  talvo::shuffle(test_kind == 1 ? ShuffleKind::four : ShuffleKind::two, myperm, process_generator(),
                 arrays, scratch_);
}

void GeneratorShuffler::shuffle(int test_kind, const float* allele1, const float* allele2,
                                const float* affection, float* out_allele1, float* out_allele2,
                                float* out_affection, int count) {
  const ShuffleArrays arrays{allele1,     allele2,       affection, out_allele1,
                             out_allele2, out_affection, count};
  talvo::shuffle(test_kind == 1 ? ShuffleKind::four : ShuffleKind::two, myperm, generator_, arrays,
                 scratch_);
}

int replicates_reaching(const RunParams& p, MarkerSample& sample, OrderedScan& scan,
                        double pval_raw, int count, Shuffler& shuffler, const TableTests& tests,
                        ReplicateCounter* replicates, HitLog* log) {
  const std::size_t n = sample.affection.size();
  const int individuals = static_cast<int>(n);
  std::vector<float> sh_allele1(n), sh_allele2(n), sh_affection(n);
  const bool whole_sample = scan.whole_sample();
  const std::size_t numaff = sample.aff_allele1.size();
  int exceed = 0;
  for (int done = 0; done < count; ++done) {
    shuffler.shuffle(p.test_kind, sample.allele1.data(), sample.allele2.data(),
                     sample.affection.data(), sh_allele1.data(), sh_allele2.data(),
                     sh_affection.data(), individuals);
    if (whole_sample) {
      scan.load(sh_affection.data(), sh_allele1.data(), sh_allele2.data());
    } else {
      // The k-th affected individual met in the shuffled arrays takes the k-th
      // covariate of the scan order; the unaffected ones make row 1.
      int u1 = 0, u2 = 0;
      std::size_t k = 0;
      for (std::size_t i = 0; i < n; ++i) {
        if (sh_affection[i] == kUnaffectedCode) {
          const Tally t = tally(sh_allele1[i], sh_allele2[i]);
          u1 += t.allele1;
          u2 += t.allele2;
        } else if (sh_affection[i] == kAffectedCode && k < numaff) {
          sample.aff_allele1[k] = sh_allele1[i];
          sample.aff_allele2[k] = sh_allele2[i];
          ++k;
        }
      }
      scan.set_unaffected_row(u1, u2);
      scan.load(nullptr, sample.aff_allele1.data(), sample.aff_allele2.data());
    }
    // The replicate counts once its minimum reaches pval.raw; later cuts can
    // only lower it further, so the scan stops there.
    const bool reached = scan.scan(kReplicateFloor, pval_raw, tests).pvalue <= pval_raw;
    if (reached) ++exceed;
    if (replicates != nullptr) replicates->add_one();
    if (log != nullptr && ((reached && log->hit(done)) || log->abandoned())) break;
  }
  return exceed;
}

PermutationOutcome permutation_test(const RunContext& run, std::size_t extract_rows,
                                    MarkerSample& sample, OrderedScan& scan, double pval_raw,
                                    Shuffler* shuffler, const TableTests& tests) {
  const RunParams& p = run.params;
  const int total = p.total_permutation;
  int exceed = 0;
  if (replicates_run(p, pval_raw)) {
    TableShuffler tables;
    if (shuffler == nullptr) {
      shuffler = &tables;
      ensure_permutation_capacity(sample.affection.size(), extract_rows);
    }
    ReplicateCounter replicates(run.marker_count, total);
    exceed = replicates_reaching(p, sample, scan, pval_raw, total, *shuffler, tests, &replicates);
  }
  return permutation_outcome(p, pval_raw, exceed);
}

}  // namespace talvo
