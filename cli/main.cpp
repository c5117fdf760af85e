// talvo: runs the library's ordered-subset analysis from the command line.
//
// Exit status: 0 after a complete run, 1 for a failed run (the library has
// printed why), 2 for a usage error, reported before anything is written.
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/input_options.h"
#include "cli/merge.h"
#include "cli/options.h"
#include "cli/pending_files.h"
#include "cli/profile.h"
#include "cli/progress.h"
#include "cli/run_counts.h"
#include "cli/shard.h"
#include "talvo.h"

namespace fs = std::filesystem;
using talvo_cli::RunOptions;

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int usage_error(const std::string& command, const std::string& message) {
  std::fprintf(stderr, "%s: %s\nRun '%s --help' for the options.\n", command.c_str(),
               message.c_str(), command.c_str());
  return kExitUsage;
}

int run_failed(const std::string& message) {
  std::fprintf(stderr, "talvo run: %s\n", message.c_str());
  return kExitFailed;
}

// A new file of the given directory, its name from prefix and a random
// part, holding bytes; null (with the reason in error) when that is
// impossible. It is removed again unless kept.
std::unique_ptr<talvo_cli::PendingFile> create_pending(const fs::path& directory,
                                                       const std::string& prefix,
                                                       const std::string& bytes,
                                                       std::string& error) {
  std::string path = (directory / (prefix + "XXXXXX")).string();
  const int fd = ::mkstemp(path.data());
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  auto file = std::make_unique<talvo_cli::PendingFile>(path);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n <= 0) {
      error = std::strerror(errno);
      ::close(fd);
      return nullptr;
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  return file;
}

// The process's umask, read without changing it.
mode_t creation_mask() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  mode_t mask = 022;
  if (status == nullptr) return mask;
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "Umask:", 6) == 0)
      mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8));
  }
  std::fclose(status);
  return mask;
}

// Where the library writes the result tables: a temporary file beside
// --out (and, with several covariates, one per covariate named after it as
// the library names its tables), each renamed over its table only after a
// complete run, so that a failed or interrupted run never leaves a partial
// table under its name and an earlier table survives. A symbolic link is
// followed: the temporary file sits beside the file it names, so that the
// rename replaces that file and the link stays. A single target that is not a
// regular file once links are followed (a device such as /dev/null, a pipe)
// is written directly.
class ResultTable {
 public:
  // tables: the result tables the run writes, the first being out itself or
  // out followed by each covariate's suffix. false (with the reason in
  // error) when the temporary file cannot be made.
  bool prepare(const std::string& out, const std::vector<std::string>& tables, bool family_wise,
               std::string& error) {
    out_ = out;
    std::error_code ec;
    const fs::file_status status = fs::status(out, ec);
    if (tables.size() == 1 && fs::exists(status) && !fs::is_regular_file(status)) return true;
    // The file the table replaces: out with its links followed when it exists.
    fs::path target(out);
    if (fs::exists(status)) {
      const fs::path followed = fs::canonical(out, ec);
      if (!ec) target = followed;
    }
    // With several covariates the tables are named after out itself, so the
    // temporary files stay in its directory.
    const bool one_table = tables.size() == 1 && tables.front() == out;
    // A short name, so that an --out as long as a file name may be still has
    // a temporary file.
    temporary_ =
        create_pending((one_table ? target : fs::path(out)).parent_path(), ".talvo-", "", error);
    if (!temporary_) {
      error = "cannot create a temporary file beside " + out + ": " + error;
      return false;
    }
    for (const std::string& table : tables) {
      const std::string suffix = table.substr(out.size());
      targets_.push_back(suffix.empty() ? target.string() : table);
      if (!suffix.empty())
        written_.push_back(std::make_unique<talvo_cli::PendingFile>(temporary_->path() + suffix));
      // The family-wise files beside each table go with a failed run too.
      for (const char* extension : family_wise ? kFamilyFiles : std::array<const char*, 2>{}) {
        if (extension != nullptr) {
          beside_.push_back(
              std::make_unique<talvo_cli::PendingFile>(temporary_->path() + suffix + extension));
        }
      }
    }
    tables_ = tables;
    return true;
  }
  // The path the library is to write.
  std::string path() const { return temporary_ ? temporary_->path() : out_; }
  // The path the library is told for out, which its messages then name.
  std::string shown_as() const { return temporary_ ? temporary_->path() : std::string(); }
  // Puts the complete tables in place; false (with the reason) when it cannot.
  // With several covariates, a table without a row (a covariate with no
  // marker to analyse) is no result: it is not put in place, so that an
  // earlier table of its name stays, and its name goes to without_rows.
  bool commit(std::vector<std::string>& without_rows, std::string& error) {
    if (!temporary_) return true;
    for (std::size_t i = 0; i < tables_.size(); ++i) {
      const std::string& table = tables_[i];
      const std::string from = temporary_->path() + table.substr(out_.size());
      if (!written_.empty() && !has_rows(from)) {
        without_rows.push_back(table);
        continue;
      }
      // mkstemp made it private; the table gets the permissions a new file gets.
      ::chmod(from.c_str(), 0666 & ~creation_mask());
      if (std::rename(from.c_str(), targets_[i].c_str()) != 0) {
        error = "cannot put the result table in place as " + table + ": " + std::strerror(errno);
        return false;
      }
      // The family-wise minima (and a shard's pval.raw values) beside the table.
      for (const char* extension : kFamilyFiles) {
        const std::string written = from + extension;
        std::error_code ec;
        if (!fs::exists(written, ec)) continue;
        ::chmod(written.c_str(), 0666 & ~creation_mask());
        if (std::rename(written.c_str(), (table + extension).c_str()) != 0) {
          error = "cannot put " + table + extension + " in place: " + std::strerror(errno);
          return false;
        }
      }
    }
    // A base name that no table took (several covariates, each table with its
    // suffix) holds nothing and goes with the object.
    if (written_.size() < tables_.size()) temporary_->keep();
    for (std::size_t i = 0; i < written_.size(); ++i) {
      const bool placed =
          std::find(without_rows.begin(), without_rows.end(), tables_[i]) == without_rows.end();
      if (placed) written_[i]->keep();  // else it goes with the object
    }
    for (auto& file : beside_) file->keep();
    return true;
  }

