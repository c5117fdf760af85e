/*
 * Joins the work directories of finished shards into the files that one run would have left.
 * run_merge loads each manifest, puts the shards in order, checks that they form one unbroken run
 * whose inputs are unchanged, and builds the output in memory as a Merged. Only then does
 * write_merged touch the disk. A failed check throws Refusal, which run_merge turns into a message
 * and exit status 1, so a refused merge writes nothing. Later steps rely on earlier ones: shards
 * are compared and ordered before a shared value is taken from the first.
 */
#include "cli/merge.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "cli/manifest.h"
#include "cli/run_counts.h"
#include "cli/shard.h"
#include "support/sha256.h"

namespace fs = std::filesystem;

namespace talvo_cli {
namespace {

// Why the merge is refused; thrown by the checks, caught by run_merge.
struct Refusal {
  std::string why;
};

// An unreadable file gives empty text, which parse_manifest refuses as incomplete, so load_shard
// still ends in a Refusal.
std::string read_bytes(const fs::path& path) {
  auto bytes = read_whole_file(path.string());
  return bytes ? *bytes : std::string();
}

struct Shard {
  std::string dir;  // as given
  Manifest m;
  std::string name() const {
    return "shard " + std::to_string(m.index) + " of " + std::to_string(m.count) + " (" + dir + ")";
  }
};

Shard load_shard(const std::string& dir) {
  const fs::path path = fs::path(dir) / kManifestName;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) throw Refusal{dir + " is not a directory"};
  if (!fs::is_regular_file(path, ec)) {
    throw Refusal{dir + " holds no shard manifest " + std::string(kManifestName) +
                  " (is it a shard's work directory, and did the shard finish?)"};
  }
  std::string error;
  auto m = parse_manifest(read_bytes(path), error);
  if (!m) throw Refusal{"the manifest " + path.string() + " cannot be read: " + error};
  return {dir, std::move(*m)};
}

// What makes two shards parts of one run.
void check_same_run(const Shard& a, const Shard& b) {
  // Always throws, so each comparison below is reached only when those before it were equal;
  // indexing b's inputs by a's size depends on that.
  auto differ = [&](const std::string& what) {
    throw Refusal{b.name() + " belongs to another run than " + a.name() + ": " + what + " differ"};
  };
  if (a.m.program != b.m.program) differ("the programs");
  if (a.m.count != b.m.count) differ("the numbers of shards");
  if (a.m.params != b.m.params) differ("the run parameters");
  if (a.m.selection != b.m.selection) differ("the selections");
  if (a.m.adaptive_hits != b.m.adaptive_hits) differ("the adaptive settings");
  if (a.m.seed_sha256 != b.m.seed_sha256) differ("the seeds");
  if (a.m.map_markers != b.m.map_markers) differ("the marker counts");
  if (a.m.inputs.size() != b.m.inputs.size()) differ("the input files");
  for (std::size_t i = 0; i < a.m.inputs.size(); ++i) {
    const auto& [option_a, file_a] = a.m.inputs[i];
    const auto& [option_b, file_b] = b.m.inputs[i];
    // Paths are not compared: shards may have read the same bytes from different places, as on two
    // machines. The order of the inputs does count.
    if (option_a != option_b || file_a.size != file_b.size || file_a.sha256 != file_b.sha256) {
      differ("the input files (" + option_a + ")");
    }
  }
  if (a.m.generator_start != b.m.generator_start) differ("the generators at the start");
  if (a.m.family_wise != b.m.family_wise || a.m.family_seed != b.m.family_seed) {
    differ("the family-wise replicates");
  }
}

// The shards in order, each of 1 .. N once, from one run.
std::vector<Shard> order_shards(std::vector<Shard> given) {
  // The first shard is also compared with itself, which passes. given must hold at least one
  // shard; the required shards option sees to that.
  for (const Shard& s : given) check_same_run(given.front(), s);
  // Copied before the loop below moves the shards out. Since all counts are equal and
  // parse_manifest keeps each index within its count, index - 1 fits slots.
  const int count = given.front().m.count;
  std::vector<std::optional<Shard>> slots(static_cast<std::size_t>(count));
  for (Shard& s : given) {
    auto& slot = slots[static_cast<std::size_t>(s.m.index - 1)];
    if (slot)
      throw Refusal{"shard " + std::to_string(s.m.index) + " of " + std::to_string(count) +
                    " is given twice: " + slot->dir + " and " + s.dir};
    slot = std::move(s);
  }
  std::vector<Shard> ordered;
  std::string missing;
  for (int k = 1; k <= count; ++k) {
    auto& slot = slots[static_cast<std::size_t>(k - 1)];
    if (!slot) {
      missing += (missing.empty() ? "" : ", ") + std::to_string(k);
      continue;
    }
    ordered.push_back(std::move(*slot));
  }
  if (!missing.empty()) {
    throw Refusal{"shard " + missing + " of " + std::to_string(count) +
                  " is missing: every shard's work directory must be given"};
  }
  return ordered;
}

// Markers 1 .. M, each in one shard, and each shard starting from the
// generator state the one before it ended with.
void check_chain(const std::vector<Shard>& shards) {
  // The marker the next shard must start at, 0-based. Shards of 4, 3 and 3 markers must start at
  // 0, 4 and 7 and bring next to 10, the map's marker count; a gap and an overlap both fail the
  // comparison.
  int next = 0;
  for (std::size_t i = 0; i < shards.size(); ++i) {
    const Manifest& m = shards[i].m;
    if (m.first_marker != next) {
      throw Refusal{shards[i].name() + " does not start where the shard before it ends"};
    }
    if (i > 0 && m.generator_entry != shards[i - 1].m.generator_exit) {
      throw Refusal{shards[i].name() + " did not start from the generator state " +
                    shards[i - 1].name() + " ended with"};
    }
    next += m.markers;
  }
  if (next != shards.front().m.map_markers) {
    throw Refusal{"the shards cover " + std::to_string(next) + " of the map's " +
                  std::to_string(shards.front().m.map_markers) + " markers"};
  }
}

// Called for the first shard only: check_same_run has shown that the others record the same sizes
// and checksums. The files are looked up at the first shard's paths.
void check_inputs_unchanged(const Manifest& m) {
  for (const auto& [option, file] : m.inputs) {
    const auto now = record_file(file.path);
    if (!now) throw Refusal{"the input file " + file.path + " (" + option + ") cannot be read"};
    if (now->size != file.size || now->sha256 != file.sha256) {
      throw Refusal{"the input file " + file.path + " (" + option +
                    ") has changed since the shards ran"};
    }
  }
}

// A file a shard wrote, as the shard recorded it.
std::string recorded_bytes(const Shard& s, const fs::path& path, const RecordedFile& f) {
  // The file is read once, and the bytes checked are the bytes returned, so a change on disk after
  // the check cannot reach the result.
  const auto bytes = read_whole_file(path.string());
  if (!bytes) throw Refusal{"the file " + path.string() + " of " + s.name() + " is missing"};
  if (bytes->size() != f.size || talvo::sha256_hex(*bytes) != f.sha256) {
    throw Refusal{"the file " + path.string() + " of " + s.name() +
                  " has changed since the shard wrote it"};
  }
  return *bytes;
}

std::string workdir_bytes(const Shard& s, const RecordedFile& f) {
  return recorded_bytes(s, fs::path(s.dir) / f.path, f);
}

// The table in the work directory goes first, which finds it after the directory was moved; the
// recorded absolute path serves when there is none. Whichever is taken must still match the
// recorded size and checksum.
std::string table_bytes(const Shard& s) {
  std::error_code ec;
  fs::path path = s.m.table.path;
  if (!s.m.table_in_workdir.empty() && fs::exists(fs::path(s.dir) / s.m.table_in_workdir, ec)) {
    path = fs::path(s.dir) / s.m.table_in_workdir;
  }
  return recorded_bytes(s, path, s.m.table);
}

// A file beside the shard's table (its family-wise minima or rows), found
// as the table is.
std::string beside_table_bytes(const Shard& s, const std::string& extension,
                               const RecordedFile& f) {
  std::error_code ec;
  fs::path path = f.path;
  if (!s.m.table_in_workdir.empty() &&
      fs::exists(fs::path(s.dir) / (s.m.table_in_workdir + extension), ec)) {
    path = fs::path(s.dir) / (s.m.table_in_workdir + extension);
  }
  return recorded_bytes(s, path, f);
}

// The run's family-wise part, put together from its shards: each
// replicate's minimum over every shard, and each row's pval.raw.
struct FamilyParts {
  std::vector<double> minima;
  // One value per row of the merged table, in its order.
  std::vector<double> pval_raw;
};

// A minimum over the whole run is the smallest of the shards' minima, replicate by replicate:
// 0.02, 0.5 from one shard and 0.1, 0.3 from another give 0.02, 0.3.
void add_family_part(const Shard& s, std::size_t rows, FamilyParts& parts) {
  const std::vector<double> minima = read_minima(beside_table_bytes(s, ".minp", s.m.family_minima));
  const std::vector<double> raw = read_minima(beside_table_bytes(s, ".minp.rows", s.m.family_rows));
  // Checked before use: the loop below indexes both minima alike, and with_family_wise_column
  // takes one pval_raw per row.
  if (minima.size() != static_cast<std::size_t>(s.m.family_wise) || raw.size() != rows) {
    throw Refusal{"the family-wise files of " + s.name() + " do not match its manifest and rows"};
  }
  if (parts.minima.empty()) {
    parts.minima = minima;
  } else {
    for (std::size_t r = 0; r < minima.size(); ++r) {
      parts.minima[r] = std::min(parts.minima[r], minima[r]);
    }
  }
  // Must follow the order in which assemble appends the rows.
  parts.pval_raw.insert(parts.pval_raw.end(), raw.begin(), raw.end());
}

// The rows with pval.fwer last: (1 + the replicates whose minimum is at most
// pval.raw) / (R + 1), printed as the run prints it.
std::string with_family_wise_column(const std::string& rows, const FamilyParts& parts) {
  std::string out;
  std::size_t start = 0, row = 0;
  while (start < rows.size()) {
    const std::size_t end = rows.find('\n', start);
    const std::size_t stop = end == std::string::npos ? rows.size() : end;
    long long reached = 0;
    for (const double t : parts.minima) reached += parts.pval_raw[row] >= t ? 1 : 0;
    // With 99 replicates of which 4 count for the row, this is 5 / 100 = 0.05. The added ones keep
    // the value above 0: its least is 1 / (R + 1).
    const double fwer =
        (1.0 + static_cast<double>(reached)) / (static_cast<double>(parts.minima.size()) + 1.0);
    char field[64];
    std::snprintf(field, sizeof field, "\t%10e\n", fwer);
    out += rows.substr(start, stop - start) + field;
    start = stop + 1;
    ++row;
  }
  return out;
}

std::string format_minima(const std::vector<double>& minima) {
  std::string text;
  char line[64];
  for (const double v : minima) {
    // 17 significant digits bring back the same double when the text is read.
    std::snprintf(line, sizeof line, "%.17g\n", v);
    text += line;
  }
  return text;
}

// Everything the merge writes, worked out before any of it is.
struct Merged {
  std::string table, out, log, extract;
  // Empty without them, which write_merged takes as no .minp file to write.
  std::string minp;  // with family-wise replicates
  std::vector<double> minima;
  std::vector<std::pair<std::string, std::string>> details;  // name, bytes
  talvo_run_counts counts{};
};

// The detail file names the run on one machine hands out: the name a marker
// asks for, numbered when an earlier marker has it.
std::string unique_name(std::set<std::string>& taken, const std::string& wanted) {
  std::string name = wanted;
  // A third marker wanting A, after A and A~2 were handed out, gets A~3. The result depends on the
  // order of calls, so shards and their details must come in marker order.
  for (int n = 2; taken.contains(name); ++n) name = wanted + "~" + std::to_string(n);
  taken.insert(name);
  return name;
}

// The detail files a shard's rows ask for, by the names they want, in row
// order: the run's rule (nominal: pval.perm below 0.05; bonferroni: below
// 0.05 over the whole map's markers, compared as floats) applied to each
// row's pval.perm, as the run applies it.
std::vector<std::string> details_required(const Shard& s, const std::string& table) {
  const Manifest& m = s.m;
  const double variant = std::strtod(m.params[0].c_str(), nullptr);
  const double rule_value = std::strtod(m.params[5].c_str(), nullptr);
  // Between these bounds the truncated value fits an int; converting a double outside them is
  // undefined. NaN fails the comparisons and gives 0, which asks for no files.
  const int rule =
      rule_value > -2147483649.0 && rule_value < 2147483648.0 ? static_cast<int>(rule_value) : 0;
  std::vector<std::string> wanted;
  if (rule != 1 && rule != 2) return wanted;
  const std::string prefix = variant == 1.0 ? "TALVO1_" : "TALVO2_";
  std::size_t start = table.find('\n');  // after the header
  while (start != std::string::npos && start + 1 < table.size()) {
    const std::size_t end = table.find('\n', start + 1);
    const std::string row =
        table.substr(start + 1, end == std::string::npos ? end : end - start - 1);
    // Moved on before the continue lines below, which would otherwise repeat the same row forever.
    start = end;
    // The name is the first column and pval.perm the third, so parsing begins after the second
    // tab; strtof stops at the next one. A row with fewer than two tabs asks for nothing.
    const std::size_t name_end = row.find('\t');
    const std::size_t raw_end =
        name_end == std::string::npos ? name_end : row.find('\t', name_end + 1);
    if (raw_end == std::string::npos) continue;
    const float pval_perm = std::strtof(row.c_str() + raw_end + 1, nullptr);
    // The divisor is not this shard's own marker count: with 1000 markers in the map, a shard of
    // 250 still uses 0.05 / 1000 = 0.00005. The types decide values close to the limit, so
    // changing them could ask for other files than the run wrote.
    const bool asked = rule == 1 ? static_cast<double>(pval_perm) < 0.05
                                 : pval_perm < static_cast<float>(0.05 / m.map_markers);
    if (!asked) continue;
    std::string name = row.substr(0, name_end);
    for (char& ch : name) {
      // A slash in the name would lead into another directory. The replacement can make two names
      // alike, which unique_name then settles with a number.
      if (ch == '/' || ch == '\\') ch = '_';
    }
    wanted.push_back(prefix + name);
  }
  return wanted;
}

void check_details(const Shard& s, const std::string& table) {
  std::vector<std::string> listed;
  for (const Manifest::Detail& d : s.m.details) listed.push_back(d.wanted);
  // Names, number and order must all agree. The wanted names are compared, not the files' own,
  // which may differ from them within the shard.
  if (listed != details_required(s, table)) {
    throw Refusal{"the detail files that the rows of " + s.name() +
                  " ask for are not the ones its manifest lists"};
  }
}

Merged assemble(const std::vector<Shard>& shards) {
  Merged merged;
  std::set<std::string> taken;
  std::string header;
  FamilyParts family;
  for (const Shard& s : shards) {
    const std::string table = table_bytes(s);
    const std::size_t line_end = table.find('\n');
    const std::string first = table.substr(0, line_end == std::string::npos ? 0 : line_end + 1);
    if (first.empty()) throw Refusal{"the result table of " + s.name() + " has no header"};
    if (header.empty()) header = first;
    if (first != header) throw Refusal{"the result table of " + s.name() + " has another header"};
    check_details(s, table);
    const std::string rows = table.substr(first.size());
    if (s.m.family_wise > 0) {
      add_family_part(s, static_cast<std::size_t>(std::count(rows.begin(), rows.end(), '\n')),
                      family);
    }
    merged.table += rows;
    merged.out += workdir_bytes(s, s.m.stdout_file);
    merged.log += workdir_bytes(s, s.m.log_file);
    for (const Manifest::Detail& d : s.m.details) {
      // The merged name is worked out anew from the wanted one, as a name free within its shard
      // may be taken by an earlier shard.
      merged.details.emplace_back(unique_name(taken, d.wanted), workdir_bytes(s, d.file));
    }
    // c[0] is not summed: the total comes from map_markers, which check_chain has compared with
    // the sum of the shards' markers.
    const std::vector<int>& c = s.m.counts;
    merged.counts.analysed += c[1];
    merged.counts.permuted += c[2];
    merged.counts.too_few_affected += c[3];
    merged.counts.too_few_unaffected += c[4];
  }
  if (shards.front().m.family_wise > 0) {
    header.insert(header.size() - 1, "\tpval.fwer");
    merged.table = with_family_wise_column(merged.table, family);
    merged.minp = format_minima(family.minima);
    merged.minima = family.minima;
  }
  // The header goes on last, because with_family_wise_column treats every line it is given as a
  // row.
  merged.table = header + merged.table;
  // The run leaves the extract of its last marker behind.
  merged.extract = workdir_bytes(shards.back(), shards.back().m.extract_file);
  merged.counts.markers = shards.front().m.map_markers;
  return merged;
}

// Resolves links in the part of the path that exists, so a file yet to be written can be compared
// too. When that fails, the path is only made absolute and tidied as text.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path full = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? fs::absolute(path).lexically_normal() : full;
}

