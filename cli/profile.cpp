/*
 * Checks the paths of a scan profile, moves into the work directory and has the library write the
 * tables. check_profile_paths() returns the first problem it finds as text and is meant to run
 * before profile(), from the same current directory. profile() makes the paths absolute, changes
 * directory, has the selection checked and then starts the scan. The requests hold pointers into
 * its local strings and vectors, which must stay alive and unchanged until talvo_profile()
 * returns.
 */
#include "cli/profile.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cli/input_options.h"
#include "talvo.h"

namespace fs = std::filesystem;

namespace talvo_cli {
namespace {

// Returns the exit status, so that a caller can report and leave in one statement.
int profile_failed(const std::string& message) {
  std::fprintf(stderr, "talvo profile: %s\n", message.c_str());
  return 1;
}

// Quiet drops the library's chatter only: errors and warnings always get through.
extern "C" void write_message(void* ctx, int stream, int is_error, const char* text,
                              std::size_t len) {
  // ctx points to the quiet flag in profile(). Text on stream 2, or with is_error set, passes
  // whatever the flag says.
  if (*static_cast<const bool*>(ctx) && stream == 1 && is_error == 0) return;
  std::FILE* out = stream == 2 ? stderr : stdout;
  std::fwrite(text, 1, len, out);
  if (out == stderr) std::fflush(stderr);
}

}  // namespace

std::optional<std::string> check_profile_paths(const RunOptions& o) {
  if (auto problem = input_problem(o)) return problem;
  if (result_paths(o).size() > 1) return "--covar-name: a scan profile takes one covariate";
  std::error_code ec;
  if (o.out_path == "-") return "--out: the tables need a prefix of file names, not -";
  const fs::path prefix(o.out_path);
  // Catches both "tables/", whose file name part is empty, and an existing directory "tables";
  // either way the message suggests tables/profile.
  if (prefix.filename().empty() || fs::is_directory(prefix, ec)) {
    return "--out: " + o.out_path + " names a directory; give a prefix such as " +
           (prefix / "profile").string();
  }
  // Made absolute first, because a bare prefix such as "scan" has an empty parent path, which
  // would not count as a directory.
  const fs::path parent = fs::absolute(prefix, ec).parent_path();
  if (!fs::is_directory(parent, ec))
    return "--out: directory " + parent.string() + " does not exist";
  // A missing work directory is no problem here, since profile() creates it.
  if (fs::exists(o.workdir, ec) && !fs::is_directory(o.workdir, ec))
    return "--workdir: " + o.workdir + " is not a directory";
  return std::nullopt;
}

int profile(const RunOptions& o, const std::vector<std::string>& markers) {
  // The library works in the work directory; the user's paths keep their
  // meaning from where they were typed.
  std::error_code ec;
  std::string map, ped, prefix;
  for (auto [given, absolute] :
       {std::pair{&o.map_path, &map}, {&o.ped_path, &ped}, {&o.out_path, &prefix}}) {
    if (given->empty()) continue;  // a PLINK fileset instead
    *absolute = fs::absolute(*given, ec).string();
    if (ec) return profile_failed("cannot resolve " + *given + ": " + ec.message());
  }
  if (!fs::is_directory(o.workdir, ec)) {
    fs::create_directories(o.workdir, ec);
    if (ec) {
      return profile_failed("cannot create the work directory " + o.workdir + ": " + ec.message());
    }
  }
  // Must come before chdir(), after which relative input paths would resolve from the work
  // directory. The change holds for the whole process and is not undone.
  const RunOptions inputs = with_absolute_inputs(o);
  if (::chdir(o.workdir.c_str()) != 0) {
    return profile_failed("cannot enter the work directory " + o.workdir + ": " +
                          std::strerror(errno));
  }
  // A local copy, because the host's context is a plain void pointer and o is const.
  bool quiet = o.quiet;
  const talvo_host host{write_message, nullptr, &quiet};
  // Borrows the strings of markers, which must not change while the request is in use.
  std::vector<const char*> names;
  names.reserve(markers.size());
  for (const std::string& name : markers) names.push_back(name.c_str());
  const auto params = library_params(o);
  // A profile writes no result table; the request's strings must outlive it.
  const std::string no_table;
  talvo_run_request fileset = library_request(inputs, map, ped, no_table);
  fileset.host = &host;
  char said[1024];
  // Only a refused selection ends here, with status 2 and a pointer to the help. Any other result
  // goes on to talvo_profile(), whose own status then decides.
  if (talvo_check_request(&fileset, said, sizeof said) == TALVO_CHECK_SELECTION) {
    std::fprintf(stderr, "talvo profile: %s\nRun 'talvo profile --help' for the options.\n",
                 selection_problem_text(said).c_str());
    return 2;
  }
  const talvo_profile_request request{
      map.c_str(),    ped.c_str(), params.data(), names.data(), static_cast<int>(names.size()),
      prefix.c_str(), &fileset};
  int written = 0;
  const int status = talvo_profile(&request, &written);
  // Brings out buffered messages before the line on standard error that may follow.
  std::fflush(stdout);
  if (status != 0) return 1;
  // The library can succeed without writing a table; that still counts as a failed run.
  if (written == 0) {
    return profile_failed(
        "no marker asked for could be analysed (too few affected or "
        "unaffected individuals): no table written");
  }
  return 0;
}

}  // namespace talvo_cli
