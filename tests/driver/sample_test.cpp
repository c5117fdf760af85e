// A marker's sample: the extract read back from its file, the filter for
// missing data in both variants, the counts and the unaffected allele counts.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "stats/sample.h"
#include "support/text_file.h"
#include "tests/support/recorder.h"
#include "tests/support/scratch_dir.h"

namespace {

// The variants by their numbers: 1 the affected ordered, 2 everybody.
talvo::Variant variant_of(int number) {
  // Any number other than 1 selects the whole sample; the tables below pass 0 for it. A mistyped
  // number would therefore run as that variant and not fail.
  return number == 1 ? talvo::Variant::affected : talvo::Variant::whole_sample;
}

using talvo::Extract;
using talvo::MarkerSample;
using talvo::SampleOutcome;
using talvo_test::read_file;
using talvo_test::Recorder;
using talvo_test::ScratchDir;
using talvo_test::stop_status;
using talvo_test::write_file;

// Filled by position, so the order of the fields matters: {1, 200, 1, 2} is an unaffected person
// (affection 1) with covariate 200 and genotype 1/2. Affection 2 means affected.
struct Person {
  float affection, covariate, allele1, allele2;
};

// 20 affected (covariates 1 .. 20, genotype 1/2) and 20 unaffected
// (covariates 101 .. 120, genotype 1/1): just enough for a scan.
std::vector<Person> base_group() {
  // The affected take indexes 0 to 19 and the unaffected 20 to 39. The Filter test cuts people off
  // the end of each half by these indexes, so the order and the two sizes must stay as they are.
  std::vector<Person> people;
  for (int i = 1; i <= 20; ++i) people.push_back({2, float(i), 1, 2});
  for (int i = 1; i <= 20; ++i) people.push_back({1, float(100 + i), 1, 1});
  return people;
}

// Turns the people into the extract's parallel columns, where index i is the same person in each
// one. Each column needs its push here, or the columns would differ in length. Sex is the same for
// everybody.
Extract extract_of(const std::vector<Person>& people) {
  Extract e;
  for (std::size_t i = 0; i < people.size(); ++i) {
    e.family_id.push_back("F" + std::to_string(i));
    e.individual_id.push_back(std::to_string(i));
    e.sex.push_back(1);
    e.affection.push_back(people[i].affection);
    e.covariate.push_back(people[i].covariate);
    e.allele1.push_back(people[i].allele1);
    e.allele2.push_back(people[i].allele2);
  }
  return e;
}

// The cases are brace-initialised by position, so a field added or moved here shifts the values of
// each case in the table. The numbers from retained on are what the filter must leave in the
// sample, also when it refuses the marker.
struct FilterCase {
  const char* label;
  int variant;
  std::vector<Person> extra;  // added to the base group
  int drop_base_affected;     // removed from the end of the base affected
  int drop_base_unaffected;   // removed from the end of the base unaffected
  SampleOutcome outcome;
  int retained, numaff, numunaff;
  int unaff_allele1, unaff_allele2;  // variant 1 only
};

// GoogleTest finds this overload by the argument's type and uses it to print a failing parameter,
// which gives the case's label instead of a dump of the struct's bytes.
void PrintTo(const FilterCase& c, std::ostream* os) {
  *os << c.label;
}

class Filter : public testing::TestWithParam<FilterCase> {};

// Builds the group from the base people that stay, followed by the extra ones, and filters it into
// a sample that already holds values. Case 19_affected_v1 keeps 19 affected and 20 unaffected and
// adds one unaffected 1/2: 40 are retained, 21 of them unaffected, and the alleles count 20 * 2 +
// 1 = 41 and 1.
TEST_P(Filter, CountsAndDecision) {
  const FilterCase& c = GetParam();
  std::vector<Person> people;
  const std::vector<Person> base = base_group();
  // A drop of 20 makes the bound 0 here and 20 in the next loop, so neither loop adds anybody; the
  // two no_individuals cases use this to get an empty extract.
  for (int i = 0; i < 20 - c.drop_base_affected; ++i) people.push_back(base[i]);
  for (int i = 20; i < 40 - c.drop_base_unaffected; ++i) people.push_back(base[i]);
  people.insert(people.end(), c.extra.begin(), c.extra.end());
  MarkerSample sample;
  // The filter has to overwrite or clear these. If it added to what it finds, numaff would start
  // from 99 and the affected list would keep five foreign covariates.
  sample.numaff = 99;  // stale values of an earlier marker
  sample.aff_covariate.assign(5, 7.0f);
  EXPECT_EQ(talvo::filter_sample(variant_of(c.variant), extract_of(people), sample), c.outcome);
  // The retained can outnumber numaff plus numunaff: a person whose affection is neither 1 nor 2
  // stays in the lists but is in neither count, as in the cases that expect 41 or 42 retained
  // beside 20 and 20.
  EXPECT_EQ(sample.affection.size(), std::size_t(c.retained));
  EXPECT_EQ(sample.covariate.size(), std::size_t(c.retained));
  EXPECT_EQ(sample.numaff, c.numaff);
  EXPECT_EQ(sample.numunaff, c.numunaff);
  if (c.variant == 1) {
    EXPECT_EQ(sample.aff_covariate.size(), std::size_t(c.numaff));
    EXPECT_EQ(sample.unaff_allele1, c.unaff_allele1);
    EXPECT_EQ(sample.unaff_allele2, c.unaff_allele2);
  } else {
    // The whole-sample variant has no separate list of the affected and no allele tally, so the
    // five stale covariates must be gone and both counts zero.
    EXPECT_TRUE(sample.aff_covariate.empty());
    EXPECT_EQ(sample.unaff_allele1 + sample.unaff_allele2, 0);
  }
}

// The code for a missing covariate counts as such by its exact value: -9999.5, which a float holds
// exactly, is an ordinary covariate in one of the cases below.
constexpr float missing = -9999.0f;
using O = SampleOutcome;

// What decides a case differs by variant. With variant 1 a missing covariate drops an affected
// person but not an unaffected one: 19 unaffected 1/1 and one 1/2 without covariate give 20
// unaffected and alleles 19 * 2 + 1 = 39 and 1. An unaffected 1/3 is retained there but not
// counted, so numunaff stays at 19 and the marker is refused, while an affected 2/3 counts. With
// both groups too small the outcome is too_few_affected. The labels become test names, so they
// must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Filter,
    testing::Values(
        FilterCase{"exactly_20_and_20_v1", 1, {}, 0, 0, O::accepted, 40, 20, 20, 40, 0},
        FilterCase{"exactly_20_and_20_v2", 0, {}, 0, 0, O::accepted, 40, 20, 20, 0, 0},
        FilterCase{
            "19_affected_v1", 1, {{1, 200, 1, 2}}, 1, 0, O::too_few_affected, 40, 19, 21, 41, 1},
        FilterCase{"19_affected_v2", 0, {}, 1, 0, O::too_few_affected, 39, 19, 20, 0, 0},
        FilterCase{"19_unaffected_v1", 1, {}, 0, 1, O::too_few_unaffected, 39, 20, 19, 38, 0},
        FilterCase{"19_unaffected_v2", 0, {}, 0, 1, O::too_few_unaffected, 39, 20, 19, 0, 0},
        FilterCase{"v1_unaffected_without_covariate_stays",
                   1,
                   {{1, missing, 1, 2}},
                   0,
                   1,
                   O::accepted,
                   40,
                   20,
                   20,
                   39,
                   1},
        FilterCase{"v1_affected_without_covariate_goes",
                   1,
                   {{2, missing, 1, 2}},
                   1,
                   0,
                   O::too_few_affected,
                   39,
                   19,
                   20,
                   40,
                   0},
        FilterCase{"v2_unaffected_without_covariate_goes",
                   0,
                   {{1, missing, 1, 2}},
                   0,
                   1,
                   O::too_few_unaffected,
                   39,
                   20,
                   19,
                   0,
                   0},
        FilterCase{"v1_invalid_unaffected_genotype_stays_uncounted",
                   1,
                   {{1, 5, 1, 3}},
                   0,
                   1,
                   O::too_few_unaffected,
                   40,
                   20,
                   19,
                   38,
                   0},
        FilterCase{"v1_invalid_affected_genotype_counts",
                   1,
                   {{2, 5, 2, 3}},
                   1,
                   0,
                   O::accepted,
                   40,
                   20,
                   20,
                   40,
                   0},
        FilterCase{"v2_invalid_genotypes_count",
                   0,
                   {{2, 5, 2, 3}, {1, 5, 3, 3}},
                   1,
                   1,
                   O::accepted,
                   40,
                   20,
                   20,
                   0,
                   0},
        FilterCase{"v2_affection_0_retained_uncounted",
                   0,
                   {{0, 50, 1, 2}},
                   0,
                   0,
                   O::accepted,
                   41,
                   20,
                   20,
                   0,
                   0},
        FilterCase{"v1_affection_0_retained_uncounted",
                   1,
                   {{0, 50, 1, 2}, {3, 50, 1, 2}},
                   0,
                   0,
                   O::accepted,
                   42,
                   20,
                   20,
                   40,
                   0},
        FilterCase{"covariate_minus_9999_5_is_a_value",
                   0,
                   {{2, -9999.5f, 1, 2}},
                   1,
                   0,
                   O::accepted,
                   40,
                   20,
                   20,
                   0,
                   0},
        FilterCase{"allele1_0_goes_v1",
                   1,
                   {{2, 5, 0, 1}, {1, 5, 0, 1}},
                   0,
                   0,
                   O::accepted,
                   40,
                   20,
                   20,
                   40,
                   0},
        FilterCase{
            "allele2_0_goes_v2", 0, {{2, 5, 1, 0}}, 1, 0, O::too_few_affected, 39, 19, 20, 0, 0},
        FilterCase{"no_individuals_v1", 1, {}, 20, 20, O::too_few_affected, 0, 0, 0, 0, 0},
        FilterCase{"no_individuals_v2", 0, {}, 20, 20, O::too_few_affected, 0, 0, 0, 0, 0}),
    [](const testing::TestParamInfo<FilterCase>& info) { return info.param.label; });