void check_outputs(const MergeOptions& o, const std::vector<Shard>& shards) {
  // As in talvo run: standard output carries the run's messages.
  if (o.out_path == "-") {
    throw Refusal{
        "--out: the result table cannot go to standard output (which carries the run's "
        "messages); name a file"};
  }
  const fs::path workdir = resolved(o.workdir);
  const fs::path out = resolved(o.out_path);
  std::error_code ec;
  if (fs::is_directory(out, ec)) throw Refusal{"--out: " + o.out_path + " is a directory"};
  if (!fs::is_directory(out.parent_path(), ec)) {
    throw Refusal{"--out: directory " + out.parent_path().string() + " does not exist"};
  }
  for (const auto& [option, file] : shards.front().m.inputs) {
    if (resolved(file.path) == out) throw Refusal{"--out: " + o.out_path + " is an input file"};
  }
  // These names matter only inside the work directory, where write_merged puts files so named and
  // one would overwrite the other. rfind with position 0 tests the prefix alone.
  if (out.parent_path() == workdir) {
    const std::string name = out.filename().string();
    if (name == "TALVO.log" || name == "temp_ped_file.ped" || name.rfind("TALVO1_", 0) == 0 ||
        name.rfind("TALVO2_", 0) == 0) {
      throw Refusal{"--out: " + o.out_path +
                    " is one of the run's own files in the work directory"};
    }
  }
  for (const Shard& s : shards) {
    if (resolved(s.dir) == workdir) {
      throw Refusal{"--workdir: " + o.workdir + " is the work directory of " + s.name() +
                    "; name another"};
    }
  }
}

