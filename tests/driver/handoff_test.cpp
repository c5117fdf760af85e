// What the loading half hands to the analysis: linked with a recording
// analyse_marker in place of the real one, a run shows which markers reach
// the analysis, in which order, with which extract and sample.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "run/marker.h"
#include "include/talvo.h"
#include "tests/support/recorder.h"
#include "tests/support/scratch_dir.h"

namespace {

struct Call {
  talvo::RunParams params;
  int marker_count;
  long header_bytes;  // how much of the result file was written before the call
  std::string name;
  talvo::Extract extract;
  // The marker's genotype codes and odd pairs (the genotypes point into the
  // run's source, which the run takes with it).
  std::vector<std::uint8_t> codes;
  std::size_t odd = 0;
  talvo::MarkerSample sample;
};

std::vector<Call> calls;

}  // namespace

namespace talvo {

void analyse_marker(const MarkerRun& run, const std::string& marker_name, const Extract& extract,
                    MarkerGenotypes genotypes, MarkerSample& sample) {
  std::fflush(run.writer->file());
  std::vector<std::uint8_t> codes;
  for (std::size_t i = 0; i < genotypes.individuals(); ++i) codes.push_back(genotypes.code(i));
  calls.push_back({run.config->params, run.config->marker_count, std::ftell(run.writer->file()),
                   marker_name, extract, codes, genotypes.odd().size(), sample});
}

}  // namespace talvo

namespace {

using talvo_test::Recorder;
using talvo_test::ScratchDir;
using talvo_test::write_file;

// A pedigree row with three markers, the third a copy of the first.
std::string row(const std::string& fam, const std::string& ind, int aff, const std::string& cov,
                const std::string& m1, const std::string& m2) {
  return fam + "\t" + ind + "\t0\t0\t1\t" + std::to_string(aff) + "\t" + cov + "\t" + m1 + "\t" +
         m2 + "\t" + m1 + "\n";
}

TEST(Handoff, AcceptedMarkersReachTheAnalysisInMapOrder) {
  ScratchDir dir;
  Recorder recorder;
  calls.clear();
  // rs1: 20 affected, 20 unaffected; rs2: one affected fewer (skipped).
  std::string ped = row("FAM_0001", "100000000000000001", 1, "-9999", "1\t1", "1\t1");
  for (int i = 1; i < 20; ++i) ped += row("U", std::to_string(i), 1, "7.25", "1\t2", "1\t2");
  for (int i = 1; i <= 20; ++i) {
    ped += row("A", std::to_string(i), 2, std::to_string(i), "2\t2", i == 1 ? "0\t2" : "2\t2");
  }
  write_file("map.txt", "rs1\t1\t1\nrs2\t1\t2\nrs3\t1\t3\n");
  write_file("ped.txt", ped);
  std::string paths[3] = {"map.txt", "ped.txt", "result.txt"};
  char* files[3] = {paths[0].data(), paths[1].data(), paths[2].data()};
  double params[6] = {1, 1, 1, 0.5, 7, 2};
  int status = -1;
  talvo_checked(files, params, &status);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "rs1");
  EXPECT_EQ(calls[1].name, "rs3");
  for (const Call& c : calls) {
    EXPECT_EQ(c.marker_count, 3);
    EXPECT_EQ(c.header_bytes, 147);
    EXPECT_EQ(c.params.variant, talvo::Variant::affected);
    EXPECT_EQ(c.params.test, talvo::TestKind::risk);
    EXPECT_EQ(c.params.order, talvo::Order::descending);
    EXPECT_EQ(c.params.pvalue_threshold, 0.5);
    EXPECT_EQ(c.params.total_permutation, 7);
    EXPECT_EQ(c.params.detail, talvo::DetailRule::bonferroni);
    // The whole extract, before filtering, identifiers as written.
    ASSERT_EQ(c.extract.rows(), 40u);
    EXPECT_EQ(c.extract.family_id[0], "FAM_0001");
    EXPECT_EQ(c.extract.individual_id[0], "100000000000000001");
    EXPECT_EQ(c.extract.covariate[0], -9999.0f);
    EXPECT_EQ(c.extract.covariate[1], 7.25f);
    // The marker's genotypes: row 1 "1 1", the other unaffected "1 2", the
    // affected "2 2"; none odd.
    ASSERT_EQ(c.codes.size(), 40u);
    EXPECT_EQ(c.odd, 0u);
    EXPECT_EQ(c.codes[0], talvo::GenotypeTable::kHomozygous1);
    EXPECT_EQ(c.codes[1], talvo::GenotypeTable::kHeterozygous);
    EXPECT_EQ(c.codes[39], talvo::GenotypeTable::kHomozygous2);
    EXPECT_EQ(c.sample.numaff, 20);
    EXPECT_EQ(c.sample.numunaff, 20);
    EXPECT_EQ(c.sample.unaff_allele1, 2 + 19);
    EXPECT_EQ(c.sample.unaff_allele2, 19);
    EXPECT_EQ(c.sample.affection.size(), 40u);
    EXPECT_EQ(c.sample.aff_covariate.front(), 1.0f);
    EXPECT_EQ(c.sample.aff_covariate.back(), 20.0f);
  }
}

}  // namespace
