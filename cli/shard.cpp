/*
 * Parses --shard and records in a manifest what one shard read and produced, so that the shards
 * can be put together later. A ShardRecorder gathers the manifest in stages: the constructor takes
 * the options, prepare adds the checksums of inputs and seed before the run, and finish adds the
 * results after it. set_family_wise has to come before finish, which looks for the two family-wise
 * files only when a replicate count is set. The manifest is written last, after everything it
 * describes has been read back and checksummed.
 */
#include "cli/shard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "support/sha256.h"

namespace fs = std::filesystem;

namespace talvo_cli {

void add_shard_option(CLI::App& run, std::string& shard) {
  run.add_option("--shard", shard,
                 "Run only shard K of N (1 <= K <= N): the K-th of\n"
                 "N contiguous blocks of the map, whose sizes\n"
                 "differ by at most one. Its rows go to --out; its\n"
                 "detail files, standard output and manifest to\n"
                 "--workdir; `talvo merge` puts the shards\n"
                 "together. Needs --seed or a randkem.txt in the\n"
                 "work directory.")
      ->type_name("K/N")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            // The check uses the same parser as the later reading of the option, so text accepted
            // here also parses there. For CLI11 a non-empty return is the error message and an
            // empty one means accepted.
            if (!shard_number(text)) {
              return "'" + text + "' is not K/N with 1 <= K <= N <= " + std::to_string(INT_MAX);
            }
            return {};
          },
          ""));
}

// "3/8" gives {3, 8}. "0/4", "5/4", "3/" and "+1/2" give nullopt, and so does "1/2/3", because the
// split is at the first slash and "2/3" is not all digits.
std::optional<ShardNumber> shard_number(const std::string& shard) {
  const std::size_t slash = shard.find('/');
  if (slash == std::string::npos) return std::nullopt;
  // Counts as the library takes them: ints.
  auto whole = [](const std::string& t) -> std::optional<int> {
    if (t.empty()) return std::nullopt;
    long long v = 0;
    for (const char c : t) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
      // Checked after every digit, so v is at most INT_MAX before the next multiplication and a
      // long long cannot overflow, however long the text.
      if (v > INT_MAX) return std::nullopt;
    }
    return static_cast<int>(v);
  };
  const auto k = whole(shard.substr(0, slash));
  const auto n = whole(shard.substr(slash + 1));
  if (!k || !n || *k < 1 || *k > *n) return std::nullopt;
  return ShardNumber{*k, *n};
}

