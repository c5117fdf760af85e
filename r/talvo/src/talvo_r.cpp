// The package's bridge to the TALVO library: runs the analysis entry and the
// exact test with the library's messages routed to R, its progress drawn as
// a bar, and R interrupts as its cancel check.
//
// No R error may unwind through the library's C++ frames, so nothing here
// raises one while the library runs: the calls return a status and the
// collected error texts, and the R code turns a failure into an R error.
#include <exception>
#include <string>
#include <vector>

#include <htslib/synced_bcf_reader.h>
#include <htslib/vcf.h>

#include "talvo.h"

#define R_NO_REMAP
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

extern "C" {
// R's console in bounded pieces (Rprintf takes a NUL-terminated format).
void talvo_r_console(int channel, const char* text, size_t len);
[[noreturn]] void talvo_r_fatal(int status);
}

namespace {

// What a run's messages go to. Error and warning texts are kept, one entry a
// message, for the R error of a failed run or the R warnings of a good one;
// they never reach the console, so that each appears once. The chatter goes
// to the console only when asked for. Marker turns and skips are noted
// whatever is shown, for the rows of skipped markers.
struct Capture {
  bool verbose = false;
  bool collect_all = false;  // keep every text, chatter included (the exact test)
  bool overflow = false;
  std::vector<std::string> errors;
  // Per analysis of the run, one code per marker turn: 0 analysed, 1 fewer
  // than 20 affected, 2 fewer than 20 unaffected.
  std::vector<std::vector<int>> markers;
  // The names of the first analysis's marker turns (a selection's markers).
  std::vector<std::string> marker_names;
  // Progress bar: width in characters, 0 for none.
  int bar_width = 0;
  int markers_done = 0;
  int bar_drawn = -1;
  bool interrupted = false;
};

bool starts_with(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

bool ends_with(const std::string& text, const char* suffix) {
  const std::string s(suffix);
  return text.size() >= s.size() && text.compare(text.size() - s.size(), s.size(), s) == 0;
}

// The library's own words for a marker's turn and its skips.
void note_marker(Capture& capture, const std::string& text) {
  if (starts_with(text, "\nTotal marker: ")) {
    capture.markers.emplace_back();
  } else if (capture.markers.empty()) {
    return;
  } else if (starts_with(text, "Marker ") && ends_with(text, " ...\n")) {
    capture.markers.back().push_back(0);
    if (capture.markers.size() == 1)
      capture.marker_names.push_back(text.substr(7, text.size() - 12));
  } else if (!capture.markers.back().empty() &&
             text ==
                 "There is less than 20 affected after removing missing data, skip to next "
                 "marker\n") {
    capture.markers.back().back() = 1;
  } else if (!capture.markers.back().empty() &&
             text ==
                 "There is less than 20 unaffected after removing missing data, skip to "
                 "next marker\n") {
    capture.markers.back().back() = 2;
  }
}

void console_write(void* ctx, int stream, int is_error, const char* text, size_t len) {
  Capture* capture = static_cast<Capture*>(ctx);
  try {
    const std::string message(text, len);
    if (is_error != 0 || capture->collect_all) {
      capture->errors.push_back(message);
    } else {
      note_marker(*capture, message);
    }
  } catch (...) {
    capture->overflow = true;  // out of memory
  }
  if (is_error != 0 || !capture->verbose) return;
  talvo_r_console(stream, text, len);
}

// The bar of utils::txtProgressBar's style 3: "  |=====     |  40%",
// redrawn in place when it changes.
void draw_bar(Capture& capture, double done) {
  const int width = capture.bar_width;
  const int filled = static_cast<int>(done * width);
  const int percent = static_cast<int>(done * 100.0);
  const int drawn = filled * 1000 + percent;
  if (drawn == capture.bar_drawn) return;
  capture.bar_drawn = drawn;
  std::string bar = "\r  |";
  bar.append(static_cast<std::size_t>(filled), '=');
  bar.append(static_cast<std::size_t>(width - filled), ' ');
  Rprintf("%s| %3d%%", bar.c_str(), percent);
  R_FlushConsole();
}

void console_progress(void* ctx, int markers_done, int markers_total, long long replicates_done,
                      long long replicates_total) {
  Capture* capture = static_cast<Capture*>(ctx);
  if (capture->bar_width <= 0 || markers_total <= 0) return;
  if (markers_done >= 0) capture->markers_done = markers_done;
  double done = capture->markers_done;
  if (markers_done < 0 && replicates_total > 0) {
    done += static_cast<double>(replicates_done) / static_cast<double>(replicates_total);
  }
  done /= markers_total;
  draw_bar(*capture, done < 0.0 ? 0.0 : done > 1.0 ? 1.0 : done);
}

// R's interrupt check jumps out of its caller when an interrupt is pending:
// R_ToplevelExec keeps that jump inside this plain C frame, away from the
// library's C++ frames.
void check_interrupt(void*) {
  R_CheckUserInterrupt();
}

int interrupt_pending(void* ctx) {
  Capture* capture = static_cast<Capture*>(ctx);
  if (R_ToplevelExec(check_interrupt, nullptr) == FALSE) capture->interrupted = true;
  return capture->interrupted ? 1 : 0;
}

// Binds the capture as the library's host for one call of an entry without
// a request (the exact test), and unbinds it on every path out of it.
class HostScope {
 public:
  explicit HostScope(Capture* capture) {
    host_.write = console_write;
    host_.progress = console_progress;
    host_.ctx = capture;
    talvo_set_host(&host_);
  }
  ~HostScope() { talvo_set_host(nullptr); }
  HostScope(const HostScope&) = delete;
  HostScope& operator=(const HostScope&) = delete;

 private:
  talvo_host host_{};
};

SEXP strings_to_r(const std::vector<std::string>& strings) {
  SEXP out = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(strings.size())));
  for (std::size_t i = 0; i < strings.size(); ++i) {
    SET_STRING_ELT(
        out, static_cast<R_xlen_t>(i),
        Rf_mkCharLenCE(strings[i].data(), static_cast<int>(strings[i].size()), CE_NATIVE));
  }
  UNPROTECT(1);
  return out;
}

