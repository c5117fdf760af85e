#include "run/execute.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "input/covariate_file.h"
#include "input/extract_source.h"
#include "input/host_data.h"
#include "input/marker_map.h"
#include "input/pedigree.h"
#include "input/plink_fileset.h"
#include "input/selection.h"
#include "input/table_source.h"
#include "input/vcf.h"
#include "output/output.h"
#include "output/result_table.h"
#include "random/perm_core.h"
#include "random/random.h"
#include "random/reset.h"
#include "run/family_output.h"
#include "run/last_run.h"
#include "run/marker.h"
#include "run/marker_sequence.h"
#include "run/shard.h"
#include "support/format.h"
#include "support/report.h"
#include "support/settings.h"
#include "support/sink.h"
#include "support/text_file.h"

namespace talvo {
namespace {

bool given(const char* text) {
  return text != nullptr && text[0] != '\0';
}

// The log is the first file a run writes; when it cannot be created the
// reason names the directory it was to be created in.
File open_log() {
  File log = open_file(kLogFileName, "w");
  if (!log) fail_open(kLogFileName, reason_here(errno));
  return log;
}

// What a run says before its first marker. The shard that opens the run (a
// whole run among them) says it at once. A later shard keeps it until the
// opening is over and then says only what goes to standard error (the run's
// opening lines are shard 1's), unless the opening fails: then it says
// everything, so that the failure is explained.
class Opening {
 public:
  explicit Opening(bool opens_run) : open_(!opens_run) {}
  void emit(Channel channel, Kind kind, std::string_view text) {
    if (open_) {
      kept_.emit(channel, kind, text);
    } else {
      talvo::emit(channel, kind, text);
    }
  }
  void say(std::string_view text) { emit(Channel::out, Kind::info, text); }
  void pass_on(const Transcript& said) {
    for (const HeldMessage& m : said.messages) emit(m.channel, m.kind, m.text);
  }
  // The opening is over.
  void close() {
    if (!open_) return;
    open_ = false;
    for (const HeldMessage& m : kept_.messages) {
      if (m.channel == Channel::err) talvo::emit(m.channel, m.kind, m.text);
    }
    kept_ = {};
  }
  // The run stops: what the opening kept is said before the stop's message.
  void fail() {
    open_ = false;
    kept_.pass_on();
    kept_ = {};
  }

