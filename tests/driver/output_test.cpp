// The result row, the detail-file rule, name and lines.
#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <string>
#include <vector>

#include "run/marker.h"
#include "output/output.h"

namespace talvo {
namespace {

// The row is compared as one string, so a change in column order, precision or separator fails
// here. Both p-values use exponent notation, while the deviation, frequencies, cut and odds
// figures print with six decimals.
TEST(Output, ResultRowFormats) {
  MarkerResult r;
  r.pval_raw = 0.0123456;
  r.pval_perm = 0.05f;
  r.sd_pval = 0.0218f;
  r.freq_case = 0.4;
  r.freq_control = 0.25;
  r.cuttrait = 7.5f;
  r.odds_ratio = 2.0;
  r.lower_ci = 0.5;
  r.upper_ci = 8.0;
  r.total_permutation = 1000;
  r.numaff = 50;
  r.numaff_subset = 30;
  r.numunaff = 60;
  r.numunaff_subset = 60;
  EXPECT_EQ(format_result_row("rs1", r),
            "rs1\t1.234560e-02\t5.000000e-02\t0.021800\t0.400000\t0.250000\t7.500000\t2.000000\t"
            "0.500000\t8.000000\t1000\t50\t30\t60\t60\n");

  // The second row reuses r, so the fields not set again (freq_case and the four subject counts)
  // carry over. The permuted p-value is padded to ten columns, which shows only for nan, and the
  // name is copied as text, so its %s and blank survive.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  r.pval_raw = 0.99;
  r.pval_perm = nan;
  r.sd_pval = nan;
  r.freq_control = 0.0;
  r.cuttrait = -2.25f;
  r.odds_ratio = inf;
  r.lower_ci = std::numeric_limits<double>::quiet_NaN();
  r.upper_ci = inf;
  r.total_permutation = -3;
  EXPECT_EQ(format_result_row("a%s b", r),
            "a%s b\t9.900000e-01\t       nan\tnan\t0.400000\t0.000000\t-2.250000\tinf\tnan\t"
            "inf\t-3\t50\t30\t60\t60\n");
}

// The cases fit a strict limit of 0.05 for nominal and 0.05 / markers for bonferroni. With 10
// markers the limit is 0.005, so 0.0049 gets a file and 0.005 does not. A nan p-value gets none.
TEST(Output, DetailRule) {
  struct Case {
    int rule;
    float pval_perm;
    int markers;
    bool wanted;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Case> cases = {
      {1, 0.049f, 1, true},   {1, 0.05f, 1, false},   {1, nan, 1, false},     {2, 0.004f, 10, true},
      {2, 0.006f, 10, false}, {2, 0.005f, 10, false}, {2, 0.0049f, 10, true}, {2, 0.04f, 1, true},
      {0, 0.0f, 1, false},    {3, 0.0f, 1, false},    {-1, 0.0f, 1, false},
  };
  for (const Case& c : cases) {
    // The rule as the run converts the parameter: 1 and 2 ask for files.
    const DetailRule rule = c.rule == 1   ? DetailRule::nominal
                            : c.rule == 2 ? DetailRule::bonferroni
                                          : DetailRule::none;
    EXPECT_EQ(detail_file_wanted(rule, c.pval_perm, c.markers), c.wanted)
        << c.rule << " " << c.pval_perm << " " << c.markers;
  }
}

// Both kinds of slash become underscores, so a marker name cannot lead out of the directory; dots
// stay, as in .._etc_x. The 60-character name guards against a fixed-length buffer cutting it
// short.
TEST(Output, DetailFileNameHoldsTheWholeNameInTheCurrentDirectory) {
  const std::string long_name(60, 'x');
  EXPECT_EQ(detail_file_name(Variant::affected, "rs12"), "TALVO1_rs12");
  EXPECT_EQ(detail_file_name(Variant::whole_sample, "rs12"), "TALVO2_rs12");
  EXPECT_EQ(detail_file_name(Variant::affected, "../etc/x"), "TALVO1_.._etc_x");
  EXPECT_EQ(detail_file_name(Variant::whole_sample, "a\\b/c"), "TALVO2_a_b_c");
  EXPECT_EQ(detail_file_name(Variant::affected, long_name), "TALVO1_" + long_name);
}

Extract sample_extract() {
  Extract e;
  struct Row {
    const char* fam;
    const char* id;
    float sex, aff, cov, a1, a2;
  };
  const std::vector<Row> rows = {
      {"FAM01", "17", 1, 1, 12, 1, 2},               // unaffected beyond the cut
      {"FAM01", "18", 2, 2, 12, 1, 2},               // affected beyond the cut
      {"F2", "0012345678901234", 1.7f, 2, 5, 1, 1},  // affected inside; id as written
      {"F2", "20", 1, 1, 3, 1, 0},                   // allele 2 missing
      {"F3", "21", 2, 2, -9999, 2, 2},               // missing covariate lies below every cut
      {"F3", "22", 1, 0, 7, 3, 3},      // affection 0, alleles outside {1, 2}, on the cut
      {"F4", "23", 2, 1, -9999, 1, 1},  // unaffected without covariate
  };
  // The vectors run in parallel: index i in each of the seven is the same individual, so a new
  // field must be pushed for every row.
  for (const Row& r : rows) {
    e.family_id.push_back(r.fam);
    e.individual_id.push_back(r.id);
    e.sex.push_back(r.sex);
    e.affection.push_back(r.aff);
    e.covariate.push_back(r.cov);
    e.allele1.push_back(r.a1);
    e.allele2.push_back(r.a2);
  }
  return e;
}

TEST(Output, DetailLinesListTheChosenSubset) {
  const Extract e = sample_extract();
  // With the flag false the cut keeps covariates up to 7. Here it drops the affected 18 at 12 but
  // not the unaffected 17 at 12, and 20 goes for its missing allele. Sex 1.7 prints as 1.
  EXPECT_EQ(format_detail_lines(e, Variant::affected, false, 7.0f),
            "FAM01\t17\t1\t1\t12.000000\t1\t2\n"
            "F2\t0012345678901234\t1\t2\t5.000000\t1\t1\n"
            "F3\t21\t2\t2\t-9999.000000\t2\t2\n"
            "F3\t22\t1\t0\t7.000000\t3\t3\n"
            "F4\t23\t2\t1\t-9999.000000\t1\t1\n");
  // The whole sample puts the unaffected under the cut too. With the flag true it keeps covariates
  // from 7 upward, so 22, exactly on the cut, stays and the -9999 rows fall out.
  EXPECT_EQ(format_detail_lines(e, Variant::whole_sample, true, 7.0f),
            "FAM01\t17\t1\t1\t12.000000\t1\t2\n"
            "FAM01\t18\t2\t2\t12.000000\t1\t2\n"
            "F3\t22\t1\t0\t7.000000\t3\t3\n");
  EXPECT_EQ(format_detail_lines(e, Variant::whole_sample, false, -10000.0f), "");
}

TEST(Output, TruncationTowardZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Converting nan or an out-of-range float to int is undefined in C++, so the function must
  // settle on INT_MIN itself. 2147483520 is the largest float below 2^31 and must still convert
  // exactly.
  const std::vector<std::pair<float, int>> cases = {
      {1.7f, 1},
      {-1.7f, -1},
      {0.0f, 0},
      {-9999.0f, -9999},
      {3e9f, INT_MIN},
      {-3e9f, INT_MIN},
      {nan, INT_MIN},
      {-2147483648.0f, INT_MIN},
      {2147483520.0f, 2147483520},
  };
  for (auto [value, expected] : cases) EXPECT_EQ(truncate_to_int(value), expected) << value;
}

}  // namespace
}  // namespace talvo
