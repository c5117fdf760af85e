/*
 * Generates an artificial case-control data set in memory and writes it as a PLINK binary fileset,
 * a text fileset and a covariate file. All random draws happen during generation, from one seeded
 * generator; the writers only format what they are given, so both filesets carry the same
 * genotypes. A genotype is a count of A2, or -1 when missing, and its index is the marker's index
 * in the name, position and allele lists. Code that swaps a marker's alleles must therefore recode
 * its genotypes as well.
 */
#include "tests/cli/plink_fileset.h"

#include <fstream>
#include <random>
#include <utility>

namespace talvo_test {
namespace {

// A value in [0, 1) from one raw word.
double uniform(std::mt19937& g) {
  // The divisor is 2 to the power 32, so the largest word still gives less than 1. The standard
  // library's distributions may differ between implementations and would make the data depend on
  // the platform.
  return static_cast<double>(g()) / 4294967296.0;
}

const char* const kLetters[][2] = {{"A", "G"}, {"C", "T"}, {"G", "A"}, {"T", "C"}, {"A", "C"}};

void balance_counts(PlinkData& data, std::size_t k) {
  // Equal counts would leave the text fileset's A1 to the tie rule, where
  // PLINK 1.9 and the library part (the library takes the allele met first,
  // PLINK the other): turn one genotype into another.
  long long a1 = 0, a2 = 0;
  for (const PlinkPerson& p : data.people) {
    if (p.genotype[k] < 0) continue;
    a2 += p.genotype[k];
    a1 += 2 - p.genotype[k];
  }
  if (a1 != a2) return;
  for (PlinkPerson& p : data.people) {
    // One step from heterozygote to two A2 moves both counts: 10 and 10 become 9 and 11. One
    // change is enough, hence the return.
    if (p.genotype[k] == 1) {
      p.genotype[k] = 2;
      return;
    }
  }
}

}  // namespace

// The data depend on the order of the draws, not just on the seed: a draw added or moved changes
// everything generated after it.
PlinkData make_plink_data(int individuals, int markers, unsigned seed) {
  std::mt19937 g(seed);
  PlinkData data;
  data.covar_names = {"age", "bmi"};
  for (int k = 0; k < markers; ++k) {
    data.marker.push_back("rs" + std::to_string(1000 + 7 * k));
    data.chromosome.push_back(std::to_string(1 + k / 10));
    data.position.push_back(10000LL * (k + 1) + static_cast<long long>(g() % 1000));
    data.a1.push_back(kLetters[k % 5][0]);
    data.a2.push_back(kLetters[k % 5][1]);
  }
  for (int i = 0; i < individuals; ++i) {
    PlinkPerson p;
    p.family = "FAM" + std::to_string(i / 3);
    p.individual = "ID" + std::to_string(i);
    p.sex = 1 + static_cast<int>(g() % 2);
    const double u = uniform(g);
    p.phenotype = u < 0.03 ? 0 : u < 0.05 ? -9 : (i % 2 == 0 ? 2 : 1);
    const double age = 20.0 + 60.0 * uniform(g);
    // Uses the age before rounding, so a case aged 39.96 is early although the covariate file says
    // 40.0.
    const bool early = p.phenotype == 2 && age < 40.0;
    for (int k = 0; k < markers; ++k) {
      // A2 frequency: above one half in some markers, so that the .bim's A1
      // is sometimes the more frequent allele; higher among the early cases
      // of the effect markers.
      double f2 = 0.2 + 0.5 * ((k * 37) % 10) / 10.0;
      // Marker 2 starts from 0.2 + 0.5 * 4 / 10 = 0.4, so early cases carry its A2 more than twice
      // as often.
      if (k % 5 == 2 && early) f2 = 0.9;
      if (uniform(g) < 0.03) {
        p.genotype.push_back(-1);
      } else {
        // C++ leaves open which draw comes first, but both meet the same limit, so the sum is the
        // same either way.
        p.genotype.push_back((uniform(g) < f2) + (uniform(g) < f2));
      }
    }
    const double c = uniform(g);
    if (c >= 0.04) {  // else no line in the covariate file
      char age_text[32], bmi_text[32];
      std::snprintf(age_text, sizeof age_text, "%.1f", age);
      std::snprintf(bmi_text, sizeof bmi_text, "%.2f", 18.0 + 15.0 * uniform(g));
      // One draw decides both gaps: 0.05 gives NA and -9, 0.08 gives the age and -9, and from 0.09
      // on both values are real.
      p.covars = {c < 0.07 ? "NA" : age_text, c < 0.09 ? "-9" : bmi_text};
    }
    data.people.push_back(std::move(p));
  }
  // Has to wait until all people exist, as it counts alleles over them.
  for (int k = 0; k < markers; ++k) balance_counts(data, static_cast<std::size_t>(k));
  PlinkPerson stranger;
  stranger.family = "FAMX";
  stranger.individual = "NOGENOTYPE";
  stranger.covars = {"33.3", "22.2"};
  data.covar_only.push_back(stranger);
  return data;
}

PlinkData with_minor_a1(PlinkData data) {
  for (std::size_t k = 0; k < data.marker.size(); ++k) {
    long long a2 = 0, called = 0;
    for (const PlinkPerson& p : data.people) {
      if (p.genotype[k] < 0) continue;
      a2 += p.genotype[k];
      called += 2;
    }
    // A tie stays as it is, and so does a marker without calls, where both sides are 0. With 20
    // alleles called and 7 of them A2, the marker is swapped and A2 then counts 13.
    if (2 * a2 >= called) continue;
    std::swap(data.a1[k], data.a2[k]);
    for (PlinkPerson& p : data.people) {
      if (p.genotype[k] >= 0) p.genotype[k] = 2 - p.genotype[k];
    }
  }
  return data;
}

void write_plink_binary(const PlinkData& data, const std::filesystem::path& prefix) {
  std::ofstream bim(prefix.string() + ".bim"), fam(prefix.string() + ".fam");
  for (std::size_t k = 0; k < data.marker.size(); ++k) {
    bim << data.chromosome[k] << '\t' << data.marker[k] << "\t0\t" << data.position[k] << '\t'
        << data.a1[k] << '\t' << data.a2[k] << '\n';
  }
  for (const PlinkPerson& p : data.people) {
    fam << p.family << ' ' << p.individual << " 0 0 " << p.sex << ' ' << p.phenotype << '\n';
  }
  std::ofstream bed(prefix.string() + ".bed", std::ios::binary);
  bed.write("\x6c\x1b\x01", 3);
  static constexpr int kCode[3] = {0, 2, 3};  // by count of A2; missing is 1
  const std::size_t n = data.people.size();
  for (std::size_t k = 0; k < data.marker.size(); ++k) {
    for (std::size_t b = 0; b < (n + 3) / 4; ++b) {
      int byte = 0;
      for (std::size_t j = 0; j < 4; ++j) {
        const std::size_t i = 4 * b + j;
        const int count = i < n ? data.people[i].genotype[k] : -1;
        // The first of four people takes the lowest two bits: counts 0, 1, 2 and missing give 0 +
        // 8 + 48 + 64 = 120.
        byte |= (count < 0 ? 1 : kCode[count]) << (2 * j);
      }
      bed.put(static_cast<char>(byte));
    }
  }
}

// Nothing in this format says which allele is A1; a reader has to work it out from the counts,
// which is why ties matter.
void write_plink_text(const PlinkData& data, const std::filesystem::path& prefix) {
  std::ofstream map(prefix.string() + ".map"), ped(prefix.string() + ".ped");
  for (std::size_t k = 0; k < data.marker.size(); ++k) {
    map << data.chromosome[k] << ' ' << data.marker[k] << " 0 " << data.position[k] << '\n';
  }
  for (const PlinkPerson& p : data.people) {
    // Blanks and tabs both separate; a heterozygote is written either way round.
    ped << p.family << '\t' << p.individual << " 0 0  " << p.sex << ' ' << p.phenotype;
    for (std::size_t k = 0; k < data.marker.size(); ++k) {
      const int c = p.genotype[k];
      const std::string a = data.a1[k], b = data.a2[k];
      if (c < 0) ped << "  0 0";
      if (c == 0) ped << "  " << a << ' ' << a;
      if (c == 1) ped << (k % 2 == 0 ? "  " + a + ' ' + b : "\t" + b + '\t' + a);
      if (c == 2) ped << "  " << b << ' ' << b;
    }
    ped << '\n';
  }
}

void write_covariates(const PlinkData& data, const std::filesystem::path& path) {
  std::ofstream out(path);
  out << "FID IID";
  for (const std::string& name : data.covar_names) out << ' ' << name;
  out << '\n';
  for (const auto* group : {&data.people, &data.covar_only}) {
    for (const PlinkPerson& p : *group) {
      // Someone without covariate words gets no line at all, which is a different case from a line
      // holding NA.
      if (p.covars.empty()) continue;
      out << p.family << '\t' << p.individual;
      for (const std::string& value : p.covars) out << ' ' << value;
      out << '\n';
    }
  }
}

std::optional<std::string> plink_program() {
  for (const char* path : {"/usr/bin/plink1.9", "/usr/local/bin/plink1.9"}) {
    if (std::filesystem::exists(path)) return std::string(path);
  }
  return std::nullopt;
}

}  // namespace talvo_test