 private:
  // Whether the table holds a line after its header.
  static bool has_rows(const std::string& path) {
    std::ifstream in(path);
    std::string header;
    return std::getline(in, header) && in.peek() != std::char_traits<char>::eof();
  }

  std::string out_;
  std::vector<std::string> tables_;
  std::vector<std::string> targets_;  // each table's file, links followed
  std::unique_ptr<talvo_cli::PendingFile> temporary_;
  std::vector<std::unique_ptr<talvo_cli::PendingFile>> written_;
  std::vector<std::unique_ptr<talvo_cli::PendingFile>> beside_;
  static constexpr std::array<const char*, 2> kFamilyFiles = {".minp", ".minp.rows"};
};

// What the library's messages and progress reports need from the program.
struct HostState {
  bool quiet = false;
  bool stdout_on_terminal = false;
  talvo_cli::ProgressLine* line = nullptr;
  // A shard keeps its standard output as a run without --quiet prints it.
  std::string* stdout_copy = nullptr;
  // The library's messages name the temporary table it writes (and, with
  // several covariates, the names formed from it); the user's --out stands
  // in for it.
  std::string temporary, out;
};

// text with the temporary table's name replaced by --out.
std::string as_the_user_names_it(const HostState& state, std::string text) {
  if (state.temporary.empty()) return text;
  for (std::size_t at = text.find(state.temporary); at != std::string::npos;
       at = text.find(state.temporary, at + state.out.size())) {
    text.replace(at, state.temporary.size(), state.out);
  }
  return text;
}

extern "C" void host_write(void* ctx, int stream, int is_error, const char* text, std::size_t len) {
  auto* state = static_cast<HostState*>(ctx);
  const std::string said = as_the_user_names_it(*state, std::string(text, len));
  text = said.data();
  len = said.size();
  if (stream == 1 && state->stdout_copy != nullptr) state->stdout_copy->append(text, len);
  // Quiet drops chatter only: errors and warnings always get through.
  if (state->quiet && stream == 1 && is_error == 0) return;
  // A message to the terminal must not land in the middle of the progress line.
  if (stream == 2 || state->stdout_on_terminal) state->line->clear();
  std::FILE* out = stream == 2 ? stderr : stdout;
  std::fwrite(text, 1, len, out);
  if (out == stderr) std::fflush(stderr);
}

