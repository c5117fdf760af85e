// talvo_run: the entry of every input form, the library's own pedigree
// included. A PLINK fileset or a host's data is read and checked whole
// before anything is written; then each covariate gets its analysis, the
// markers going through the same steps as a run of the text pedigree.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "run/last_run.h"
#include "run/marker.h"
#include "run/marker_sequence.h"
#include "output/result_table.h"
#include "run/run_inputs.h"
#include "run/run_params.h"
#include "run/shard.h"
#include "input/table_source.h"
#include "include/talvo.h"
#include "input/covariate_file.h"
#include "input/host_data.h"
#include "input/pedigree.h"
#include "input/plink_fileset.h"
#include "random/perm_core.h"
#include "random/random.h"
#include "random/reset.h"
#include "support/report.h"
#include "support/sink.h"
#include "support/text_file.h"

namespace talvo {
namespace {

// The caller's request as this library knows it: fields beyond the caller's
// size are zero.
talvo_run_request known_part(const talvo_run_request& given) {
  talvo_run_request request;
  std::memset(&request, 0, sizeof request);
  std::memcpy(&request, &given, std::min(given.size, sizeof request));
  request.size = sizeof request;
  return request;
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

void read_inputs(const talvo_run_request& request, GenotypeData& data) {
  const bool fileset = request.input == TALVO_INPUT_BFILE || request.input == TALVO_INPUT_FILE;
  if (fileset && !given(request.prefix)) fail_input("Error: no fileset prefix given.\n");
  if (request.input == TALVO_INPUT_BFILE) {
    read_plink_binary(request.prefix, data);
  } else if (request.input == TALVO_INPUT_FILE) {
    read_plink_text(request.prefix, data);
  } else if (request.input == TALVO_INPUT_DATA && request.data != nullptr) {
    read_host_data(*request.data, data);
  } else {
    fail_input("Error: the run names no input (input form " + decimal(request.input) + ").\n");
  }
  if (given(request.pheno_path)) {
    if (!given(request.pheno_name)) fail_input("Error: no phenotype column named.\n");
    join_phenotype({request.pheno_path, {request.pheno_name}, ""}, data.individuals);
  }
  if (given(request.covar_path)) {
    if (!given(request.covar_names)) fail_input("Error: no covariate column named.\n");
    join_covariates({request.covar_path, split_names(request.covar_names),
                     given(request.covar_missing) ? request.covar_missing : ""},
                    data.individuals);
  }
  if (data.individuals.covariates.empty()) {
    fail_input(
        "Error: no covariate to order the individuals by: name a covariate file and its "
        "columns.\n");
  }
}

std::string analysis_suffix(const std::string& covariate) {
  std::string suffix = ".";
  for (char ch : covariate) suffix += (ch == '/' || ch == '\\') ? '_' : ch;
  return suffix;
}

// What several analyses add to their file names: ".NAME", with '/' and '\'
// as '_' (as in marker names) so that a name cannot choose another
// directory. Two analyses' files could share a name only when one suffix
// ends the other (".b" and ".a.b"), or both are the same: refused.
std::vector<std::string> file_suffixes(const std::vector<Covariate>& covariates) {
  std::vector<std::string> suffixes;
  if (covariates.size() < 2) return std::vector<std::string>(covariates.size());
  for (const Covariate& c : covariates) {
    suffixes.push_back(analysis_suffix(c.name));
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
    if (!tables_built_) unbuild_permutation_tables(myperm);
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

// The files a run reads, with their identities, so that nothing it writes
// lands on one of them (whatever path names it).
RunContext with_inputs(const talvo_run_request& request) {
  RunContext run;
  const bool binary = request.input == TALVO_INPUT_BFILE;
  if (given(request.prefix) && (binary || request.input == TALVO_INPUT_FILE)) {
    const std::string prefix = request.prefix;
    for (const char* ext :
         binary ? std::vector<const char*>{".bed", ".bim", ".fam", ".bim.gz", ".fam.gz"}
                : std::vector<const char*>{".ped", ".map", ".ped.gz", ".map.gz"}) {
      run.note_input((prefix + ext).c_str());
    }
  }
  run.note_input(request.covar_path);
  run.note_input(request.pheno_path);
  return run;
}

// Refused before anything is written, the log included.
void refuse_inputs_as_outputs(const RunContext& inputs, const std::vector<std::string>& outputs) {
  for (const std::string& output : outputs) {
    if (const auto input = inputs.input_named(output.c_str())) refuse_output(output, *input);
  }
}

// What the analyses of a run share: the inputs, the counts and the shard.
struct RunShared {
  const RunContext* inputs = nullptr;
  talvo_run_counts* counts = nullptr;
  ShardRun* shard = nullptr;
  // In a shard after the first, the run's opening lines and log text belong
  // to shard 1; released once the opening is over.
  std::optional<ShardHold>* opening = nullptr;
};

void run_analysis(const RunParams& params, const Analysis& a, const RunShared& shared) {
  talvo_run_counts& counts = *shared.counts;
  ShardRun& shard = *shared.shard;
  const std::vector<std::string>& names = a.data->markers.name;
  const std::string& covariate = a.data->individuals.covariates[a.covariate].name;
  if (!a.suffix.empty()) say("\nCovariate " + covariate + ": result table " + a.result_path + "\n");
  LogPrefix prefix(a.suffix.empty() ? "" : "[" + covariate + "] ");
  RunContext run = *shared.inputs;
  run.params = params;
  run.marker_count = static_cast<int>(names.size());
  run.detail_suffix = a.suffix;
  run.counts = &counts;
  run.shard = &shard;
  std::set<std::string> detail_names;
  run.detail_names = &detail_names;
  emitf(Channel::out, Kind::info, "\nTotal marker: %d\n", run.marker_count);
  if (run.marker_count < 1) {
    say_error("\n\n There is no marker in your data file\n");
    stop(1);
  }
  File result = open_file(a.result_path.c_str(), "w");
  if (!result) fail_open(a.result_path);
  std::fputs(kResultHeader, result.get());
  run.result_file = result.get();
  shared.opening->reset();
  shard.set_marker_count(run.marker_count);
  counts.markers += shard.range().size();
  shard.note_start();
  TableSource source(*a.data, a.covariate);
  analyse_markers(run, names, source);
  shard.note_exit();
  shard.publish();
  run.result_file = nullptr;
  if (!close_file(result)) fail_write(a.result_path);
}

void run_tables(const talvo_run_request& request, talvo_run_counts& counts) {
  ShardRun shard(shard_choice());
  shard.publish();  // nothing of an earlier run's shard stays reported
  shard.refuse_adaptive();
  std::optional<ShardHold> opening;
  if (!shard.opens_run()) opening.emplace(ShardHold::Keep::errors_channel);
  const RunContext inputs = with_inputs(request);
  {
    std::vector<std::string> outputs{kLogFileName, kExtractFileName};
    if (given(request.result_path)) {
      outputs.push_back(request.result_path);
      // Several covariates: one table each, its name ending in the covariate's.
      const std::string names = given(request.covar_names) ? request.covar_names : "";
      if (names.find(',') != std::string::npos) {
        for (const std::string& name : split_names(names)) {
          outputs.push_back(request.result_path + analysis_suffix(name));
        }
      }
    }
    refuse_inputs_as_outputs(inputs, outputs);
  }
  File log = open_file(kLogFileName, "w");
  if (!log) fail_open(kLogFileName);
  const RunParams params = read_run_params(request.params);
  if (!given(request.result_path)) fail_open("");
  GenotypeData data;
  read_inputs(request, data);
  const std::vector<std::string> suffixes = file_suffixes(data.individuals.covariates);
  // Several covariates make several runs: a shard is a block of one run.
  if (!shard_choice().whole() && suffixes.size() > 1) {
    fail_input("Error: a shard takes one covariate; run a split for each.\n");
  }
  const RunShared shared{&inputs, &counts, &shard, &opening};
  RandomStart start;
  for (std::size_t c = 0; c < suffixes.size(); ++c) {
    if (c > 0) start.restore();
    run_analysis(params, {&data, c, request.result_path + suffixes[c], suffixes[c]}, shared);
  }
  close_file(log);
  if (shard.closes_run()) say("\n Done!\n");
}

}  // namespace

talvo_run_request known_request(const talvo_run_request& given) {
  return known_part(given);
}

RunContext request_inputs(const talvo_run_request& request) {
  return with_inputs(request);
}

void read_request_inputs(const talvo_run_request& request, GenotypeData& data) {
  read_inputs(request, data);
}

}  // namespace talvo

extern "C" TALVO_API int talvo_run(const talvo_run_request* given) {
  if (given == nullptr) return 1;
  const talvo_run_request request = talvo::known_part(*given);
  if (request.input == TALVO_INPUT_PEDIGREE) {
    char* files[3] = {const_cast<char*>(request.map_path), const_cast<char*>(request.ped_path),
                      const_cast<char*>(request.result_path)};
    double params[6];
    std::memcpy(params, request.params, sizeof params);
    int status = 0;
    talvo_checked(files, params, &status);
    return status;
  }
  talvo::LastRunCounts keeper;
  return talvo::status_of([&] { talvo::run_tables(request, keeper.counts); });
}