// Every pair through the filter: the matrix's pairs by their code, the odd
// ones by their values (a pair other than 1 1, 1 2, 2 1 and 2 2, bit for
// bit, adds nothing; a missing allele, 0 or -0, drops the individual).
TEST(Filter, AlleleTallyRule) {
  using talvo::TallyCode;
  // count1 and count2 are what one unaffected person adds to the two allele counts, so a counted
  // pair adds up to 2 and an odd pair to 0.
  struct Tally {
    float allele1, allele2;
    int count1, count2, numunaff;
    TallyCode code;
  };
  // NaN compares unequal to everything, zero included, so it is not taken for a missing allele:
  // the person stays in the list with kNoTally.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Tally& t :
       {Tally{1, 1, 2, 0, 1, talvo::kTwoAllele1}, Tally{1, 2, 1, 1, 1, talvo::kOneEach},
        Tally{2, 1, 1, 1, 1, talvo::kOneEach}, Tally{2, 2, 0, 2, 1, talvo::kTwoAllele2},
        Tally{1, 3, 0, 0, 0, talvo::kNoTally}, Tally{3, 2, 0, 0, 0, talvo::kNoTally},
        Tally{-1, -1, 0, 0, 0, talvo::kNoTally}, Tally{1.5f, 1, 0, 0, 0, talvo::kNoTally},
        Tally{nan, 1, 0, 0, 0, talvo::kNoTally}, Tally{2, -nan, 0, 0, 0, talvo::kNoTally}}) {
    SCOPED_TRACE(testing::Message() << t.allele1 << "/" << t.allele2);
    MarkerSample sample;
    // The outcome is ignored on purpose of the check: one person can never reach the minimum of
    // 20, yet the counts and lists must be filled even for a refused marker.
    talvo::filter_sample(talvo::Variant::affected, extract_of({{1, 5, t.allele1, t.allele2}}),
                         sample);
    EXPECT_EQ(sample.unaff_allele1, t.count1);
    EXPECT_EQ(sample.unaff_allele2, t.count2);
    EXPECT_EQ(sample.numunaff, t.numunaff);
    // The list has one entry for the odd pairs too, which shows that such a person is retained and
    // merely not tallied.
    EXPECT_EQ(sample.genotype, std::vector<TallyCode>{t.code});
    // The filter and the free function must give the same code for a pair, so a change to the rule
    // has to reach both.
    EXPECT_EQ(talvo::tally_code(t.allele1, t.allele2), t.code);
  }
  // Minus zero equals zero as a float but has other bits, so a test of the bits alone would let it
  // through as an allele. One zero in either place is enough to drop the person.
  for (const auto& [allele1, allele2] : {std::pair{1.0f, -0.0f}, std::pair{-0.0f, -0.0f},
                                         std::pair{0.0f, 2.0f}, std::pair{3.0f, 0.0f}}) {
    SCOPED_TRACE(testing::Message() << allele1 << "/" << allele2);
    for (const int variant : {1, 0}) {
      MarkerSample sample;
      // The person is affected and has a covariate, so under variant 1 a retained one would show
      // up in aff_genotype as well as in genotype.
      talvo::filter_sample(variant_of(variant), extract_of({{2, 5, allele1, allele2}}), sample);
      EXPECT_TRUE(sample.genotype.empty());
      EXPECT_TRUE(sample.aff_genotype.empty());
    }
  }
}

