// talvo: runs the library's ordered-subset analysis from the command line.
//
// Exit status: 0 after a complete run, 1 for a failed run (the library has
// printed why), 2 for a usage error, reported before anything is written.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <CLI/CLI.hpp>

#include "cli/input_options.h"
#include "cli/options.h"
#include "cli/progress.h"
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

// The private seed file of --seed. Its path also sits in a fixed buffer so
// that an interrupted run can still remove it from a signal handler.
char pending_seed_file[4096];

extern "C" void remove_seed_file_and_die(int signal_number) {
  if (pending_seed_file[0] != '\0') ::unlink(pending_seed_file);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

class SeedFile {
 public:
  // Writes line into a new file of the temporary directory; null (with the
  // reason in error) when that is impossible.
  static std::unique_ptr<SeedFile> create(const std::string& line, std::string& error) {
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    // The library opens it after the move into the work directory.
    dir = fs::absolute(dir, ec);
    std::string path = (dir / "talvo-seed-XXXXXX").string();
    if (path.size() >= sizeof pending_seed_file) {
      error = "temporary directory path too long";
      return nullptr;
    }
    const int fd = ::mkstemp(path.data());
    if (fd < 0) {
      error = std::strerror(errno);
      return nullptr;
    }
    std::unique_ptr<SeedFile> file(new SeedFile(path));
    std::size_t written = 0;
    while (written < line.size()) {
      const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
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

  SeedFile(const SeedFile&) = delete;
  SeedFile& operator=(const SeedFile&) = delete;
  ~SeedFile() {
    if (path_.empty()) return;
    ::unlink(path_.c_str());
    pending_seed_file[0] = '\0';
  }

  const std::string& path() const { return path_; }

 private:
  explicit SeedFile(std::string path) : path_(std::move(path)) {
    std::snprintf(pending_seed_file, sizeof pending_seed_file, "%s", path_.c_str());
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(s, remove_seed_file_and_die);
  }
  std::string path_;
};

// What the library's messages and progress reports need from the program.
struct HostState {
  bool quiet = false;
  bool stdout_on_terminal = false;
  talvo_cli::ProgressLine* line = nullptr;
};

extern "C" void host_write(void* ctx, int stream, int is_error, const char* text, std::size_t len) {
  auto* state = static_cast<HostState*>(ctx);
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

// Checks that need the file system; nullopt when the command line is usable.
std::optional<std::string> check_paths(const RunOptions& o) {
  if (auto problem = talvo_cli::input_problem(o)) return problem;
  std::error_code ec;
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
  return std::nullopt;
}

int run(const RunOptions& o) {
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

  if (!fs::is_directory(o.workdir, ec)) {
    fs::create_directories(o.workdir, ec);
    if (ec)
      return run_failed("cannot create the work directory " + o.workdir + ": " + ec.message());
  }

  std::unique_ptr<SeedFile> seed_file;
  if (const auto seed = talvo_cli::seed_value(o)) {
    std::string error;
    seed_file = SeedFile::create(talvo_cli::seed_line(*seed), error);
    if (!seed_file) return run_failed("cannot write a temporary seed file: " + error);
  }

  const RunOptions inputs = talvo_cli::with_absolute_inputs(o);
  if (::chdir(o.workdir.c_str()) != 0)
    return run_failed("cannot enter the work directory " + o.workdir + ": " + std::strerror(errno));

  talvo_cli::ProgressLine line(!o.quiet && ::isatty(STDERR_FILENO) == 1);
  HostState state{o.quiet, ::isatty(STDOUT_FILENO) == 1, &line};
  const talvo_host host{host_write, host_progress, &state};
  talvo_set_host(&host);
  talvo_set_seed_file(seed_file ? seed_file->path().c_str() : nullptr);
  talvo_set_threads(talvo_cli::threads_value(o));

  const int status = talvo_cli::run_library(inputs, map, ped, out);

  line.clear();
  std::fflush(stdout);
  talvo_set_seed_file(nullptr);
  talvo_set_host(nullptr);
  return status == 0 ? 0 : kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "talvo: case-control association analysis with a quantitative covariate "
      "(ordered-subset analysis).",
      "talvo"};
  app.set_version_flag("--version", std::string("talvo ") + TALVO_VERSION);
  app.require_subcommand(1, 1);
  app.footer("Run 'talvo run --help' for the options of an analysis.");

  RunOptions options;
  CLI::App* run_command = app.add_subcommand(
      "run", "Analyse every marker of a map and pedigree file and write the result table.");
  talvo_cli::add_run_options(*run_command, options);
  run_command->footer(
      "Defaults: --variant 1 --test hom --order ascending --threshold 0.05\n"
      "          --permutations 1000 --detail none --workdir .\n"
      "On a terminal, a progress line on standard error shows the markers and\n"
      "replicates done, the elapsed time and an estimate of the time remaining.\n"
      "Exit status: 0 after a complete run, 1 for a failed run (with the reason),\n"
      "2 for a usage error (reported before anything is written).");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    return usage_error(run_command->parsed() ? "talvo run" : "talvo", e.what());
  }
  if (const auto problem = check_paths(options)) return usage_error("talvo run", *problem);

  try {
    return run(options);
  } catch (const std::exception& e) {
    return run_failed(e.what());
  }
}