// list(status, errors, ...extra): errors a character vector, one message each.
SEXP make_outcome(int status, const std::vector<std::string>& errors, SEXP extra_names,
                  SEXP extra) {
  const R_xlen_t n_extra = extra == R_NilValue ? 0 : XLENGTH(extra);
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 2 + n_extra));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 2 + n_extra));
  SET_VECTOR_ELT(out, 0, Rf_ScalarInteger(status));
  SET_STRING_ELT(names, 0, Rf_mkChar("status"));
  SET_VECTOR_ELT(out, 1, strings_to_r(errors));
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
  if (!Rf_isString(x)) Rf_error("expected a character vector");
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

// A run's request from R's arguments (see talvo_run_request_c), with
// everything it points to copied or pinned first, so that nothing after
// read() can raise an R error while C++ objects of the library are alive.
// Holds pointers into itself: neither copied nor moved.
struct HostRequest {
  std::vector<std::string> path, markers, ids, covariate_names, selected, data_chromosomes;
  std::vector<const char*> marker_names, id_names, covariate_name_list, chromosome_names;
  std::vector<double> data_positions;
  talvo_data table{};
  talvo_run_request request{};

  HostRequest() = default;
  HostRequest(const HostRequest&) = delete;
  HostRequest& operator=(const HostRequest&) = delete;

  void read(SEXP input, SEXP paths, SEXP params, SEXP data) {
    if (!Rf_isString(paths) || XLENGTH(paths) != 13) Rf_error("paths must be thirteen strings");
    if (!Rf_isReal(params) || XLENGTH(params) != 6) Rf_error("params must be six numbers");
    path = strings_of(paths);
    request.size = sizeof request;
    if (data != R_NilValue) read_data(data);
    request.input = Rf_asInteger(input);
    request.map_path = or_null(path[0]);
    request.ped_path = or_null(path[1]);
    request.prefix = or_null(path[2]);
    request.covar_path = or_null(path[3]);
    request.covar_names = or_null(path[4]);
    request.covar_missing = or_null(path[5]);
    request.pheno_path = or_null(path[6]);
    request.pheno_name = or_null(path[7]);
    request.result_path = or_null(path[8]);
    request.vcf_path = or_null(path[9]);
    request.vcf_region = or_null(path[10]);
    request.vcf_filter = path[11].empty() ? 0 : 1;
    request.id_delim = path[12].empty() ? '\0' : path[12][0];
    request.data = data != R_NilValue ? &table : nullptr;
    for (int i = 0; i < 6; ++i) request.params[i] = REAL(params)[i];
  }