// A file's identity (device and inode), whatever path names it.
std::optional<std::pair<dev_t, ino_t>> identity(const fs::path& path) {
  struct stat st {};
  // stat follows links, so a link has its target's identity, and hard links share one. A file that
  // does not exist has none.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::pair{st.st_dev, st.st_ino};
}

// No file the merge writes may be one the merge reads or a shard keeps: a
// file of a shard's work directory, a file its manifest records, an input of
// the run. Compared by identity, so that a link or another spelling of the
// path is caught too.
void refuse_inputs_as_outputs(const MergeOptions& o, const std::vector<Shard>& shards,
                              const Merged& merged) {
  // Built after assemble, as the merged detail names are known only then, and before anything is
  // written.
  std::map<std::pair<dev_t, ino_t>, std::string> kept;
  auto keep = [&kept](const fs::path& path, const std::string& what) {
    if (const auto id = identity(path)) kept.emplace(*id, what);
  };
  for (const auto& [option, file] : shards.front().m.inputs) {
    keep(file.path, "the input file " + file.path + " (" + option + ")");
  }
  for (const Shard& s : shards) {
    std::error_code ec;
    // The listing does not descend, so files in deeper directories or elsewhere are added from the
    // manifest below.
    for (const auto& entry : fs::directory_iterator(s.dir, ec)) {
      keep(entry.path(), entry.path().filename().string() + " of " + s.name());
    }
    const fs::path dir(s.dir);
    keep(s.m.table.path, s.m.table.path + ", the result table of " + s.name());
    if (s.m.family_wise > 0) {
      keep(s.m.family_minima.path, s.m.family_minima.path + " of " + s.name());
      keep(s.m.family_rows.path, s.m.family_rows.path + " of " + s.name());
    }
    for (const RecordedFile* f : {&s.m.stdout_file, &s.m.log_file, &s.m.extract_file}) {
      keep(dir / f->path, f->path + " of " + s.name());
    }
    for (const Manifest::Detail& d : s.m.details)
      keep(dir / d.file.path, d.file.path + " of " + s.name());
  }
  auto refuse = [&kept](const fs::path& output, const std::string& label) {
    const auto id = identity(output);
    // An output that does not exist yet cannot be one of the kept files.
    if (!id) return;
    const auto found = kept.find(*id);
    if (found != kept.end()) throw Refusal{label + " is " + found->second};
  };
  refuse(o.out_path, "--out: " + o.out_path);
  if (!merged.minp.empty()) refuse(o.out_path + ".minp", "--out: " + o.out_path + ".minp");
  const fs::path dir(o.workdir);
  for (const char* fixed : {"TALVO.log", "temp_ped_file.ped"}) {
    refuse(dir / fixed, "--workdir: " + (dir / fixed).string());
  }
  for (const auto& [name, bytes] : merged.details) {
    refuse(dir / name, "--workdir: " + (dir / name).string());
  }
}

