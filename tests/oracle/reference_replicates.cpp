/*
 * Runs permutation replicates the plain way, as the yardstick for faster engines. Genotype codes
 * are expanded once into float allele arrays; each replicate then shuffles these through a
 * Shuffler, turns them back into tally codes, loads the scan and compares its minimum p-value with
 * the raw one. The two shufflers read the same permutation tables and differ in whose generator
 * they draw from. A whole test goes through permutation_test, while an engine run takes one piece
 * of replicates with the generator that piece brings.
 */
#include "tests/oracle/reference_replicates.h"

#include <vector>

#include "random/perm_core.h"
#include "random/shuffle.h"

namespace talvo {

void TableShuffler::shuffle(int test_kind, const float* allele1, const float* allele2,
                            const float* affection, float* out_allele1, float* out_allele2,
                            float* out_affection, int count) {
  const ShuffleArrays arrays{allele1,     allele2,       affection, out_allele1,
                             out_allele2, out_affection, count};
  // Any test_kind other than 1 falls to the two kind. The draws advance the process-wide
  // generator, so the order of calls decides the results.
  talvo::shuffle(test_kind == 1 ? ShuffleKind::four : ShuffleKind::two, myperm, process_generator(),
                 arrays, scratch_);
}

void GeneratorShuffler::shuffle(int test_kind, const float* allele1, const float* allele2,
                                const float* affection, float* out_allele1, float* out_allele2,
                                float* out_affection, int count) {
  const ShuffleArrays arrays{allele1,     allele2,       affection, out_allele1,
                             out_allele2, out_affection, count};
  // Only the draws are private here: myperm is still shared, so it must be built and large enough
  // before the first shuffle.
  talvo::shuffle(test_kind == 1 ? ShuffleKind::four : ShuffleKind::two, myperm, generator_, arrays,
                 scratch_);
}

void alleles_of(TallyCode code, float& allele1, float& allele2) {
  // The code is used as an index unchecked, so it must lie in 0 to 3. Code 1 gives 1 and 2; code 3
  // gives the missing allele twice.
  static constexpr float kFirst[4] = {1.0f, 1.0f, 2.0f, kMissingAllele};
  static constexpr float kSecond[4] = {1.0f, 2.0f, 2.0f, kMissingAllele};
  allele1 = kFirst[code];
  allele2 = kSecond[code];
}

int replicates_reaching(const RunParams& p, MarkerSample& sample, OrderedScan& scan,
                        double pval_raw, int count, Shuffler& shuffler, const TableTests& tests,
                        ReplicateCounter* replicates, HitLog* log) {
  const std::size_t n = sample.affection.size();
  const int individuals = static_cast<int>(n);
  std::vector<float> allele1(n), allele2(n);
  // Each replicate shuffles from these unchanged arrays, not from the previous replicate's output,
  // so overwriting aff_genotype below never feeds into a later shuffle.
  for (std::size_t i = 0; i < n; ++i) alleles_of(sample.genotype[i], allele1[i], allele2[i]);
  std::vector<float> sh_allele1(n), sh_allele2(n), sh_affection(n);
  std::vector<TallyCode> sh_genotype(n);
  const bool whole_sample = scan.whole_sample();
  const std::size_t numaff = sample.aff_genotype.size();
  int exceed = 0;
  for (int done = 0; done < count; ++done) {
    shuffler.shuffle(p.risk() ? 1 : 0, allele1.data(), allele2.data(), sample.affection.data(),
                     sh_allele1.data(), sh_allele2.data(), sh_affection.data(), individuals);
    if (whole_sample) {
      for (std::size_t i = 0; i < n; ++i) sh_genotype[i] = tally_code(sh_allele1[i], sh_allele2[i]);
      scan.load(sh_affection.data(), sh_genotype.data());
    } else {
      // The k-th affected individual met in the shuffled arrays takes the k-th
      // covariate of the scan order; the unaffected ones make row 1.
      int u1 = 0, u2 = 0;
      // k advances on affected individuals only, and the bound keeps writes inside aff_genotype.
      // An affection equal to neither code adds to neither group.
      std::size_t k = 0;
      for (std::size_t i = 0; i < n; ++i) {
        if (sh_affection[i] == kUnaffectedCode) {
          const Tally t = tally(sh_allele1[i], sh_allele2[i]);
          u1 += t.allele1;
          u2 += t.allele2;
        } else if (sh_affection[i] == kAffectedCode && k < numaff) {
          sample.aff_genotype[k] = tally_code(sh_allele1[i], sh_allele2[i]);
          ++k;
        }
      }
      scan.set_unaffected_row(u1, u2);
      scan.load(nullptr, sample.aff_genotype.data());
    }
    // The replicate counts once its minimum reaches pval.raw; later cuts can
    // only lower it further, so the scan stops there.
    const bool reached = scan.scan(kReplicateFloor, pval_raw, tests).pvalue <= pval_raw;
    // Ties count: with pval_raw 0.03, minima of 0.01, 0.03 and 0.2 give exceed 2.
    if (reached) ++exceed;
    if (replicates != nullptr) replicates->add_one();
    // Tested after both counts, so the replicate that ends the run is included in them. hit() gets
    // the zero-based position, and only for replicates that reached pval_raw.
    if (log != nullptr && ((reached && log->hit(done)) || log->abandoned())) break;
  }
  return exceed;
}

PermutationOutcome permutation_test(const RunConfig& run, std::size_t extract_rows,
                                    MarkerSample& sample, OrderedScan& scan, double pval_raw,
                                    Shuffler* shuffler, const TableTests& tests) {
  const RunParams& p = run.params;
  const int total = p.total_permutation;
  int exceed = 0;
  // When the marker gets no replicates, nothing is drawn and the outcome is formed from exceed 0.
  if (replicates_run(p, pval_raw)) {
    TableShuffler tables;
    if (shuffler == nullptr) {
      shuffler = &tables;
      // Must come before the first shuffle. A shuffler passed in by the caller skips this step, so
      // its tables have to be ready already.
      ensure_permutation_capacity(sample.affection.size(), extract_rows);
    }
    ReplicateCounter replicates(run.marker_count, total);
    exceed = replicates_reaching(p, sample, scan, pval_raw, total, *shuffler, tests, &replicates);
  }
  return permutation_outcome(p, pval_raw, exceed);
}

namespace {

class ReferenceEngine final : public ReplicateEngine {
 public:
  int run(const ReplicatePiece& piece) const override {
    // The piece is const, but replicates_reaching overwrites the affected genotypes and the scan's
    // loaded data, hence the working copies.
    MarkerSample sample = piece.sample;
    OrderedScan scan = piece.scan;
    GeneratorShuffler shuffler(piece.generator);
    return replicates_reaching(piece.params, sample, scan, piece.pval_raw, piece.count, shuffler,
                               standard_tests(), piece.replicates, piece.log);
  }
  bool scans_in_run_order() const override { return false; }
};

class LibrarySortedKernel final : public ReplicateEngine {
 public:
  int run(const ReplicatePiece& piece) const override { return replicate_kernel().run(piece); }
  bool scans_in_run_order() const override { return false; }
};

}  // namespace

const ReplicateEngine& reference_replicates() {
  // Built on the first call and kept until the program ends, so callers may hold the reference;
  // the engine has no fields of its own to share between threads.
  static const ReferenceEngine engine;
  return engine;
}

const ReplicateEngine& library_sorted_kernel() {
  static const LibrarySortedKernel engine;
  return engine;
}

}  // namespace talvo