  // selection: see talvo_run_request_c.
  void read_selection(SEXP selection) {
    if (!Rf_isNewList(selection) || XLENGTH(selection) != 5)
      Rf_error("selection must be a list of five");
    selected = strings_of(VECTOR_ELT(selection, 0));
    SEXP window = VECTOR_ELT(selection, 1);
    if (selected.size() != 5 || !Rf_isReal(window) || XLENGTH(window) != 2)
      Rf_error("selection holds five strings and a window of two numbers");
    const double maf = Rf_asReal(VECTOR_ELT(selection, 2));
    if (VECTOR_ELT(selection, 3) != R_NilValue)
      data_chromosomes = strings_of(VECTOR_ELT(selection, 3));
    if (Rf_isReal(VECTOR_ELT(selection, 4))) {
      SEXP p = VECTOR_ELT(selection, 4);
      data_positions.assign(REAL(p), REAL(p) + XLENGTH(p));
    }
    if ((!data_chromosomes.empty() && data_chromosomes.size() != markers.size()) ||
        (!data_positions.empty() && data_positions.size() != markers.size()))
      Rf_error("the markers' chromosomes and positions do not match the markers");
    chromosome_names = pointers_to(data_chromosomes);
    request.extract = or_null(selected[0]);
    request.exclude = or_null(selected[1]);
    request.keep = or_null(selected[2]);
    request.remove = or_null(selected[3]);
    request.chromosomes = or_null(selected[4]);
    if (!ISNAN(REAL(window)[0])) {
      request.bp_window |= TALVO_FROM_BP;
      request.from_bp = static_cast<long long>(REAL(window)[0]);
    }
    if (!ISNAN(REAL(window)[1])) {
      request.bp_window |= TALVO_TO_BP;
      request.to_bp = static_cast<long long>(REAL(window)[1]);
    }
    request.maf = ISNAN(maf) ? 0 : maf;
    request.data_chromosomes = data_chromosomes.empty() ? nullptr : chromosome_names.data();
    request.data_positions = data_positions.empty() ? nullptr : data_positions.data();
  }

 private:
  void read_data(SEXP data) {
    if (!Rf_isNewList(data) || XLENGTH(data) != 6) Rf_error("data must be a list of six");
    SEXP genotypes = VECTOR_ELT(data, 0), affection = VECTOR_ELT(data, 3),
         covariates = VECTOR_ELT(data, 4);
    if (!Rf_isReal(affection) || !Rf_isReal(covariates))
      Rf_error("affection and covariates must be doubles");
    // The genotypes are read where they lie, in their own form: a SnpMatrix
    // or raw matrix is a quarter of its ints and an eighth of its doubles.
    switch (TYPEOF(genotypes)) {
      case REALSXP:
        table.genotypes = REAL(genotypes);
        break;
      case INTSXP:
      case LGLSXP:
        request.genotype_kind = TALVO_GENOTYPES_INTS;
        request.genotypes = TYPEOF(genotypes) == INTSXP ? INTEGER(genotypes) : LOGICAL(genotypes);
        break;
      case RAWSXP:
        request.genotype_kind = TALVO_GENOTYPES_CODES;
        request.genotypes = RAW(genotypes);
        break;
      default:
        Rf_error("genotypes must be a double, integer, logical or raw matrix");
    }
    markers = strings_of(VECTOR_ELT(data, 1));
    ids = strings_of(VECTOR_ELT(data, 2));
    covariate_names = strings_of(VECTOR_ELT(data, 5));
    table.individuals = static_cast<size_t>(XLENGTH(affection));
    table.markers = markers.size();
    if (static_cast<size_t>(XLENGTH(genotypes)) != table.individuals * table.markers ||
        static_cast<size_t>(XLENGTH(covariates)) != table.individuals * covariate_names.size() ||
        (!ids.empty() && ids.size() != table.individuals))
      Rf_error("data do not match their dimensions");
    table.affection = REAL(affection);
    table.covariate_count = covariate_names.size();
    table.covariates = REAL(covariates);
    marker_names = pointers_to(markers);
    id_names = pointers_to(ids);
    covariate_name_list = pointers_to(covariate_names);
    table.marker_names = marker_names.data();
    table.family_ids = ids.empty() ? nullptr : id_names.data();
    table.individual_ids = table.family_ids;
    table.covariate_names = covariate_name_list.data();
  }
};

