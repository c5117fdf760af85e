// The scan profile and its entry, talvo_profile: the markers asked for go
// through the run's own steps (extract, filter, observed scan), without
// replicates, and each accepted one leaves its table.
#include "run/scan_profile.h"

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "input/extract_source.h"
#include "stats/observed_scan.h"
#include "output/output.h"
#include "run/execute.h"
#include "run/plan.h"
#include "input/table_source.h"
#include "stats/sample.h"
#include "include/talvo.h"
#include "input/marker_map.h"
#include "input/plink_fileset.h"
#include "input/selection.h"
#include "input/pedigree.h"
#include "support/format.h"
#include "support/report.h"
#include "support/sink.h"
#include "support/text_file.h"

namespace talvo {

std::vector<ProfileRow> profile_rows(const MarkerSample& sample, const OrderedScan& scan) {
  // The scan's own choice, on the data it holds.
  const ScanMinimum best = scan.scan(kScanFloor, -1.0, standard_tests());
  std::vector<ProfileRow> rows(static_cast<std::size_t>(scan.cut_count()));
  for (int j = 0; j < scan.cut_count(); ++j) {
    ProfileRow& row = rows[static_cast<std::size_t>(j)];
    row.cut = scan.cut_value(j);
    const SubsetCounts counts = subset_counts(sample, scan, j);
    row.numaff_subset = counts.affected;
    row.numunaff_subset = counts.unaffected;
    row.table = scan.table(j);
    row.test = table_test(row.table);
    row.pvalue = table_pvalue(row.table, standard_tests());
    row.chosen = j == best.best_cut_index;
  }
  return rows;
}

std::string format_profile(const std::vector<ProfileRow>& rows) {
  std::string text =
      "cut\tnumaff.subset\tnumunaff.subset\taff.allele1\taff.allele2\tunaff.allele1\t"
      "unaff.allele2\ttest\tpvalue\tchosen\n";
  for (const ProfileRow& row : rows) {
    // The formats of the result row's cuttrait and pval.raw.
    appendf(text, "%f\t", static_cast<double>(row.cut));
    appendf(text, "%d\t%d\t", row.numaff_subset, row.numunaff_subset);
    appendf(text, "%d\t%d\t%d\t%d\t", row.table.a1, row.table.a2, row.table.u1, row.table.u2);
    text += row.test == TableTest::exact        ? "exact\t"
            : row.test == TableTest::chi_square ? "chisq\t"
                                                : "none\t";
    appendf(text, "%10e\t", static_cast<double>(row.pvalue));
    text += row.chosen ? "1\n" : "0\n";
  }
  return text;
}

std::string profile_file_name(const std::string& prefix, const std::string& marker_name) {
  return prefix + "." + file_safe_name(marker_name) + ".tsv";
}

namespace {

// The run parameters checked as a run checks them, with their error and
// warning texts; the run's banner and permutation line say nothing about a
// profile and stay out.
RunParams checked_params(const double* params) {
  const ParamsCheck check = check_run_params(params);
  for (const HeldMessage& m : check.messages) {
    if (m.kind == Kind::error) emit(m.channel, m.kind, m.text);
  }
  if (!check.params) stop(1);
  return *check.params;
}

[[noreturn]] void fail_request(const std::string& reason) {
  warn("Error: " + reason + "\nexiting...\n");
  stop(1);
}

// The map positions of the markers asked for (every marker when none is),
// ascending, each with its table's path. A name that the map lacks, or two
// markers whose tables would share a path, stop before anything is read.
std::map<int, std::string> wanted_markers(const talvo_profile_request& r,
                                          const std::vector<std::string>& names) {
  std::vector<int> positions;
  // A list of names the library cannot read safely: said, not guessed at.
  if (r.markers != nullptr && r.marker_count < 0) {
    fail_request("the profile request's marker_count is " + decimal(r.marker_count) +
                 ", not a count of the names in markers");
  }
  for (int i = 0; r.markers != nullptr && i < r.marker_count; ++i) {
    if (r.markers[i] == nullptr) {
      fail_request("the profile request's markers[" + decimal(i) + "] is null, so the names are " +
                   "fewer than its marker_count " + decimal(r.marker_count));
    }
  }
  if (r.markers == nullptr || r.marker_count <= 0) {
    for (int k = 0; k < static_cast<int>(names.size()); ++k) positions.push_back(k);
  }
  for (int i = 0; r.markers != nullptr && i < r.marker_count; ++i) {
    const std::string name = r.markers[i];
    // A name the map holds twice: its first marker.
    const auto found = std::find(names.begin(), names.end(), name);
    if (found == names.end())
      fail_request((r.fileset != nullptr && r.fileset->input != TALVO_INPUT_PEDIGREE
                        ? std::string("the fileset")
                        : "the map " + std::string(r.map_path)) +
                   " has no marker " + name);
    positions.push_back(static_cast<int>(found - names.begin()));
  }
  std::map<int, std::string> wanted;
  std::map<std::string, int> owner;
  for (const int k : positions) {
    const std::string path = profile_file_name(r.prefix, names[static_cast<std::size_t>(k)]);
    const auto [at, fresh] = owner.emplace(path, k);
    if (!fresh && at->second != k) {
      fail_request("the markers " + names[static_cast<std::size_t>(at->second)] + " and " +
                   names[static_cast<std::size_t>(k)] + " would both have the profile " + path);
    }
    wanted.emplace(k, path);
  }
  return wanted;
}

// One marker through the run's steps; true when its table was written.
bool profile_marker(const RunConfig& run, ExtractSource& source, int k, Extract& extract,
                    const std::string& name, const std::string& path) {
  const int rows = source.prepare(k);
  say("Marker " + name + " ...\n");
  source.load(k, rows, extract);
  MarkerSample sample;
  const SampleOutcome outcome = filter_sample(run.params.variant, extract, sample);
  Transcript said;
  announce_sample(run.params.variant, sample, outcome, said);
  said.pass_on();
  if (outcome != SampleOutcome::accepted) return false;
  ObservedScan observed;
  scan_ahead(run.params, sample, observed);
  if (!observed.scan) return false;
  if (const auto input = run.input_named(path.c_str())) refuse_output(path, *input);
  if (!replace_file(path, format_profile(profile_rows(observed.sample, *observed.scan)))) {
    fail_open(path);
  }
  say("Scan profile of " + name + ": " + path + "\n");
  return true;
}

// Counts the tables written into written as they are written.
// The run's steps for the markers asked for, from source (names: the map's).
void profile_markers(RunConfig& run, const talvo_profile_request& r,
                     const std::vector<std::string>& names, ExtractSource& source, int& written) {
  run.marker_count = static_cast<int>(names.size());
  if (run.marker_count < 1) {
    say_error("\n\n There is no marker in your data file\n");
    stop(1);
  }
  const std::map<int, std::string> wanted = wanted_markers(r, names);
  // The first extract reads (or checks) the whole pedigree file.
  if (wanted.empty() || wanted.begin()->first != 0) source.prepare(0);
  Extract extract;
  for (const auto& [k, path] : wanted) {
    written += profile_marker(run, source, k, extract, names[static_cast<std::size_t>(k)], path);
  }
}

// A PLINK fileset or a host's data, read whole before anything is written.
void run_fileset_profile(const talvo_profile_request& r, int& written) {
  const talvo_run_request request = known_request(*r.fileset);
  RunConfig run;
  run.inputs = plan_run(request).inputs;
  for (const char* output : {kLogFileName, kExtractFileName}) {
    if (const auto input = run.input_named(output)) refuse_output(output, *input);
  }
  File log = open_file(kLogFileName, "w");
  if (!log) fail_open(kLogFileName);
  run.params = checked_params(r.params);
  GenotypeData data;
  Transcript read;
  try {
    read_request_inputs(request, data, read);
  } catch (...) {
    read.pass_on();
    throw;
  }
  read.pass_on();
  if (data.individuals.covariates.size() != 1) {
    fail_request("a scan profile takes one covariate");
  }
  TableSource source(data, 0);
  profile_markers(run, r, data.markers.name, source, written);
  close_file(log);
}

void run_profile(const talvo_profile_request& r, int& written) {
  if (r.prefix == nullptr) fail_request("a scan profile needs a prefix");
  if (r.fileset != nullptr && r.fileset->input != TALVO_INPUT_PEDIGREE) {
    run_fileset_profile(r, written);
    return;
  }
  if (r.map_path == nullptr || r.ped_path == nullptr) {
    fail_request("a scan profile needs a map and a pedigree file, or a fileset");
  }
  RunConfig run;
  run.inputs.note(r.map_path);
  run.inputs.note(r.ped_path);
  for (const char* output : {kLogFileName, kExtractFileName}) {
    if (const auto input = run.input_named(output)) refuse_output(output, *input);
  }
  File log = open_file(kLogFileName, "w");
  if (!log) fail_open(kLogFileName);
  run.params = checked_params(r.params);
  // The selection a pedigree request may carry, as a run makes it.
  const Selection selection =
      r.fileset != nullptr ? selection_of(known_request(*r.fileset)) : Selection{};
  if (const auto problem = selection_problem(selection)) fail_input("Error: " + *problem + ".\n");
  std::vector<std::string> names;
  std::unique_ptr<ExtractSource> source;
  if (selection.everything()) {
    names = read_marker_map(r.map_path);
    source = make_pedigree_source(r.ped_path, static_cast<int>(names.size()));
  } else {
    MarkerList markers = read_marker_list(r.map_path);
    Transcript said;
    try {
      source = make_selected_pedigree_source(r.ped_path, selection, markers, said);
    } catch (...) {
      said.pass_on();
      throw;
    }
    said.pass_on();
    names = std::move(markers.name);
  }
  profile_markers(run, r, names, *source, written);
  close_file(log);
}

}  // namespace

int scan_profile(const talvo_profile_request* request, int* written) {
  int count = 0;
  int status = 0;
  // A fileset request brings the settings of the profile's run.
  std::optional<RunBinding> binding;
  if (request != nullptr && request->fileset != nullptr) {
    const RunSettings settings = plan_run(known_request(*request->fileset)).settings;
    binding.emplace(settings.host ? &*settings.host : nullptr, settings.cancel, settings.seed_line);
  }
  try {
    if (request == nullptr) fail_request("no scan profile request");
    stop_on_bad_alloc([&] { run_profile(*request, count); });
  } catch (const Stop& stopped) {
    stopped.said.pass_on();
    status = stopped.status;
  } catch (const std::exception& failure) {
    warn(std::string("Error: ") + failure.what() + "\nexiting...\n");
    status = 1;
  } catch (...) {
    warn("Error: unknown failure\nexiting...\n");
    status = 1;
  }
  if (written != nullptr) *written = count;
  return status;
}

}  // namespace talvo
