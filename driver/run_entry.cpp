// talvo_run: the entry of every input form, the library's own pedigree
// included. A PLINK fileset or a host's data is read and checked whole
// before anything is written; then each covariate gets its analysis, the
// markers going through the same steps as a run of the text pedigree.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/marker.h"
#include "driver/marker_sequence.h"
#include "driver/result_table.h"
#include "driver/run_params.h"
#include "driver/table_source.h"
#include "include/talvo.h"
#include "input/covariate_file.h"
#include "input/host_data.h"
#include "input/plink_fileset.h"
#include "random/perm_core.h"
#include "random/random.h"
#include "support/report.h"
#include "support/sink.h"
#include "support/text_file.h"

namespace talvo {
namespace {

// The caller's spec as this library knows it: fields beyond the caller's
// size are zero.
talvo_run_spec known_part(const talvo_run_spec& given) {
  talvo_run_spec spec;
  std::memset(&spec, 0, sizeof spec);
  std::memcpy(&spec, &given, std::min(given.size, sizeof spec));
  spec.size = sizeof spec;
  return spec;
}

bool given(const char* text) {
  return text != nullptr && text[0] != '\0';
}

std::vector<std::string> split_names(const std::string& names) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = names.find(',', start);
    parts.push_back(names.substr(start, comma - start));
    if (parts.back().empty()) {
      fail_input("Error: the covariate names '" + names + "' hold an empty name.\n");
    }
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

void read_inputs(const talvo_run_spec& spec, GenotypeData& data) {
  const bool fileset = spec.input == TALVO_INPUT_BFILE || spec.input == TALVO_INPUT_FILE;
  if (fileset && !given(spec.prefix)) fail_input("Error: no fileset prefix given.\n");
  if (spec.input == TALVO_INPUT_BFILE) {
    read_plink_binary(spec.prefix, data);
  } else if (spec.input == TALVO_INPUT_FILE) {
    read_plink_text(spec.prefix, data);
  } else if (spec.input == TALVO_INPUT_DATA && spec.data != nullptr) {
    read_host_data(*spec.data, data);
  } else {
    fail_input("Error: the run names no input (input form " + decimal(spec.input) + ").\n");
  }
  if (given(spec.pheno_path)) {
    if (!given(spec.pheno_name)) fail_input("Error: no phenotype column named.\n");
    join_phenotype({spec.pheno_path, {spec.pheno_name}, ""}, data.individuals);
  }
  if (given(spec.covar_path)) {
    if (!given(spec.covar_names)) fail_input("Error: no covariate column named.\n");
    join_covariates({spec.covar_path, split_names(spec.covar_names),
                     given(spec.covar_missing) ? spec.covar_missing : ""},
                    data.individuals);
  }
  if (data.individuals.covariates.empty()) {
    fail_input(
        "Error: no covariate to order the individuals by: name a covariate file and its "
        "columns.\n");
  }
}

// What several analyses add to their file names: ".NAME", with '/' and '\'
// as '_' (as in marker names) so that a name cannot choose another
// directory. Two analyses' files could share a name only when one suffix
// ends the other (".b" and ".a.b"), or both are the same: refused.
std::vector<std::string> file_suffixes(const std::vector<Covariate>& covariates) {
  std::vector<std::string> suffixes;
  if (covariates.size() < 2) return std::vector<std::string>(covariates.size());
  for (const Covariate& c : covariates) {
    std::string suffix = ".";
    for (char ch : c.name) suffix += (ch == '/' || ch == '\\') ? '_' : ch;
    suffixes.push_back(suffix);
  }
  for (std::size_t i = 0; i < suffixes.size(); ++i) {
    for (std::size_t j = 0; j < suffixes.size(); ++j) {
      const std::string& a = suffixes[i];
      const std::string& b = suffixes[j];
      if (i != j && a.size() >= b.size() && a.compare(a.size() - b.size(), b.size(), b) == 0) {
        fail_input("Error: the covariates '" + covariates[i].name + "' and '" + covariates[j].name +
                   "' would give their analyses' files the same names.\n");
      }
    }
  }
  return suffixes;
}

// The random state the call began with, for every analysis after the first:
// each then draws what a run of its covariate alone draws. The permutation
// tables go back to unbuilt when they were (the first analysis built them).
class RandomStart {
 public:
  RandomStart() : generator_(process_generator()), tables_built_(perm_capacity(myperm) > 0) {}
  void restore() {
    copy_generator(generator_.ref(), process_generator());
    if (!tables_built_) {
      std::destroy_at(&myperm);
      std::construct_at(&myperm);
    }
  }

 private:
  GeneratorState generator_;
  bool tables_built_;
};

struct Analysis {
  const GenotypeData* data = nullptr;
  std::size_t covariate = 0;
  std::string result_path;
  std::string suffix;  // of its file names; empty for a run's one analysis
};

void run_analysis(const RunParams& params, const Analysis& a) {
  const std::vector<std::string>& names = a.data->markers.name;
  const std::string& covariate = a.data->individuals.covariates[a.covariate].name;
  if (!a.suffix.empty()) say("\nCovariate " + covariate + ": result table " + a.result_path + "\n");
  LogPrefix prefix(a.suffix.empty() ? "" : "[" + covariate + "] ");
  RunContext run;
  run.params = params;
  run.marker_count = static_cast<int>(names.size());
  run.detail_suffix = a.suffix;
  emitf(Channel::out, Kind::info, "\nTotal marker: %d\n", run.marker_count);
  if (run.marker_count < 1) {
    say_error("\n\n There is no marker in your data file\n");
    stop(1);
  }
  File result = open_file(a.result_path.c_str(), "w");
  if (!result) fail_open(a.result_path);
  std::fputs(kResultHeader, result.get());
  run.result_file = result.get();
  TableSource source(*a.data, a.covariate);
  analyse_markers(run, names, source);
  run.result_file = nullptr;
  if (!close_file(result)) fail_write(a.result_path);
}

void run_tables(const talvo_run_spec& spec) {
  File log = open_file(kLogFileName, "w");
  if (!log) fail_open(kLogFileName);
  const RunParams params = read_run_params(spec.params);
  if (!given(spec.result_path)) fail_open("");
  GenotypeData data;
  read_inputs(spec, data);
  const std::vector<std::string> suffixes = file_suffixes(data.individuals.covariates);
  RandomStart start;
  for (std::size_t c = 0; c < suffixes.size(); ++c) {
    if (c > 0) start.restore();
    run_analysis(params, {&data, c, spec.result_path + suffixes[c], suffixes[c]});
  }
  close_file(log);
  say("\n Done!\n");
}

}  // namespace
}  // namespace talvo

extern "C" TALVO_API int talvo_run(const talvo_run_spec* given) {
  if (given == nullptr) return 1;
  const talvo_run_spec spec = talvo::known_part(*given);
  if (spec.input == TALVO_INPUT_PEDIGREE) {
    char* files[3] = {const_cast<char*>(spec.map_path), const_cast<char*>(spec.ped_path),
                      const_cast<char*>(spec.result_path)};
    double params[6];
    std::memcpy(params, spec.params, sizeof params);
    int status = 0;
    talvo_checked(files, params, &status);
    return status;
  }
  return talvo::status_of([&] { talvo::run_tables(spec); });
}