// How R runs an analysis: messages, progress bar and threads as asked, the
// random state as a fresh process has it (so that seed = N gives the
// program's numbers on every call), R interrupts as the cancel check.
struct RunSettings {
  bool verbose = false;
  int bar_width = 0;
  int threads = 0;        // 0: talvo_default_threads()
  std::string seed_line;  // empty: the library's seed file
  int adaptive_hits = 0;  // 0: every replicate runs
  int family_wise = 0;    // family-wise replicates, 0: none
};

// Runs call (a library entry returning its status) with host, which routes
// to capture, and R interrupts as the run's cancel check, both carried in
// the request that call makes; whatever escapes it becomes an internal error
// (status -1) in the capture.
template <class Call>
int call_hosted(Capture& capture, Call call) {
  const talvo_host host{console_write, console_progress, &capture};
  try {
    return call(host);
  } catch (const std::exception& e) {
    capture.errors.push_back(std::string("internal error: ") + e.what());
  } catch (...) {
    capture.errors.push_back("internal error in the TALVO library");
  }
  return -1;
}

// The request's settings of one R call.
void carry_settings(const RunSettings& settings, const talvo_host& host, Capture& capture,
                    talvo_run_request& request) {
  request.threads = settings.threads > 0 ? settings.threads : -1;
  request.adaptive_hits = settings.adaptive_hits > 0 ? settings.adaptive_hits : -1;
  request.family_wise = settings.family_wise;
  request.shard_count = -1;
  request.seed_line = or_null(settings.seed_line);
  request.host = &host;
  request.cancel = interrupt_pending;
  request.cancel_ctx = &capture;
}

// Runs the analysis with the settings; returns list(status, errors,
// markers, interrupted). No R error can arise in here.
SEXP run_captured(const RunSettings& settings, const talvo_run_request& request) {
  Capture capture;
  capture.verbose = settings.verbose;
  capture.bar_width = settings.bar_width;
  const int status = call_hosted(capture, [&](const talvo_host& host) {
    talvo_run_request hosted = request;
    carry_settings(settings, host, capture, hosted);
    talvo_reset_random_state();
    return talvo_run(&hosted);
  });
  if (capture.bar_drawn >= 0) Rprintf("\n");
  if (capture.overflow) capture.errors.push_back("(further messages lost: out of memory)");
  R_FlushConsole();

  SEXP extra = PROTECT(Rf_allocVector(VECSXP, 3));
  SEXP extra_names = PROTECT(Rf_allocVector(STRSXP, 3));
  SEXP markers = PROTECT(Rf_allocVector(VECSXP, static_cast<R_xlen_t>(capture.markers.size())));
  for (std::size_t a = 0; a < capture.markers.size(); ++a) {
    const std::vector<int>& codes = capture.markers[a];
    SEXP v = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(codes.size()));
    SET_VECTOR_ELT(markers, static_cast<R_xlen_t>(a), v);
    for (std::size_t i = 0; i < codes.size(); ++i) INTEGER(v)[i] = codes[i];
  }
  SET_VECTOR_ELT(extra, 0, markers);
  SET_STRING_ELT(extra_names, 0, Rf_mkChar("markers"));
  SET_VECTOR_ELT(extra, 1, Rf_ScalarLogical(capture.interrupted ? TRUE : FALSE));
  SET_STRING_ELT(extra_names, 1, Rf_mkChar("interrupted"));
  SEXP names = Rf_allocVector(STRSXP, static_cast<R_xlen_t>(capture.marker_names.size()));
  SET_VECTOR_ELT(extra, 2, names);
  for (std::size_t i = 0; i < capture.marker_names.size(); ++i) {
    SET_STRING_ELT(names, static_cast<R_xlen_t>(i),
                   Rf_mkCharCE(capture.marker_names[i].c_str(), CE_UTF8));
  }
  SET_STRING_ELT(extra_names, 2, Rf_mkChar("marker_names"));
  SEXP out = make_outcome(status, capture.errors, extra_names, extra);
  UNPROTECT(3);
  return out;
}

}  // namespace

