// The program's VCF and BCF input against PLINK 1.9's own import of the same
// file (`plink1.9 --vcf FILE --double-id --keep-allele-order --biallelic-only
// strict --vcf-half-call missing --make-bed`, as a black box): the run on the
// VCF, its bgzip form and a BCF made from it must write every file of the run
// on the fileset byte for byte. The VCF is made here, with missing,
// half-missing and phased calls, a multi-allelic record, filtered records, a
// record with ID "." (PLINK names it through --set-missing-var-ids; REF is
// before ALT in ASCII, as PLINK orders $1 and $2) and two chromosomes for a
// region. htslib (used here only to compress, convert and index) writes the
// .vcf.gz, its .tbi, the .bcf and its .csi.
#include <gtest/gtest.h>
#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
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

constexpr int kSamples = 130;
constexpr int kRecords = 34;

std::string sample_name(int i) {
  return "f" + std::to_string(i) + "_" + std::to_string(100 + i);
}

// The VCF text, and beside it the covariate and phenotype files keyed by the
// whole sample name (--double-id) and by its two halves (--id-delim _).
void write_data(const fs::path& dir) {
  std::mt19937 random(20260226u);
  auto uniform = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  std::vector<int> age(kSamples), status(kSamples);
  std::ofstream covar(dir / "covar.txt"), pheno(dir / "pheno.txt");
  std::ofstream covar_split(dir / "covar_split.txt"), pheno_split(dir / "pheno_split.txt");
  covar << "FID IID age\n";
  pheno << "FID IID status\n";
  covar_split << "FID IID age\n";
  pheno_split << "FID IID status\n";
  for (int i = 0; i < kSamples; ++i) {
    age[i] = 20 + uniform(50);
    status[i] = 1 + uniform(2);
    const std::string a = i % 17 == 3 ? "NA" : std::to_string(age[i]);
    const std::string p = i % 23 == 5 ? "-9" : std::to_string(status[i]);
    const std::string whole = sample_name(i) + " " + sample_name(i);
    const std::string halves = "f" + std::to_string(i) + " " + std::to_string(100 + i);
    covar << whole << " " << a << "\n";
    pheno << whole << " " << p << "\n";
    covar_split << halves << " " << a << "\n";
    pheno_split << halves << " " << p << "\n";
  }
  std::ofstream vcf(dir / "t.vcf");
  vcf << "##fileformat=VCFv4.2\n"
         "##FILTER=<ID=PASS,Description=\"All filters passed\">\n"
         "##FILTER=<ID=q10,Description=\"Quality below 10\">\n"
         "##FILTER=<ID=lowDP,Description=\"Low depth\">\n"
         "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
         "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
         "##contig=<ID=1,length=100000>\n##contig=<ID=2,length=100000>\n"
         "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
  for (int i = 0; i < kSamples; ++i) vcf << '\t' << sample_name(i);
  vcf << '\n';
  static const char* const kBases[] = {"A", "C", "G", "T"};
  for (int r = 0; r < kRecords; ++r) {
    const bool second = r >= 24;
    const bool multi = r == 4 || r == 27;
    const char* filter = r == 7 ? "q10" : r == 13 ? "lowDP;q10" : r % 3 == 0 ? "PASS" : ".";
    const std::string id = r == 10 || r == 29 ? "." : "rs" + std::to_string(1000 + r);
    const std::string ref = id == "." ? "A" : kBases[r % 4];
    const std::string alt = id == "." ? "G"
                            : multi   ? std::string(kBases[(r + 1) % 4]) + "," + kBases[(r + 2) % 4]
                                      : kBases[(r + 1) % 4];
    const bool depth = r % 5 == 2;
    vcf << (second ? "2" : "1") << '\t' << 1000 * (r + 1) << '\t' << id << '\t' << ref << '\t'
        << alt << "\t50\t" << filter << "\t.\t" << (depth ? "GT:DP" : "GT");
    const bool effect = r % 4 == 1;
    for (int i = 0; i < kSamples; ++i) {
      int p = 30;
      if (effect && status[i] == 2 && age[i] < 40) p = 75;
      const int a = uniform(100) < p, b = uniform(100) < p;
      const char sep = uniform(4) == 0 ? '|' : '/';
      const int kind = uniform(40);
      std::string call = std::to_string(a) + sep + std::to_string(b);
      if (multi && kind < 6) call = "0/2";
      if (kind == 6) call = "./.";
      if (kind == 7) call = ".";
      if (kind == 8) call = "0/.";
      if (kind == 9) call = ".|1";
      vcf << '\t' << call;
      if (depth) vcf << ':' << 10 + uniform(20);
    }
    vcf << '\n';
  }
}

