// A run planned before it is executed: the request resolved (its input form,
// the settings of this run, the files it reads and writes) and checked (the
// run parameters, the covariate names, every output against every input),
// without printing or touching a file. What a check finds is kept as the
// messages the run prints for it, so that the run meets each finding at the
// point where it stops. Internal to the library.
#ifndef TALVO_RUN_PLAN_H
#define TALVO_RUN_PLAN_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "include/talvo.h"
#include "input/selection.h"
#include "run/marker.h"
#include "support/settings.h"
#include "support/sink.h"
#include "support/text_file.h"

namespace talvo {

enum class InputForm { pedigree, bfile, text_fileset, host_data, vcf, unknown };

// The settings of one run: the request's own, else the process-wide defaults.
struct RunSettings {
  int threads = 1;  // resolved, at least 1
  int adaptive_hits = 0;
  ShardChoice shard;
  std::optional<std::string> seed_line;  // in place of the seed file
  std::optional<talvo_host> host;        // else the process-wide host
  HostCancel cancel;
  talvo_run_counts* counts = nullptr;          // the caller's, filled after the run
  talvo_shard_report* shard_report = nullptr;  // likewise
  int* detail_missing = nullptr;               // likewise
  int family_wise = 0;                         // family-wise replicates (0: none)
  std::optional<std::string> minp_path;        // else the result table's name + ".minp"
  unsigned int* family_seed = nullptr;         // the caller's, filled when the stream is seeded
};

// What a check found: the messages the run prints for it, the log text it
// appends, and the run's status (nonzero: the run stops there).
struct Finding {
  int code = TALVO_CHECK_OK;
  std::vector<HeldMessage> messages;
  std::string log_text;
  bool stops() const { return code != TALVO_CHECK_OK; }
  // The messages' text, one after the other.
  std::string text() const;
};

// The six run parameters checked: the messages of the check (warning, banner
// and permutation line, or the error), and the parameters when they passed.
struct ParamsCheck {
  std::vector<HeldMessage> messages;
  std::optional<RunParams> params;
};
ParamsCheck check_run_params(const double* params);

struct RunPlan {
  talvo_run_request request{};  // every field the library knows; the caller's strings
  InputForm input = InputForm::unknown;
  RunSettings settings;
  // A request size the library does not know, a refused pair, or a shard
  // with adaptive permutation: met before anything is written.
  Finding shard_refusal;
  RunInputs inputs;
  // The covariate names of a fileset run, in their order (empty names refused).
  std::vector<std::string> covariate_names;
  Finding names_refusal;
  // The files the run writes before its markers: the log, the extract and the
  // result tables; the first of them that is an input refuses the run.
  std::vector<std::string> outputs;
  Finding output_refusal;
  ParamsCheck params;
  // The selection of markers and individuals, and what is wrong with its
  // values (met with the other refusals, before anything is read).
  Selection selection;
  Finding selection_refusal;
  // A shard of several covariates, found once the covariates are known.
  bool several_covariates() const { return covariate_names.size() > 1; }
};

// The covariate names of covar_names, comma-separated; an empty one is a
// refusal.
std::vector<std::string> split_covariate_names(const std::string& names, Finding& refusal);

// The request as this library knows it: fields beyond the caller's size are
// zero; size stays the caller's.
talvo_run_request known_request(const talvo_run_request& given);

// The plan of a run of request (a known_request).
RunPlan plan_run(const talvo_run_request& request);

// The plan of TALVO's and talvo_checked's arrays: a run of the library's own
// pedigree with the process-wide settings.
RunPlan plan_pedigree_run(char** files, double* params);

// The first finding of the plan that stops a run before it reads its data, in
// the order the run meets them (TALVO_CHECK_OK when there is none).
const Finding& first_refusal(const RunPlan& plan);

// What several analyses add to their file names: ".NAME", with '/' and '\'
// as '_' so that a name cannot choose another directory.
std::string analysis_suffix(const std::string& covariate);

// What talvo_check_request reports of a request: the first finding that
// would stop its run before the run reads its data, the parameters' included.
Finding check_request(const talvo_run_request& request);

// Stops the run with status 1 and the finding's messages and log text when
// the finding stops it.
void meet(const Finding& finding);

}  // namespace talvo

#endif