 private:
  bool open_;
  Transcript kept_;
};

// The parameters' messages, then the parameters, or the stop they make.
RunParams meet_params(const ParamsCheck& check, Opening& opening) {
  for (const HeldMessage& m : check.messages) opening.emit(m.channel, m.kind, m.text);
  if (!check.params) stop(1);
  return *check.params;
}

// Duplicate names in the map are legal but make two rows that cannot be told
// apart: say which.
void warn_duplicate_names(const std::vector<std::string>& names, Opening& opening) {
  std::unordered_map<std::string_view, int> seen;
  seen.reserve(names.size());
  for (const std::string& name : names) ++seen[name];
  for (const std::string& name : names) {
    auto found = seen.find(name);
    if (found == seen.end() || found->second < 2) continue;
    opening.emit(Channel::err, Kind::error,
                 "Warning: the marker name " + name + " appears " + decimal(found->second) +
                     " times in the map\n");
    seen.erase(found);
  }
}

void say_marker_total(int marker_count, Opening& opening) {
  std::string total;
  appendf(total, "\nTotal marker: %d\n", marker_count);
  opening.say(total);
  if (marker_count < 1) stop_saying(1, Channel::out, "\n\n There is no marker in your data file\n");
}

// Stops (as a file the run writes that is one of its inputs) when a detail
// file the rule may ask for, of any of names, would be an input: known from
// the map, so found before the first marker writes anything.
void refuse_detail_inputs(const RunConfig& config, const std::vector<std::string>& names) {
  if (config.params.detail == DetailRule::none) return;
  // The names a marker's detail file can get: each wanted name, then its
  // numbered forms for the markers that want it again.
  std::map<std::string, int> wanted_times;
  for (const std::string& marker_name : names) {
    const std::string wanted =
        detail_file_name(config.params.variant, marker_name) + config.detail_suffix;
    const int times = ++wanted_times[wanted];
    const std::string path = times == 1 ? wanted : wanted + "~" + decimal(times);
    if (const auto input = config.input_named(path.c_str())) refuse_output(path, *input);
  }
}

// What a run keeps for its host whichever way it ends: the counts and the
// shard's report.
struct Ledger {
  LastRunCounts keeper;
  RunCounts& counts = keeper.counts;
};

// The run's configuration as the marker sequence takes it.
RunConfig config_of(const RunPlan& plan, const RunEngines& engines, const RunParams& params) {
  RunConfig config;
  config.engines = engines;
  config.params = params;
  config.inputs = plan.inputs;
  config.threads = plan.settings.threads;
  config.adaptive_hits = plan.settings.adaptive_hits;
  return config;
}

// A seed file that does not seed the run leaves it to entropy: a shard would
// not fit the others of its run, and any other run could not be repeated.
void meet_seed_file(const ShardChoice& shard) {
  const std::optional<std::string> unused = unused_seed_file();
  if (shard.whole()) {
    if (unused) {
      warn("Warning: the seed file " + seed_file_path() + " is not used: " + *unused +
           "; the run is seeded from entropy and cannot be repeated.\n");
    }
    return;
  }
  std::error_code ec;
  if (!unused && (run_seed_line() || std::filesystem::exists(seed_file_path(), ec))) return;
  stop_saying(1, Channel::err,
              "Error: a shard needs a seed, a seed line or a seed file whose first line holds "
              "four numbers (" +
                  (unused ? "the seed file " + seed_file_path() + " is not used: " + *unused
                          : "there is no seed file " + seed_file_path()) +
                  "); shards seeded from entropy do not make one run.\n");
}

// The run's shard, with its refusal, and the opening around body(shard,
// opening): what the opening kept is said before a failure's message.
template <class Body>
void in_shard(const RunPlan& plan, Body&& body) {
  ShardRun shard(plan.settings.shard);
  shard.publish();  // nothing of an earlier run's shard stays reported
  meet(plan.shard_refusal);
  meet_seed_file(plan.settings.shard);
  Opening opening(shard.opens_run());
  try {
    body(shard, opening);
  } catch (...) {
    opening.fail();
    throw;
  }
}

// The analysis's markers into result, with its family-wise replicates when
// the run asks for them; a stop leaves the rows done so far in the table.
void analyse_into(RunConfig& config, const RunSettings& settings, ShardRun& shard,
                  RunCounts& counts, std::FILE* result, const std::vector<std::string>& names,
                  ExtractSource& source, const std::string& minp_path) {
  if (settings.family_wise <= 0) {
    analyse_markers(config, shard, counts, ResultWriter(result), names, source);
    return;
  }
  FamilyOutput family(settings, config.params, minp_path, settings.shard.whole());
  config.family = &family.run();
  try {
    analyse_markers(config, shard, counts, ResultWriter(result, family.rows()), names, source);
  } catch (...) {
    family.abandon(result);
    throw;
  }
  family.finish(result);
}

// A run of the library's own map and pedigree.
void run_pedigree(const RunPlan& plan, const RunEngines& engines, Ledger& ledger, ShardRun& shard,
                  Opening& opening) {
  const talvo_run_request& r = plan.request;
  meet(plan.selection_refusal);
  meet(plan.output_refusal);
  // Every run starts the log empty; the input routines append to it through
  // streams of their own, and this one stays open for the whole run.
  File log = open_log();
  RunConfig config = config_of(plan, engines, meet_params(plan.params, opening));
  // Only a run whose parameters passed replaces an earlier result table.
  File result = open_file(r.result_path, "w");
  if (!result) fail_open(r.result_path != nullptr ? r.result_path : "");

  // A selection needs the whole pedigree before it knows its markers; the
  // run without one reads the pedigree at its first marker, as it always has.
  std::vector<std::string> names;
  std::unique_ptr<ExtractSource> source;
  if (plan.selection.everything()) {
    names = read_marker_map(r.map_path);
  } else {
    MarkerList markers = read_marker_list(r.map_path);
    Transcript said;
    try {
      source = make_selected_pedigree_source(r.ped_path, plan.selection, markers, said,
                                             plan.settings.threads);
    } catch (...) {
      opening.pass_on(said);
      throw;
    }
    opening.pass_on(said);
    names = std::move(markers.name);
  }
  config.marker_count = static_cast<int>(names.size());
  say_marker_total(config.marker_count, opening);
  warn_duplicate_names(names, opening);
  refuse_detail_inputs(config, names);
  std::fputs(result_header(plan.settings).c_str(), result.get());
  opening.close();
  shard.set_marker_count(config.marker_count);
  ledger.counts.markers = shard.range().size();
  shard.note_start();

  if (!source) {
    source = config.engines.pedigree(r.ped_path, config.marker_count);
    source->use_threads(config.threads);
  }
  analyse_into(config, plan.settings, shard, ledger.counts, result.get(), names, *source,
               minp_path_of(plan.settings, r.result_path, ""));
  shard.note_exit();
  shard.publish();

  if (!close_file(result)) fail_write(r.result_path);
  close_file(log);
  if (shard.closes_run()) say("\n Done!\n");
}

// Two analyses' files could share a name only when one suffix ends the
// other (".b" and ".a.b"), or both are the same: refused.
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

// One covariate's analysis of a fileset run: its result table, its markers.
struct Analysis {
  const GenotypeData* data = nullptr;
  std::size_t covariate = 0;
  std::string result_path;
  std::string suffix;  // of its file names; empty for a run's one analysis
  const RunSettings* settings = nullptr;
};

void analyse_covariate_markers(RunConfig config, ShardRun& shard, Ledger& ledger, const Analysis& a,
                               Opening& opening);

void analyse_covariate(RunConfig config, ShardRun& shard, Ledger& ledger, const Analysis& a,
                       Opening& opening) {
  const std::string& covariate = a.data->individuals.covariates[a.covariate].name;
  if (!a.suffix.empty()) {
    opening.say("\nCovariate " + covariate + ": result table " + a.result_path + "\n");
  }
  LogPrefix prefix(a.suffix.empty() ? "" : "[" + covariate + "] ");
  try {
    analyse_covariate_markers(std::move(config), shard, ledger, a, opening);
  } catch (Stop& stopped) {
    // Said here, where the log lines of this covariate's analysis carry its name.
    opening.fail();
    stopped.said.pass_on();
    stopped.said = {};
    throw;
  }
}

void analyse_covariate_markers(RunConfig config, ShardRun& shard, Ledger& ledger, const Analysis& a,
                               Opening& opening) {
  const std::vector<std::string>& names = a.data->markers.name;
  config.marker_count = static_cast<int>(names.size());
  config.detail_suffix = a.suffix;
  say_marker_total(config.marker_count, opening);
  refuse_detail_inputs(config, names);
  File result = open_file(a.result_path.c_str(), "w");
  if (!result) fail_open(a.result_path);
  std::fputs(result_header(*a.settings).c_str(), result.get());
  opening.close();
  shard.set_marker_count(config.marker_count);
  ledger.counts.markers += shard.range().size();
  shard.note_start();
  TableSource source(*a.data, a.covariate);
  analyse_into(config, *a.settings, shard, ledger.counts, result.get(), names, source,
               minp_path_of(*a.settings, a.result_path, a.suffix));
  shard.note_exit();
  shard.publish();
  if (!close_file(result)) fail_write(a.result_path);
}

// A run of a PLINK fileset or of a host's data: the inputs read and checked
// whole before any table is written, then each covariate's analysis.
void run_tables(const RunPlan& plan, const RunEngines& engines, Ledger& ledger, ShardRun& shard,
                Opening& opening) {
  const talvo_run_request& request = plan.request;
  meet(plan.names_refusal);
  meet(plan.selection_refusal);
  meet(plan.output_refusal);
  File log = open_file(kLogFileName, "w");
  if (!log) fail_open(kLogFileName);
  const RunConfig config = config_of(plan, engines, meet_params(plan.params, opening));
  if (!given(request.result_path)) fail_open("");
  GenotypeData data;
  Transcript read;
  try {
    read_request_inputs(request, data, read, plan.settings.threads);
  } catch (...) {
    opening.pass_on(read);
    throw;
  }
  opening.pass_on(read);
  warn_duplicate_names(data.markers.name, opening);
  const std::vector<std::string> suffixes = file_suffixes(data.individuals.covariates);
  // Several covariates make several runs: a shard is a block of one run.
  if (!plan.settings.shard.whole() && suffixes.size() > 1) {
    fail_input("Error: a shard takes one covariate; run a split for each.\n");
  }
  RandomStart start;
  for (std::size_t c = 0; c < suffixes.size(); ++c) {
    if (c > 0) start.restore();
    analyse_covariate(config, shard, ledger,
                      {&data, c, request.result_path + suffixes[c], suffixes[c], &plan.settings},
                      opening);
  }
  close_file(log);
  if (shard.closes_run()) say("\n Done!\n");
}

std::mutex run_mutex;

}  // namespace

std::unique_lock<std::mutex> lock_runs() {
  return std::unique_lock<std::mutex>(run_mutex);
}

void read_request_inputs(const talvo_run_request& request, GenotypeData& data, Transcript& said,
                         int threads) {
  const bool fileset = request.input == TALVO_INPUT_BFILE || request.input == TALVO_INPUT_FILE;
  if (fileset && !given(request.prefix)) fail_input("Error: no fileset prefix given.\n");
  if (request.input == TALVO_INPUT_BFILE) {
    read_plink_binary(request.prefix, data);
  } else if (request.input == TALVO_INPUT_FILE) {
    read_plink_text(request.prefix, data);
  } else if (request.input == TALVO_INPUT_DATA && request.data != nullptr) {
    read_host_data(*request.data, {request.genotype_kind, request.genotypes}, data);
  } else if (request.input == TALVO_INPUT_VCF) {
    if (!given(request.vcf_path)) fail_input("Error: no VCF or BCF file given.\n");
    VcfChoice choice;
    choice.path = request.vcf_path;
    if (given(request.vcf_region)) choice.region = request.vcf_region;
    choice.filter = request.vcf_filter != 0;
    choice.id_delim = request.id_delim;
    // Decompression keeps pace with parsing on a few threads; more only wait.
    choice.decode_threads = std::min(threads - 1, 3);
    read_vcf(choice, data, said);
  } else {
    fail_input("Error: the run names no input (input form " + decimal(request.input) + ").\n");
  }
  if (given(request.pheno_path)) {
    if (!given(request.pheno_name)) fail_input("Error: no phenotype column named.\n");
    join_phenotype({request.pheno_path, {request.pheno_name}, ""}, data.individuals, said);
  }
  if (given(request.covar_path)) {
    if (!given(request.covar_names)) fail_input("Error: no covariate column named.\n");
    Finding refusal;
    std::vector<std::string> names = split_covariate_names(request.covar_names, refusal);
    meet(refusal);
    join_covariates({request.covar_path, std::move(names),
                     given(request.covar_missing) ? request.covar_missing : ""},
                    data.individuals, said);
  }
  if (data.individuals.covariates.empty()) {
    fail_input(
        "Error: no covariate to order the individuals by: name a covariate file and its "
        "columns.\n");
  }
  const Selection selection = selection_of(request);
  if (request.input == TALVO_INPUT_DATA && !selection.everything()) {
    place_host_markers(request.data_chromosomes, request.data_positions, data.markers);
  }
  select_data(selection, data, said);
}

int execute(const RunPlan& plan, const RunEngines& engines) {
  const RunBinding binding(plan.settings.host ? &*plan.settings.host : nullptr,
                           plan.settings.cancel, plan.settings.seed_line);
  int status = 0;
  {
    Ledger ledger;
    status = status_of([&] {
      in_shard(plan, [&](ShardRun& shard, Opening& opening) {
        if (plan.input == InputForm::pedigree) {
          run_pedigree(plan, engines, ledger, shard, opening);
        } else {
          run_tables(plan, engines, ledger, shard, opening);
        }
      });
    });
    if (plan.settings.counts != nullptr) *plan.settings.counts = ledger.counts;
    if (plan.settings.detail_missing != nullptr) {
      *plan.settings.detail_missing = ledger.counts.detail_missing;
    }
  }
  if (plan.settings.shard_report != nullptr) last_shard_report(*plan.settings.shard_report);
  return status;
}

int run_checked(char** files, double* params, const RunEngines& engines) {
  const auto lock = lock_runs();
  return execute(plan_pedigree_run(files, params), engines);
}

}  // namespace talvo
