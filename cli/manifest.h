// The manifest a shard leaves in its work directory: what run it belongs to
// (inputs with sizes and checksums, parameters, seed, shard count), which
// shard it is, the generator state at its entry and exit, and every file it
// wrote with its size and checksum. A text file of lines, each a key and its
// fields separated by tabs, backslash escapes for tab, line end, carriage
// return and backslash, so that any path or marker name survives.
#ifndef TALVO_CLI_MANIFEST_H
#define TALVO_CLI_MANIFEST_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace talvo_cli {

inline constexpr const char* kManifestName = "talvo_shard.manifest";
inline constexpr const char* kShardStdoutName = "talvo_shard.stdout";

// A file with the size and SHA-256 it had when the manifest was written.
struct RecordedFile {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
};

struct Manifest {
  std::string program;  // "talvo " and the version
  int index = 0, count = 0;
  int map_markers = 0;
  int first_marker = 0;  // 0-based
  int markers = 0;
  // The inputs, each under the option that named it (absolute paths).
  std::vector<std::pair<std::string, RecordedFile>> inputs;
  std::vector<std::string> params;  // the library's six, printed exactly
  // The selection's values as the options gave them ("--chr", "1-4", ...;
  // its files are inputs); a run without one has no such line.
  std::vector<std::string> selection;
  int adaptive_hits = 0;    // --adaptive-hits of an adaptive run, else 0
  std::string seed;         // how it was given: "--seed N" or the seed file's path
  std::string seed_sha256;  // of the seed file's bytes
  std::string generator_start, generator_entry, generator_exit;
  RecordedFile table;  // absolute path
  // The table's path relative to the work directory, when it lies there, so
  // that a work directory moved with its table is still found.
  std::string table_in_workdir;
  // Relative to the work directory.
  RecordedFile stdout_file, log_file, extract_file;
  struct Detail {
    std::string wanted;  // the name the marker asked for
    RecordedFile file;   // the name it got in the shard, relative to the work directory
  };
  std::vector<Detail> details;  // in marker order
  // markers, analysed, permuted, too few affected, too few unaffected
  std::vector<int> counts;
  // Family-wise replicates (0: none; a manifest without the line has none),
  // the seed of their stream (four words in hexadecimal), and beside the
  // table its replicates' minima and its rows' pval.raw values.
  int family_wise = 0;
  std::string family_seed;
  RecordedFile family_minima, family_rows;
};

std::string format_manifest(const Manifest& m);
// The manifest in text, or nothing (with the reason in error).
std::optional<Manifest> parse_manifest(const std::string& text, std::string& error);

// The bytes of the file at path; nothing when it cannot be read.
std::optional<std::string> read_whole_file(const std::string& path);

// The file at path with its size and checksum now; nothing when unreadable.
std::optional<RecordedFile> record_file(const std::string& path);

}  // namespace talvo_cli

#endif
