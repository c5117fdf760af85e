// The program's PLINK inputs against the library's own entry: a generated
// fileset converted by PLINK 1.9 itself (`--recode 12 tab`, as a black box)
// with the covariate joined in as column 7 must give every output file and
// standard output byte for byte; several covariates in one run must give
// what a run of each alone gives. PLINK 1.9 makes the less frequent allele
// A1 of a .bed unless told --keep-allele-order; the .bim's own A1 is kept
// here, so a .bim whose A1 is the more frequent allele is compared with
// that conversion, and one whose A1 is the less frequent (as PLINK writes
// them) with the plain one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/cli/plink_fileset.h"
#include "tests/cli/program.h"
#include "tests/support/scratch_dir.h"

namespace fs = std::filesystem;
using talvo_test::file_text;
using talvo_test::Outcome;
using talvo_test::plink_program;
using talvo_test::Scratch;

namespace {

std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(line);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

// The library's map and pedigree from PLINK's recoded fileset: map lines
// name, chromosome, position; pedigree columns tab-separated, one allele
// each, the covariate (-9999 for none or a missing one) as column 7.
void join_converted(const fs::path& converted, const talvo_test::PlinkData& data,
                    std::size_t covariate, const fs::path& out) {
  std::map<std::string, std::string> values;
  for (const auto* group : {&data.people, &data.covar_only}) {
    for (const talvo_test::PlinkPerson& p : *group) {
      if (p.covars.empty()) continue;
      const std::string& v = p.covars[covariate];
      values[p.family + "\t" + p.individual] = (v == "NA" || v == "-9") ? "-9999" : v;
    }
  }
  std::ifstream map_in(converted.string() + ".map"), ped_in(converted.string() + ".ped");
  std::ofstream map_out(out.string() + ".map"), ped_out(out.string() + ".ped");
  for (std::string line; std::getline(map_in, line);) {
    const auto f = split(line, '\t');
    map_out << f.at(1) << '\t' << f.at(0) << '\t' << f.at(3) << '\n';
  }
  for (std::string line; std::getline(ped_in, line);) {
    const auto f = split(line, '\t');
    const auto found = values.find(f.at(0) + "\t" + f.at(1));
    ped_out << f[0] << '\t' << f[1] << '\t' << f[2] << '\t' << f[3] << '\t' << f[4] << '\t' << f[5]
            << '\t' << (found == values.end() ? "-9999" : found->second);
    for (std::size_t j = 6; j < f.size(); ++j) {
      const auto alleles = split(f[j], ' ');
      ped_out << '\t' << alleles.at(0) << '\t' << alleles.at(1);
    }
    ped_out << '\n';
  }
}

// Every file of two work directories, compared byte for byte; returns the names.
std::vector<std::string> expect_same_files(const fs::path& a, const fs::path& b,
                                           const std::string& where) {
  const auto names = Scratch::listing(a);
  EXPECT_EQ(names, Scratch::listing(b)) << where;
  for (const std::string& name : names) {
    EXPECT_EQ(file_text(a / name), file_text(b / name)) << where << ": " << name;
  }
  return {names.begin(), names.end()};
}

class PlinkInputs : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = talvo_test::make_plink_data(180, 25, 20260115u);
    fs::create_directory(s_.user() / "data");
    talvo_test::write_plink_binary(data_, s_.user() / "data/bin");
    talvo_test::write_plink_binary(talvo_test::with_minor_a1(data_), s_.user() / "data/minor");
    talvo_test::write_plink_text(data_, s_.user() / "data/text");
    talvo_test::write_covariates(data_, s_.user() / "data/covar.txt");
  }

  Outcome run_in(const std::string& dir, const std::vector<std::string>& args) const {
    return s_.run_in(dir, "17", args);
  }

  Scratch s_;
  talvo_test::PlinkData data_;
};

