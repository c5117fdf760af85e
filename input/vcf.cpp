// The VCF/BCF reader. htslib parses the files; this reader only checks what
// it hands over and codes GT into the two-bit table as PLINK 1.9's import
// (--double-id --keep-allele-order --biallelic-only strict --vcf-half-call
// missing) does, so that a run on the file equals one on PLINK's fileset.
#include "input/vcf.h"

#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/hts_log.h>
#include <htslib/kstring.h>
#include <htslib/tbx.h>
#include <htslib/thread_pool.h>
#include <htslib/vcf.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "input/plink_fileset.h"
#include "support/format.h"
#include "support/report.h"
#include "support/text_input.h"

namespace talvo {
namespace {

// htslib writes its complaints to standard error itself; this reader says
// what went wrong in its own messages, through the sink. Every run holds
// the run lock, so no other run of ours changes the level meanwhile.
class QuietHtslib {
 public:
  QuietHtslib() : level_(hts_get_log_level()) { hts_set_log_level(HTS_LOG_OFF); }
  ~QuietHtslib() { hts_set_log_level(level_); }
  QuietHtslib(const QuietHtslib&) = delete;
  QuietHtslib& operator=(const QuietHtslib&) = delete;

 private:
  htsLogLevel level_;
};

struct CloseHts {
  void operator()(htsFile* f) const { hts_close(f); }
};
struct FreeHeader {
  void operator()(bcf_hdr_t* h) const { bcf_hdr_destroy(h); }
};
struct FreeRecord {
  void operator()(bcf1_t* r) const { bcf_destroy(r); }
};
struct FreeIndex {
  void operator()(hts_idx_t* i) const { hts_idx_destroy(i); }
};
struct FreeTabix {
  void operator()(tbx_t* t) const { tbx_destroy(t); }
};
struct FreeIterator {
  void operator()(hts_itr_t* i) const { hts_itr_destroy(i); }
};
struct FreePool {
  void operator()(hts_tpool* p) const { hts_tpool_destroy(p); }
};
struct FreeMalloced {
  void operator()(char* p) const { std::free(p); }
};
// A line htslib reads into and grows.
struct LineBuffer {
  kstring_t text = KS_INITIALIZE;
  LineBuffer() = default;
  ~LineBuffer() { ks_free(&text); }
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;
};

// "CHR:FROM-TO" or "CHR"; the chromosome may itself hold colons, so the
// range is what follows the last one.
struct Region {
  std::string chromosome;
  hts_pos_t from = 1, to = HTS_POS_MAX;  // 1-based, both included
};

bool positive_number(std::string_view text, hts_pos_t& value) {
  if (text.empty() || text.size() > 15) return false;
  value = 0;
  for (char c : text) {
    if (c == ',') continue;  // 1,000,000 as genome browsers write it
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value >= 1;
}

Region parse_region(const std::string& text) {
  Region region;
  const std::size_t colon = text.rfind(':');
  const std::size_t dash = colon == std::string::npos ? colon : text.find('-', colon);
  if (colon == std::string::npos) {
    region.chromosome = text;
  } else {
    region.chromosome = text.substr(0, colon);
    const std::string_view range = std::string_view(text).substr(colon + 1);
    if (dash == std::string::npos ||
        !positive_number(range.substr(0, dash - colon - 1), region.from) ||
        !positive_number(range.substr(dash - colon), region.to) || region.to < region.from) {
      region.chromosome.clear();
    }
  }
  if (region.chromosome.empty()) {
    fail_input("Error: the region '" + text +
               "' is not CHR:FROM-TO (1-based positions, FROM at most TO) or CHR.\n");
  }
  return region;
}

// Why htslib could not read the header of a text VCF: no #CHROM line, or a
// sample named twice there (htslib refuses both without saying so to us).
[[noreturn]] void fail_header(const std::string& path, bool text) {
  TextInput in;
  std::string_view line;
  if (text && in.open(path)) {
    while (in.next(line) && !line.empty() && line[0] == '#') {
      if (line.substr(0, 6) != "#CHROM") continue;
      std::unordered_map<std::string, long long> columns;
      std::size_t start = 0;
      for (long long column = 1;; ++column) {
        const std::size_t tab = line.find('\t', start);
        const std::string name(line.substr(start, tab - start));
        if (column >= 10) {
          const auto [at, added] = columns.emplace(name, column);
          if (!added) {
            fail_input("Error: " + path + " line " + decimal(in.line_number()) +
                       " (#CHROM): the sample name '" + name + "' of column " + decimal(column) +
                       " is there already, in column " + decimal(at->second) + ".\n");
          }
        }
        if (tab == std::string_view::npos) break;
        start = tab + 1;
      }
      const long long chrom_line = in.line_number();
      while (in.next(line)) {
      }
      if (in.failed()) {
        fail_input("Error: " + path + " cannot be read to its end: it is truncated or damaged.\n");
      }
      fail_input("Error: " + path + " line " + decimal(chrom_line) +
                 ": htslib cannot read the header that ends here (a ## line or the #CHROM "
                 "line is malformed).\n");
    }
    const std::string where =
        in.failed() ? "it cannot be read to its end (a truncated or damaged file?)"
        : line.empty() || line[0] == '#'
            ? "it ends after line " + decimal(in.line_number())
            : "line " + decimal(in.line_number()) + " begins the records ('" +
                  std::string(line.substr(0, std::min<std::size_t>(line.size(), 40))) + "')";
    fail_input("Error: " + path + ": the header has no #CHROM line (#CHROM POS ID REF ALT QUAL " +
               "FILTER INFO FORMAT and the sample names): " + where + ".\n");
  }
  fail_input("Error: " + path + ": htslib cannot read its header (not a VCF or BCF file?).\n");
}

// The sample names as FID and IID, joined to the covariate file by both.
void add_samples(const VcfChoice& choice, const bcf_hdr_t& header, Individuals& individuals) {
  IndividualIndex index;
  const int samples = bcf_hdr_nsamples(&header);
  for (int s = 0; s < samples; ++s) {
    const std::string_view name = header.samples[s];
    std::string_view family = name, individual = name;
    if (choice.id_delim != 0) {
      const std::size_t at = name.find(choice.id_delim);
      const std::string delim(1, choice.id_delim);
      if (at == std::string_view::npos || name.find(choice.id_delim, at + 1) != name.npos) {
        fail_input("Error: " + choice.path + ": the sample name '" + std::string(name) +
                   "' (column " + decimal(s + 10) + ") holds " +
                   (at == std::string_view::npos ? "no" : "more than one") + " '" + delim +
                   "'; --id-delim " + delim + " splits every sample name into FID" + delim +
                   "IID.\n");
      }
      family = name.substr(0, at);
      individual = name.substr(at + 1);
    }
    index.add(family, individual, choice.path, s + 10, "column");
    individuals.add(family, individual, "0", "-9");
  }
}

// The markers' codes as they are read, in one block that grows as records
// come: the record count is known only at the end, and std::realloc moves a
// large block by remapping its pages, so the peak stays near the table's size.
class GrowingCodes {
 public:
  explicit GrowingCodes(std::size_t bytes_per_marker) : bytes_(bytes_per_marker) {}
  // Room for the next marker's codes, zeroed; kept by commit().
  std::uint8_t* next() {
    if (markers_ == room_) {
      const std::size_t room = std::max<std::size_t>(2 * room_, 64);
      auto* grown = static_cast<std::uint8_t*>(
          std::realloc(codes_.get(), std::max<std::size_t>(room * bytes_, 1)));
      if (grown == nullptr) throw std::bad_alloc();
      static_cast<void>(codes_.release());
      codes_.reset(grown);
      room_ = room;
    }
    std::uint8_t* at = codes_.get() + markers_ * bytes_;
    std::memset(at, 0, bytes_);
    return at;
  }
  void commit() { ++markers_; }
  void move_into(std::size_t individuals, GenotypeTable& table) {
    if (markers_ < room_ && markers_ > 0 && bytes_ > 0) {
      // Give back what the doubling left over; keeping it is no fault.
      if (auto* fitted =
              static_cast<std::uint8_t*>(std::realloc(codes_.get(), markers_ * bytes_))) {
        static_cast<void>(codes_.release());
        codes_.reset(fitted);
      }
    }
    if (!codes_) next();  // a table with no marker still has its memory
    table.adopt(individuals, markers_, std::move(codes_));
  }

 private:
  std::size_t bytes_;
  std::size_t markers_ = 0, room_ = 0;
  GenotypeTable::Codes codes_;
};

enum class Skip { none, filtered, multi_allelic, no_gt, non_diploid };

class RecordReader {
 public:
  RecordReader(const VcfChoice& choice, const bcf_hdr_t& header, GenotypeData& data)
      : choice_(choice),
        header_(header),
        data_(data),
        samples_(bcf_hdr_nsamples(&header)),
        gt_id_(bcf_hdr_id2int(&header, BCF_DT_ID, "GT")) {}
  ~RecordReader() { std::free(gt_); }
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  // Takes one record into blocks or counts why it is skipped.
  void take(bcf1_t& record, GrowingCodes& blocks) {
    if (bcf_unpack(&record, BCF_UN_STR | BCF_UN_FLT) != 0 || contig(record) == nullptr ||
        record.n_allele < 1) {
      fail_input("Error: " + choice_.path + " record " + where(record) +
                 ": its contig, position or alleles cannot be read (a damaged file?).\n");
    }
    last_ = where(record);
    check_marks(record);
    const Skip skip = code(record, blocks);
    if (skip != Skip::none) {
      ++skipped_[static_cast<int>(skip)];
      return;
    }
    blocks.commit();
    const std::string chromosome = contig(record);
    data_.markers.chromosome.push_back(chromosome);
    data_.markers.position.push_back(decimal(static_cast<long long>(record.pos) + 1));
    const char* id = record.d.id;
    if (id != nullptr && std::strcmp(id, ".") != 0) {
      data_.markers.name.emplace_back(id);
    } else {
      std::string name = chromosome + ":" + data_.markers.position.back() + ":" +
                         record.d.allele[0] + ":" +
                         (record.n_allele > 1 ? record.d.allele[1] : ".");
      data_.markers.name.push_back(std::move(name));
    }
  }

  // htslib marks what it finds wrong in a record, and reads on past some of
  // it; an undeclared contig or tag it declares itself, as readers of VCF do.
  void check_marks(const bcf1_t& record) const {
    if ((record.errcode & ~(BCF_ERR_CTG_UNDEF | BCF_ERR_TAG_UNDEF)) != 0) fail_marked(record);
  }

  // "CHROM:POS" of the record taken last ("" before the first).
  const std::string& last() const { return last_; }

  void warn_skipped(Transcript& said) const {
    static constexpr const char* kWhy[] = {
        "", "whose FILTER is neither PASS nor '.' (--vcf-filter)", "with more than one ALT allele",
        "without GT", "with a call that is not diploid"};
    for (int k = 1; k < 5; ++k) {
      const long long n = skipped_[k];
      if (n == 0) continue;
      said.warn("Warning: " + decimal(n) + (n == 1 ? " record" : " records") + " of " +
                choice_.path + " " + kWhy[k] + (n == 1 ? " is" : " are") + " skipped.\n");
    }
  }

 private:
  // The record's CHROM; null when a damaged BCF names a contig the header lacks.
  const char* contig(const bcf1_t& record) const {
    if (record.rid < 0 || record.rid >= header_.n[BCF_DT_CTG]) return nullptr;
    return header_.id[BCF_DT_CTG][record.rid].key;
  }

  std::string where(const bcf1_t& record) const {
    const char* chromosome = contig(record);
    return std::string(chromosome != nullptr ? chromosome : "?") + ":" +
           decimal(static_cast<long long>(record.pos) + 1);
  }

  Skip code(bcf1_t& record, GrowingCodes& blocks) {
    char pass[] = "PASS";  // htslib takes the name as char*
    if (choice_.filter && record.d.n_flt > 0 && bcf_has_filter(&header_, &record, pass) != 1) {
      return Skip::filtered;
    }
    if (record.n_allele > 2) return Skip::multi_allelic;
    if (samples_ == 0) return Skip::no_gt;
    bcf_unpack(&record, BCF_UN_FMT);
    if (gt_id_ < 0) gt_id_ = bcf_hdr_id2int(&header_, BCF_DT_ID, "GT");
    const bcf_fmt_t* gt = nullptr;
    for (int f = 0; f < record.n_fmt && gt == nullptr; ++f) {
      if (record.d.fmt[f].id == gt_id_ && record.d.fmt[f].p != nullptr) gt = &record.d.fmt[f];
    }
    if (gt == nullptr || gt->n <= 0) return Skip::no_gt;
    std::uint8_t* codes = blocks.next();
    // Diploid calls of one-byte values, as htslib stores them for few
    // alleles: a call of REF and ALT alleles (values 2 to 5) straight to its
    // code, anything else through the general path.
    if (gt->type == BCF_BT_INT8 && gt->n == 2 && record.n_allele == 2) {
      const std::uint8_t* value = gt->p;
      for (int s = 0; s < samples_; ++s) {
        const int a = value[2 * s], b = value[2 * s + 1];
        std::uint8_t c = 0;
        if (a >= 2 && a <= 5 && b >= 2 && b <= 5) {
          c = kByAltCount[(a >= 4) + (b >= 4)];
        } else {
          const std::int32_t call[2] = {widened(a), widened(b)};
          if (!code_call(record, s, call, 2, c)) return Skip::non_diploid;
        }
        codes[s / 4] = static_cast<std::uint8_t>(codes[s / 4] | c << (2 * (s % 4)));
      }
      return Skip::none;
    }
    const int n = bcf_get_genotypes(&header_, &record, &gt_, &gt_room_);
    if (n <= 0) return Skip::no_gt;
    const int ploidy = n / samples_;
    for (int s = 0; s < samples_; ++s) {
      std::uint8_t c = 0;
      if (!code_call(record, s, gt_ + static_cast<std::ptrdiff_t>(s) * ploidy, ploidy, c)) {
        return Skip::non_diploid;
      }
      codes[s / 4] = static_cast<std::uint8_t>(codes[s / 4] | c << (2 * (s % 4)));
    }
    return Skip::none;
  }

  // ALT is allele 1: two copies of it code 0, none 3.
  static constexpr std::uint8_t kByAltCount[3] = {
      GenotypeTable::kHomozygous2, GenotypeTable::kHeterozygous, GenotypeTable::kHomozygous1};

  // A one-byte value of GT (its bits as an unsigned byte) as htslib widens
  // it: the values are signed, and the missing and end-of-vector values are
  // negative.
  static std::int32_t widened(int byte) {
    const int value = byte < 128 ? byte : byte - 256;
    return value == bcf_int8_vector_end ? bcf_int32_vector_end : value;
  }

  // The code of one sample's call of up to ploidy values (bcf_int32_vector_end
  // ends a shorter one); false for a call that is not diploid. A value below
  // 2 is a missing allele: "." (0 or 1) or a missing value of the type.
  bool code_call(const bcf1_t& record, int sample, const std::int32_t* call, int ploidy,
                 std::uint8_t& code) const {
    int alleles = 0;
    while (alleles < ploidy && call[alleles] != bcf_int32_vector_end) ++alleles;
    code = GenotypeTable::kMissing;
    if (alleles == 2) {
      if (call[0] >= 2 && call[1] >= 2) {
        const int a = bcf_gt_allele(call[0]), b = bcf_gt_allele(call[1]);
        if (a >= record.n_allele || b >= record.n_allele) fail_allele(record, sample, call);
        code = kByAltCount[(a > 0) + (b > 0)];
      }
      return true;
    }
    return alleles == 0 || (alleles == 1 && call[0] < 2);
  }

  [[noreturn]] void fail_marked(const bcf1_t& record) const {
    const int code = record.errcode;
    const std::string what = (code & BCF_ERR_NCOLS) != 0
                                 ? "it has another number of columns than the #CHROM line (9 and " +
                                       decimal(samples_) + " samples)"
                             : (code & BCF_ERR_LIMITS) != 0 ? "a value is beyond what VCF can hold"
                             : (code & BCF_ERR_CHAR) != 0
                                 ? "it holds a character VCF does not allow there"
                                 : "a contig or tag name of it is not valid";
    fail_input("Error: " + choice_.path + " record " + where(record) + ": " + what +
               " (a truncated or damaged file?).\n");
  }

  [[noreturn]] void fail_allele(const bcf1_t& record, int sample, const std::int32_t* call) const {
    std::string value;
    for (int k = 0; k < 2; ++k) {
      if (k > 0) value += bcf_gt_is_phased(call[k]) ? '|' : '/';
      value += decimal(bcf_gt_allele(call[k]));
    }
    const int alt = record.n_allele - 1;
    fail_input("Error: " + choice_.path + " record " + where(record) + ": the GT '" + value +
               "' of sample '" + header_.samples[sample] + "' names an allele beyond ALT (" +
               (alt == 0 ? std::string("no ALT allele") : decimal(alt) + " ALT allele") +
               (alt > 1 ? "s" : "") + ").\n");
  }

  const VcfChoice& choice_;
  const bcf_hdr_t& header_;
  GenotypeData& data_;
  const int samples_;
  int gt_id_;  // of GT; a VCF may declare it only in a record (htslib adds it then)
  std::int32_t* gt_ = nullptr;
  int gt_room_ = 0;
  long long skipped_[5] = {0, 0, 0, 0, 0};
  std::string last_;
};

[[noreturn]] void fail_record(const std::string& path, const std::string& last, long long number) {
  fail_input("Error: " + path + " record " + decimal(number) +
             (last.empty() ? std::string(" (the first)") : " (after " + last + ")") +
             " cannot be read: the file is truncated or damaged, or the record is "
             "malformed.\n");
}

// The records of region through the file's index, those whose POS lies in it.
void read_region(const VcfChoice& choice, htsFile& file, const bcf_hdr_t& header, bcf1_t& record,
                 RecordReader& reader, GrowingCodes& blocks) {
  const Region region = parse_region(choice.region);
  const bool is_bcf = hts_get_format(&file)->format == bcf;
  std::unique_ptr<hts_idx_t, FreeIndex> index;
  std::unique_ptr<tbx_t, FreeTabix> tabix;
  if (is_bcf) {
    index.reset(bcf_index_load3(choice.path.c_str(), nullptr, HTS_IDX_SILENT_FAIL));
  } else {
    tabix.reset(tbx_index_load3(choice.path.c_str(), nullptr, HTS_IDX_SILENT_FAIL));
  }
  if (!index && !tabix) {
    fail_input("Error: " + choice.path + " has no index (" + choice.path + ".tbi or " +
               choice.path + ".csi) to read the region '" + choice.region +
               "' through: compress it with bgzip and index it with tabix -p vcf (a .bcf with "
               "bcftools index), or leave out --region.\n");
  }
  const int in_header = bcf_hdr_name2id(&header, region.chromosome.c_str());
  const int tid = is_bcf ? in_header : tbx_name2id(tabix.get(), region.chromosome.c_str());
  if (tid < 0 && in_header < 0) {
    fail_input("Error: " + choice.path + ": the region '" + choice.region +
               "' names the chromosome '" + region.chromosome +
               "', which neither its header nor its index knows.\n");
  }
  if (tid < 0) return;  // a contig of the header without records
  std::unique_ptr<hts_itr_t, FreeIterator> it(
      is_bcf ? bcf_itr_queryi(index.get(), tid, region.from - 1, region.to)
             : tbx_itr_queryi(tabix.get(), tid, region.from - 1, region.to));
  if (!it) fail_record(choice.path, reader.last(), 1);
  LineBuffer line;
  long long number = 0;
  for (;;) {
    ++number;
    int got = 0;
    if (is_bcf) {
      got = bcf_itr_next(&file, it.get(), &record);
    } else {
      got = tbx_itr_next(&file, tabix.get(), it.get(), &line.text);
      if (got >= 0) got = vcf_parse(&line.text, &header, &record) == 0 ? 0 : -2;
    }
    if (got == -1) break;
    if (got < -1) {
      if (!is_bcf) reader.check_marks(record);
      fail_record(choice.path, reader.last(), number);
    }
    if (record.pos + 1 < region.from || record.pos + 1 > region.to) continue;
    reader.take(record, blocks);
  }
}

void read_all(const VcfChoice& choice, htsFile& file, const bcf_hdr_t& header, bcf1_t& record,
              RecordReader& reader, GrowingCodes& blocks) {
  long long number = 0;
  for (;;) {
    ++number;
    const int got = bcf_read(&file, &header, &record);
    if (got == -1 && record.errcode == 0) break;
    if (got < 0) {
      reader.check_marks(record);
      fail_record(choice.path, reader.last(), number);
    }
    reader.take(record, blocks);
  }
}

}  // namespace

void read_vcf(const VcfChoice& choice, GenotypeData& data, Transcript& said) {
  data = GenotypeData();
  const QuietHtslib quiet;
  // Declared before the file, which must close before its pool goes.
  std::unique_ptr<hts_tpool, FreePool> pool;
  std::unique_ptr<htsFile, CloseHts> file(hts_open(choice.path.c_str(), "r"));
  if (!file) fail_open(choice.path);
  const htsFormat& format = *hts_get_format(file.get());
  if (format.format != vcf && format.format != bcf) {
    const std::unique_ptr<char, FreeMalloced> description(hts_format_description(&format));
    fail_input("Error: " + choice.path + " is not a VCF or BCF file (htslib reads it as " +
               (description ? description.get() : "something else") + ").\n");
  }
  // A bgzip file cut at a block's end reads as complete but for its
  // end-of-file block.
  const bool cut = format.compression == bgzf && bgzf_check_EOF(hts_get_bgzfp(file.get())) == 0;
  if (choice.decode_threads > 0 && format.compression != no_compression) {
    pool.reset(hts_tpool_init(choice.decode_threads));
    htsThreadPool shared{pool.get(), 0};
    if (pool) hts_set_opt(file.get(), HTS_OPT_THREAD_POOL, &shared);
  }
  std::unique_ptr<bcf_hdr_t, FreeHeader> header(bcf_hdr_read(file.get()));
  if (!header) fail_header(choice.path, format.format == vcf);
  add_samples(choice, *header, data.individuals);

  std::unique_ptr<bcf1_t, FreeRecord> record(bcf_init());
  if (!record) throw std::bad_alloc();
  GrowingCodes blocks((data.individuals.size() + 3) / 4);
  RecordReader reader(choice, *header, data);
  if (choice.region.empty()) {
    read_all(choice, *file, *header, *record, reader, blocks);
  } else {
    read_region(choice, *file, *header, *record, reader, blocks);
  }
  if (cut) {
    fail_input("Error: " + choice.path + " is truncated" +
               (reader.last().empty() ? std::string() : " after record " + reader.last()) +
               ": it lacks the end-of-file block that bgzip writes.\n");
  }
  blocks.move_into(data.individuals.size(), data.genotypes);
  reader.warn_skipped(said);
}

}  // namespace talvo