extern "C" void host_progress(void* ctx, int markers_done, int markers_total,
                              long long replicates_done, long long replicates_total) {
  auto* state = static_cast<HostState*>(ctx);
  state->line->update({markers_done, markers_total, replicates_done, replicates_total});
}

// The path as far as it exists with links resolved, the rest as written.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path full = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? fs::absolute(path).lexically_normal() : full;
}

// The name of the run's fixed-name file that out would be (the extract, the
// log, the seed file, a detail file), or nothing: the table would be mixed
// with that file or destroy it.
std::optional<std::string> run_file_named(const fs::path& out, const std::string& workdir) {
  const fs::path target = resolved(out);
  if (target.parent_path() != resolved(workdir)) return std::nullopt;
  const std::string name = target.filename().string();
  // A shard's manifest and captured output live in the work directory too.
  for (const char* fixed : {"temp_ped_file.ped", "TALVO.log", "randkem.txt", "talvo_shard.manifest",
                            "talvo_shard.stdout"}) {
    if (name == fixed) return name;
  }
  for (const char* prefix : {"TALVO1_", "TALVO2_"}) {
    if (name.rfind(prefix, 0) == 0) return name + " (a detail file's name)";
  }
  return std::nullopt;
}

// Checks that need the file system; nullopt when the command line is usable.
std::optional<std::string> check_paths(const RunOptions& o) {
  if (auto problem = talvo_cli::input_problem(o)) return problem;
  std::error_code ec;
  if (o.out_path == "-") {
    return "--out: the result table cannot go to standard output (which carries the "
           "library's messages); name a file";
  }
  const fs::path out(o.out_path);
  if (fs::is_directory(out, ec)) return "--out: " + o.out_path + " is a directory";
  fs::path parent = fs::absolute(out, ec).parent_path();
  if (!fs::is_directory(parent, ec))
    return "--out: directory " + parent.string() + " does not exist";
  // Writing the result table must never destroy an input.
  for (const std::string* input : {&o.map_path, &o.ped_path}) {
    if (fs::exists(out, ec) && fs::equivalent(out, *input, ec))
      return "--out: " + o.out_path + " is the input file " + *input;
  }
  if (fs::exists(o.workdir, ec) && !fs::is_directory(o.workdir, ec))
    return "--workdir: " + o.workdir + " is not a directory";
  if (const auto own = run_file_named(out, o.workdir))
    return "--out: " + o.out_path + " is the run's own file " + *own + " in the work directory";
  return std::nullopt;
}

