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
using talvo_test::write_file;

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
    // Its part of standard output is the single run's, naming the table
    // as the user named it (not the temporary file the library writes).
    const std::string heading =
        "Covariate " + name + ": result table both/result.txt." + name + "\n";
    EXPECT_NE(both.out.find(heading), std::string::npos) << both.out;
  }
  EXPECT_EQ(file_text(s_.user() / "both/TALVO.log"), "");
}

}  // namespace

namespace {

// A covariate with nothing to analyse (every value missing) among several:
// the others' tables are written, its earlier table stays, and the run says
// so and fails, as that covariate's run alone does.
TEST_F(PlinkInputs, ACovariateWithoutRowsKeepsItsEarlierTable) {
  std::string covar;
  for (const std::string& line : talvo_test::lines(file_text(s_.user() / "data/covar.txt"))) {
    covar += line + (covar.empty() ? " none\n" : " NA\n");
  }
  write_file(s_.user() / "data/covar2.txt", covar);
  fs::create_directory(s_.user() / "t");
  write_file(s_.user() / "t/result.txt.none", "an earlier table\n");
  const Outcome o = run_in("t", {"--bfile", "data/bin", "--covar", "data/covar2.txt",
                                 "--covar-name", "age,none", "--permutations", "10", "-q"});
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_NE(o.err.find("talvo run: no marker of the covariate none could be analysed; its result "
                       "table t/result.txt.none was not written, and an earlier one stays as it "
                       "was\n"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(file_text(s_.user() / "t/result.txt.none"), "an earlier table\n");
  const Outcome alone = run_in("a", {"--bfile", "data/bin", "--covar", "data/covar2.txt",
                                     "--covar-name", "age", "--permutations", "10", "-q"});
  ASSERT_EQ(alone.status, 0) << alone.err;
  EXPECT_EQ(file_text(s_.user() / "t/result.txt.age"), file_text(s_.user() / "a/result.txt"));
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(s_.user() / "t")) {
    if (entry.path().filename().string().rfind("result.txt", 0) == 0 ||
        entry.path().filename().string()[0] == '.')
      left.insert(entry.path().filename().string());
  }
  EXPECT_EQ(left, (std::set<std::string>{"result.txt.age", "result.txt.none"}));
}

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

namespace {

// A selection is the run of a fileset that holds only the selection: every
// output file and standard output of the run with --extract, --keep, --chr
// and the others equal those of the fileset that PLINK 1.9 writes with the
// same options (--make-bed, or --recode 12 tab for the library's own
// pedigree), for every input form. A text fileset's A1 is chosen over the
// whole file before the selection, as --keep-allele-order keeps it.
TEST_F(PlinkInputs, SelectionIsTheRunOfTheSelectedFileset) {
  const auto plink = plink_program();
  if (!plink) GTEST_SKIP() << "plink1.9 is not installed (scripts/test.sh installs it)";
  std::string extract = "rs1000\nrs1014 extra words\nrs1035\n\nrs1070\nrs1091\nrs_absent\n";
  std::string exclude = "rs1007\nrs1021\n";
  std::string keep, remove;
  for (std::size_t i = 0; i < data_.people.size(); ++i) {
    const talvo_test::PlinkPerson& p = data_.people[i];
    if (i % 3 != 1) keep += p.family + " " + p.individual + "\n";
    if (i % 5 == 2) remove += p.family + "\t" + p.individual + "\n";
  }
  keep += "FAMZ NOBODY\n";
  for (const auto& [name, text] : {std::pair{"extract", &extract},
                                   {"exclude", &exclude},
                                   {"keep", &keep},
                                   {"remove", &remove}}) {
    talvo_test::write_file(s_.user() / ("data/" + std::string(name) + ".txt"), *text);
  }
  // The program's words, which PLINK 1.9 takes alike; a warning the run gives.
  struct Case {
    std::vector<std::string> selection;
    const char* warns;
  };
  const Case cases[] = {
      {{"--extract", "data/extract.txt"}, "1 marker named in"},
      {{"--keep", "data/keep.txt"}, "1 individual named in"},
      {{"--chr", "1,3"}, nullptr},
      {{"--exclude", "data/exclude.txt", "--remove", "data/remove.txt"}, nullptr},
      {{"--chr", "2", "--from-bp", "130000", "--to-bp", "170000"}, nullptr},
      {{"--maf", "0.3"}, nullptr},
      {{"--keep", "data/keep.txt", "--chr", "1-2", "--maf", "0.25", "--exclude",
        "data/exclude.txt"},
       nullptr},
  };
  struct Form {
    const char* talvo;  // the input options, before the selection
    const char* plink;  // PLINK 1.9's input and conversion, before its selection and --out
    bool pedigree;      // the library's own pedigree, joined from --recode 12 tab
  };
  const Form forms[] = {
      {"--bfile data/bin", "--bfile data/bin --keep-allele-order --make-bed", false},
      {"--file data/text", "--file data/text --keep-allele-order --make-bed", false},
      {"--map data/whole_lib.map --ped data/whole_lib.ped",
       "--bfile data/bin --keep-allele-order --recode 12 tab", true}};
  auto plink_run = [&](const std::string& options, const std::string& out) {
    const std::string command = "cd '" + s_.user().string() + "' && " + *plink + " " + options +
                                " --out " + out + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  };
  plink_run("--bfile data/bin --keep-allele-order --recode 12 tab", "data/whole");
  join_converted(s_.user() / "data/whole", data_, 0, s_.user() / "data/whole_lib");
  auto words = [](const std::string& text) { return split(text, ' '); };
  const std::vector<std::string> settings{"--threshold", "1",       "--permutations", "60",
                                          "--detail",    "nominal", "--test",         "risk",
                                          "--variant",   "2",       "--covar-name",   "age"};
  int run = 0;
  for (const Form& form : forms) {
    for (const Case& c : cases) {
      std::string plink_selection;
      for (const std::string& word : c.selection) plink_selection += " " + word;
      const std::string where = std::string(form.talvo) + plink_selection;
      const std::string sel = "data/sel" + std::to_string(run);
      plink_run(form.plink + plink_selection, sel);
      std::vector<std::string> selected = words(form.talvo), whole;
      if (form.pedigree) {
        join_converted(s_.user() / sel, data_, 0, s_.user() / (sel + "_lib"));
        whole = {"--map", sel + "_lib.map", "--ped", sel + "_lib.ped"};
      } else {
        whole = {"--bfile", sel};
      }
      std::vector<std::string> options = settings;
      if (form.pedigree) options.resize(options.size() - 2);  // no covariate file
      if (!form.pedigree) {
        for (std::vector<std::string>* list : {&selected, &whole}) {
          list->insert(list->end(), {"--covar", "data/covar.txt"});
        }
      }
      selected.insert(selected.end(), c.selection.begin(), c.selection.end());
      selected.insert(selected.end(), options.begin(), options.end());
      selected.insert(selected.end(), {"--threads", "3"});
      whole.insert(whole.end(), options.begin(), options.end());
      const std::string a = "s" + std::to_string(run), b = "w" + std::to_string(run);
      const Outcome by_selection = run_in(a, selected);
      const Outcome by_fileset = run_in(b, whole);
      ASSERT_EQ(by_selection.status, 0) << where << by_selection.out << by_selection.err;
      ASSERT_EQ(by_fileset.status, 0) << where << by_fileset.out << by_fileset.err;
      EXPECT_EQ(by_selection.out, by_fileset.out) << where;
      if (c.warns != nullptr) {
        EXPECT_NE(by_selection.err.find(c.warns), std::string::npos) << where;
      }
      const auto names = expect_same_files(s_.user() / a, s_.user() / b, where);
      // Rows and detail files, or the test shows little.
      const std::string table = file_text(s_.user() / a / "result.txt");
      const auto rows = std::count(table.begin(), table.end(), '\n') - 1;
      EXPECT_GT(rows, 2) << where;
      EXPECT_GE(std::count_if(names.begin(), names.end(),
                              [](const std::string& n) { return n.rfind("TALVO", 0) == 0; }),
                1)
          << where;
      ++run;
    }
  }
}

}  // namespace