// Of the five people the third goes for its missing covariate and the fifth for its allele 0,
// which leaves covariates 9, 3 and 4. The affected lists are the same sequence without the
// unaffected 3. Covariate, affection and genotype are matched by index, so a filter that reordered
// one of them would mix up people.
TEST(Filter, ListsKeepExtractOrder) {
  MarkerSample sample;
  talvo::filter_sample(
      talvo::Variant::affected,
      extract_of({{2, 9, 1, 2}, {1, 3, 2, 2}, {2, missing, 1, 1}, {2, 4, 1, 1}, {1, 1, 0, 1}}),
      sample);
  EXPECT_EQ(sample.covariate, (std::vector<float>{9, 3, 4}));
  EXPECT_EQ(sample.affection, (std::vector<float>{2, 1, 2}));
  EXPECT_EQ(sample.aff_covariate, (std::vector<float>{9, 4}));
  EXPECT_EQ(sample.genotype, (std::vector<talvo::TallyCode>{talvo::kOneEach, talvo::kTwoAllele2,
                                                            talvo::kTwoAllele1}));
  EXPECT_EQ(sample.aff_genotype,
            (std::vector<talvo::TallyCode>{talvo::kOneEach, talvo::kTwoAllele1}));
}

TEST(Announce, MessagesOfEachOutcome) {
  MarkerSample sample;
  // The size of this list is the number announced as sampled, and numaff the number announced as
  // affected. They differ, 41 and 21, so that a mix-up of the two shows.
  sample.affection.assign(41, 1.0f);
  sample.numaff = 21;
  struct Expect {
    int variant;
    SampleOutcome outcome;
    std::string out;
  };
  const std::string sampled = "Number of sampled individuals for this marker: 41\n\n";
  const std::string aff =
      "There is less than 20 affected after removing missing data, skip to next marker\n";
  const std::string unaff =
      "There is less than 20 unaffected after removing missing data, skip to next marker\n";
  // Variant 1 names its number of affected for an accepted marker only, and a refusal gives just
  // the reason. The whole-sample variant puts the number sampled first in all three outcomes.
  for (const Expect& e :
       {Expect{1, O::accepted, "number of affected  for  this marker 21\n\n"},
        Expect{1, O::too_few_affected, aff}, Expect{1, O::too_few_unaffected, unaff},
        Expect{0, O::accepted, sampled}, Expect{0, O::too_few_affected, sampled + aff},
        Expect{0, O::too_few_unaffected, sampled + unaff}}) {
    // A recorder for each case, so that the text compared below holds that case's messages alone.
    Recorder recorder;
    talvo::Transcript said;
    talvo::announce_sample(variant_of(e.variant), sample, e.outcome, said);
    // announce_sample writes into the transcript; the recorder is compared after pass_on has
    // handed the text over.
    said.pass_on();
    EXPECT_EQ(recorder.out(), e.out);
    // A skipped marker is ordinary output, not an error: the reasons for skipping must not carry
    // the error flag either.
    for (const auto& m : recorder.messages()) EXPECT_EQ(m.is_error, 0) << m.text;
  }
}