bool write_merged(const MergeOptions& o, const Merged& merged) {
  std::error_code ec;
  fs::create_directories(o.workdir, ec);
  if (ec) {
    std::fprintf(stderr, "talvo merge: cannot create the work directory %s: %s\n",
                 o.workdir.c_str(), ec.message().c_str());
    return false;
  }
  std::string error;
  const fs::path dir(o.workdir);
  bool ok = true;
  for (const auto& [name, bytes] : merged.details) {
    // After the first failure ok stays false and no further file is written, so error keeps that
    // first reason. The result table comes after the work directory's files and is left alone when
    // one of those fails.
    ok = ok && write_whole_file((dir / name).string(), bytes, error);
  }
  ok = ok && write_whole_file((dir / "TALVO.log").string(), merged.log, error) &&
       write_whole_file((dir / "temp_ped_file.ped").string(), merged.extract, error) &&
       write_whole_file(o.out_path, merged.table, error) &&
       (merged.minp.empty() || write_whole_file(o.out_path + ".minp", merged.minp, error));
  if (!ok) {
    std::fprintf(stderr, "talvo merge: %s\n", error.c_str());
    return false;
  }
  // The shards' recorded standard output, in shard order, appears only once the files are written.
  std::fwrite(merged.out.data(), 1, merged.out.size(), stdout);
  return std::fflush(stdout) == 0;
}

}  // namespace