// t.vcf.gz with its .tbi, t.bcf with its .csi, each made by htslib.
void convert(const fs::path& dir) {
  const std::string text = file_text(dir / "t.vcf");
  const std::string gz = (dir / "t.vcf.gz").string(), bcf = (dir / "t.bcf").string();
  BGZF* out = bgzf_open(gz.c_str(), "w");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(bgzf_write(out, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ASSERT_EQ(bgzf_close(out), 0);
  ASSERT_EQ(tbx_index_build(gz.c_str(), 0, &tbx_conf_vcf), 0);

  htsFile* in = hts_open((dir / "t.vcf").c_str(), "r");
  htsFile* to = hts_open(bcf.c_str(), "wb");
  ASSERT_TRUE(in != nullptr && to != nullptr);
  bcf_hdr_t* header = bcf_hdr_read(in);
  ASSERT_NE(header, nullptr);
  ASSERT_EQ(bcf_hdr_write(to, header), 0);
  bcf1_t* record = bcf_init();
  while (bcf_read(in, header, record) == 0) ASSERT_EQ(bcf_write(to, header, record), 0);
  bcf_destroy(record);
  bcf_hdr_destroy(header);
  hts_close(in);
  ASSERT_EQ(hts_close(to), 0);
  ASSERT_EQ(bcf_index_build(bcf.c_str(), 14), 0);
}

class VcfInput : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(s_.user() / "data");
    write_data(s_.user() / "data");
    convert(s_.user() / "data");
  }

  Outcome run_in(const std::string& dir, const std::vector<std::string>& args) const {
    return s_.run_in(dir, "23", args);
  }

  // plink1.9's fileset of data/t.vcf with the import options and `more`.
  std::string plink_import(const std::string& plink, const std::string& name,
                           const std::string& more) const {
    const std::string command = "cd '" + s_.user().string() + "/data' && " + plink +
                                " --vcf t.vcf --keep-allele-order --biallelic-only strict "
                                "--vcf-half-call missing --set-missing-var-ids @:#:\\$1:\\$2 " +
                                more + " --make-bed --out " + name + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return "data/" + name;
  }

  Scratch s_;
};

TEST_F(VcfInput, ByteIdenticalToPlinksImport) {
  const auto plink = plink_program();
  if (!plink) GTEST_SKIP() << "plink1.9 is not installed (scripts/test.sh installs it)";
  struct Case {
    std::string vcf;         // the file talvo reads
    std::string plink_more;  // options of the import besides the fixed ones
    std::vector<std::string> talvo_more;
    bool split = false;  // --id-delim _: the covariates keyed by the halves
  };
  const Case cases[] = {
      {"data/t.vcf", "--double-id", {}},
      {"data/t.vcf.gz", "--double-id", {}},
      {"data/t.bcf", "--double-id", {}},
      {"data/t.vcf", "--double-id --vcf-filter", {"--vcf-filter"}},
      {"data/t.bcf", "--double-id --vcf-filter", {"--vcf-filter"}},
      {"data/t.vcf.gz",
       "--double-id --chr 1 --from-bp 6000 --to-bp 19000",
       {"--region", "1:6000-19000"}},
      {"data/t.bcf", "--double-id --chr 2", {"--region", "2"}},
      {"data/t.vcf", "--id-delim _", {"--id-delim", "_"}, true},
  };
  const std::vector<std::vector<std::string>> settings = {
      {"--variant", "1", "--test", "hom", "--order", "ascending", "--threshold", "1",
       "--permutations", "40", "--detail", "nominal"},
      {"--variant", "2", "--test", "risk", "--order", "descending", "--threshold", "0.5",
       "--permutations", "40", "--detail", "nominal", "--threads", "3"}};
  int run = 0;
  for (const Case& c : cases) {
    const std::string fileset = plink_import(*plink, "imp" + std::to_string(run), c.plink_more);
    const std::string covar = c.split ? "data/covar_split.txt" : "data/covar.txt";
    const std::string pheno = c.split ? "data/pheno_split.txt" : "data/pheno.txt";
    const std::vector<std::string> joined{"--covar", covar, "--covar-name", "age",
                                          "--pheno", pheno, "--pheno-name", "status"};
    for (const auto& options : settings) {
      const std::string where = c.vcf + " " + c.plink_more + ", variant " + options[1];
      const std::string a = "a" + std::to_string(run), b = "b" + std::to_string(run);
      std::vector<std::string> by_bed{"--bfile", fileset}, by_vcf{"--vcf", c.vcf};
      for (auto* args : {&by_bed, &by_vcf}) {
        args->insert(args->end(), joined.begin(), joined.end());
        args->insert(args->end(), options.begin(), options.end());
      }
      by_vcf.insert(by_vcf.end(), c.talvo_more.begin(), c.talvo_more.end());
      const Outcome bed = run_in(a, by_bed), vcf = run_in(b, by_vcf);
      ASSERT_EQ(bed.status, 0) << where << bed.err;
      ASSERT_EQ(vcf.status, 0) << where << vcf.err;
      EXPECT_EQ(bed.out, vcf.out) << where;
      const auto names = Scratch::listing(s_.user() / a);
      EXPECT_EQ(names, Scratch::listing(s_.user() / b)) << where;
      int details = 0;
      for (const std::string& name : names) {
        EXPECT_EQ(file_text(s_.user() / a / name), file_text(s_.user() / b / name))
            << where << ": " << name;
        details += name.rfind("TALVO", 0) == 0 && name != "TALVO.log";
      }
      EXPECT_GE(details, 2) << where;
      // The skipped records are said, as PLINK skips them (the region on
      // chromosome 1 holds no multi-allelic record).
      const bool multi = c.talvo_more.size() < 2 || c.talvo_more[1] != "1:6000-19000";
      EXPECT_EQ(vcf.err.find("with more than one ALT allele") != std::string::npos, multi)
          << where << vcf.err;
      ++run;
    }
  }
  // The region, the filter and the dot ID reached the tables.
  const std::string region = file_text(s_.user() / "a10/result.txt");
  EXPECT_NE(region.find("\n1:11000:A:G\t"), std::string::npos) << region;
  EXPECT_NE(region.find("\nrs1005\t"), std::string::npos);
  EXPECT_EQ(region.find("rs1003"), std::string::npos);
  EXPECT_EQ(region.find("rs1019"), std::string::npos);
  EXPECT_EQ(file_text(s_.user() / "a6/result.txt").find("rs1007"), std::string::npos);
  EXPECT_NE(file_text(s_.user() / "a0/result.txt").find("rs1007"), std::string::npos);
}

}  // namespace