bool write_whole_file(const std::string& path, const std::string& bytes, std::string& error) {
  // The temporary file lies in the directory of path, so the rename stays within one file system
  // and replaces the target in one step.
  std::string temporary = path + ".tmp-XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  std::size_t written = 0;
  // write may take fewer bytes than it was offered; the loop goes on from where it stopped.
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  // mkstemp makes it private; it gets the permissions a new file gets.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // The umask can only be read by setting it, hence the pair of calls above. With a umask of 022
  // the file gets 0666 & ~022 = 0644.
  const bool complete = written == bytes.size() && ::fchmod(fd, 0666 & ~mask) == 0;
  // close stands first so that the descriptor is closed on every path. The rename runs only for a
  // complete, closed file, so a failure before it leaves an earlier file at path as it was.
  if (::close(fd) != 0 || !complete || std::rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

// Keeps a reference to options, which must outlive the recorder. The inputs get only their paths
// here; prepare fills in the checksums.
ShardRecorder::ShardRecorder(ShardNumber number, const RunOptions& options,
                             const std::vector<std::pair<std::string, std::string>>& inputs)
    : number_(number), options_(options) {
  std::error_code ec;
  // Made absolute and normalised once, so that a later change of directory does not matter and
  // finish can compare it with the table's path as text.
  workdir_ = fs::absolute(options.workdir, ec).lexically_normal().string();
  manifest_.program = std::string("talvo ") + TALVO_VERSION;
  manifest_.index = number.index;
  manifest_.count = number.count;
  for (const auto& [option, path] : inputs)
    manifest_.inputs.emplace_back(option, RecordedFile{path, 0, {}});
  const std::pair<const char*, const std::string*> selection[] = {{"--chr", &options.chr},
                                                                  {"--from-bp", &options.from_bp},
                                                                  {"--to-bp", &options.to_bp},
                                                                  {"--maf", &options.maf}};
  // Flattened to option, value, option, value; options left empty do not appear.
  for (const auto& [option, value] : selection) {
    if (value->empty()) continue;
    manifest_.selection.emplace_back(option);
    manifest_.selection.push_back(*value);
  }
  manifest_.adaptive_hits = adaptive_value(options);
  char value[32];
  for (const double p : library_params(options)) {
    // 17 significant digits bring a double back exactly, so different values never share a text:
    // 0.05 becomes 0.050000000000000003.
    std::snprintf(value, sizeof value, "%.17g", p);
    manifest_.params.emplace_back(value);
  }
}

std::string ShardRecorder::in_workdir(const std::string& name) const {
  return (fs::path(workdir_) / name).string();
}

std::optional<std::string> ShardRecorder::usage_problem() const {
  std::error_code ec;
  // The file matters only without --seed. With ec given, a path that cannot be examined counts as
  // missing instead of throwing.
  if (!seed_value(options_) && !fs::is_regular_file(in_workdir("randkem.txt"), ec)) {
    return "--shard needs --seed N or a randkem.txt in the work directory: shards seeded from "
           "entropy do not make one run";
  }
  return std::nullopt;
}

bool ShardRecorder::prepare(std::string& error) {
  for (auto& [option, file] : manifest_.inputs) {
    const auto now = record_file(file.path);
    if (!now) {
      error = "cannot read " + file.path + " (" + option + ") for its checksum";
      return false;
    }
    file = *now;
  }
  // --seed takes precedence over a randkem.txt, as in usage_problem. No file is read then, so the
  // checksum is that of the text from seed_line.
  if (const auto seed = seed_value(options_)) {
    manifest_.seed = "--seed " + std::to_string(*seed);
    manifest_.seed_sha256 = talvo::sha256_hex(seed_line(*seed));
  } else {
    const auto seed_file = record_file(in_workdir("randkem.txt"));
    if (!seed_file) {
      error = "cannot read the seed file " + in_workdir("randkem.txt");
      return false;
    }
    manifest_.seed = seed_file->path;
    manifest_.seed_sha256 = seed_file->sha256;
  }
  // ENOENT is fine: there was no earlier shard. The manifest goes first, so stopping between the
  // two never leaves a manifest whose standard output is gone.
  for (const char* name : {kManifestName, kShardStdoutName}) {
    if (::unlink(in_workdir(name).c_str()) != 0 && errno != ENOENT) {
      error = "cannot remove the earlier " + in_workdir(name) + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

// The manifest gets the bare name, relative to the work directory, instead of the full path used
// for reading. On failure into is left untouched.
bool ShardRecorder::record(const std::string& name, RecordedFile& into, std::string& error) const {
  const auto file = record_file(in_workdir(name));
  if (!file) {
    error = "cannot read " + in_workdir(name) + " for its checksum";
    return false;
  }
  into = *file;
  into.path = name;
  return true;
}

// To be called once per recorder: the details are appended, so a second call, even after a
// failure, would list them twice.
bool ShardRecorder::finish(const std::string& table_path, const talvo_run_counts& counts,
                           std::string& error) {
  talvo_shard_report report{};
  talvo_last_shard(&report);
  Manifest& m = manifest_;
  m.map_markers = report.map_markers;
  m.first_marker = report.first_marker;
  m.markers = report.markers;
  m.generator_start = report.generator_start;
  m.generator_entry = report.generator_entry;
  m.generator_exit = report.generator_exit;
  for (int i = 0; i < report.detail_files; ++i) {
    const char* wanted = nullptr;
    const char* written = nullptr;
    if (talvo_last_shard_detail(i, &wanted, &written) == 0) break;
    Manifest::Detail detail{wanted, {}};
    // The detail keeps wanted as its own name, while written names the file in the work directory
    // that is checksummed.
    if (!record(written, detail.file, error)) return false;
    m.details.push_back(detail);
  }
  m.counts = {counts.markers, counts.analysed, counts.permuted, counts.too_few_affected,
              counts.too_few_unaffected};
  const auto table = record_file(table_path);
  if (!table) {
    error = "cannot read the result table " + table_path + " for its checksum";
    return false;
  }
  m.table = *table;
  if (m.family_wise > 0) {
    // The extensions are added to the whole table path: out.tsv has out.tsv.minp and
    // out.tsv.minp.rows beside it. Both must be readable, or the shard gets no manifest.
    for (auto [extension, into] :
         {std::pair{".minp", &m.family_minima}, {".minp.rows", &m.family_rows}}) {
      const auto file = record_file(table_path + extension);
      if (!file) {
        error = "cannot read " + table_path + extension + " for its checksum";
        return false;
      }
      *into = *file;
    }
  }
  // Compares path text only, without resolving symbolic links. For a work directory /w, the table
  // /w/out/t.tsv is recorded as out/t.tsv; /data/t.tsv gives ../data/t.tsv and is not recorded as
  // inside.
  const fs::path relative = fs::path(table_path).lexically_relative(workdir_);
  if (!relative.empty() && *relative.begin() != "..") m.table_in_workdir = relative.string();
  // The order matters: the standard output must be on disk before it is checksummed, and the
  // manifest comes last because it holds all the checksums. The first failure ends the chain,
  // leaving no manifest.
  return write_whole_file(in_workdir(kShardStdoutName), stdout_copy_, error) &&
         record(kShardStdoutName, m.stdout_file, error) && record("TALVO.log", m.log_file, error) &&
         record("temp_ped_file.ped", m.extract_file, error) &&
         write_whole_file(in_workdir(kManifestName), format_manifest(m), error);
}

void ShardRecorder::set_family_wise(int replicates, const unsigned int seed[4]) {
  manifest_.family_wise = replicates;
  char words[40];
  // Each word is padded to eight hexadecimal digits, so the text is 35 characters for every seed
  // and fits the buffer.
  std::snprintf(words, sizeof words, "%08x %08x %08x %08x", seed[0], seed[1], seed[2], seed[3]);
  manifest_.family_seed = words;
}

}  // namespace talvo_cli