extern "C" {

// One run of talvo_run. input: the input form (TALVO_INPUT_*); paths: map,
// pedigree, fileset prefix, covariate file, covariate names, missing value,
// phenotype file, phenotype name, result table, VCF file, its region, "1" to
// skip its filtered records, the character that splits its sample names into
// FID and IID ("" for none); params: the six
// run parameters; settings: list(verbose, bar_width, threads, seed_file
// ("" for none)); data: NULL, or list(genotypes = matrix (individuals
// x markers), markers = character, ids = character or NULL, affection =
// double, covariates = double matrix, covariate_names = character), read
// where it lies; selection: list(files = extract, exclude, keep, remove and
// the chromosome list ("" for none), window = from and to (NA for none), maf,
// chromosomes and positions of data's markers (NULL for none)). Returns
// list(status, errors, markers, interrupted, marker_names).
SEXP talvo_run_request_c(SEXP input, SEXP paths, SEXP params, SEXP settings, SEXP data,
                         SEXP selection) {
  if (!Rf_isNewList(settings) || XLENGTH(settings) != 6) Rf_error("settings must be a list of six");
  HostRequest host_request;
  host_request.read(input, paths, params, data);
  RunSettings run;
  run.verbose = Rf_asLogical(VECTOR_ELT(settings, 0)) == TRUE;
  run.bar_width = Rf_asInteger(VECTOR_ELT(settings, 1));
  if (run.bar_width == NA_INTEGER || run.bar_width < 0) run.bar_width = 0;
  run.threads = Rf_asInteger(VECTOR_ELT(settings, 2));
  if (run.threads == NA_INTEGER || run.threads < 0) run.threads = 0;
  run.seed_line = strings_of(VECTOR_ELT(settings, 3)).at(0);
  run.adaptive_hits = Rf_asInteger(VECTOR_ELT(settings, 4));
  if (run.adaptive_hits == NA_INTEGER || run.adaptive_hits < 0) run.adaptive_hits = 0;
  run.family_wise = Rf_asInteger(VECTOR_ELT(settings, 5));
  if (run.family_wise == NA_INTEGER || run.family_wise < 0) run.family_wise = 0;
  host_request.read_selection(selection);
  return run_captured(run, host_request.request);
}

// The first entry of a genotype matrix that is no genotype, as c(row,
// column, value) (1-based); NULL when there is none. Doubles and ints (also
// logicals) hold counts 0, 1, 2 or NA; raw bytes (a SnpMatrix) the snpStats
// codes 0 (missing) to 3. A scan here costs a fraction of what the same test
// costs in R on a chromosome.
SEXP talvo_first_bad_count_c(SEXP genotypes) {
  if (!Rf_isMatrix(genotypes)) Rf_error("genotypes must be a matrix");
  const R_xlen_t rows = Rf_nrows(genotypes);
  const R_xlen_t n = XLENGTH(genotypes);
  R_xlen_t at = n;
  double value = 0.0;
  switch (TYPEOF(genotypes)) {
    case REALSXP: {
      const double* x = REAL(genotypes);
      for (R_xlen_t i = 0; i < n && at == n; ++i) {
        if (!(x[i] == 0.0 || x[i] == 1.0 || x[i] == 2.0 || ISNAN(x[i]))) at = i;
      }
      if (at < n) value = x[at];
      break;
    }
    case INTSXP:
    case LGLSXP: {
      const int* x = TYPEOF(genotypes) == INTSXP ? INTEGER(genotypes) : LOGICAL(genotypes);
      for (R_xlen_t i = 0; i < n && at == n; ++i) {
        if (!((x[i] >= 0 && x[i] <= 2) || x[i] == NA_INTEGER)) at = i;
      }
      if (at < n) value = x[at];
      break;
    }
    case RAWSXP: {
      const Rbyte* x = RAW(genotypes);
      for (R_xlen_t i = 0; i < n && at == n; ++i) {
        if (x[i] > 3) at = i;
      }
      if (at < n) value = x[at];
      break;
    }
    default:
      Rf_error("genotypes must be a double, integer, logical or raw matrix");
  }
  if (at == n) return R_NilValue;
  SEXP out = PROTECT(Rf_allocVector(REALSXP, 3));
  REAL(out)[0] = static_cast<double>(at % rows + 1);
  REAL(out)[1] = static_cast<double>(at / rows + 1);
  REAL(out)[2] = value;
  UNPROTECT(1);
  return out;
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
  std::vector<std::string> errors;
  {
    Capture capture;
    // The exact test prints nothing but its error lines: every text it
    // prints goes into the R error instead of the console.
    capture.collect_all = true;
    try {
      HostScope host(&capture);
      fexact(&r, &c, cells, &leading_dim, &expected_cutoff, &percent_cutoff, &min_expected,
             &observed_prob, &p_value, &ws);
    } catch (...) {
      capture.errors.push_back("internal error in the TALVO exact test");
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

// The scan profile of talvo_profile. input, paths, params, data: the run's
// inputs as talvo_run_request_c takes them (one covariate); markers: the
// names to profile; prefix: the tables' path prefix (absolute); quiet: drop
// the per-marker chatter; extract: a file of marker names to read alone ("":
// every marker). Returns list(status, errors, written).
SEXP talvo_profile_c(SEXP input, SEXP paths, SEXP params, SEXP data, SEXP markers, SEXP prefix,
                     SEXP quiet, SEXP extract) {
  if (!Rf_isString(prefix) || XLENGTH(prefix) != 1) Rf_error("prefix must be one path");
  if (!Rf_isString(markers)) Rf_error("markers must be names");
  if (!Rf_isString(extract) || XLENGTH(extract) != 1) Rf_error("extract must be one path");
  HostRequest host_request;
  host_request.read(input, paths, params, data);
  const std::string extract_path = Rf_translateChar(STRING_ELT(extract, 0));
  host_request.request.extract = or_null(extract_path);
  const std::string prefix_path = Rf_translateChar(STRING_ELT(prefix, 0));
  const std::vector<std::string> names = strings_of(markers);
  const bool be_quiet = Rf_asLogical(quiet) == TRUE;

  int written = 0;
  Capture capture;
  // Quiet: nothing on the console; a failure's texts become the R error.
  capture.verbose = !be_quiet;
  const int status = call_hosted(capture, [&](const talvo_host& host) {
    const std::vector<const char*> name_args = pointers_to(names);
    // The request carries the inputs, the profile's host and cancel check.
    talvo_run_request& fileset = host_request.request;
    carry_settings(RunSettings{}, host, capture, fileset);
    const talvo_profile_request request{fileset.map_path,
                                        fileset.ped_path,
                                        fileset.params,
                                        name_args.data(),
                                        static_cast<int>(name_args.size()),
                                        prefix_path.c_str(),
                                        &fileset};
    return talvo_profile(&request, &written);
  });
  R_FlushConsole();
  SEXP extra = PROTECT(Rf_allocVector(VECSXP, 1));
  SEXP extra_names = PROTECT(Rf_allocVector(STRSXP, 1));
  SET_VECTOR_ELT(extra, 0, Rf_ScalarInteger(written));
  SET_STRING_ELT(extra_names, 0, Rf_mkChar("written"));
  SEXP out = make_outcome(status, capture.errors, extra_names, extra);
  UNPROTECT(2);
  return out;
}

// The records of a VCF or BCF file (of region, "" for all, through its
// index) as the library names them: the ID, or CHROM:POS:REF:ALT where that
// is "."; with their chromosomes and positions, for the rows of a run on the
// file (which reads and checks it first). Returns list(mark, chrom, location)
// or, when htslib cannot read it, the reason as a string.
SEXP talvo_vcf_records_c(SEXP path, SEXP region) {
  if (!Rf_isString(path) || XLENGTH(path) != 1) Rf_error("path must be one file");
  if (!Rf_isString(region) || XLENGTH(region) != 1) Rf_error("region must be one string");
  const std::string file = Rf_translateChar(STRING_ELT(path, 0));
  const std::string where = Rf_translateChar(STRING_ELT(region, 0));
  std::vector<std::string> names, chroms;
  std::vector<double> positions;
  std::string failure;
  bcf_srs_t* reader = bcf_sr_init();
  if (reader == nullptr) return Rf_mkString("out of memory");
  if (!where.empty()) {
    bcf_sr_set_opt(reader, BCF_SR_REQUIRE_IDX);
    if (bcf_sr_set_regions(reader, where.c_str(), 0) < 0) failure = "cannot read region " + where;
  }
  if (failure.empty() && bcf_sr_add_reader(reader, file.c_str()) == 0) {
    failure = std::string("cannot read ") + file + ": " + bcf_sr_strerror(reader->errnum);
  }
  if (failure.empty()) {
    const bcf_hdr_t* header = bcf_sr_get_header(reader, 0);
    while (bcf_sr_next_line(reader) > 0) {
      bcf1_t* record = bcf_sr_get_line(reader, 0);
      if (record == nullptr || bcf_unpack(record, BCF_UN_STR) < 0) continue;
      const char* chrom = bcf_seqname(header, record);
      chroms.emplace_back(chrom != nullptr ? chrom : "");
      positions.push_back(static_cast<double>(record->pos) + 1);
      std::string id = record->d.id != nullptr ? record->d.id : ".";
      if (id == "." && record->n_allele >= 1) {
        id = chroms.back() + ":" + std::to_string(record->pos + 1) + ":" + record->d.allele[0] +
             ":" + (record->n_allele > 1 ? record->d.allele[1] : ".");
      }
      names.push_back(id);
    }
    if (reader->errnum != 0) failure = std::string("cannot read ") + file;
  }
  bcf_sr_destroy(reader);
  if (!failure.empty()) return Rf_mkString(failure.c_str());
  const R_xlen_t n = static_cast<R_xlen_t>(names.size());
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
  SEXP mark = Rf_allocVector(STRSXP, n);
  SET_VECTOR_ELT(out, 0, mark);
  SEXP chrom = Rf_allocVector(STRSXP, n);
  SET_VECTOR_ELT(out, 1, chrom);
  SEXP location = Rf_allocVector(REALSXP, n);
  SET_VECTOR_ELT(out, 2, location);
  for (R_xlen_t i = 0; i < n; ++i) {
    SET_STRING_ELT(mark, i, Rf_mkCharCE(names[static_cast<std::size_t>(i)].c_str(), CE_UTF8));
    SET_STRING_ELT(chrom, i, Rf_mkCharCE(chroms[static_cast<std::size_t>(i)].c_str(), CE_UTF8));
    REAL(location)[i] = positions[static_cast<std::size_t>(i)];
  }
  SEXP labels = PROTECT(Rf_allocVector(STRSXP, 3));
  SET_STRING_ELT(labels, 0, Rf_mkChar("mark"));
  SET_STRING_ELT(labels, 1, Rf_mkChar("chrom"));
  SET_STRING_ELT(labels, 2, Rf_mkChar("location"));
  Rf_setAttrib(out, R_NamesSymbol, labels);
  UNPROTECT(2);
  return out;
}

// Also the core's console when no host is bound (the package binds one for
// every call, so that is a fallback).
void talvo_r_console(int channel, const char* text, size_t len) {
  while (len > 0) {
    const int piece = len > 65536 ? 65536 : static_cast<int>(len);
    if (channel == 2) {
      REprintf("%.*s", piece, text);
    } else {
      Rprintf("%.*s", piece, text);
    }
    text += piece;
    len -= static_cast<size_t>(piece);
  }
}

// Where the core would end the process (the exiting entries, which the
// package never calls): an R error instead, so the session goes on.
[[noreturn]] void talvo_r_fatal(int status) {
  Rf_error("the TALVO library stopped with exit status %d", status);
}

static const R_CallMethodDef call_methods[] = {
    {"talvo_run_request_c", reinterpret_cast<DL_FUNC>(&talvo_run_request_c), 6},
    {"talvo_first_bad_count_c", reinterpret_cast<DL_FUNC>(&talvo_first_bad_count_c), 1},
    {"talvo_fexact_c", reinterpret_cast<DL_FUNC>(&talvo_fexact_c), 4},
    {"talvo_params_c", reinterpret_cast<DL_FUNC>(&talvo_params_c), 6},
    {"talvo_seed_line_c", reinterpret_cast<DL_FUNC>(&talvo_seed_line_c), 1},
    {"talvo_profile_c", reinterpret_cast<DL_FUNC>(&talvo_profile_c), 8},
    {"talvo_vcf_records_c", reinterpret_cast<DL_FUNC>(&talvo_vcf_records_c), 2},
    {nullptr, nullptr, 0}};

void R_init_talvo(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, call_methods, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, TRUE);
}

}  // extern "C"