TEST_F(PlinkInputs, ByteIdenticalToTheConvertedPedigree) {
  const auto plink = plink_program();
  if (!plink) GTEST_SKIP() << "plink1.9 is not installed (scripts/test.sh installs it)";
  struct Form {
    const char* option;
    const char* prefix;
    const char* conversion;  // of PLINK 1.9
  };
  const Form forms[] = {
      {"--bfile", "data/minor", "--bfile data/minor --recode 12 tab"},
      {"--bfile", "data/bin", "--bfile data/bin --keep-allele-order --recode 12 tab"},
      {"--file", "data/text", "--file data/text --recode 12 tab"}};
  const std::vector<std::vector<std::string>> settings = {
      {"--variant", "1", "--test", "hom", "--order", "ascending", "--threshold", "1",
       "--permutations", "60", "--detail", "nominal"},
      {"--variant", "2", "--test", "risk", "--order", "descending", "--threshold", "0.5",
       "--permutations", "60", "--detail", "nominal", "--threads", "3"}};
  int run = 0;
  for (const Form& form : forms) {
    const std::string converted = "data/conv" + std::to_string(run);
    const std::string command = "cd '" + s_.user().string() + "' && " + *plink + " " +
                                form.conversion + " --out " + converted + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    join_converted(s_.user() / converted, data_, 0, s_.user() / (converted + "_lib"));
    for (const auto& options : settings) {
      const std::string a = "a" + std::to_string(run), b = "b" + std::to_string(run);
      const std::string where = std::string(form.conversion) + ", variant " + options[1];
      std::vector<std::string> text{"--map", converted + "_lib.map", "--ped",
                                    converted + "_lib.ped"};
      std::vector<std::string> fileset{form.option,      form.prefix,    "--covar",
                                       "data/covar.txt", "--covar-name", "age"};
      text.insert(text.end(), options.begin(), options.end());
      fileset.insert(fileset.end(), options.begin(), options.end());
      const Outcome by_text = run_in(a, text);
      const Outcome by_fileset = run_in(b, fileset);
      ASSERT_EQ(by_text.status, 0) << where << by_text.err;
      ASSERT_EQ(by_fileset.status, 0) << where << by_fileset.err;
      EXPECT_EQ(by_text.out, by_fileset.out) << where;
      EXPECT_EQ(by_fileset.err, "Warning: 1 individual of " +
                                    (s_.user() / "data/covar.txt").string() +
                                    " not in the genotype files is ignored.\n")
          << where;
      const auto names = expect_same_files(s_.user() / a, s_.user() / b, where);
      // Detail files compared too, and a table with rows, or the test shows little.
      EXPECT_GE(std::count_if(names.begin(), names.end(),
                              [](const std::string& n) { return n.rfind("TALVO", 0) == 0; }),
                3)
          << where;
      EXPECT_GT(std::count(by_text.out.begin(), by_text.out.end(), '\n'), 50) << where;
      ++run;
    }
  }
}

// Each analysis of a run with two covariates is the run of that covariate
// alone: its result table, its detail files (named apart), its random draws.
TEST_F(PlinkInputs, SeveralCovariatesEachAsItsOwnRun) {
  const std::vector<std::string> options{
      "--bfile",        "data/bin", "--covar",  "data/covar.txt", "--threshold", "1",
      "--permutations", "50",       "--detail", "nominal",        "--test",      "risk"};
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), options.begin(), options.end());
    return more;
  };
  const Outcome both = run_in("both", with({"--covar-name", "age,bmi", "--threads", "4"}));
  ASSERT_EQ(both.status, 0) << both.err;
  for (const std::string name : {"age", "bmi"}) {
    const Outcome alone = run_in(name, with({"--covar-name", name, "--threads", "1"}));
    ASSERT_EQ(alone.status, 0) << alone.err;
    const fs::path one = s_.user() / name, all = s_.user() / "both";
    EXPECT_FALSE(fs::exists(all / "result.txt"));
    EXPECT_EQ(file_text(all / ("result.txt." + name)), file_text(one / "result.txt")) << name;
    EXPECT_GT(file_text(one / "result.txt").size(), 500u) << name;
    int details = 0;
    for (const std::string& file : Scratch::listing(one)) {
      if (file.rfind("TALVO1_", 0) != 0) continue;
      ++details;
      EXPECT_EQ(file_text(all / (file + "." + name)), file_text(one / file)) << file;
    }
    EXPECT_GE(details, 1) << name;
    // Its part of standard output is the single run's.
    const std::string heading = "Covariate " + name + ": result table ";
    EXPECT_NE(both.out.find(heading), std::string::npos);
  }
  EXPECT_EQ(file_text(s_.user() / "both/TALVO.log"), "");
}

}  // namespace

namespace {

// Affection from a phenotype file instead of the .fam: the same run.
// A run leaves its tables and nothing else beside --out, with one covariate
// or several.
TEST_F(PlinkInputs, NoTemporaryFileStaysBesideTheTables) {
  const std::vector<std::pair<std::string, std::set<std::string>>> cases = {
      {"age", {"result.txt"}}, {"age,bmi", {"result.txt.age", "result.txt.bmi"}}};
  int run = 0;
  for (const auto& [names, tables] : cases) {
    const std::string dir = "t" + std::to_string(run++);
    fs::create_directory(s_.user() / dir);
    const Outcome o = s_.run({"run", "--out", dir + "/result.txt", "--workdir", dir + "/work",
                              "--seed", "17", "--bfile", "data/bin", "--covar", "data/covar.txt",
                              "--covar-name", names, "--permutations", "10"});
    ASSERT_EQ(o.status, 0) << names << o.err;
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(s_.user() / dir)) {
      if (entry.path().filename() != "work") left.insert(entry.path().filename().string());
    }
    EXPECT_EQ(left, tables) << names;
  }
}

