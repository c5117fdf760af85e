// The family-wise (min-p) replicates: the library's minima against the plain
// reference (tests/oracle/family_reference.h) on generated data of both
// variants, hom and risk, both orders, with ties, missing genotypes and
// covariates and rare alleles, on 1, 2 and 7 threads and split into shards;
// the table of every golden case with the column against the table without
// it; and the properties of pval.fwer: copies of a marker, order by pval.raw,
// and agreement with pval.perm for a single marker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "stats/family_wise.h"
#include "talvo.h"
#include "tests/driver/golden_cases.h"
#include "tests/oracle/family_reference.h"
#include "tests/support/generated_runs.h"
#include "tests/support/recorder.h"
#include "tests/support/scratch_dir.h"

namespace {

using talvo_test::DataSet;
using talvo_test::DataShape;

constexpr const char* kSeedLine = "20261222 20261223 20261224 20261225";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<double> values_of(const std::string& text) {
  std::vector<double> values;
  for (const std::string& line : lines_of(text))
    values.push_back(std::strtod(line.c_str(), nullptr));
  return values;
}

// A run's table and minima, the run made in the current directory from
// map.txt and ped.txt.
struct FamilyRun {
  int status = -1;
  std::string table, minima, rows;
};

struct RunChoice {
  std::vector<double> params;
  int replicates = 0;
  int threads = 1;
  int shard_index = 0, shard_count = -1;
  std::string result = "result.txt";
  int adaptive_hits = -1;  // off
};

// A pedigree run of map.txt and ped_path into result_path with family_wise
// replicates; every other setting the process's default.
talvo_run_request pedigree_request(const char* ped_path, const char* result_path,
                                   const std::vector<double>& params, int family_wise) {
  talvo_run_request request{};
  request.size = sizeof request;
  request.input = TALVO_INPUT_PEDIGREE;
  request.map_path = "map.txt";
  request.ped_path = ped_path;
  request.result_path = result_path;
  std::copy(params.begin(), params.end(), request.params);
  request.family_wise = family_wise;
  return request;
}

FamilyRun run_family(const RunChoice& c) {
  talvo_reset_random_state();
  talvo_run_request request = pedigree_request("ped.txt", c.result.c_str(), c.params, c.replicates);
  request.threads = c.threads;
  request.shard_index = c.shard_index;
  request.shard_count = c.shard_count;
  request.seed_line = kSeedLine;
  request.adaptive_hits = c.adaptive_hits;
  FamilyRun out;
  {
    talvo_test::Recorder quiet;
    out.status = talvo_run(&request);
  }
  out.table = talvo_test::read_file(c.result).value_or("");
  out.minima = talvo_test::read_file(c.result + ".minp").value_or("");
  out.rows = talvo_test::read_file(c.result + ".minp.rows").value_or("");
  return out;
}

talvo::RunParams run_params(const std::vector<double>& p) {
  talvo::RunParams r;
  r.variant = p[0] == 1.0 ? talvo::Variant::affected : talvo::Variant::whole_sample;
  r.test = p[1] == 1.0 ? talvo::TestKind::risk : talvo::TestKind::hom;
  r.order = p[2] == 1.0 ? talvo::Order::descending : talvo::Order::ascending;
  r.pvalue_threshold = p[3];
  r.total_permutation = static_cast<int>(p[4]);
  return r;
}

// The stream's seed of kSeedLine, as the library reports it.
talvo::FamilySeed seed_of_line() {
  unsigned int words[4] = {0, 0, 0, 0};
  talvo_run_request request = pedigree_request("ped.txt", "seed.txt", {1, 0, 0, 0.05, 1, 0}, 1);
  request.seed_line = kSeedLine;
  request.family_seed = words;
  {
    talvo_test::Recorder quiet;
    EXPECT_EQ(talvo_run(&request), 0);
  }
  return {words[0], words[1], words[2], words[3]};
}

// The last field of each row, and the rows without it.
struct SplitTable {
  std::vector<std::string> without;
  std::vector<double> last;
};
SplitTable split_last_column(const std::string& table) {
  SplitTable s;
  for (const std::string& line : lines_of(table)) {
    const std::size_t tab = line.rfind('\t');
    s.without.push_back(line.substr(0, tab));
    s.last.push_back(std::strtod(line.c_str() + tab + 1, nullptr));
  }
  return s;
}

// A generated data set of the size and seed, written as map.txt and ped.txt
// into the current directory.
DataSet write_generated(int individuals, int markers, std::uint64_t seed) {
  DataShape shape;
  shape.individuals = individuals;
  shape.markers = markers;
  shape.seed = seed;
  const DataSet data = talvo_test::make_data(shape);
  talvo_test::write_file("map.txt", data.map);
  talvo_test::write_file("ped.txt", data.ped);
  return data;
}

// The pedigree with only the given markers' allele columns, each copies times.
std::string pedigree_of(const std::string& ped, const std::vector<std::size_t>& markers,
                        int copies) {
  std::string out;
  for (const std::string& line : lines_of(ped)) {
    std::vector<std::string> words;
    std::istringstream split(line);
    for (std::string w; split >> w;) words.push_back(w);
    for (std::size_t i = 0; i < 7; ++i) out += (i ? "\t" : "") + words[i];
    for (const std::size_t m : markers) {
      for (int k = 0; k < copies; ++k) out += "\t" + words[7 + 2 * m] + "\t" + words[8 + 2 * m];
    }
    out += "\n";
  }
  return out;
}

class FamilyEveryVariant : public testing::TestWithParam<std::vector<int>> {};

TEST_P(FamilyEveryVariant, MinimaAreTheReferencesOnEveryThreadCountAndShardSplit) {
  const int variant = GetParam()[0], kind = GetParam()[1], order = GetParam()[2];
  DataShape shape;
  shape.individuals = 160;
  shape.markers = 12;
  shape.covariate_levels = 15;  // ties
  shape.missing_genotype = 0.05;
  shape.missing_covariate = 0.04;
  shape.odd_codes = 0.01;
  shape.seed = 700 + static_cast<std::uint64_t>(variant * 4 + kind * 2 + order);
  const DataSet data = talvo_test::make_data(shape);
  talvo_test::ScratchDir dir;
  talvo_test::write_file("map.txt", data.map);
  talvo_test::write_file("ped.txt", data.ped);
  const std::vector<double> params = talvo_test::params(variant, kind, order, 0.2, 20);
  constexpr int kReplicates = 30;
  const std::vector<double> reference = talvo::reference_family_minima(
      run_params(params), talvo::extracts_of_pedigree(data.ped, shape.markers), seed_of_line(),
      kReplicates);
  // Some replicate must have gone below the floor, or nothing was compared.
  ASSERT_LT(*std::min_element(reference.begin(), reference.end()), 0.5);

  const FamilyRun one = run_family({params, kReplicates, 1});
  ASSERT_EQ(one.status, 0);
  EXPECT_EQ(values_of(one.minima), reference);
  for (const int threads : {2, 7}) {
    SCOPED_TRACE(threads);
    const FamilyRun more = run_family({params, kReplicates, threads});
    EXPECT_EQ(more.table, one.table);
    EXPECT_EQ(more.minima, one.minima);
  }
  // The shards' minima, replicate by replicate, are the whole run's; their
  // rows are its rows without the column, and their pval.raw values its own.
  const SplitTable whole = split_last_column(one.table);
  for (const int count : {3, 7}) {
    SCOPED_TRACE(count);
    std::vector<double> minima(kReplicates, 1.0);
    std::vector<std::string> rows = {whole.without.front()};
    std::vector<double> pval_raw;
    for (int k = 1; k <= count; ++k) {
      const FamilyRun shard =
          run_family({params, kReplicates, 2, k, count, "shard" + std::to_string(k) + ".txt"});
      ASSERT_EQ(shard.status, 0);
      const std::vector<double> part = values_of(shard.minima);
      ASSERT_EQ(part.size(), minima.size());
      for (std::size_t r = 0; r < part.size(); ++r) minima[r] = std::min(minima[r], part[r]);
      const std::vector<std::string> shard_rows = lines_of(shard.table);
      rows.insert(rows.end(), shard_rows.begin() + 1, shard_rows.end());
      for (const double v : values_of(shard.rows)) pval_raw.push_back(v);
    }
    EXPECT_EQ(minima, reference);
    EXPECT_EQ(rows, whole.without);
    ASSERT_EQ(pval_raw.size() + 1, whole.last.size());
    for (std::size_t i = 0; i < pval_raw.size(); ++i) {
      const double fwer = talvo::family_wise_pvalue(reference, pval_raw[i]);
      char printed[32];
      std::snprintf(printed, sizeof printed, "%10e", fwer);
      EXPECT_EQ(std::strtod(printed, nullptr), whole.last[i + 1]) << "row " << i + 1;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FamilyWise, FamilyEveryVariant,
                         testing::Values(std::vector<int>{1, 0, 0}, std::vector<int>{1, 0, 1},
                                         std::vector<int>{1, 1, 0}, std::vector<int>{1, 1, 1},
                                         std::vector<int>{2, 0, 0}, std::vector<int>{2, 0, 1},
                                         std::vector<int>{2, 1, 0}, std::vector<int>{2, 1, 1}),
                         talvo_test::variant_case_name);

// More markers than a block of the family-wise walk holds (two full blocks
// and a part): on 1 and 7 threads, the minima are the reference's.
TEST(FamilyWise, RunsOfMoreMarkersThanABlockHaveTheReferencesMinima) {
  for (const int kind : {0, 1}) {
    SCOPED_TRACE(kind);
    DataShape shape;
    shape.individuals = 150;
    shape.markers = 150;
    shape.covariate_levels = 40;
    shape.missing_genotype = 0.03;
    shape.missing_covariate = 0.02;
    shape.seed = 800 + static_cast<std::uint64_t>(kind);
    const DataSet data = talvo_test::make_data(shape);
    talvo_test::ScratchDir dir;
    talvo_test::write_file("map.txt", data.map);
    talvo_test::write_file("ped.txt", data.ped);
    const std::vector<double> params = talvo_test::params(2, kind, 0, 0.2, 20);
    constexpr int kReplicates = 20;
    const std::vector<double> reference = talvo::reference_family_minima(
        run_params(params), talvo::extracts_of_pedigree(data.ped, shape.markers), seed_of_line(),
        kReplicates);
    ASSERT_LT(*std::min_element(reference.begin(), reference.end()), 0.5);
    const FamilyRun one = run_family({params, kReplicates, 1});
    ASSERT_EQ(one.status, 0);
    EXPECT_EQ(values_of(one.minima), reference);
    const FamilyRun seven = run_family({params, kReplicates, 7});
    EXPECT_EQ(seven.table, one.table);
    EXPECT_EQ(seven.minima, one.minima);
  }
}

// Every golden case: the table with family-wise replicates is the golden
// table with the column appended, and without them it stays the golden one.
TEST(FamilyWise, GoldenTablesGainOnlyTheColumn) {
  for (const GoldenCase& c : golden_cases) {
    SCOPED_TRACE(c.name);
    talvo_test::ScratchDir dir;
    const std::string fixtures = TALVO_ANALYSIS_FIXTURES;
    talvo_test::write_file("map.txt", *talvo_test::read_file(fixtures + "/golden.map"));
    talvo_test::write_file("ped.txt", *talvo_test::read_file(fixtures + "/golden.ped"));
    std::vector<double> params;
    for (const std::string& p : c.params) params.push_back(std::strtod(p.c_str(), nullptr));
    const std::string golden =
        *talvo_test::read_file(fixtures + "/golden/" + c.name + "/result.txt");
    // The golden runs read the fixtures' seed file, not a seed line.
    talvo_test::write_file("randkem.txt", *talvo_test::read_file(fixtures + "/randkem.txt"));
    for (const int replicates : {0, 25}) {
      talvo_reset_random_state();
      talvo_run_request request = pedigree_request("ped.txt", "result.txt", params, replicates);
      request.threads = 3;
      request.adaptive_hits = c.adaptive_hits > 0 ? c.adaptive_hits : -1;
      {
        // The golden table is the first analysis of the process.
        talvo_test::Recorder quiet;
        ASSERT_EQ(talvo_run(&request), 0);
      }
      const std::string table = *talvo_test::read_file("result.txt");
      if (replicates == 0) {
        EXPECT_EQ(table, golden);
        continue;
      }
      const std::vector<std::string> with = lines_of(table), without = lines_of(golden);
      ASSERT_EQ(with.size(), without.size());
      EXPECT_EQ(with[0], without[0] + "\tpval.fwer");
      for (std::size_t i = 1; i < with.size(); ++i) {
        EXPECT_EQ(with[i].substr(0, with[i].rfind('\t')), without[i]);
      }
      EXPECT_EQ(values_of(*talvo_test::read_file("result.txt.minp")).size(), 25u);
    }
  }
}

// Adaptive permutation applies to the per-marker replicates only: with it,
// the table is the adaptive run's plus the column of the fixed run's
// family-wise replicates.
TEST(FamilyWise, CombinesWithAdaptivePermutation) {
  talvo_test::ScratchDir dir;
  write_generated(200, 12, 53);
  const std::vector<double> params = talvo_test::params(1, 0, 0, 0.5, 2000);
  const FamilyRun adaptive = run_family({params, 0, 3, 0, -1, "adaptive.txt", 5});
  const FamilyRun both = run_family({params, 120, 3, 0, -1, "both.txt", 5});
  const FamilyRun fixed = run_family({params, 120, 3, 0, -1, "fixed.txt"});
  ASSERT_EQ(both.status, 0);
  const SplitTable with = split_last_column(both.table);
  EXPECT_EQ(with.without, lines_of(adaptive.table));
  EXPECT_EQ(both.minima, fixed.minima);
  EXPECT_EQ(with.last, split_last_column(fixed.table).last);
  // Some marker stopped early, or adaptive permutation did nothing here.
  EXPECT_NE(lines_of(adaptive.table), split_last_column(fixed.table).without);
}

// The minima's file is an output like the table: one that would replace an
// input refuses the run before anything is written.
TEST(FamilyWise, MinimaThatWouldReplaceAnInputRefuseTheRun) {
  talvo_test::ScratchDir dir;
  const DataSet data = write_generated(60, 2, 59);
  std::filesystem::rename("ped.txt", "result.txt.minp");
  talvo_run_request request =
      pedigree_request("result.txt.minp", "result.txt", talvo_test::params(1, 0, 0, 0.05, 10), 5);
  char message[512];
  EXPECT_EQ(talvo_check_request(&request, message, sizeof message), TALVO_CHECK_OUTPUT_IS_INPUT);
  EXPECT_NE(std::string(message).find("it is the input file result.txt.minp"), std::string::npos)
      << message;
  {
    talvo_test::Recorder quiet;
    EXPECT_EQ(talvo_run(&request), 1);
  }
  EXPECT_EQ(talvo_test::read_file("result.txt.minp"), data.ped);
  EXPECT_FALSE(std::filesystem::exists("result.txt"));
}

// A map in which every marker appears three times gives every copy the
// pval.fwer of its marker in the run without copies, and the same minima.
TEST(FamilyWise, CopiesOfAMarkerShareItsFamilyWisePValue) {
  talvo_test::ScratchDir dir;
  const int markers = 6;
  const DataSet data = write_generated(200, markers, 41);
  const std::vector<double> params = talvo_test::params(2, 0, 0, 1.0, 10);
  const FamilyRun plain = run_family({params, 200, 2});
  ASSERT_EQ(plain.status, 0);

  std::string map;
  for (const std::string& line : lines_of(data.map)) {
    for (int k = 0; k < 3; ++k) map += "copy" + std::to_string(k) + "_" + line + "\n";
  }
  talvo_test::write_file("map.txt", map);
  talvo_test::write_file("ped.txt", pedigree_of(data.ped, {0, 1, 2, 3, 4, 5}, 3));
  const FamilyRun copies = run_family({params, 200, 2});
  ASSERT_EQ(copies.status, 0);
  EXPECT_EQ(copies.minima, plain.minima);
  const SplitTable a = split_last_column(plain.table), b = split_last_column(copies.table);
  ASSERT_EQ(b.last.size(), 3 * (a.last.size() - 1) + 1);
  ASSERT_EQ(a.last.size(), static_cast<std::size_t>(markers) + 1);
  for (std::size_t i = 1; i < a.last.size(); ++i) {
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(b.last[3 * (i - 1) + k + 1], a.last[i]);
  }
  // Some copy must be below 1, or the comparison says little.
  EXPECT_LT(*std::min_element(a.last.begin() + 1, a.last.end()), 1.0);
}

// A marker with a smaller pval.raw never has a larger pval.fwer.
TEST(FamilyWise, SmallerRawPValueNeverHasLargerFamilyWisePValue) {
  talvo_test::ScratchDir dir;
  write_generated(240, 30, 43);
  const FamilyRun run = run_family({talvo_test::params(1, 1, 0, 0.05, 10), 300, 3});
  ASSERT_EQ(run.status, 0);
  struct Row {
    double raw, fwer;
  };
  std::vector<Row> rows;
  for (const std::string& line : lines_of(run.table)) {
    if (line.rfind("mark\t", 0) == 0) continue;
    const char* raw = line.c_str() + line.find('\t') + 1;
    rows.push_back(
        {std::strtod(raw, nullptr), std::strtod(line.c_str() + line.rfind('\t') + 1, nullptr)});
  }
  std::sort(rows.begin(), rows.end(), [](const Row& x, const Row& y) { return x.raw < y.raw; });
  for (std::size_t i = 1; i < rows.size(); ++i) {
    EXPECT_LE(rows[i - 1].fwer, rows[i].fwer) << rows[i - 1].raw << " against " << rows[i].raw;
  }
  EXPECT_LT(rows.front().fwer, rows.back().fwer);
}

// With one marker the family is the marker: pval.fwer and pval.perm estimate
// the same p-value, and at 20,000 replicates each agree within Monte Carlo
// error (four standard errors of the difference).
TEST(FamilyWise, OneMarkerAgreesWithItsPermutationPValue) {
  talvo_test::ScratchDir dir;
  // The fourth marker: a common allele without effect.
  const DataSet data = write_generated(200, 4, 47);
  talvo_test::write_file("map.txt", lines_of(data.map)[3] + "\n");
  talvo_test::write_file("ped.txt", pedigree_of(data.ped, {3}, 1));
  for (const int kind : {0, 1}) {
    SCOPED_TRACE(kind);
    const FamilyRun run = run_family({talvo_test::params(2, kind, 0, 1.0, 20000), 20000, 4});
    ASSERT_EQ(run.status, 0);
    const std::vector<std::string> row = lines_of(run.table);
    ASSERT_EQ(row.size(), 2u);
    std::vector<std::string> fields;
    std::istringstream split(row[1]);
    for (std::string f; std::getline(split, f, '\t');) fields.push_back(f);
    const double perm = std::strtod(fields[2].c_str(), nullptr);
    const double fwer = std::strtod(fields.back().c_str(), nullptr);
    const double p = 0.5 * (perm + fwer);
    ASSERT_GT(p, 0.01);  // a p-value the replicates can estimate
    ASSERT_LT(p, 0.99);
    EXPECT_LE(std::fabs(perm - fwer), 4.0 * std::sqrt(2.0 * p * (1.0 - p) / 20000.0))
        << "pval.perm " << perm << " pval.fwer " << fwer;
  }
}

// The sorted search counts the replicates at most pval.raw as the plain
// count does: ties, both zeros, infinities, a NaN pval.raw and NaN minima.
TEST(FamilyWise, SortedCountAgreesWithThePlainCount) {
  const double nan = std::nan("");
  const double inf = HUGE_VAL;
  const std::vector<std::vector<double>> minima_sets = {
      {},
      {0.5},
      {0.25, 0.001, 0.25, 1.0, 0.0, -0.0, 0.001, 1e-300},
      {nan, 0.3, nan, 0.3, inf},
  };
  const std::vector<double> raw = {nan,  -inf, -0.0, 0.0, 1e-300, 0.001, 0.0010000000000000002,
                                   0.25, 0.3,  0.5,  1.0, inf};
  for (const std::vector<double>& minima : minima_sets) {
    const talvo::FamilyWisePvalues sorted(minima);
    for (const double p : raw) {
      EXPECT_EQ(sorted(p), talvo::family_wise_pvalue(minima, p))
          << "pval.raw " << p << " against " << minima.size() << " minima";
    }
  }
}

}  // namespace
