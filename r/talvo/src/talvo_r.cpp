// The package's bridge to the TALVO library: runs the non-exiting analysis
// entry and the exact test with the library's messages routed to R's console.
//
// No R error may unwind through the library's C++ frames, so nothing here
// raises one while the library runs: the calls return a status and the
// collected error texts, and the R code turns a failure into an R error.
#include <exception>
#include <string>
#include <vector>

#include "talvo.h"
#include "talvo_config.h"

#define R_NO_REMAP
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

namespace {

// What a run's messages go to: the console (unless echo is off) and, for
// error and warning texts, a buffer that becomes the R error of a failed run.
struct Capture {
  bool echo = true;
  bool quiet = false;
  bool collect_all = false;  // keep every text, chatter included
  bool overflow = false;
  std::string errors;
};

void console_write(void* ctx, int stream, int is_error, const char* text, size_t len) {
  Capture* capture = static_cast<Capture*>(ctx);
  if (is_error != 0 || capture->collect_all) {
    try {
      capture->errors.append(text, len);
    } catch (...) {
      capture->overflow = true;  // out of memory: the text still reaches the console
    }
  }
  if (!capture->echo) return;
  if (is_error == 0 && stream == 1 && capture->quiet) return;
  // Rprintf takes a NUL-terminated format; write the bytes in bounded pieces.
  while (len > 0) {
    const int piece = len > 65536 ? 65536 : static_cast<int>(len);
    if (stream == 2) {
      REprintf("%.*s", piece, text);
    } else {
      Rprintf("%.*s", piece, text);
    }
    text += piece;
    len -= static_cast<size_t>(piece);
  }
}

// Binds the capture as the library's host for one call and unbinds it on
// every path out of the call.
class HostScope {
 public:
  explicit HostScope(Capture* capture) {
    host_.write = console_write;
    host_.progress = nullptr;
    host_.ctx = capture;
    talvo_set_host(&host_);
  }
  ~HostScope() { talvo_set_host(nullptr); }
  HostScope(const HostScope&) = delete;
  HostScope& operator=(const HostScope&) = delete;

 private:
  talvo_host host_{};
};

class SeedFileScope {
 public:
  explicit SeedFileScope(const char* path) : active_(path != nullptr) {
    if (active_) talvo_set_seed_file(path);
  }
  ~SeedFileScope() {
    if (active_) talvo_set_seed_file(nullptr);
  }
  SeedFileScope(const SeedFileScope&) = delete;
  SeedFileScope& operator=(const SeedFileScope&) = delete;

 private:
  bool active_;
};

// Runs body (which returns the library's status) with capture as the host;
// whatever escapes it becomes an internal error (status -1) in the capture.
template <class Body>
int run_hosted(Capture& capture, Body body) {
  int status = -1;
  try {
    HostScope host(&capture);
    status = body();
  } catch (const std::exception& e) {
    status = -1;
    capture.errors += std::string("internal error: ") + e.what();
  } catch (...) {
    status = -1;
    capture.errors += "internal error in the TALVO library";
  }
  if (capture.overflow) capture.errors += "\n(further messages lost: out of memory)";
  return status;
}

SEXP make_outcome(int status, const std::string& errors, SEXP extra_names, SEXP extra) {
  const R_xlen_t n_extra = extra == R_NilValue ? 0 : XLENGTH(extra);
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 2 + n_extra));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 2 + n_extra));
  SET_VECTOR_ELT(out, 0, Rf_ScalarInteger(status));
  SET_STRING_ELT(names, 0, Rf_mkChar("status"));
  SET_VECTOR_ELT(
      out, 1,
      Rf_ScalarString(Rf_mkCharLenCE(errors.data(), static_cast<int>(errors.size()), CE_NATIVE)));
  SET_STRING_ELT(names, 1, Rf_mkChar("errors"));
  for (R_xlen_t i = 0; i < n_extra; ++i) {
    SET_VECTOR_ELT(out, 2 + i, VECTOR_ELT(extra, i));
    SET_STRING_ELT(names, 2 + i, STRING_ELT(extra_names, i));
  }
  Rf_setAttrib(out, R_NamesSymbol, names);
  UNPROTECT(2);
  return out;
}

// Strings of a character vector (NULL: none), copied before the library runs.
std::vector<std::string> strings_of(SEXP x) {
  std::vector<std::string> out;
  if (x == R_NilValue) return out;
  for (R_xlen_t i = 0; i < XLENGTH(x); ++i) out.emplace_back(Rf_translateChar(STRING_ELT(x, i)));
  return out;
}

std::vector<const char*> pointers_to(const std::vector<std::string>& strings) {
  std::vector<const char*> out;
  for (const std::string& s : strings) out.push_back(s.c_str());
  return out;
}

const char* or_null(const std::string& s) {
  return s.empty() ? nullptr : s.c_str();
}

