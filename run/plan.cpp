/*
 * Turns a run request into a plan: the settings in force, the files it reads and writes, the
 * checked parameters and the reasons to refuse it. plan_run does this for a request, and
 * plan_pedigree_run builds such a request from bare arrays first. Problems are kept in the plan as
 * findings, so that one plan serves both check_request, which hands the first one back, and
 * callers that pass a finding to meet, which throws it as a Stop. Within plan_run the order
 * matters: the covariate names are split before the outputs are named from them, and outputs are
 * compared with inputs once both lists are complete.
 */
#include "run/plan.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>

#include "input/pedigree.h"
#include "support/format.h"
#include "support/report.h"

namespace talvo {
namespace {

// A null pointer and an empty string both count as not given.
bool given(const char* text) {
  return text != nullptr && text[0] != '\0';
}

// Compares exactly, so 0.5 and NaN are both refused, and a later test against 1.0 alone decides
// between the two values.
bool is_flag(double value) {
  return value == 0.0 || value == 1.0;
}

// Whether value truncated toward zero fits an int (false for NaN).
bool truncates_to_int(double value) {
  // The bounds lie one outside the int range because the fraction is cut off: 2147483647.9 still
  // becomes 2147483647, while 2147483648.0 has no int value.
  return value > -2147483649.0 && value < 2147483648.0;
}

HeldMessage said(Channel channel, Kind kind, std::string text) {
  return {channel, kind, std::move(text)};
}

// Goes to the error channel and leaves log_text unset, unlike input_finding.
Finding finding(int code, std::string warning) {
  Finding f;
  f.code = code;
  f.messages.push_back(said(Channel::err, Kind::error, std::move(warning)));
  return f;
}

// A malformed request, said as the input readers say a malformed file: on
// standard output and in the log.
Finding input_finding(int code, const std::string& message) {
  Finding f;
  f.code = code;
  f.messages.push_back(said(Channel::out, Kind::error, message));
  f.log_text = message;
  return f;
}

// A number that matches no form is not refused here; plan_run treats it as a non-pedigree input
// and notes no fileset or VCF names for it.
InputForm input_form(int input) {
  switch (input) {
    case TALVO_INPUT_PEDIGREE:
      return InputForm::pedigree;
    case TALVO_INPUT_BFILE:
      return InputForm::bfile;
    case TALVO_INPUT_FILE:
      return InputForm::text_fileset;
    case TALVO_INPUT_DATA:
      return InputForm::host_data;
    case TALVO_INPUT_VCF:
      return InputForm::vcf;
    default:
      return InputForm::unknown;
  }
}

// In the thread, adaptive and shard fields, zero means the request is silent and the process-wide
// setting holds, a positive value replaces that setting, and a negative one overrides it with a
// default: threads as resolve_threads(0) gives them, no adaptive stopping, no shard. A zeroed
// request therefore follows the process settings.
RunSettings resolve_settings(const talvo_run_request& r, RunPlan& plan) {
  RunSettings s;
  s.threads = r.threads > 0   ? resolve_threads(r.threads)
              : r.threads < 0 ? resolve_threads(0)
                              : analysis_threads();
  s.adaptive_hits = r.adaptive_hits > 0   ? r.adaptive_hits
                    : r.adaptive_hits < 0 ? 0
                                          : adaptive_hits();
  if (r.shard_count < 0) {
    s.shard = {};
  } else if (r.shard_count == 0 && r.shard_index == 0) {
    s.shard = shard_choice();
  } else if (r.shard_count >= 1 && r.shard_index >= 1 && r.shard_index <= r.shard_count) {
    s.shard = {r.shard_index, r.shard_count};
  } else {
    // Reached by an index outside 1 to the count, such as 3 of 2, or by an index without a count,
    // such as 2 of 0. The finding is kept in the plan and the shard stays at its default.
    plan.shard_refusal = finding(TALVO_CHECK_SETTINGS,
                                 "Error: the shard " + decimal(r.shard_index) + " of " +
                                     decimal(r.shard_count) + " does not exist.\nexiting...\n");
  }
  if (r.seed_line != nullptr) s.seed_line = r.seed_line;
  if (r.host != nullptr) s.host = *r.host;
  // The callback and its context are taken together from one source, so a request's function is
  // never paired with the process's context.
  s.cancel = r.cancel != nullptr ? HostCancel{r.cancel, r.cancel_ctx} : host_cancel();
  s.counts = r.counts;
  s.shard_report = r.shard_report;
  s.detail_missing = r.detail_missing;
  s.family_wise = r.family_wise > 0 ? r.family_wise : 0;
  if (r.minp_path != nullptr && r.minp_path[0] != '\0') s.minp_path = r.minp_path;
  s.family_seed = r.family_seed;
  return s;
}

// Notes every name the fileset may go by, plain and compressed, without asking which exist, so an
// output is refused even if it matches a variant that this run would not read.
void note_fileset_inputs(const talvo_run_request& r, InputForm input, RunInputs& inputs) {
  const bool binary = input == InputForm::bfile;
  if (given(r.prefix) && (binary || input == InputForm::text_fileset)) {
    const std::string prefix = r.prefix;
    for (const char* ext :
         binary ? std::vector<const char*>{".bed", ".bim", ".fam", ".bim.gz", ".fam.gz"}
                : std::vector<const char*>{".ped", ".map", ".ped.gz", ".map.gz"}) {
      inputs.note((prefix + ext).c_str());
    }
  }
  if (given(r.vcf_path) && input == InputForm::vcf) {
    const std::string path = r.vcf_path;
    for (const char* ext : {"", ".tbi", ".csi"}) inputs.note((path + ext).c_str());
  }
  inputs.note(r.covar_path);
  inputs.note(r.pheno_path);
}

void refuse_outputs_as_inputs(RunPlan& plan) {
  for (const std::string& output : plan.outputs) {
    if (const auto input = plan.inputs.named(output.c_str())) {
      // The first clash is enough: one finding is kept and the rest of the outputs are not
      // compared.
      plan.output_refusal =
          finding(TALVO_CHECK_OUTPUT_IS_INPUT, "Error opening file " + output +
                                                   "\nexiting...\nReason: it is the input file " +
                                                   *input + "\n");
      return;
    }
  }
}

}  // namespace

std::vector<std::string> split_covariate_names(const std::string& names, Finding& refusal) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = names.find(',', start);
    // For the last name comma is npos, and the huge length is cut at the end of the string. "a,b"
    // gives "a" and "b"; "a," gives "a" and an empty part, which is refused.
    parts.push_back(names.substr(start, comma - start));
    if (parts.back().empty()) {
      refusal = input_finding(TALVO_CHECK_NAMES,
                              "Error: the covariate names '" + names + "' hold an empty name.\n");
      return {};
    }
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

std::string Finding::text() const {
  std::string all;
  for (const HeldMessage& m : messages) all += m.text;
  return all;
}

// check.params is set only at the very end, so its presence means that every test passed. Messages
// gathered before a failure are kept: a count of 0.5 leaves the non-integer warning, then the
// refusal, since it truncates to 0.
ParamsCheck check_run_params(const double* params) {
  ParamsCheck check;
  auto wrong = [&check](const char* text) {
    check.messages.push_back(said(Channel::out, Kind::error, text));
    return check;
  };
  if (params == nullptr) return wrong("\n\n You input wrong parameter\n\n");
  RunParams run;
  run.pvalue_threshold = params[3];
  // Written as a negated range so that NaN, for which each comparison is false, is refused too.
  if (!(run.pvalue_threshold > 0.0 && run.pvalue_threshold <= 1.0)) {
    return wrong("\n\n You input wrong parameter, it should be in (0 1]\n");
  }
  // A replicate count without an int value (infinite, not a number, beyond
  // the int range) cannot be truncated into one.
  if (!truncates_to_int(params[4])) return wrong("\n\n You input wrong parameter\n\n");
  // Converting a double outside the int range is undefined in C++, so the range test above has to
  // come first. 100.7 becomes 100 and the run goes on with a warning.
  run.total_permutation = static_cast<int>(params[4]);
  if (static_cast<double>(run.total_permutation) != params[4]) {
    check.messages.push_back(
        said(Channel::out, Kind::error, "\n\n Warning: You input a non-integer parameter "));
  }
  // A run needs at least one replicate; the detail rule, cut toward zero as
  // the replicates are, is one of its three.
  const int rule = truncates_to_int(params[5]) ? static_cast<int>(params[5]) : -1;
  if (run.total_permutation < 1 || !is_flag(params[0]) || !is_flag(params[1]) ||
      !is_flag(params[2]) || rule < 0 || rule > 2) {
    return wrong("\n\n You input wrong parameter\n\n");
  }
  run.variant = params[0] == 1.0 ? Variant::affected : Variant::whole_sample;
  run.test = params[1] == 1.0 ? TestKind::risk : TestKind::hom;
  run.order = params[2] == 1.0 ? Order::descending : Order::ascending;
  run.detail = rule == 1   ? DetailRule::nominal
               : rule == 2 ? DetailRule::bonferroni
                           : DetailRule::none;

  std::string banner = "\n\nYou are doing ";
  banner += run.affected_only() ? "TALVO1" : "TALVO2";
  banner += run.risk() ? "-risk" : "-hom";
  banner += run.descending() ? " test by descending covariate." : " test by ascending covariate.";
  check.messages.push_back(said(Channel::out, Kind::info, banner));
  std::string line;
  appendf(line, "\nThe total permutation is %d for those markers with p-value less than %g\n\n\n",
          run.total_permutation, run.pvalue_threshold);
  check.messages.push_back(said(Channel::out, Kind::info, line));
  check.params = run;
  return check;
}

// Copies no more than the caller's size says it has, so a request built against a shorter struct
// is not read past its end; the fields it lacks stay zero, which resolve_settings takes as not
// said.
talvo_run_request known_request(const talvo_run_request& given) {
  talvo_run_request request;
  std::memset(&request, 0, sizeof request);
  std::memcpy(&request, &given, std::min(given.size, sizeof request));
  // The caller's size stays, for plan_run to check.
  request.size = given.size;
  return request;
}

namespace {

// A request must reach its params, and a larger one than this library's
// holds fields it cannot read.
void refuse_unknown_size(const talvo_run_request& request, RunPlan& plan) {
  const std::size_t smallest = offsetof(talvo_run_request, params) + sizeof request.params;
  if (request.size >= smallest && request.size <= sizeof request) return;
  // Takes the place of a shard refusal that resolve_settings may have left, as plan_run calls this
  // afterwards, and first_refusal looks at this field first.
  plan.shard_refusal = finding(
      TALVO_CHECK_REQUEST_SIZE,
      "Error: the request's size " + decimal(static_cast<long long>(request.size)) +
          " is not one this library knows: it takes " + decimal(static_cast<long long>(smallest)) +
          " (through params) to " + decimal(static_cast<long long>(sizeof request)) +
          " (sizeof(talvo_run_request)).\nexiting...\n");
}

}  // namespace

// Path separators become underscores so that the name stays a single file name beside the table:
// "a/b" gives ".a_b".
std::string analysis_suffix(const std::string& covariate) {
  std::string suffix = ".";
  for (char ch : covariate) suffix += (ch == '/' || ch == '\\') ? '_' : ch;
  return suffix;
}

RunPlan plan_run(const talvo_run_request& request) {
  RunPlan plan;
  plan.request = request;
  plan.input = input_form(request.input);
  plan.settings = resolve_settings(request, plan);
  refuse_unknown_size(request, plan);
  // These two hold positions 0 and 1 and the result table comes next at 2; the family-wise loop
  // below counts on that layout.
  plan.outputs = {kLogFileName, kExtractFileName};
  if (plan.input == InputForm::pedigree) {
    plan.inputs.note(request.map_path);
    plan.inputs.note(request.ped_path);
    // A missing result path is refused where the table is opened.
    plan.outputs.push_back(request.result_path != nullptr ? request.result_path : "");
  } else {
    note_fileset_inputs(request, plan.input, plan.inputs);
    // Without a result path the run stops before it looks at the names.
    if (given(request.result_path) && given(request.covar_names)) {
      plan.covariate_names = split_covariate_names(request.covar_names, plan.names_refusal);
    }
    if (given(request.result_path)) {
      plan.outputs.push_back(request.result_path);
      // Several covariates: one table each, its name ending in the covariate's.
      if (plan.covariate_names.size() > 1) {
        for (const std::string& name : plan.covariate_names) {
          plan.outputs.push_back(request.result_path + analysis_suffix(name));
        }
      }
    }
  }
  plan.selection = selection_of(request);
  for (const std::string* path : {&plan.selection.extract, &plan.selection.exclude,
                                  &plan.selection.keep, &plan.selection.remove}) {
    if (!path->empty()) plan.inputs.note(path->c_str());
  }
  if (const auto problem = selection_problem(plan.selection)) {
    plan.selection_refusal = input_finding(TALVO_CHECK_SELECTION, "Error: " + *problem + ".\n");
  }
  // The family-wise minima (and a shard's pval.raw values) beside each table.
  if (plan.settings.family_wise > 0) {
    // Counted before the loop, which appends to the same vector; otherwise the new minima files
    // would be taken for tables themselves.
    const std::size_t tables = plan.outputs.size();
    for (std::size_t i = 2; i < tables; ++i) {
      const std::string& table = plan.outputs[i];
      // Position 2 is the result path itself and gets no suffix; the covariates' tables follow
      // from 3. With names "x,y", outputs[4] belongs to covariate_names[1], so its suffix is ".y".
      const std::string suffix = plan.covariate_names.size() > 1 && i > 2
                                     ? analysis_suffix(plan.covariate_names[i - 3])
                                     : "";
      // Built as a string of its own before anything is appended, since push_back may move the
      // vector's elements and leave table dangling.
      const std::string minp =
          plan.settings.minp_path ? *plan.settings.minp_path + suffix : table + ".minp";
      plan.outputs.push_back(minp);
      plan.outputs.push_back(minp + ".rows");
    }
  }
  refuse_outputs_as_inputs(plan);
  plan.params = check_run_params(request.params);
  return plan;
}

// files, when not null, must hold at least three pointers: map, pedigree and result. Every other
// field stays zero, so the process-wide settings apply.
RunPlan plan_pedigree_run(char** files, double* params) {
  talvo_run_request request;
  std::memset(&request, 0, sizeof request);
  request.size = sizeof request;
  request.input = TALVO_INPUT_PEDIGREE;
  if (files != nullptr) {
    request.map_path = files[0];
    request.ped_path = files[1];
    request.result_path = files[2];
  }
  // This also checks the request's zeroed params, which fail; that result is replaced below by the
  // check of the caller's array.
  RunPlan plan = plan_run(request);
  // TALVO's params are read where they lie, not copied: the arrays are the
  // caller's for the length of the call.
  plan.params = check_run_params(params);
  return plan;
}

// The order of the list decides which refusal is reported when there are several. The result
// refers into plan, which must outlive it, and when nothing was refused it is a finding that does
// not stop, so callers have to ask stops().
const Finding& first_refusal(const RunPlan& plan) {
  for (const Finding* f :
       {&plan.shard_refusal, &plan.names_refusal, &plan.selection_refusal, &plan.output_refusal}) {
    if (f->stops()) return *f;
  }
  return plan.output_refusal;
}

// Parameters are looked at only once no refusal stands, and the shard rule last, so the caller
// gets one problem at a time.
Finding check_request(const talvo_run_request& request) {
  const RunPlan plan = plan_run(request);
  if (first_refusal(plan).stops()) return first_refusal(plan);
  Finding params;
  if (!plan.params.params) {
    params.code = TALVO_CHECK_PARAMETERS;
    for (const HeldMessage& m : plan.params.messages) {
      // Leaves out informational lines; the non-integer warning is of the error kind and stays in.
      if (m.kind == Kind::error) params.messages.push_back(m);
    }
    return params;
  }
  // Host data brings its covariates in the data itself, not as a list of names, so their count is
  // asked for separately.
  const bool several =
      plan.several_covariates() || (plan.input == InputForm::host_data && request.data != nullptr &&
                                    request.data->covariate_count > 1);
  if (!plan.settings.shard.whole() && several) {
    return input_finding(TALVO_CHECK_SHARD_COVARIATES,
                         "Error: a shard takes one covariate; run a split for each.\n");
  }
  return {};
}

void meet(const Finding& finding) {
  if (!finding.stops()) return;
  throw Stop{1, {finding.messages, finding.log_text}};
}

}  // namespace talvo
