/*
 * Rebuilds and rescans every replicate from scratch, with no state carried from one replicate to
 * the next. Pedigree text becomes one extract per marker, and each extract is filtered into a
 * sample whose observed scan fixes the cuts. A permutation of all extract rows is then narrowed to
 * the kept rows, and the rearranged sample is scanned again for its smallest p-value. Position i
 * of a sample stands for the i-th kept row, so a sample stays in extract order and only copies are
 * sorted.
 */
#include "tests/oracle/family_reference.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "stats/sample.h"
#include "stats/scan.h"

namespace talvo {

std::vector<Extract> extracts_of_pedigree(const std::string& ped_text, int markers) {
  std::vector<Extract> extracts(static_cast<std::size_t>(markers));
  std::istringstream lines(ped_text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> words;
    std::istringstream split(line);
    for (std::string w; split >> w;) words.push_back(w);
    for (int m = 0; m < markers; ++m) {
      Extract& e = extracts[static_cast<std::size_t>(m)];
      e.family_id.push_back(words[0]);
      e.individual_id.push_back(words[1]);
      e.sex.push_back(std::strtof(words[4].c_str(), nullptr));
      e.affection.push_back(std::strtof(words[5].c_str(), nullptr));
      e.covariate.push_back(std::strtof(words[6].c_str(), nullptr));
      // Marker 0 reads words 7 and 8, marker 1 words 9 and 10, so each line needs 7 + 2 * markers
      // words. Text without a number becomes 0, which kept_rows takes as a missing allele.
      e.allele1.push_back(std::strtof(words[7 + 2 * static_cast<std::size_t>(m)].c_str(), nullptr));
      e.allele2.push_back(std::strtof(words[8 + 2 * static_cast<std::size_t>(m)].c_str(), nullptr));
    }
  }
  return extracts;
}

namespace {

// The rows the filter keeps: both alleles present, and a covariate unless
// the scan leaves the individual's covariate aside (variant 1, unaffected).
std::vector<std::uint32_t> kept_rows(const RunParams& p, const Extract& e) {
  std::vector<std::uint32_t> rows;
  for (std::size_t i = 0; i < e.rows(); ++i) {
    if (e.allele1[i] == 0.0f || e.allele2[i] == 0.0f) continue;
    const bool needs_covariate = !(p.affected_only() && e.affection[i] == 1.0f);
    if (needs_covariate && e.covariate[i] == kMissingCovariate) continue;
    rows.push_back(static_cast<std::uint32_t>(i));
  }
  return rows;
}

// Where each kept individual takes its data from: the first kept row met
// along its cycle of perm.
std::vector<std::size_t> restricted(const std::vector<std::uint32_t>& perm,
                                    const std::vector<std::uint32_t>& rows) {
  std::vector<std::size_t> from;
  for (const std::uint32_t row : rows) {
    // The walk ends because the cycle leads back to row, itself a kept row. With rows {0, 2, 3}
    // and perm {1, 2, 0, 3}, row 0 steps to 1, which was dropped, then to 2; the result is {1, 0,
    // 2}.
    std::uint32_t t = perm[row];
    auto found = std::find(rows.begin(), rows.end(), t);
    while (found == rows.end()) {
      t = perm[t];
      found = std::find(rows.begin(), rows.end(), t);
    }
    // Stores the position within rows, not the extract row, because the sample's lists hold kept
    // rows only.
    from.push_back(static_cast<std::size_t>(found - rows.begin()));
  }
  return from;
}

double replicate_minimum(const RunParams& p, const MarkerSample& sample,
                         const OrderedScan& observed, const std::vector<std::size_t>& genotype_from,
                         const std::vector<std::size_t>& affection_from) {
  // Every replicate is tested at the observed cuts, not at cuts of its own.
  std::vector<float> cuts;
  for (int j = 0; j < observed.cut_count(); ++j) cuts.push_back(observed.cut_value(j));
  if (!p.affected_only()) {
    // Covariates stay in place while genotypes and affections move, so the new pairs have to be
    // sorted again.
    MarkerSample shuffled = sample;
    for (std::size_t i = 0; i < sample.affection.size(); ++i) {
      shuffled.genotype[i] = sample.genotype[genotype_from[i]];
      shuffled.affection[i] = sample.affection[affection_from[i]];
    }
    const OrderedScan sorted(p, shuffled);  // shuffled is in scan order now
    OrderedScan scan(ScanLayout{true, p.descending(), sorted.covariates(), cuts});
    scan.load(shuffled.affection.data(), shuffled.genotype.data());
    return scan.scan(kReplicateFloor, -1.0, standard_tests()).pvalue;
  }
  // Affected genotypes are laid against the observed covariates in the order met, without a sort.
  // When both maps are equal, u1 and u2 match the observed totals and only the order of the
  // affected changes.
  int u1 = 0, u2 = 0;
  std::vector<TallyCode> affected;
  for (std::size_t i = 0; i < sample.affection.size(); ++i) {
    const TallyCode code = sample.genotype[genotype_from[i]];
    const float affection = sample.affection[affection_from[i]];
    if (affection == kUnaffectedCode) {
      u1 += tally(code).allele1;
      u2 += tally(code).allele2;
    } else if (affection == kAffectedCode) {
      affected.push_back(code);
    }
  }
  OrderedScan scan(ScanLayout{false, p.descending(), observed.covariates(), cuts});
  scan.set_unaffected_row(u1, u2);
  scan.load(nullptr, affected.data());
  return scan.scan(kReplicateFloor, -1.0, standard_tests()).pvalue;
}

}  // namespace

std::vector<FamilyMarker> family_markers_of(const RunParams& p,
                                            const std::vector<Extract>& markers) {
  std::vector<FamilyMarker> out;
  for (const Extract& e : markers) {
    MarkerSample sample;
    if (filter_sample(p.variant, e, sample) != SampleOutcome::accepted) continue;
    // The scan reorders the sample it is given; the untouched one must still match kept_rows.
    MarkerSample sorted = sample;
    const OrderedScan observed(p, sorted);
    if (observed.cut_count() < 1) continue;
    out.push_back(family_marker(p, sample, kept_rows(p, e), e.rows(), observed));
  }
  return out;
}

std::vector<double> reference_family_minima(const RunParams& p, const std::vector<Extract>& markers,
                                            const FamilySeed& seed, int replicates) {
  std::vector<double> minima(static_cast<std::size_t>(replicates), kReplicateFloor);
  for (const Extract& e : markers) {
    MarkerSample sample;
    if (filter_sample(p.variant, e, sample) != SampleOutcome::accepted) continue;
    MarkerSample sorted = sample;
    const OrderedScan observed(p, sorted);
    if (observed.cut_count() < 1) continue;
    const std::vector<std::uint32_t> rows = kept_rows(p, e);
    for (int r = 0; r < replicates; ++r) {
      std::vector<std::uint32_t> perm(e.rows()), second(e.rows());
      // No marker enters the call, so markers with equal row counts share a replicate's
      // permutation. Replicates are numbered from 1.
      family_permutation(seed, r + 1, 0, e.rows(), perm.data());
      // Without the risk test, second stays zero and is never read.
      if (p.risk()) family_permutation(seed, r + 1, 1, e.rows(), second.data());
      const std::vector<std::size_t> genotype_from = restricted(perm, rows);
      const std::vector<std::size_t> affection_from =
          p.risk() ? restricted(second, rows) : genotype_from;
      double& t = minima[static_cast<std::size_t>(r)];
      t = std::min(t, replicate_minimum(p, sample, observed, genotype_from, affection_from));
    }
  }
  return minima;
}

}  // namespace talvo