// Runs an analysis entry (run returns its status) with the library's
// messages on the console and its error texts collected; returns
// list(status, errors). No R error can arise in here.
template <class Run>
SEXP run_captured(bool quiet, const char* seed_path, Run&& run) {
  int status = -1;
  std::string errors;
  {
    Capture capture;
    capture.quiet = quiet;
    status = run_hosted(capture, [&] {
      SeedFileScope seed(seed_path);
      return run();
    });
    errors.swap(capture.errors);
  }
  R_FlushConsole();
  return make_outcome(status, errors, R_NilValue, R_NilValue);
}

}  // namespace

extern "C" {

// files: the map, pedigree and result paths (absolute); params: the six run
// parameters as the library takes them; seed_file: NULL or a path; quiet:
// drop the per-marker chatter. Returns list(status, errors).
SEXP talvo_run_c(SEXP files, SEXP params, SEXP seed_file, SEXP quiet) {
  if (!Rf_isString(files) || XLENGTH(files) != 3) Rf_error("files must be three paths");
  if (!Rf_isReal(params) || XLENGTH(params) != 6) Rf_error("params must be six numbers");
  if (seed_file != R_NilValue && (!Rf_isString(seed_file) || XLENGTH(seed_file) != 1))
    Rf_error("seed_file must be NULL or one path");
  // Copy every input before the library runs, so that nothing below can
  // raise an R error while C++ objects are alive.
  std::string paths[3];
  for (int i = 0; i < 3; ++i) paths[i] = Rf_translateChar(STRING_ELT(files, i));
  std::string seed_path;
  const bool with_seed = seed_file != R_NilValue;
  if (with_seed) seed_path = Rf_translateChar(STRING_ELT(seed_file, 0));
  double run_params[6];
  for (int i = 0; i < 6; ++i) run_params[i] = REAL(params)[i];
  const bool be_quiet = Rf_asLogical(quiet) == TRUE;

  char* file_args[3] = {paths[0].data(), paths[1].data(), paths[2].data()};
  return run_captured(be_quiet, with_seed ? seed_path.c_str() : nullptr, [&] {
    int status = 0;
    talvo_checked(file_args, run_params, &status);
    return status;
  });
}

// The run of talvo_run on a PLINK fileset or on R's own data. input: the
// input form (TALVO_INPUT_*); paths: prefix, covariate file, covariate
// names, missing value, phenotype file, phenotype name, result table ("" for
// none); params, seed_file and quiet as for talvo_run_c; data: NULL, or
// list(genotypes = double matrix (individuals x markers), markers =
// character, ids = character or NULL, affection = double, covariates =
// double matrix, covariate_names = character). The matrices are read where
// they lie. Returns list(status, errors).
SEXP talvo_run_request_c(SEXP input, SEXP paths, SEXP params, SEXP seed_file, SEXP quiet,
                         SEXP data) {
  if (!Rf_isString(paths) || XLENGTH(paths) != 7) Rf_error("paths must be seven strings");
  if (!Rf_isReal(params) || XLENGTH(params) != 6) Rf_error("params must be six numbers");
  const std::vector<std::string> path = strings_of(paths);
  const std::string seed_path = seed_file == R_NilValue ? "" : strings_of(seed_file).at(0);
  std::vector<std::string> markers, ids, covariate_names;
  talvo_data table{};
  if (data != R_NilValue) {
    if (!Rf_isNewList(data) || XLENGTH(data) != 6) Rf_error("data must be a list of six");
    SEXP genotypes = VECTOR_ELT(data, 0), affection = VECTOR_ELT(data, 3),
         covariates = VECTOR_ELT(data, 4);
    if (!Rf_isReal(genotypes) || !Rf_isReal(affection) || !Rf_isReal(covariates))
      Rf_error("genotypes, affection and covariates must be doubles");
    markers = strings_of(VECTOR_ELT(data, 1));
    ids = strings_of(VECTOR_ELT(data, 2));
    covariate_names = strings_of(VECTOR_ELT(data, 5));
    table.individuals = static_cast<size_t>(XLENGTH(affection));
    table.markers = markers.size();
    if (static_cast<size_t>(XLENGTH(genotypes)) != table.individuals * table.markers ||
        static_cast<size_t>(XLENGTH(covariates)) != table.individuals * covariate_names.size() ||
        (!ids.empty() && ids.size() != table.individuals))
      Rf_error("data do not match their dimensions");
    table.genotypes = REAL(genotypes);
    table.affection = REAL(affection);
    table.covariate_count = covariate_names.size();
    table.covariates = REAL(covariates);
  }
  const std::vector<const char*> marker_names = pointers_to(markers), id_names = pointers_to(ids),
                                 covariate_name_list = pointers_to(covariate_names);
  table.marker_names = marker_names.data();
  table.family_ids = ids.empty() ? nullptr : id_names.data();
  table.individual_ids = table.family_ids;
  table.covariate_names = covariate_name_list.data();

  talvo_run_request request{};
  request.size = sizeof request;
  request.input = Rf_asInteger(input);
  request.prefix = or_null(path[0]);
  request.covar_path = or_null(path[1]);
  request.covar_names = or_null(path[2]);
  request.covar_missing = or_null(path[3]);
  request.pheno_path = or_null(path[4]);
  request.pheno_name = or_null(path[5]);
  request.result_path = or_null(path[6]);
  request.data = data != R_NilValue ? &table : nullptr;
  for (int i = 0; i < 6; ++i) request.params[i] = REAL(params)[i];
  const bool be_quiet = Rf_asLogical(quiet) == TRUE;

  return run_captured(be_quiet, seed_path.empty() ? nullptr : seed_path.c_str(),
                      [&] { return talvo_run(&request); });
}

// The first entry of a double matrix that is no allele count (0, 1, 2 or
// NA), as c(row, column, value) (1-based); NULL when there is none. A scan
// here costs a fraction of what the same test costs in R on a chromosome.
SEXP talvo_first_bad_count_c(SEXP counts) {
  if (!Rf_isReal(counts) || !Rf_isMatrix(counts)) Rf_error("counts must be a double matrix");
  const R_xlen_t rows = Rf_nrows(counts);
  const double* x = REAL(counts);
  for (R_xlen_t i = 0; i < XLENGTH(counts); ++i) {
    const double v = x[i];
    if (v == 0.0 || v == 1.0 || v == 2.0 || ISNAN(v)) continue;
    SEXP out = PROTECT(Rf_allocVector(REALSXP, 3));
    REAL(out)[0] = static_cast<double>(i % rows + 1);
    REAL(out)[1] = static_cast<double>(i / rows + 1);
    REAL(out)[2] = v;
    UNPROTECT(1);
    return out;
  }
  return R_NilValue;
}

// table: a column-major double matrix of counts with nrow rows; workspace:
// the exact test's budget in 4-byte units. Returns list(status, errors,
// p_value, observed_prob); status is 1 when the test printed an error.
SEXP talvo_fexact_c(SEXP table, SEXP nrow, SEXP ncol, SEXP workspace) {
  if (!Rf_isReal(table)) Rf_error("table must be a double matrix");
  int r = Rf_asInteger(nrow);
  int c = Rf_asInteger(ncol);
  int ws = Rf_asInteger(workspace);
  if (r == NA_INTEGER || c == NA_INTEGER || ws == NA_INTEGER || r < 1 || c < 1 ||
      XLENGTH(table) != static_cast<R_xlen_t>(r) * c)
    Rf_error("table does not match its dimensions");
  double* cells = REAL(table);

  double expected_cutoff = -1.0;  // no chi-square approximation: an exact p-value
  double percent_cutoff = 100.0;
  double min_expected = 0.0;
  double observed_prob = 0.0;
  double p_value = 0.0;
  int leading_dim = r;
  int status = 0;
  std::string errors;
  {
    Capture capture;
    // The exact test prints nothing but its error lines: every text it
    // prints goes into the R error instead of the console.
    capture.echo = false;
    capture.collect_all = true;
    try {
      HostScope host(&capture);
      fexact(&r, &c, cells, &leading_dim, &expected_cutoff, &percent_cutoff, &min_expected,
             &observed_prob, &p_value, &ws);
    } catch (...) {
      capture.errors += "internal error in the TALVO exact test";
    }
    if (!capture.errors.empty()) status = 1;
    errors.swap(capture.errors);
  }
  SEXP extra = PROTECT(Rf_allocVector(VECSXP, 2));
  SEXP extra_names = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_VECTOR_ELT(extra, 0, Rf_ScalarReal(p_value));
  SET_STRING_ELT(extra_names, 0, Rf_mkChar("p_value"));
  SET_VECTOR_ELT(extra, 1, Rf_ScalarReal(observed_prob));
  SET_STRING_ELT(extra_names, 1, Rf_mkChar("observed_prob"));
  SEXP out = make_outcome(status, errors, extra_names, extra);
  UNPROTECT(2);
  return out;
}

// Where configure found the repository and the library.
SEXP talvo_home_c(void) {
  SEXP out = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(out, 0, Rf_mkChar(TALVO_HOME_DIR));
  SET_STRING_ELT(out, 1, Rf_mkChar(TALVO_LIB_DIR));
  UNPROTECT(1);
  return out;
}

// The six run parameters from the option words, as the program makes them;
// NULL when a word is none the library knows.
SEXP talvo_params_c(SEXP variant, SEXP test, SEXP order, SEXP threshold, SEXP permutations,
                    SEXP detail) {
  const char* words[3];
  SEXP given[3] = {test, order, detail};
  for (int i = 0; i < 3; ++i) {
    if (!Rf_isString(given[i]) || XLENGTH(given[i]) != 1) return R_NilValue;
    words[i] = Rf_translateChar(STRING_ELT(given[i], 0));
  }
  double params[6];
  if (talvo_params_from_options(Rf_asInteger(variant), words[0], words[1], Rf_asReal(threshold),
                                Rf_asReal(permutations), words[2], params) == 0) {
    return R_NilValue;
  }
  SEXP out = PROTECT(Rf_allocVector(REALSXP, 6));
  for (int i = 0; i < 6; ++i) REAL(out)[i] = params[i];
  UNPROTECT(1);
  return out;
}

// The seed file line (without its line end) that seed, a whole number from 0
// to 4294967295, stands for.
SEXP talvo_seed_line_c(SEXP seed) {
  char line[48];
  const int length = talvo_seed_line(static_cast<uint32_t>(Rf_asReal(seed)), line, sizeof line);
  if (length < 1) Rf_error("no seed line for this seed");
  return Rf_mkString(std::string(line, static_cast<std::size_t>(length) - 1).c_str());
}

// The scan profile of talvo_profile. map, ped, prefix: paths (absolute);
// params: the six run parameters; markers: the names to profile; quiet: drop
// the per-marker chatter. Returns list(status, errors, written).
SEXP talvo_profile_c(SEXP map, SEXP ped, SEXP params, SEXP markers, SEXP prefix, SEXP quiet) {
  for (SEXP path : {map, ped, prefix}) {
    if (!Rf_isString(path) || XLENGTH(path) != 1)
      Rf_error("map, ped and prefix must be one path each");
  }
  if (!Rf_isReal(params) || XLENGTH(params) != 6) Rf_error("params must be six numbers");
  if (!Rf_isString(markers)) Rf_error("markers must be names");
  // Copied before the library runs, as for talvo_run_c.
  const std::string map_path = Rf_translateChar(STRING_ELT(map, 0));
  const std::string ped_path = Rf_translateChar(STRING_ELT(ped, 0));
  const std::string prefix_path = Rf_translateChar(STRING_ELT(prefix, 0));
  std::vector<std::string> names;
  for (R_xlen_t i = 0; i < XLENGTH(markers); ++i) {
    names.emplace_back(Rf_translateChar(STRING_ELT(markers, i)));
  }
  double run_params[6];
  for (int i = 0; i < 6; ++i) run_params[i] = REAL(params)[i];
  const bool be_quiet = Rf_asLogical(quiet) == TRUE;

  int status = -1;
  int written = 0;
  std::string errors;
  {
    Capture capture;
    // Quiet: nothing on the console; a failure's texts become the R error.
    capture.echo = !be_quiet;
    status = run_hosted(capture, [&] {
      std::vector<const char*> name_args;
      for (const std::string& name : names) name_args.push_back(name.c_str());
      const talvo_profile_request request{map_path.c_str(),
                                          ped_path.c_str(),
                                          run_params,
                                          name_args.data(),
                                          static_cast<int>(name_args.size()),
                                          prefix_path.c_str()};
      return talvo_profile(&request, &written);
    });
    errors.swap(capture.errors);
  }
  R_FlushConsole();
  SEXP extra = PROTECT(Rf_allocVector(VECSXP, 1));
  SEXP extra_names = PROTECT(Rf_allocVector(STRSXP, 1));
  SET_VECTOR_ELT(extra, 0, Rf_ScalarInteger(written));
  SET_STRING_ELT(extra_names, 0, Rf_mkChar("written"));
  SEXP out = make_outcome(status, errors, extra_names, extra);
  UNPROTECT(2);
  return out;
}

static const R_CallMethodDef call_methods[] = {
    {"talvo_run_c", reinterpret_cast<DL_FUNC>(&talvo_run_c), 4},
    {"talvo_run_request_c", reinterpret_cast<DL_FUNC>(&talvo_run_request_c), 6},
    {"talvo_first_bad_count_c", reinterpret_cast<DL_FUNC>(&talvo_first_bad_count_c), 1},
    {"talvo_fexact_c", reinterpret_cast<DL_FUNC>(&talvo_fexact_c), 4},
    {"talvo_home_c", reinterpret_cast<DL_FUNC>(&talvo_home_c), 0},
    {"talvo_params_c", reinterpret_cast<DL_FUNC>(&talvo_params_c), 6},
    {"talvo_seed_line_c", reinterpret_cast<DL_FUNC>(&talvo_seed_line_c), 1},
    {"talvo_profile_c", reinterpret_cast<DL_FUNC>(&talvo_profile_c), 6},
    {nullptr, nullptr, 0}};

void R_init_talvo(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, call_methods, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, TRUE);
}

}  // extern "C"