// Reads text as the extract of the marker after skip_fields allele columns.
int read_back(const std::string& text, int rows, int skip_fields, Extract& extract) {
  // Written to the working directory, so a caller needs a ScratchDir alive before it calls this.
  write_file("extract", text);
  talvo::File file = talvo::open_file("extract", "r");
  // Gives 0 when the reading finishes and 1 when read_extract stops the run. The name ped.txt is
  // there for the error messages, which point the user to the pedigree and not to the extract; no
  // such file is created.
  return stop_status(
      [&] { talvo::read_extract(file.get(), rows, "ped.txt", skip_fields, extract); });
}

TEST(ReadExtract, IdentifiersAsWrittenValuesAsFloats) {
  ScratchDir dir;
  Extract extract;
  extract.family_id.assign(5, "stale");
  // 16777217 is 2^24 + 1, which a float cannot hold: as a covariate it becomes 16777216, while the
  // same digits as an identifier stay whole. The leading zeros of 0012 would also be lost if
  // identifiers went through a number. The five stale names must be replaced, not added to.
  ASSERT_EQ(read_back("0012\t16777217\t1\t2\t16777217\t1\t2\n"
                      "FAM_X\tind-7\t2\t1\t-9999.5\t0\t1e0\n",
                      2, 0, extract),
            0);
  EXPECT_EQ(extract.family_id, (std::vector<std::string>{"0012", "FAM_X"}));
  EXPECT_EQ(extract.individual_id, (std::vector<std::string>{"16777217", "ind-7"}));
  EXPECT_EQ(extract.sex, (std::vector<float>{1, 2}));
  EXPECT_EQ(extract.affection, (std::vector<float>{2, 1}));
  EXPECT_EQ(extract.covariate, (std::vector<float>{16777216.0f, -9999.5f}));
  EXPECT_EQ(extract.allele1, (std::vector<float>{1, 0}));
  EXPECT_EQ(extract.allele2, (std::vector<float>{2, 1}));
  EXPECT_EQ(extract.rows(), 2u);
}

