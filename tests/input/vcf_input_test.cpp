// The VCF/BCF reader on small files: the two-bit codes of every kind of
// call, the records skipped and their warnings, the names and the map, and
// the bad files that stop it (status 1, a message naming file, record and
// value). htslib (used here only to compress and index) writes the .vcf.gz
// files and their .tbi.
#include <gtest/gtest.h>
#include <htslib/bgzf.h>
#include <htslib/tbx.h>

#include <string>
#include <vector>

#include "input/genotype_table.h"
#include "input/vcf.h"
#include "support/sink.h"
#include "tests/support/recorder.h"
#include "tests/support/scratch_dir.h"

using talvo_test::file_text;
using talvo_test::Recorder;
using talvo_test::ScratchDir;
using talvo_test::stop_status;
using talvo_test::write_file;

namespace {

// Declares five samples, a to e, so a complete record needs five calls after its nine fixed
// columns. Contigs 1, 2 and 7 are declared and 3 is not, which the unknown-chromosome case below
// relies on.
const std::string kHeader =
    "##fileformat=VCFv4.2\n"
    "##FILTER=<ID=q10,Description=\"Quality below 10\">\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
    "##contig=<ID=1>\n##contig=<ID=2>\n##contig=<ID=7>\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ta\tb\tc\td\te\n";

// Bgzip-compressed with a .tbi, as bgzip and tabix -p vcf make them.
void write_indexed(const std::string& path, const std::string& text) {
  // The ASSERT macros return from this helper only, which is why it must be void; the calling test
  // runs on after a failure here. The file is closed before it is indexed because bgzf_close
  // flushes the last block and appends the end-of-file block. The 0 passed to tbx_index_build
  // selects a .tbi index rather than a .csi.
  BGZF* out = bgzf_open(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(bgzf_write(out, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ASSERT_EQ(bgzf_close(out), 0);
  ASSERT_EQ(tbx_index_build(path.c_str(), 0, &tbx_conf_vcf), 0);
}

// Spells marker k as one digit per individual, in sample order. Codes run from 0 to 3, so adding
// one to '0' gives a single character and a whole row compares as a string such as "32201".
std::string codes(const talvo::GenotypeTable& table, std::size_t k) {
  std::string text;
  for (std::size_t i = 0; i < table.individuals(); ++i)
    text += static_cast<char>('0' + table.code(k, i));
  return text;
}

struct Read {
  int status = 0;
  talvo::GenotypeData data;
  std::string warnings, out;
};

talvo::VcfChoice choice_of(const std::string& path) {
  talvo::VcfChoice choice;
  choice.path = path;
  return choice;
}

// Runs the reader under stop_status, so that a fatal stop comes back as a status instead of ending
// the test. The recorder exists before any text is passed on, and pass_on comes before err() and
// out() are taken; in another order the strings would miss the reader's messages.
Read read(const talvo::VcfChoice& choice) {
  Read r;
  Recorder recorder;
  talvo::Transcript said;
  r.status = stop_status([&] { talvo::read_vcf(choice, r.data, said); });
  said.pass_on();
  r.warnings = recorder.err();
  r.out = recorder.out();
  return r;
}

// Nine records go in and three come out. rs3 and rs9 have two ALT alleles, rs4 has no GT, rs5 and
// rs6 hold haploid calls and rs7 a triploid one. A single call of the wrong ploidy drops the whole
// record, as the lone 1 in rs6 shows.
TEST(VcfReader, CodesEveryCallAndSkipsEachKindWithOneWarning) {
  ScratchDir dir;
  // Codes: 0 ALT ALT, 1 missing, 2 one of each, 3 REF REF.
  write_file("x.vcf", kHeader +
                          "1\t10\trs1\tA\tG\t.\tPASS\t.\tGT\t0/0\t0/1\t1|0\t1|1\t./.\n"
                          "1\t20\t.\tC\tT\t.\t.\t.\tGT:DP\t0/.\t.|1\t.:3\t0|0:4\t1/1:5\n"
                          "1\t30\trs3\tA\tC,G\t.\t.\t.\tGT\t0/1\t0/2\t0/0\t0/0\t0/0\n"
                          "1\t40\trs4\tA\tC\t.\t.\t.\tDP\t1\t2\t3\t4\t5\n"
                          "2\t50\trs5\tA\tC\t.\tq10\t.\tGT\t0\t1\t0\t1\t0\n"
                          "2\t60\trs6\tA\tC\t.\tq10\t.\tGT\t0/1\t0/0\t1\t0/0\t0/0\n"
                          "2\t70\trs7\tA\tC\t.\t.\t.\tGT\t0/1/1\t0/0\t0/0\t0/0\t0/0\n"
                          "7\t80\trs8\tT\t.\t.\t.\t.\tGT\t0/0\t0/.\t0|0\t./.\t0/0\n"
                          "7\t90\trs9\tG\tA,T\t.\t.\t.\tGT\t0/1\t1/1\t0/0\t0/0\t0/0\n");
  Read r = read(choice_of("x.vcf"));
  ASSERT_EQ(r.status, 0) << r.out;
  // A record whose ID is '.' is named from its position and alleles, here 1:20:C:T.
  EXPECT_EQ(r.data.markers.name, (std::vector<std::string>{"rs1", "1:20:C:T", "rs8"}));
  EXPECT_EQ(r.data.markers.chromosome, (std::vector<std::string>{"1", "1", "7"}));
  EXPECT_EQ(r.data.markers.position, (std::vector<std::string>{"10", "20", "80"}));
  ASSERT_EQ(r.data.genotypes.markers(), 3u);
  // 0/0, 0/1, 1|0, 1|1 and ./. give 3, 2, 2, 0 and 1: phase and allele order make no difference.
  EXPECT_EQ(codes(r.data.genotypes, 0), "32201");
  // A half-missing call (0/. or .|1) counts as missing, and so does a lone '.', which is not taken
  // for a haploid call. DP after GT is ignored.
  EXPECT_EQ(codes(r.data.genotypes, 1), "11130");
  // rs8 has '.' for ALT and is still kept: having no ALT allele is not the same fault as having
  // more than one.
  EXPECT_EQ(codes(r.data.genotypes, 2), "31313");
  EXPECT_EQ(r.warnings,
            "Warning: 2 records of x.vcf with more than one ALT allele are skipped.\n"
            "Warning: 1 record of x.vcf without GT is skipped.\n"
            "Warning: 3 records of x.vcf with a call that is not diploid are skipped.\n");
  const talvo::Individuals& people = r.data.individuals;
  EXPECT_EQ(people.family_id, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  // Without a delimiter the sample name serves as both family and individual ID.
  EXPECT_EQ(people.individual_id, people.family_id);
  EXPECT_EQ(people.affection_word, std::vector<std::string>(5, "-9"));
  EXPECT_EQ(people.sex_word, std::vector<std::string>(5, "0"));

  // --vcf-filter: the q10 records go before their other faults count.
  talvo::VcfChoice filtered = choice_of("x.vcf");
  // rs5 and rs6 carry q10 and now count under FILTER alone, so the non-diploid count falls from 3
  // to 1 (rs7). The markers kept stay the same three, since their FILTER is PASS or '.'.
  filtered.filter = true;
  r = read(filtered);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.data.markers.size(), 3u);
  EXPECT_EQ(r.warnings,
            "Warning: 2 records of x.vcf whose FILTER is neither PASS nor '.' (--vcf-filter) "
            "are skipped.\n"
            "Warning: 2 records of x.vcf with more than one ALT allele are skipped.\n"
            "Warning: 1 record of x.vcf without GT is skipped.\n"
            "Warning: 1 record of x.vcf with a call that is not diploid is skipped.\n");
}

TEST(VcfReader, RegionsReadThroughTheIndexByPosition) {
  ScratchDir dir;
  std::string text = kHeader;
  // Positions rise within each chromosome and chromosome 1 comes before 2, as the index needs:
  // tabix indexing fails on unsorted records.
  for (int pos = 100; pos <= 1000; pos += 100) {
    for (const char* chrom : {"1"}) {
      text += std::string(chrom) + "\t" + std::to_string(pos) + "\tr" + std::to_string(pos) +
              "\tA\tG\t.\t.\t.\tGT\t0/1\t0/0\t1/1\t0/0\t0/0\n";
    }
  }
  // A deletion that starts before the region and reaches into it is not in it.
  text += "2\t150\td150\tACGTACGTAC\tA\t.\t.\t.\tGT\t0/1\t0/0\t1/1\t0/0\t0/0\n";
  // The deletion d150 has a ten-base REF and covers 150 to 159. An index query for 2:155-300 finds
  // it by overlap, so the reader must also compare POS with the start of the region.
  text += "2\t200\tr2_200\tA\tG\t.\t.\t.\tGT\t0/1\t0/0\t1/1\t0/0\t0/0\n";
  write_indexed("x.vcf.gz", text);
  struct Case {
    const char* region;
    std::vector<std::string> names;
  };
  // Both ends of a region are inclusive, commas in numbers are accepted, and the end may lie
  // beyond the last record. A region without records is a success with no markers, even on
  // chromosome 7, which only the header knows.
  const Case cases[] = {
      {"1:300-500", {"r300", "r400", "r500"}},
      {"1:1,000-2000", {"r1000"}},
      {"1:150-150", {}},
      {"2:155-300", {"r2_200"}},
      {"2", {"d150", "r2_200"}},
      {"7:1-100", {}},  // in the header, no record
  };
  for (const Case& c : cases) {
    talvo::VcfChoice choice = choice_of("x.vcf.gz");
    choice.region = c.region;
    const Read r = read(choice);
    ASSERT_EQ(r.status, 0) << c.region << r.out;
    EXPECT_EQ(r.data.markers.name, c.names) << c.region;
    // The genotype table must have one row per marker name, also when both are empty.
    EXPECT_EQ(r.data.genotypes.markers(), c.names.size()) << c.region;
  }
}

TEST(VcfReader, BadFilesStopNamingFileRecordAndValue) {
  ScratchDir dir;
  const std::string record = "1\t100\trs1\tA\tG\t.\t.\t.\tGT\t0/1\t0/0\t1/1\t0/0\t0/0\n";
  std::string many = kHeader;
  // The 3000 records make about 139,000 bytes of text, more than two BGZF blocks of at most 64 KB
  // can hold, so the last block contains records only.
  for (int i = 1; i <= 3000; ++i) {
    many += "1\t" + std::to_string(i) + "\trs" + std::to_string(i) +
            "\tA\tG\t.\t.\t.\tGT\t0/1\t0/0\t1/1\t0/0\t0/0\n";
  }
  write_indexed("many.vcf.gz", many);
  const std::string whole = file_text("many.vcf.gz");
  // Guards the subtractions below: size() is unsigned, and a shorter file would make size() - 100
  // wrap around.
  ASSERT_GT(whole.size(), 200u);
  // Past the header's block: the cut falls among the records.
  write_file("cut_in_a_block.vcf.gz", whole.substr(0, whole.size() - 100));
  // The BGZF end-of-file block is 28 bytes long, so this cut leaves every record whole and removes
  // just the marker. The cut of 100 bytes above also takes the last 72 bytes of the final data
  // block.
  write_file("cut_at_the_end.vcf.gz", whole.substr(0, whole.size() - 28));
  write_indexed("one.vcf.gz", kHeader + record);
  write_file("one.vcf", kHeader + record);
  // The second record has four calls where the header names five samples. The first is complete,
  // so the message must name 1:200.
  write_file("short.vcf",
             kHeader + record + "1\t200\trs2\tA\tG\t.\t.\t.\tGT\t0/1\t0/0\t1/1\t0/0\n");
  struct Case {
    const char* path;
    const char* region;
    char id_delim;
    std::vector<std::string> says;
  };
  // Each entry lists pieces of text that must all appear. The first splits its message in two
  // because the position at which inflation breaks off depends on how the data was compressed.
  const Case cases[] = {
      {"cut_in_a_block.vcf.gz",
       "",
       0,
       // What htslib inflates of the cut block ends inside a record.
       {"Error: cut_in_a_block.vcf.gz record 1:", "truncated"}},
      {"cut_at_the_end.vcf.gz",
       "",
       0,
       {"Error: cut_at_the_end.vcf.gz is truncated after record 1:3000: it lacks the "
        "end-of-file block that bgzip writes.\n"}},
      {"one.vcf.gz",
       "3:1-100",
       0,
       {"Error: one.vcf.gz: the region '3:1-100' names the chromosome '3', which neither its "
        "header nor its index knows.\n"}},
      {"one.vcf", "1:1-100", 0, {"Error: one.vcf has no index (one.vcf.tbi or one.vcf.csi)"}},
      {"one.vcf.gz", "1:x-100", 0, {"Error: the region '1:x-100' is not CHR:FROM-TO"}},
      {"short.vcf",
       "",
       0,
       {"Error: short.vcf record 1:200: it has another number of columns than the #CHROM line "
        "(9 and 5 samples)"}},
      {"one.vcf", "", '_', {"the sample name 'a' (column 10) holds no '_'"}},
      {"none.vcf", "", 0, {"Error opening file none.vcf"}},
      {"x.txt", "", 0, {"Error: x.txt is not a VCF or BCF file"}},
  };
  // The table holds paths only, so writing x.txt here is early enough. none.vcf is never written,
  // which makes its case a failure to open.
  write_file("x.txt", "hello\n");
  for (const Case& c : cases) {
    talvo::VcfChoice choice = choice_of(c.path);
    choice.region = c.region;
    choice.id_delim = c.id_delim;
    const Read r = read(choice);
    // EXPECT rather than ASSERT, so one failing case does not hide the ones after it.
    EXPECT_EQ(r.status, 1) << c.path << " " << c.region;
    for (const std::string& part : c.says) {
      // Both streams are searched together: these cases fix the wording of a message, not the
      // stream it goes to.
      EXPECT_NE((r.out + r.warnings).find(part), std::string::npos)
          << c.path << " " << c.region << ":\n"
          << r.out << r.warnings;
    }
  }
}

}  // namespace