int run(const RunOptions& o, const std::string& shard_text) {
  // The library works in the work directory; the user's paths keep their
  // meaning from where they were typed.
  std::error_code ec;
  std::string map, ped, out;
  for (auto [given, absolute] :
       {std::pair{&o.map_path, &map}, {&o.ped_path, &ped}, {&o.out_path, &out}}) {
    if (given->empty()) continue;  // a PLINK fileset instead
    *absolute = fs::absolute(*given, ec).string();
    if (ec) return run_failed("cannot resolve " + *given + ": " + ec.message());
  }

  std::optional<talvo_cli::ShardRecorder> shard;
  const auto shard_number = talvo_cli::shard_number(shard_text);
  // The request the library runs, its settings this run's own.
  const RunOptions inputs = talvo_cli::with_absolute_inputs(o);
  std::string result_path = out;
  talvo_run_request request = talvo_cli::library_request(inputs, map, ped, result_path);
  request.threads = talvo_cli::threads_value(o) > 0 ? talvo_cli::threads_value(o) : -1;
  request.adaptive_hits = talvo_cli::adaptive_value(o) > 0 ? talvo_cli::adaptive_value(o) : -1;
  request.shard_count = -1;
  request.family_wise = talvo_cli::family_wise_value(o);
  unsigned int family_seed[4] = {0, 0, 0, 0};
  request.family_seed = family_seed;
  if (shard_number) {
    request.shard_index = shard_number->index;
    request.shard_count = shard_number->count;
  }
  // What the library would refuse before reading anything is a usage error,
  // said in the program's words where an option is to blame.
  char said[1024];
  switch (talvo_check_request(&request, said, sizeof said)) {
    case TALVO_CHECK_SELECTION:
      return usage_error("talvo run", talvo_cli::selection_problem_text(said));
    case TALVO_CHECK_SHARD_COVARIATES:
      return usage_error("talvo run", "--shard takes one covariate: run a split per covariate");
    default:
      break;
  }
  // The family-wise files beside the table must not destroy an input either.
  if (request.family_wise > 0) {
    for (const std::string& table : talvo_cli::result_paths(o)) {
      for (const char* extension : {".minp", ".minp.rows"}) {
        for (const auto& [option, path] : talvo_cli::labelled_input_paths(o)) {
          if (fs::exists(table + extension, ec) && fs::equivalent(table + extension, path, ec)) {
            return usage_error("talvo run", "--out: " + table + extension + " is the input file " +
                                                path + " (" + option + ")");
          }
        }
      }
    }
  }
  if (shard_number) {
    std::vector<std::pair<std::string, std::string>> inputs;
    for (const auto& [option, path] : talvo_cli::labelled_input_paths(o)) {
      inputs.emplace_back(option, fs::absolute(path, ec).string());
    }
    shard.emplace(*shard_number, o, inputs);
    if (const auto problem = shard->usage_problem()) return usage_error("talvo run", *problem);
  }

  if (!fs::is_directory(o.workdir, ec)) {
    fs::create_directories(o.workdir, ec);
    if (ec)
      return run_failed("cannot create the work directory " + o.workdir + ": " + ec.message());
  }

  if (shard) {
    std::string error;
    if (!shard->prepare(error)) return run_failed(error);
  }
  talvo_cli::remove_pending_files_on_signal();
  // --seed N: the seed line N N+1 N+2 N+3 in place of the seed file, so that a
  // randkem.txt of the user's is neither read nor changed.
  std::string seed_line;
  if (const auto seed = talvo_cli::seed_value(o)) {
    seed_line = talvo_cli::seed_line(*seed);
    request.seed_line = seed_line.c_str();
  }
  ResultTable table;
  std::vector<std::string> tables;
  for (const std::string& path : talvo_cli::result_paths(o)) {
    tables.push_back(fs::absolute(path, ec).string());
  }
  {
    std::string error;
    if (!table.prepare(out, tables, request.family_wise > 0, error)) return run_failed(error);
  }
  result_path = table.path();
  request.result_path = result_path.c_str();

  if (::chdir(o.workdir.c_str()) != 0)
    return run_failed("cannot enter the work directory " + o.workdir + ": " + std::strerror(errno));

  talvo_cli::ProgressLine line(!o.quiet && ::isatty(STDERR_FILENO) == 1);
  HostState state{o.quiet,   ::isatty(STDOUT_FILENO) == 1, &line, nullptr, table.shown_as(),
                  o.out_path};
  const talvo_host host{host_write, host_progress, &state};
  request.host = &host;
  if (shard) state.stdout_copy = &shard->stdout_copy();
  talvo_run_counts counts{};
  request.counts = &counts;
  int detail_missing = 0;
  request.detail_missing = &detail_missing;

  const int status = talvo_run(&request);

  line.clear();
  std::fflush(stdout);
  if (status != 0) return kExitFailed;
  talvo_cli::report_counts("talvo run", counts, shard.has_value());
  // A table without a single row is no result: say so, and keep an earlier
  // one. A shard's may be empty; the merge judges the whole.
  if (counts.analysed == 0 && !shard) return kExitFailed;
  std::string error;
  std::vector<std::string> without_rows;
  if (!table.commit(without_rows, error)) return run_failed(error);
  if (request.family_wise > 0 && !shard && !o.quiet) {
    for (const std::string& path : tables) {
      talvo_cli::report_family_wise(path + ".minp", tables.size() > 1 ? path : "");
    }
  }
  if (shard && request.family_wise > 0) shard->set_family_wise(request.family_wise, family_seed);
  if (shard && !shard->finish(out, counts, error)) return run_failed(error);
  for (const std::string& table_path : without_rows) {
    const std::string shown = o.out_path + table_path.substr(out.size());
    std::fprintf(stderr,
                 "talvo run: no marker of the covariate %s could be analysed; its result table "
                 "%s was not written, and an earlier one stays as it was\n",
                 shown.substr(o.out_path.size() + 1).c_str(), shown.c_str());
  }
  if (!without_rows.empty()) return kExitFailed;
  // The table is complete, but a result the user asked for is not there.
  if (detail_missing > 0) {
    return run_failed(std::to_string(detail_missing) + " detail file" +
                      (detail_missing == 1 ? "" : "s") +
                      " could not be written (named in the warnings above)");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The replicate threads free and allocate their markers' buffers all run
  // long: without room kept at the top of each thread's heap, its growing and
  // shrinking went to the kernel each time, where the threads waited on one
  // another's memory maps.
  mallopt(M_TOP_PAD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  CLI::App app{
      "talvo: case-control association analysis with a quantitative covariate "
      "(ordered-subset analysis).",
      "talvo"};
  app.set_version_flag("--version", std::string("talvo ") + TALVO_VERSION);
  app.require_subcommand(1, 1);
  app.footer(
      "Run 'talvo run --help' for the options of an analysis, 'talvo merge --help'\n"
      "for putting the shards of a run together.");

  RunOptions options;
  CLI::App* run_command = app.add_subcommand(
      "run", "Analyse every marker of a map and pedigree file and write the result table.");
  talvo_cli::add_run_options(*run_command, options);
  std::string shard;
  talvo_cli::add_shard_option(*run_command, shard);
  talvo_cli::add_adaptive_options(*run_command, options);
  talvo_cli::add_family_wise_option(*run_command, options);
  run_command->footer(
      "Defaults: --variant 1 --test hom --order ascending --threshold 0.05\n"
      "          --permutations 1000 --detail none --workdir .\n"
      "On a terminal, a progress line on standard error shows the markers and\n"
      "replicates done, the elapsed time and an estimate of the time remaining.\n"
      "Exit status: 0 after a complete run, 1 for a failed run (with the reason),\n"
      "2 for a usage error (reported before anything is written).");

  talvo_cli::MergeOptions merge_options;
  CLI::App* merge_command = app.add_subcommand(
      "merge", "Put the shards of a run (talvo run --shard) together as one run.");
  talvo_cli::add_merge_options(*merge_command, merge_options);
  merge_command->footer(
      "Writes the result table to --out, the detail files, TALVO.log and\n"
      "temp_ped_file.ped to --workdir, and the run's standard output to its own.\n"
      "Exit status: 0 after a complete merge, 1 for a merge refused (a shard\n"
      "missing, given twice or of another run, an input changed; nothing is\n"
      "written) or failed, 2 for a usage error.");
  std::vector<std::string> profile_markers;
  CLI::App* profile_command = app.add_subcommand(
      "profile",
      "Write the scan of every cut of the markers asked for: one table per marker, with the "
      "subset counts, allele counts, test and p-value of each cut and the chosen cut.");
  talvo_cli::add_profile_options(*profile_command, options, profile_markers);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    if (merge_command->parsed()) return usage_error("talvo merge", e.what());
    if (run_command->parsed()) return usage_error("talvo run", e.what());
    if (profile_command->parsed()) return usage_error("talvo profile", e.what());
    // No subcommand, or a word that is none: say which there are.
    std::string said = e.what();
    if (argc > 1 && argv[1][0] != '-') said = std::string("'") + argv[1] + "' is no subcommand";
    return usage_error("talvo", said + "; the subcommands are run, profile and merge");
  }
  if (profile_command->parsed()) {
    if (const auto problem = talvo_cli::check_profile_paths(options))
      return usage_error("talvo profile", *problem);
    return talvo_cli::profile(options, profile_markers);
  }
  if (merge_command->parsed()) return talvo_cli::run_merge(merge_options);
  if (const auto problem = check_paths(options)) return usage_error("talvo run", *problem);

  try {
    return run(options, shard);
  } catch (const std::exception& e) {
    return run_failed(e.what());
  }
}