TEST(ReadExtract, NothingReadForNoRows) {
  ScratchDir dir;
  Extract extract;
  // Asking for no rows must still empty the columns, or the three values of an earlier marker
  // would pass for rows of this one.
  extract.affection.assign(3, 1.0f);
  EXPECT_EQ(read_back("", 0, 0, extract), 0);
  EXPECT_EQ(extract.rows(), 0u);
  EXPECT_TRUE(extract.family_id.empty());
}

// The column reported is the pedigree's, not the extract's. Sex, affection and covariate are
// columns 5, 6 and 7 whatever the marker, so the covariate stays at 7 with 4 fields skipped. The
// alleles move with skip_fields: allele1 is 8 + 4 = 12 and allele2 is 9 + 2 = 11. The word 1a
// starts like a number, so the whole word has to be checked.
TEST(ReadExtract, NotANumberNamesRowColumnAndValue) {
  struct Bad {
    int field;  // 2 .. 6: sex .. allele2
    const char* word;
    int skip_fields;
    const char* where;
  };
  for (const Bad& b :
       {Bad{2, "M", 0, "row 2, column 5 (sex)"}, Bad{3, "x", 0, "row 2, column 6 (affection)"},
        Bad{4, "NA", 4, "row 2, column 7 (covariate)"},
        Bad{5, "1a", 4, "row 2, column 12 (allele1)"},
        Bad{6, "-", 2, "row 2, column 11 (allele2)"}}) {
    SCOPED_TRACE(b.where);
    ScratchDir dir;
    Recorder recorder;
    std::vector<std::string> words{"F", "I", "1", "2", "3", "1", "2"};
    // The field number is a zero-based index into the seven words, with the two identifiers at 0
    // and 1; those accept any text and are not among the cases.
    words[b.field] = b.word;
    std::string bad_line;
    for (std::size_t i = 0; i < words.size(); ++i) bad_line += words[i] + (i < 6 ? "\t" : "\n");
    Extract extract;
    // The first row is good, so the message must count to row 2 and not simply name the first.
    EXPECT_EQ(read_back("F\tI\t1\t2\t3\t1\t2\n" + bad_line, 2, b.skip_fields, extract), 1);
    const std::string text = std::string("Error: The value '") + b.word + "' in " + b.where +
                             " of ped.txt is not a number.\n";
    // The one message carries the error flag and still belongs to the text of out(), and the log
    // must hold the very same words.
    EXPECT_EQ(recorder.out(), text);
    ASSERT_EQ(recorder.messages().size(), 1u);
    EXPECT_EQ(recorder.messages()[0].is_error, 1);
    EXPECT_EQ(read_file("TALVO.log"), text);
  }
}

TEST(ReadExtract, ShortExtractIsReported) {
  // The first text lacks the second row entirely, and the second text has that row with six of its
  // seven fields. Both must give the same message, so a row cut short is not accepted with its
  // last allele left over from elsewhere.
  for (const char* text : {"F\tI\t1\t2\t3\t1\t2\n", "F\tI\t1\t2\t3\t1\t2\nF\tI\t1\t2\t3\t1\n"}) {
    ScratchDir dir;
    Recorder recorder;
    Extract extract;
    EXPECT_EQ(read_back(text, 2, 0, extract), 1);
    EXPECT_EQ(recorder.out(),
              "Error: The extract file ./temp_ped_file.ped is incomplete at row 2.\n");
  }
}

}  // namespace
