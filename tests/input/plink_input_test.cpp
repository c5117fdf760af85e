// The PLINK filesets and covariate files through talvo_run: bad inputs, each
// reported with the file, the line or individual and the value, status 1,
// no result table written and an earlier one left as it was; and what the
// readers make of good ones (allele coding, the covariate join, gzip).
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "include/talvo.h"
#include "input/genotype_table.h"
#include "input/covariate_file.h"
#include "input/plink_fileset.h"
#include "tests/support/recorder.h"
#include "tests/support/scratch_dir.h"

namespace fs = std::filesystem;
using talvo_test::file_text;
using talvo_test::Recorder;
using talvo_test::ScratchDir;
using talvo_test::stop_status;
using talvo_test::write_file;

namespace {

// Four individuals, three markers; every file of both filesets by name.
std::map<std::string, std::string> good_files() {
  std::string bed = "\x6c\x1b\x01";
  // Per marker one byte, individual i in bits 2i: codes 0 (A1 A1), 2 (A1
  // A2), 3 (A2 A2), 1 (missing).
  bed += static_cast<char>(0b01'11'10'00);
  bed += static_cast<char>(0b00'00'10'11);
  bed += static_cast<char>(0b11'01'00'10);
  return {
      {"bin.bed", bed},
      {"bin.bim", "1 rs1 0 100 A G\n1 rs2 0 200 C T\n2 rs3 0 300 G T\n"},
      {"bin.fam", "F1 I1 0 0 1 2\nF1 I2 0 0 2 1\nF2 I3 0 0 1 2\nF2 I4 0 0 2 0\n"},
      {"text.map", "1 rs1 0 100\n1 rs2 0 200\n2 rs3 300\n"},
      {"text.ped",
       "F1 I1 0 0 1 2 A A C C G T\nF1 I2 0 0 2 1 A G\tC C G G\nF2 I3 0 0 1 2 G G C T 0 0\n"
       "F2 I4 0 0 2 0 0 0 T C T T\n"},
      {"covar.txt", "FID IID age bmi\nF1 I1 30 21\nF1 I2 NA 22\nF2 I3 40.5 -9\n"},
  };
}

struct Run {
  int input = TALVO_INPUT_BFILE;
  const char* prefix = "bin";
  const char* covariates = "age";
  const char* pheno_name = nullptr;  // a column of covar.txt as the phenotype
};

int run_library(const Run& r) {
  talvo_run_request request{};
  request.size = sizeof request;
  request.input = r.input;
  request.prefix = r.prefix;
  request.covar_path = "covar.txt";
  request.covar_names = r.covariates;
  if (r.pheno_name != nullptr) {
    request.pheno_path = "covar.txt";
    request.pheno_name = r.pheno_name;
  }
  request.result_path = "result.txt";
  const double params[6] = {1, 0, 0, 0.05, 10, 0};
  std::copy(params, params + 6, request.params);
  return talvo_run(&request);
}

struct BadInput {
  const char* what;
  Run run;
  std::function<void(std::map<std::string, std::string>&)> change;
  std::vector<std::string> message;  // parts of the message on standard output
};

// Each case: status 1, its message on standard error and in the log, no
// result table written over the earlier one, and no other file made.
template <class Cases>
void run_bad_inputs(const Cases& cases) {
  for (const BadInput& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    auto files = good_files();
    if (c.change) c.change(files);
    for (const auto& [name, bytes] : files) write_file(name, bytes);
    write_file("result.txt", "an earlier result\n");
    std::size_t count_before = 0;
    for (auto it = fs::directory_iterator("."); it != fs::directory_iterator(); ++it)
      ++count_before;
    Recorder recorder;
    EXPECT_EQ(run_library(c.run), 1);
    const std::string errors = recorder.errors_on(1);
    for (const std::string& part : c.message) {
      EXPECT_NE(errors.find(part), std::string::npos) << part << "\n" << errors;
    }
    EXPECT_EQ(errors.rfind("Error: ", 0), 0u) << errors;
    EXPECT_EQ(file_text("result.txt"), "an earlier result\n");
    EXPECT_EQ(file_text("TALVO.log"), errors);
    std::size_t count_after = 0;
    for (auto it = fs::directory_iterator("."); it != fs::directory_iterator(); ++it) ++count_after;
    EXPECT_EQ(count_after, count_before + 1);  // TALVO.log, with the message
  }
}

TEST(PlinkInput, BadInputsStopWithTheirMessageAndWriteNothing) {
  const BadInput cases[] = {
      {"a .bed one byte short",
       {},
       [](auto& f) { f["bin.bed"].pop_back(); },
       {"bin.bed holds 5 bytes", "3 markers x 4 individuals", "need 6"}},
      {"a .bim with a marker more than the .bed",
       {},
       [](auto& f) { f["bin.bim"] += "2 rs4 0 400 A C\n"; },
       {"bin.bed holds 6 bytes", "4 markers x 4 individuals", "need 7"}},
      {"an individual-major .bed",
       {},
       [](auto& f) { f["bin.bed"][2] = '\0'; },
       {"bin.bed has the mode byte '00' (individual-major)"}},
      {"unknown magic bytes",
       {},
       [](auto& f) { f["bin.bed"] = "\x01\x02\x03" + f["bin.bed"].substr(3); },
       {"bin.bed is not a PLINK .bed file", "'01 02 03'"}},
      {"a duplicate individual in the .fam",
       {},
       [](auto& f) {
         f["bin.fam"] = "F1 I1 0 0 1 2\nF1 I2 0 0 2 1\nF1 I1 0 0 1 2\nF2 I4 0 0 2 0\n";
       },
       {"bin.fam line 3", "'F1 I1'", "on line 1"}},
      {"a duplicate individual in the covariate file",
       {},
       [](auto& f) { f["covar.txt"] += "F1 I2 31 20\n"; },
       {"covar.txt line 5", "'F1 I2'", "on line 3"}},
      {"a covariate column not in the header",
       {TALVO_INPUT_BFILE, "bin", "age,height"},
       {},
       {"covar.txt line 1", "no column 'height'", "age, bmi"}},
      {"a covariate that is not a number",
       {},
       [](auto& f) { f["covar.txt"] = "FID IID age bmi\nF1 I1 30 21\nF1 I2 3O 22\n"; },
       {"covar.txt line 3", "'F1 I2'", "'3O'", "column age"}},
      {"a .ped row with an odd number of allele columns",
       {TALVO_INPUT_FILE, "text", "age"},
       [](auto& f) { f["text.ped"] = "F1 I1 0 0 1 2 A A C C G T\nF1 I2 0 0 2 1 A G C C G\n"; },
       {"text.ped line 2 (individual 'F1 I2')", "5 allele columns, an odd number"}},
      {"a third allele at a marker of the .ped",
       {TALVO_INPUT_FILE, "text", "age"},
       [](auto& f) { f["text.ped"] += "F3 I5 0 0 1 2 A A C C A T\n"; },
       {"text.ped line 5 (individual 'F3 I5')", "marker rs3", "third allele 'A'", "'G' and 'T'"}},
      {"a .map with a marker more than the .ped",
       {TALVO_INPUT_FILE, "text", "age"},
       [](auto& f) { f["text.map"] += "2 rs4 0 400\n"; },
       {"text.ped line 1 (individual 'F1 I1')", "genotypes of 3 markers", "text.map lists 4"}},
      {"a half-missing genotype",
       {TALVO_INPUT_FILE, "text", "age"},
       [](auto& f) { f["text.ped"] = "F1 I1 0 0 1 2 A 0 C C G T\n"; },
       {"text.ped line 1", "marker rs1", "half-missing genotype 'A 0'"}},
      {"a .bim line of five fields",
       {},
       [](auto& f) { f["bin.bim"] = "1 rs1 0 100 A G\n1 rs2 0 200 C\n2 rs3 0 300 G T\n"; },
       {"bin.bim line 2 has 5 fields"}},
  };
  run_bad_inputs(cases);
}

// A header naming a column twice; phenotypes other than 1, 2 and the
// missing words, which PLINK would read as a quantitative trait.
TEST(PlinkInput, DuplicateColumnsAndPhenotypesOutsideTheCodesAreRefused) {
  std::vector<BadInput> cases = {
      {"a column named twice",
       {},
       [](auto& f) { f["covar.txt"] = "FID IID age age\nF1 I1 30 21\n"; },
       {"covar.txt line 1", "column 'age'", "2 times"}},
      {"an unasked column named twice",
       {},
       [](auto& f) { f["covar.txt"] = "FID IID age bmi bmi\nF1 I1 30 21 22\n"; },
       {"covar.txt line 1", "column 'bmi'", "2 times"}},
  };
  for (const char* word : {"3", "1.5", "-1", "abc", "nan", "inf"}) {
    const std::string value = word;
    cases.push_back({word,
                     {TALVO_INPUT_BFILE, "bin", "age", "bmi"},
                     [value](auto& f) {
                       f["covar.txt"] = "FID IID age bmi\nF1 I1 30 1\nF2 I3 31 " + value + "\n";
                     },
                     {"covar.txt line 3 (individual 'F2 I3')", "the value '" + value + "'",
                      "column bmi", "is not a phenotype (1, 2, or 0, -9, NA for missing)"}});
  }
  run_bad_inputs(cases);
}

// The phenotype words that are read: 1 and 2 as they are, 0, -9, NA and the
// file's missing value as missing.
TEST(PlinkInput, PhenotypeCodesAndMissingWords) {
  ScratchDir dir;
  Recorder recorder;
  for (const auto& [name, bytes] : good_files()) write_file(name, bytes);
  write_file("pheno.txt", "FID IID p\nF1 I1 2\nF1 I2 0\nF2 I3 -9\nF2 I4 x\n");
  talvo::GenotypeData data;
  ASSERT_EQ(stop_status([&] {
              talvo::read_plink_binary("bin", data);
              talvo::Transcript said;
              talvo::join_phenotype({"pheno.txt", {"p"}, "x"}, data.individuals, said);
              said.pass_on();
            }),
            0)
      << recorder.out();
  EXPECT_EQ(data.individuals.affection, (std::vector<float>{2, -9, -9, -9}));
  EXPECT_EQ(data.individuals.affection_word, (std::vector<std::string>{"2", "-9", "-9", "-9"}));
}

// A marker name twice in a fileset's map: said once per name, as the
// pedigree's map says it, whatever else the run then says.
TEST(PlinkInput, DuplicateMarkerNamesOfAFilesetAreSaidOnce) {
  for (const int input : {TALVO_INPUT_BFILE, TALVO_INPUT_FILE}) {
    SCOPED_TRACE(input);
    ScratchDir dir;
    auto files = good_files();
    files["bin.bim"] = "1 rs1 0 100 A G\n1 rs2 0 200 C T\n2 rs1 0 300 G T\n";
    files["text.map"] = "1 rs1 0 100\n1 rs2 0 200\n2 rs1 300\n";
    for (const auto& [name, bytes] : files) write_file(name, bytes);
    Recorder recorder;
    // Two analyses read one map: still once.
    run_library({input, input == TALVO_INPUT_BFILE ? "bin" : "text", "age,bmi"});
    const std::string err = recorder.err();
    const std::string warning = "Warning: the marker name rs1 appears 2 times in the map\n";
    const std::size_t at = err.find(warning);
    EXPECT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find(warning, at + 1), std::string::npos) << err;
    EXPECT_EQ(err.find("rs2 appears"), std::string::npos) << err;
  }
}

// The headers PLINK 2 writes: #FID IID ..., and #IID ... with the family
// identifier taken equal to the individual's.
TEST(PlinkInput, Plink2CovariateHeadersAreRead) {
  const struct {
    const char* covar;
    std::vector<float> age;
  } cases[] = {
      {"#FID IID age bmi\nF1 I1 30 21\nF2 I3 40.5 -9\n", {30, -9999, 40.5f, -9999}},
      {"#IID age bmi\nI1 30 21\nI2 31 22\n", {30, 31, -9999, -9999}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.covar);
    ScratchDir dir;
    Recorder recorder;
    write_file("covar.txt", c.covar);
    talvo::Individuals individuals;
    for (const char* id : {"I1", "I2"}) individuals.add(id, id, "1", "2");
    individuals.add("F2", "I3", "1", "2");
    individuals.add("F2", "I4", "1", "2");
    if (std::string(c.covar).rfind("#FID", 0) == 0) individuals.family_id[0] = "F1";
    ASSERT_EQ(stop_status([&] {
                talvo::Transcript said;
                talvo::join_covariates({"covar.txt", {"age"}, ""}, individuals, said);
                said.pass_on();
              }),
              0)
        << recorder.out();
    ASSERT_EQ(individuals.covariates.size(), 1u);
    EXPECT_EQ(individuals.covariates[0].value, c.age);
  }
}

// A covariate or phenotype file that joins nobody: said, with one
// identifier of each side, instead of a run with every covariate missing.
TEST(PlinkInput, AFileThatJoinsNoIndividualIsRefused) {
  const BadInput cases[] = {
      {"identifiers of another data set",
       {},
       [](auto& f) { f["covar.txt"] = "FID IID age bmi\nX1 Y1 30 21\nX2 Y2 31 22\n"; },
       {"no individual of the genotype files is in covar.txt", "'F1 I1'", "'X1 Y1'"}},
      {"a header alone",
       {},
       [](auto& f) { f["covar.txt"] = "FID IID age bmi\n"; },
       {"covar.txt holds only its header line", "no individual"}},
      {"a phenotype file of another data set",
       {TALVO_INPUT_BFILE, "bin", "age", "bmi"},
       [](auto& f) { f["covar.txt"] = "FID IID age bmi\nI1 F1 30 1\n"; },
       {"no individual of the genotype files is in covar.txt", "'F1 I1'", "'I1 F1'"}},
  };
  run_bad_inputs(cases);
}

// Words strtof reads as a number that is not finite (1e39 is beyond a float).
TEST(PlinkInput, CovariatesAndPhenotypesThatAreNotFiniteAreRefused) {
  std::vector<BadInput> cases;
  for (const char* word : {"nan", "-nan", "inf", "-inf", "1e39"}) {
    const std::string value = word;
    cases.push_back({word,
                     {},
                     [value](auto& f) {
                       f["covar.txt"] = "FID IID age bmi\nF1 I1 30 21\nF1 I2 " + value + " 22\n";
                     },
                     {"covar.txt line 3 (individual 'F1 I2')", "the value '" + value + "'",
                      "column age", "is not a finite number"}});
    cases.push_back(
        {word,
         {TALVO_INPUT_BFILE, "bin", "age", "bmi"},
         [value](auto& f) {
           f["covar.txt"] = "FID IID age bmi\nF1 I1 30 1\nF2 I3 31 " + value + "\n";
         },
         {"covar.txt line 3 (individual 'F2 I3')", "the value '" + value + "'", "column bmi"}});
  }
  run_bad_inputs(cases);
}

// Every code of a marker, individual by individual.
std::vector<int> codes(const talvo::GenotypeTable& table, std::size_t k) {
  std::vector<int> out;
  for (std::size_t i = 0; i < table.individuals(); ++i) out.push_back(table.code(k, i));
  return out;
}

void write_gzip(const std::string& path, const std::string& text) {
  gzFile out = gzopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  gzwrite(out, text.data(), static_cast<unsigned>(text.size()));
  gzclose(out);
}

// A gzip input cut short or damaged: said as what it is, with file and
// reason, not as a file that does not exist, and no line of it half read.
TEST(PlinkInput, DamagedGzipInputsSayWhatIsWrong) {
  const struct {
    const char* what;
    ::Run run;
    const char* file;     // replaced by its gzip form, damaged
    const char* gz_name;  // the name the damaged form takes
    bool truncate;        // else the stream's bytes after its header are garbage
    const char* reason;
  } cases[] = {
      {"a truncated .fam.gz",
       {},
       "bin.fam",
       "bin.fam.gz",
       true,
       "the file ends inside its gzip stream (a truncated file)"},
      {"a truncated .ped.gz",
       {TALVO_INPUT_FILE, "text", "age"},
       "text.ped",
       "text.ped.gz",
       true,
       "the file ends inside its gzip stream (a truncated file)"},
      {"a damaged covariate file",
       {},
       "covar.txt",
       "covar.txt",
       false,
       "the gzip data are damaged ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    for (const auto& [name, bytes] : good_files()) write_file(name, bytes);
    write_gzip("whole.gz", file_text(c.file));
    std::string gz = file_text("whole.gz");
    fs::remove("whole.gz");
    fs::remove(c.file);
    if (c.truncate) {
      gz.resize(gz.size() - 12);
    } else {
      gz = gz.substr(0, 2) + "garbage, not a deflate stream";
    }
    write_file(c.gz_name, gz);
    Recorder recorder;
    EXPECT_EQ(run_library(c.run), 1);
    const std::string expected =
        "Error reading file " + std::string(c.gz_name) + "\nexiting...\nReason: " + c.reason;
    EXPECT_EQ(recorder.errors_on(2).rfind(expected, 0), 0u) << recorder.errors_on(2);
    EXPECT_EQ(recorder.errors_on(1), "");
    EXPECT_FALSE(fs::exists("result.txt"));
  }
}

// A1 of the text fileset: the less frequent allele (rs2: T), the first met
// on equal counts (rs1: A, rs3: G); heterozygotes in either order alike.
TEST(PlinkInput, TextFilesetCodesTheLessFrequentAlleleAsA1) {
  const std::vector<std::vector<int>> expected = {{0, 2, 3, 1}, {3, 3, 2, 2}, {2, 0, 1, 3}};
  for (const bool gzip : {false, true}) {
    SCOPED_TRACE(gzip ? "gzip" : "plain");
    ScratchDir dir;
    Recorder recorder;
    const auto files = good_files();
    if (gzip) {
      write_gzip("text.ped.gz", files.at("text.ped"));
      write_gzip("text.map.gz", files.at("text.map"));
    } else {
      write_file("text.ped", files.at("text.ped"));
      write_file("text.map", files.at("text.map"));
    }
    talvo::GenotypeData data;
    ASSERT_EQ(stop_status([&] { talvo::read_plink_text("text", data); }), 0) << recorder.out();
    ASSERT_EQ(data.genotypes.markers(), 3u);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(codes(data.genotypes, k), expected[k]) << k;
    EXPECT_EQ(data.markers.name, (std::vector<std::string>{"rs1", "rs2", "rs3"}));
    EXPECT_EQ(data.markers.position, (std::vector<std::string>{"100", "200", "300"}));
    EXPECT_EQ(data.individuals.affection_word, (std::vector<std::string>{"2", "1", "2", "-9"}));
  }
}

// A marker with a single allele has it as A2, as PLINK codes it (its A1 is
// the absent one).
TEST(PlinkInput, SingleAlleleIsA2) {
  ScratchDir dir;
  Recorder recorder;
  write_file("mono.map", "1 rs1 100\n");
  write_file("mono.ped", "F I1 0 0 1 2 C C\nF I2 0 0 1 1 0 0\nF I3 0 0 1 1 C C\n");
  talvo::GenotypeData data;
  ASSERT_EQ(stop_status([&] { talvo::read_plink_text("mono", data); }), 0) << recorder.out();
  EXPECT_EQ(codes(data.genotypes, 0), (std::vector<int>{3, 1, 3}));
  std::vector<float> a1(3), a2(3);
  data.genotypes.marker(0).alleles(a1.data(), a2.data());
  EXPECT_EQ(a1, (std::vector<float>{2, 0, 2}));
  EXPECT_EQ(a2, (std::vector<float>{2, 0, 2}));
}

// The .bed's codes as they are, alleles as --recode 12 writes them; the
// covariates joined by both identifiers, missing as on the text path.
TEST(PlinkInput, BinaryFilesetAndCovariateJoin) {
  ScratchDir dir;
  Recorder recorder;
  for (const auto& [name, bytes] : good_files()) write_file(name, bytes);
  write_file("covar.txt",
             "FID IID age bmi\nF1 I1 30 21\nF1 I2 NA 22\nF2 I3 40.5 -9.0\n"
             "F9 I9 1 1\nF2 I1 2 2\n");
  talvo::GenotypeData data;
  ASSERT_EQ(stop_status([&] {
              talvo::read_plink_binary("bin", data);
              talvo::Transcript said;
              talvo::join_covariates({"covar.txt", {"bmi", "age"}, ""}, data.individuals, said);
              said.pass_on();
            }),
            0)
      << recorder.out();
  EXPECT_EQ(codes(data.genotypes, 0), (std::vector<int>{0, 2, 3, 1}));
  EXPECT_EQ(codes(data.genotypes, 1), (std::vector<int>{3, 2, 0, 0}));
  std::vector<float> a1(4), a2(4);
  data.genotypes.marker(2).alleles(a1.data(), a2.data());
  EXPECT_EQ(a1, (std::vector<float>{1, 1, 0, 2}));
  EXPECT_EQ(a2, (std::vector<float>{2, 1, 0, 2}));
  const auto& covariates = data.individuals.covariates;
  ASSERT_EQ(covariates.size(), 2u);
  EXPECT_EQ(covariates[0].name, "bmi");
  EXPECT_EQ(covariates[0].value, (std::vector<float>{21, 22, -9999, -9999}));
  EXPECT_EQ(covariates[1].value, (std::vector<float>{30, -9999, 40.5f, -9999}));
  EXPECT_EQ(covariates[1].word, (std::vector<std::string>{"30", "-9999", "40.5", "-9999"}));
  // F9 I9 and F2 I1 (a family mixed up) are nobody of the genotype files.
  EXPECT_EQ(recorder.err(),
            "Warning: 2 individuals of covar.txt not in the genotype files are ignored.\n");
  EXPECT_EQ(data.individuals.sex_word, (std::vector<std::string>{"1", "2", "1", "2"}));
  EXPECT_EQ(data.individuals.affection, (std::vector<float>{2, 1, 2, -9}));
}

}  // namespace