// CLI11 keeps references to the fields of o and fills them when it parses, so o must outlive the
// parsing.
void add_merge_options(CLI::App& merge, MergeOptions& o) {
  merge.add_option("--out", o.out_path, "Result table of the whole run to write.")
      ->required()
      ->type_name("FILE");
  merge
      .add_option("--workdir", o.workdir,
                  "Directory for the run's detail files, TALVO.log\n"
                  "and temp_ped_file.ped; created if missing; not a\n"
                  "shard's. Default: the current directory.")
      ->type_name("DIR");
  merge.add_option("shards", o.shard_dirs, "The work directories of the shards, in any\norder.")
      ->required()
      ->type_name("WORKDIR...");
}

int run_merge(const MergeOptions& o) {
  try {
    std::vector<Shard> given;
    for (const std::string& dir : o.shard_dirs) given.push_back(load_shard(dir));
    const std::vector<Shard> shards = order_shards(std::move(given));
    check_chain(shards);
    check_inputs_unchanged(shards.front().m);
    // Comes before assemble, so a wrong output path is refused without reading all the shards'
    // files.
    check_outputs(o, shards);
    const Merged merged = assemble(shards);
    refuse_inputs_as_outputs(o, shards, merged);
    report_counts("talvo merge", merged.counts);
    // As the run on one machine: a table without a single row is no result.
    if (merged.counts.analysed == 0) return 1;
    if (!write_merged(o, merged)) return 1;
    if (!merged.minima.empty()) report_family_wise(merged.minima, "");
    return 0;
  } catch (const Refusal& refused) {
    // Nothing is written because each Refusal is thrown before write_merged starts; that function
    // prints its own failures and returns false.
    std::fprintf(stderr, "talvo merge: %s; nothing written\n", refused.why.c_str());
    return 1;
  }
}

}  // namespace talvo_cli