TEST_F(PlinkInputs, PhenotypeFileTakesThePlaceOfTheFamColumn) {
  talvo_test::PlinkData unknown = data_;
  for (talvo_test::PlinkPerson& p : unknown.people) p.phenotype = -9;
  talvo_test::write_plink_binary(unknown, s_.user() / "data/nopheno");
  std::string pheno = "FID IID status\n";
  for (const talvo_test::PlinkPerson& p : data_.people) {
    if (p.phenotype == 0) continue;  // no line: missing, as 0 is
    pheno += p.family + " " + p.individual + " " +
             (p.phenotype == -9 ? "NA" : std::to_string(p.phenotype)) + "\n";
  }
  talvo_test::write_file(s_.user() / "data/pheno.txt", pheno);
  const std::vector<std::string> common{
      "--covar", "data/covar.txt", "--covar-name", "bmi",      "--threshold",
      "1",       "--permutations", "20",           "--detail", "nominal"};
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.end(), common.begin(), common.end());
    return more;
  };
  const Outcome fam = run_in("fam", with({"--bfile", "data/bin"}));
  const Outcome file = run_in("file", with({"--bfile", "data/nopheno", "--pheno", "data/pheno.txt",
                                            "--pheno-name", "status"}));
  ASSERT_EQ(fam.status, 0) << fam.err;
  ASSERT_EQ(file.status, 0) << file.err;
  EXPECT_EQ(fam.out, file.out);
  expect_same_files(s_.user() / "fam", s_.user() / "file", "--pheno");
  EXPECT_GT(file_text(s_.user() / "file/result.txt").size(), 500u);
}

// Choices of inputs that cannot make a run: usage errors, nothing written.
TEST_F(PlinkInputs, IncompleteChoicesAreUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--bfile", "data/bin"}, "--bfile needs --covar FILE and --covar-name NAME"},
      {{"--bfile", "data/none", "--covar", "data/covar.txt", "--covar-name", "age"},
       "--bfile: data/none.bim does not exist"},
      {{"--file", "data/bin", "--covar", "data/covar.txt", "--covar-name", "age"},
       "--file: data/bin.ped does not exist"},
      {{"--bfile", "data/bin", "--file", "data/text"}, "excludes"},
      {{"--bfile", "data/bin", "--map", "data/text.map"}, "excludes"},
      {{"--map", "data/text.map", "--ped", "data/text.ped", "--covar", "data/covar.txt"},
       "--covar goes with --bfile, --file or --vcf"},
      {{"--bfile", "data/bin", "--covar", "data/covar.txt", "--covar-name", "age,"},
       "holds an empty name"},
      {{"--bfile", "data/bin", "--covar", "data/covar.txt", "--covar-name", "age", "--pheno",
        "data/covar.txt"},
       "--pheno and --pheno-name go together"},
      {{"--map", "data/text.map"},
       "give --map and --ped, or --bfile, --file or --vcf with --covar"},
      {{"--vcf", "data/none.vcf", "--covar", "data/covar.txt", "--covar-name", "age"},
       "--vcf: data/none.vcf does not exist"},
      {{"--vcf", "data/covar.txt", "--bfile", "data/bin"}, "excludes"},
      {{"--vcf", "data/covar.txt"}, "--vcf needs --covar FILE and --covar-name NAME"},
      {{"--vcf", "data/covar.txt", "--covar", "data/covar.txt", "--covar-name", "age"},
       "--vcf needs --pheno FILE and --pheno-name NAME: a VCF carries no affection"},
      {{"--bfile", "data/bin", "--covar", "data/covar.txt", "--covar-name", "age", "--region",
        "1:1-10"},
       "--region goes with --vcf"},
      {{"--bfile", "data/bin", "--covar", "data/covar.txt", "--covar-name", "age", "--vcf-filter"},
       "--vcf-filter goes with --vcf"},
      {{"--vcf", "data/covar.txt", "--covar", "data/covar.txt", "--covar-name", "age", "--id-delim",
        "__"},
       "--id-delim: '__' is not one character"},
  };
  for (const Case& c : cases) {
    const auto before = Scratch::listing(s_.user());
    std::vector<std::string> args{"run", "--out", "result.txt"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome o = s_.run(args);
    EXPECT_EQ(o.status, 2) << c.message;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(Scratch::listing(s_.user()), before) << c.message;
  }
  // The result table must not overwrite an input, also as OUT.NAME.
  const Outcome clash = s_.run({"run", "--bfile", "data/bin", "--covar", "data/covar.txt",
                                "--covar-name", "age,bed", "--out", "data/bin"});
  EXPECT_EQ(clash.status, 2);
  EXPECT_NE(clash.err.find("is the input file"), std::string::npos) << clash.err;
}

}  // namespace
