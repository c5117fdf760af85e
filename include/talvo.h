/*
 * talvo.h - the public interface of the TALVO library.
 *
 * Ordered-subset case-control association analysis with a quantitative
 * covariate. Everything the shared library exports is declared here; nothing
 * else leaves it. Plain (C-linkage) names: the analysis entries, the exact
 * test and the numerical routines. C++ names: the input routines, the classes
 * Random and Perm and the shuffle routines.
 *
 * The header compiles as C99 and as C++. A C program sees the plain names
 * and the generator state (ran_u ... init_key); the C++ names are declared
 * for C++ only.
 *
 * Conventions: the numerical routines index arrays from 1 unless a comment
 * says otherwise; every argument of TALVO and fexact is passed by address.
 */
#ifndef TALVO_H
#define TALVO_H

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#else
#include <stddef.h>
#include <stdint.h>
#endif

#define TALVO_API __attribute__((visibility("default")))
/* The fatal exit does not return: C++ says so in its attribute, C99 in GCC's. */
#ifdef __cplusplus
#define TALVO_NORETURN [[noreturn]]
#else
#define TALVO_NORETURN __attribute__((noreturn))
#endif

/* ======================================================================
 * Hosts: output routing and progress
 * ====================================================================== */
#ifdef __cplusplus
extern "C" {
#endif

/* Where the library's messages and progress go. Every field may be null.
 * write: one message. stream is 1 for what would go to standard output and
 *   2 for standard error; is_error is 1 for error and warning texts (never
 *   to be silenced by a host) and 0 for progress chatter. text holds len
 *   bytes, not NUL-terminated.
 * progress: called by the analysis after each marker (replicate counts 0) and
 *   during a marker's permutation run (markers_done -1: unchanged since the
 *   last call; replicate counts of that marker), on the caller's thread.
 * Both run under the library's output lock, one call at a time: they must
 * return without calling back into the library (a call would deadlock). */
typedef struct talvo_host {
  void (*write)(void* ctx, int stream, int is_error, const char* text, size_t len);
  void (*progress)(void* ctx, int markers_done, int markers_total, long long replicates_done,
                   long long replicates_total);
  void* ctx;
} talvo_host;

/* Routes every later message of the library through *host (copied); null
 * restores standard output and standard error. Process-wide. */
TALVO_API void talvo_set_host(const talvo_host* host);

/* Makes Random::init read its seed file from path instead of "randkem.txt" in
 * the current directory; null restores that default. The path is copied.
 * Process-wide. */
TALVO_API void talvo_set_seed_file(const char* path);

/* The most threads a run starts (a larger count runs this many). */
#define TALVO_MAX_THREADS 4096

/* Threads the analysis runs permutation replicates on: count >= 1 threads
 * (at most TALVO_MAX_THREADS: a larger count runs that many), 0 (the default;
 * also any negative count) talvo_default_threads(), 1 everything on the
 * caller's thread. Outputs are the same for every count. Process-wide; takes
 * effect at the next TALVO or talvo_checked. */
TALVO_API void talvo_set_threads(int count);

/* The thread count that 0 stands for, read anew at each call: inside a SLURM
 * job SLURM_CPUS_PER_TASK (when a positive whole number), else the CPUs the
 * process may run on (its affinity mask, as nproc counts them); 1 to 4096. */
TALVO_API int talvo_default_threads(void);

/* Adaptive permutation (Besag and Clifford's sequential Monte Carlo p-value):
 * hits >= 1 makes every permuted marker stop drawing replicates as soon as
 * hits of them have reached its pval.raw (or at total_permutation); its row
 * then reports the replicates run as total_permutation, and pval.perm and
 * sd.pval from that count. Every marker's replicates are its first ones in
 * the fixed run, from the generator state the fixed run gives it, whatever
 * the markers before it did; the generator goes on as after the fixed run.
 * 0 (the default; also any negative value) runs every replicate. Outputs are
 * the same for every thread count and shard split. Process-wide; takes effect
 * at the next TALVO or talvo_checked. */
TALVO_API void talvo_set_adaptive(int hits);

/* The six run parameters of TALVO from the options as hosts spell them:
 * variant 1 or 2; test "hom" or "risk"; order "ascending" or "descending";
 * threshold and permutations as they are; detail "none", "nominal" or
 * "bonferroni". Fills params[0 .. 5] and returns 1, or returns 0 and leaves
 * params unchanged when a word or the variant is none of these. The ranges
 * of threshold and permutations are TALVO's to check. */
TALVO_API int talvo_params_from_options(int variant, const char* test, const char* order,
                                        double threshold, double permutations, const char* detail,
                                        double* params);

/* What the last TALVO or talvo_checked of the process did with its markers
 * (all 0 before the first): the map's markers (in a shard, its own), those
 * with a result row, those of them that got the permutation test, and those
 * skipped for fewer than 20 affected or unaffected individuals. A run that stopped early counts the
 * markers it finished. */
typedef struct talvo_run_counts {
  int markers;
  int analysed;
  int permuted;
  int too_few_affected;
  int too_few_unaffected;
} talvo_run_counts;
TALVO_API void talvo_last_run_counts(talvo_run_counts* counts);

/* The seed file line that a host's seed N stands for: "N N+1 N+2 N+3" and a
 * line end, each number modulo 2^32, NUL-terminated into buffer (size bytes;
 * 48 always suffice). Returns the line's length, or -1 when it does not fit. */
TALVO_API int talvo_seed_line(uint32_t seed, char* buffer, size_t size);

/* Makes later runs analyse shard index (1 .. count) of count: contiguous
 * blocks of the map in map order whose sizes differ by at most one (the
 * larger first). The shard's first marker draws as in the whole run: the
 * markers before it are loaded, scanned and re-seeded, and the generator is
 * moved past the draws their replicates would make, which do not run. Only
 * shard 1 prints the run's opening lines (banner, "Total marker") and writes
 * the run's own log text; only the last prints "\n Done!\n"; so the shards'
 * standard output, logs and table rows, in shard order, are the whole run's.
 * index 0 of count 0 (the default): the whole map. Returns 1, or 0 and
 * changes nothing for any other pair. Process-wide. */
TALVO_API int talvo_set_shard(int index, int count);

/* The shard the last TALVO or talvo_checked ran (also a whole run: index and
 * count 0). Generator digests: SHA-256 (64 hex digits and a NUL) of the whole
 * generator state and the permutation tables, when the run began, at the
 * shard's first marker before its re-seed, and after its last marker; one
 * shard's exit equals the next shard's entry. Empty for a run that stopped
 * before reaching that point. */
typedef struct talvo_shard_report {
  int index, count;
  int first_marker; /* 0-based, in the map */
  int markers;      /* the shard's markers; 0 for a shard beyond a short map */
  int map_markers;
  char generator_start[65];
  char generator_entry[65];
  char generator_exit[65];
  int detail_files; /* written, see talvo_last_shard_detail */
} talvo_shard_report;
TALVO_API void talvo_last_shard(talvo_shard_report* report);

/* Detail file i (0 .. detail_files - 1, in marker order) of the last run: the
 * name its marker asked for and the name it got in that run (numbered when an
 * earlier marker of the run had it). Returns 1, or 0 for i out of range. The
 * strings stay valid until the next run. */
TALVO_API int talvo_last_shard_detail(int i, const char** wanted, const char** written);

/* Returns the process-wide random state to the one the library loads with:
 * the generator behind Random as before any seeding, and myperm's tables
 * unbuilt. The next analysis then draws what the first analysis of a fresh
 * process draws, so that a host running several analyses in one process
 * (the R package) gets the program's numbers from every one of them. TALVO
 * and talvo_checked never call it: each continues from the state the one
 * before it left. Called while an analysis runs, it waits for the run's end. */
TALVO_API void talvo_reset_random_state(void);

/* The status of a cancelled run (128 + SIGINT, as a shell reports a program
 * that Ctrl-C ended). */
#define TALVO_STATUS_CANCELLED 130

/* The host's cancel check, for every later analysis: cancel(ctx) is called on
 * the thread that called the analysis entry, between markers, while that
 * thread waits for its worker threads and during the replicates it runs
 * itself, at most about every 20 ms. A nonzero return stops the run within
 * moments: "\nThe run was cancelled.\n" on standard error and in the log,
 * the workers leave their replicates, the files are closed, and the entry
 * returns TALVO_STATUS_CANCELLED (TALVO ends the process with it). The result
 * table then holds the rows of the markers completed before the stop, as
 * after any orderly stop: a host that wants none removes it. A null cancel
 * removes the check. Process-wide; the check must not call into the library. */
TALVO_API void talvo_set_cancel(int (*cancel)(void* ctx), void* ctx);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ======================================================================
 * Analysis of the library's own map and pedigree
 * ====================================================================== */
#ifdef __cplusplus
extern "C" {
#endif

/* Runs the analysis. files: {map_path, ped_path, result_path}; params: six
 * doubles {test_variant, test_kind, covariate_order, pvalue_threshold,
 * total_permutation, detail_rule}: the three flags 0 or 1, the threshold in
 * (0, 1], total_permutation at least 1 (a fraction warns and is cut toward
 * zero), detail_rule 0 (none), 1 (nominal) or 2 (bonferroni), likewise cut;
 * any other value
 * is a wrong parameter, refused before anything is written. Writes the
 * result table, "TALVO.log",
 * "./temp_ped_file.ped" and any detail files (in the current directory).
 * Wrong parameters, an empty map or a bad input file end the process with
 * status 1 after their message; a complete run returns. One run at a time:
 * the library's state is process-wide, so a call while another thread's run
 * (of any analysis entry) is under way waits for it. A host callback must not
 * call an analysis entry (it would wait for ever). */
TALVO_API void TALVO(char** files, double* params);

/* As TALVO, with the same messages, but never ends the process: where TALVO
 * would end it, the files are closed and *status receives the exit status
 * (1); 0 after a complete run. status may be null. */
TALVO_API void talvo_checked(char** files, double* params, int* status);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ======================================================================
 * Analysis of PLINK filesets and of a host's own data
 * ====================================================================== */
#ifdef __cplusplus
extern "C" {
#endif

/* Input forms of talvo_run_request.input. */
#define TALVO_INPUT_PEDIGREE 0 /* map_path and ped_path: the run of talvo_checked */
#define TALVO_INPUT_BFILE 1    /* prefix.bed (SNP-major), prefix.bim, prefix.fam */
#define TALVO_INPUT_FILE 2     /* prefix.ped, prefix.map: PLINK's text fileset */
#define TALVO_INPUT_DATA 3     /* data: a host's arrays */
#define TALVO_INPUT_VCF 4      /* vcf_path: a .vcf, .vcf.gz (bgzip) or .bcf */

/* Forms of a host's genotypes (talvo_run_request.genotype_kind). */
#define TALVO_GENOTYPES_DOUBLES 0 /* talvo_data.genotypes */
#define TALVO_GENOTYPES_CODES 1   /* bytes, the codes of a snpStats SnpMatrix */
#define TALVO_GENOTYPES_INTS 2    /* ints, allele counts */

/* A host's data, read where it lies for the length of the call. Arrays of
 * individuals entries are in one order, that of the individuals.
 * genotypes: individuals x markers doubles, marker after marker (an R matrix
 *   with individuals in rows): the count of allele 2 (0, 1, 2, as snpStats
 *   counts them), coded 1 1, 1 2, 2 2; any other value (NaN) is missing.
 * marker_names: markers names. family_ids, individual_ids: may be null (the
 *   1-based position then serves); sex is unknown (0) for everybody.
 * affection: 1 unaffected, 2 affected, anything else (NaN) neither.
 * covariates: covariate_count columns of individuals values, one after the
 *   other, NaN missing; covariate_names names them (several: one analysis
 *   each, as for covar_names below).
 * The library cannot see how long the arrays are: the sizes must be theirs.
 * What it can check stops the run (status 1, nothing written): a null array
 * that a size asks for, sizes no array can have, a null name among the
 * markers names. */
typedef struct talvo_data {
  size_t individuals;
  size_t markers;
  const double* genotypes;
  const char* const* marker_names;
  const char* const* family_ids;
  const char* const* individual_ids;
  const double* affection;
  size_t covariate_count;
  const double* covariates;
  const char* const* covariate_names;
} talvo_data;

/* talvo_run_request.bp_window: which ends of the window are given. */
#define TALVO_FROM_BP 1
#define TALVO_TO_BP 2

/* One run of talvo_run. Set size to sizeof(talvo_run_request) and every field
 * not needed to zero (null): fields added later read as zero from callers
 * built before them, and zero is always their default. A size below that of
 * the fields up to and including params, or above sizeof(talvo_run_request),
 * stops the run (status 1, nothing written).
 * covar_path: a file in PLINK's --covar layout (header FID IID NAME ...,
 *   or PLINK 2's #FID IID NAME ... and #IID NAME ..., the latter with FID
 *   taken equal to IID; whitespace-separated; gzip read directly; a column
 *   named twice is refused), joined by FID and IID; a value must be a finite
 *   number or the missing value;
 *   covar_names: its columns to analyse, comma-separated. An individual
 *   without a line or with the missing value (covar_missing, null: -9; "NA"
 *   always) has a missing covariate. One name: the result table is
 *   result_path; several: one analysis each, in their order, with result
 *   table result_path.NAME, detail files TALVO1_<marker>.NAME (TALVO2_...)
 *   and log lines beginning "[NAME] "; the genotypes are read once and each
 *   analysis starts from the random state the call began with.
 * pheno_path, pheno_name: affection from that column of a file of the same
 *   layout instead of the .fam/.ped's sixth column: 1, 2, or 0, -9, NA and
 *   the missing value for missing; any other value stops the run.
 * vcf_path (TALVO_INPUT_VCF): GT of the diploid biallelic records, REF
 *   allele 2 and ALT allele 1, a missing or half-missing call missing;
 *   multi-allelic records, records without GT and records with a call that
 *   is not diploid are skipped (each kind counted in a warning). A marker is
 *   named by ID, CHROM:POS:REF:ALT when that is "."; individuals are the
 *   samples, FID and IID both the sample name, sex unknown, affection
 *   missing unless pheno_path gives it.
 *   vcf_region: "CHR:FROM-TO" or "CHR" (null: the whole file): the records
 *     whose POS lies there, read through the file's .tbi or .csi index
 *     (without one the run stops);
 *   vcf_filter: nonzero skips the records whose FILTER is neither PASS nor
 *     ".";
 *   id_delim: nonzero splits every sample name at this character into FID
 *     and IID (a name without it, or with it twice, stops the run).
 * params: the six run parameters of TALVO.
 * Alleles are coded as PLINK's --recode 12 codes them: A1 (the .bim's fifth
 *   column; in a text fileset the less frequent allele, the first met on
 *   equal counts) is 1, A2 is 2, a missing genotype 0 0.
 * The settings of this run alone, each zero (null) for the process-wide
 * default that the talvo_set_* routine of the same name sets:
 *   threads: >= 1 that many threads (at most TALVO_MAX_THREADS, as
 *     talvo_set_threads), < 0 talvo_default_threads();
 *   adaptive_hits: >= 1 adaptive permutation with that many hits, < 0 off;
 *   shard_index, shard_count: shard index (1 .. count) of count, or count
 *     < 0 for the whole map; a pair talvo_set_shard refuses stops the run;
 *   seed_line: the seed file's first line ("N1 N2 N3 N4", as
 *     talvo_seed_line writes it), read in place of the seed file;
 *   host: where this run's messages and progress go (copied for the run);
 *   cancel, cancel_ctx: this run's cancel check, as talvo_set_cancel takes it.
 * counts, shard_report: when not null, receive after the run (however it
 *   ended) what talvo_last_run_counts and talvo_last_shard then report.
 * detail_missing: when not null, receives the number of detail files the
 *   rule asked for that could not be written (each with its warning and
 *   reason, an earlier file of its name removed); the run still ends with
 *   status 0, and the host decides what a missing detail file means.
 * genotype_kind, genotypes: a host's genotypes in a compact form, read in
 *   place of data->genotypes (which may then be null), in its layout
 *   (individuals x markers, marker after marker): TALVO_GENOTYPES_CODES,
 *   one byte each as a snpStats SnpMatrix holds them (1, 2, 3 for 0, 1, 2
 *   copies of allele 2; 0 and any other value missing); TALVO_GENOTYPES_INTS,
 *   one int each, the count 0, 1 or 2 (any other value, R's NA among them,
 *   missing). 0 (TALVO_GENOTYPES_DOUBLES): data->genotypes.
 * The selection, as PLINK's options of the same names make it, once the
 *   inputs are read (covariates and phenotype joined), for every input form;
 *   map order and the individuals' order stay, so the run is that of a
 *   fileset holding only the selection (null or zero: not given):
 *   extract, exclude: files whose lines' first words name markers to keep
 *     (drop); keep, remove: files of FID IID lines naming individuals;
 *     names of extract and keep the data lack are counted in one warning;
 *   chromosomes: a --chr list ("1-4,22,X": numbers, X Y XY MT as 23 to 26,
 *     "chr" before any; other names match as written);
 *   bp_window: TALVO_FROM_BP and/or TALVO_TO_BP, with one chromosome: keep
 *     the markers at positions from_bp (and more) and to_bp (and less);
 *   maf: 0 to 0.5; keep the markers whose allele-1 frequency among the kept
 *     individuals with a valid genotype is in [maf, 1 - maf];
 *   data_chromosomes, data_positions: data's markers' chromosomes and
 *     positions (markers entries each, may be null: "0"), for chromosomes
 *     and bp_window.
 *   A selection that keeps no marker or no individual stops the run (status
 *   1) with a message naming the option that emptied it.
 * family_wise: >= 1 runs that many family-wise (min-p) replicates beside the
 *   per-marker ones, 0 or less none. Each analysis (covariate) is a family:
 *   its result table gains the last column pval.fwer = (1 + the replicates
 *   whose smallest p-value over every cut of every marker is at most the
 *   row's pval.raw) / (family_wise + 1), and those R smallest p-values go,
 *   one per line in replicate order ("%.17g"), to minp_path (with several
 *   covariates minp_path.NAME; null: each analysis's result table followed
 *   by ".minp"). A shard writes its rows without the column, its own minima
 *   to minp_path and each row's pval.raw, in the same format, to minp_path
 *   followed by ".rows", for talvo merge.
 * family_seed: when not null, receives the four words that seed the
 *   family-wise stream (derived from the seed line or file, else entropy). */
typedef struct talvo_run_request {
  size_t size;
  int input;
  const char* map_path;
  const char* ped_path;
  const char* prefix;
  const char* covar_path;
  const char* covar_names;
  const char* covar_missing;
  const char* pheno_path;
  const char* pheno_name;
  const talvo_data* data;
  const char* result_path;
  double params[6];
  int threads;
  int adaptive_hits;
  int shard_index;
  int shard_count;
  const char* seed_line;
  const talvo_host* host;
  int (*cancel)(void* ctx);
  void* cancel_ctx;
  talvo_run_counts* counts;
  talvo_shard_report* shard_report;
  int* detail_missing;
  int genotype_kind;
  const void* genotypes;
  const char* extract;
  const char* exclude;
  const char* keep;
  const char* remove;
  const char* chromosomes;
  int bp_window;
  long long from_bp;
  long long to_bp;
  double maf;
  const char* const* data_chromosomes;
  const double* data_positions;
  int family_wise;
  const char* minp_path;
  unsigned int* family_seed;
  const char* vcf_path;
  const char* vcf_region;
  int vcf_filter;
  char id_delim;
} talvo_run_request;

/* Runs the analysis that request describes and returns its status: 0 after a
 * complete run, 1 when it stopped (with its message, as talvo_checked).
 * Never ends the process. The inputs are read and checked whole before
 * anything is written: a bad input writes no result table and leaves an
 * existing one as it was. Writes TALVO.log, ./temp_ped_file.ped and the
 * detail files in the current directory, as TALVO does. One run at a time,
 * as TALVO. */
TALVO_API int talvo_run(const talvo_run_request* request);

/* What talvo_check_request finds in a request. */
#define TALVO_CHECK_OK 0
#define TALVO_CHECK_PARAMETERS 1       /* params outside their ranges */
#define TALVO_CHECK_SETTINGS 2         /* a shard pair talvo_set_shard refuses */
#define TALVO_CHECK_SHARD_ADAPTIVE 3   /* no longer found: shards take adaptive permutation */
#define TALVO_CHECK_SHARD_COVARIATES 4 /* a shard of several covariates */
#define TALVO_CHECK_NAMES 5            /* an empty name among covar_names */
#define TALVO_CHECK_OUTPUT_IS_INPUT 6  /* a file the run writes is one it reads */
#define TALVO_CHECK_REQUEST_SIZE 7     /* a request size the library does not know */
#define TALVO_CHECK_SELECTION 8        /* a --chr list, window or maf not usable */

/* The checks talvo_run makes of request before it reads or writes anything,
 * made without running: the run parameters, the settings, the covariate
 * names and the outputs against the inputs, in the order a run makes them.
 * Returns the first finding's TALVO_CHECK_* code; message (size bytes, may
 * be null) receives the text the run would print for it, NUL-terminated and
 * cut to fit (empty for TALVO_CHECK_OK). Prints nothing, writes no file. */
TALVO_API int talvo_check_request(const talvo_run_request* request, char* message, size_t size);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ======================================================================
 * Scan profile
 * ====================================================================== */
#ifdef __cplusplus
extern "C" {
#endif

/* What talvo_profile is to do. params: the six run parameters as TALVO takes
 * them (only the variant and the order matter). markers: marker_count names
 * of the map (null or marker_count 0: every marker); a null name among them
 * or a count below 0 with markers is refused. */
typedef struct talvo_profile_request {
  const char* map_path;
  const char* ped_path;
  const double* params;
  const char* const* markers;
  int marker_count;
  const char* prefix;
  /* Null, or a PLINK fileset or a host's data as talvo_run reads them (its
   * input, prefix, covariate and phenotype fields; one covariate), in place
   * of map_path and ped_path. */
  const talvo_run_request* fileset;
} talvo_profile_request;

/* For each marker asked for that the run would analyse, writes its scan as
 * the table prefix + "." + name + ".tsv" ('/' and '\' of the name become
 * '_'): a header line, then one tab-separated line per cut in scan order with
 * the cut value, the subset's affected and unaffected counts as the result row
 * counts them, the affected and unaffected allele counts, the test ("exact",
 * "chisq", or "none" for a table without alleles), the cut's p-value and 1 for
 * the cut the row reports (else 0). No replicates; writes "TALVO.log" and
 * "./temp_ped_file.ped" as a run does. Returns 0 after a complete run, 1 after
 * the message of a failure (also a name the map lacks); *written (may be null)
 * receives the tables written. Never ends the process; one run at a time, as
 * TALVO. */
TALVO_API int talvo_profile(const talvo_profile_request* request, int* written);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ======================================================================
 * Input files
 * ====================================================================== */
#ifdef __cplusplus
/* Reads the marker map at map_path (three tab-separated fields a line) and
 * stores a malloc'd copy of each marker name, in file order, at
 * marker_names[0 .. n-1]; returns n. The array needs one entry per line; the
 * caller owns the names (free). A file that cannot be opened or a line
 * without three fields ends the process with status 1 after its message. */
TALVO_API int read_dat_data(char* map_path, char** marker_names);

/* Rewrites "./temp_ped_file.ped" with, per pedigree row, the columns 1, 2, 5,
 * 6, 7 and the two allele columns of marker skip_fields / 2, copied unchanged;
 * *n_rows receives the row count. skip_fields 0 first checks that every row has
 * 2 * n_markers + 7 columns. Failures end the process with status 1. */
TALVO_API void make_ped_file(char* ped_path, int skip_fields, int* n_rows, int n_markers);
#endif /* __cplusplus */

/* ======================================================================
 * Numerical routines
 * ====================================================================== */
#ifdef __cplusplus
extern "C" {
#endif

/* Offset-indexed arrays. A vector for [nl..nh] is one malloc'd block of
 * nh - nl + 2 elements whose second element is v[nl]; nothing is zeroed.
 * Release with the matching free_* and the bounds given to the allocator.
 * A failed allocation (also an inverted range) writes the three lines of
 * nrerror with its text and ends the process with status 1. */
TALVO_API float* vector(int nl, int nh);
TALVO_API int* ivector(int nl, int nh);
TALVO_API uint32_t* lvector(int nl, int nh);
TALVO_API unsigned char* cvector(int nl, int nh);
TALVO_API double* dvector(int nl, int nh);
/* m[nrl..nrh][ncl..nch]: row pointers and one contiguous row-major element
 * block (two allocations); row i + 1 starts right after row i. */
TALVO_API float** matrix(int nrl, int nrh, int ncl, int nch);
TALVO_API double** dmatrix(int nrl, int nrh, int ncl, int nch);
TALVO_API int** imatrix(int nrl, int nrh, int ncl, int nch);
/* New row pointers over a[oldrl..oldrh][oldcl..], renumbered from row newrl
 * and column newcl; shares a's elements (free with free_submatrix). */
TALVO_API float** submatrix(float** a, int oldrl, int oldrh, int oldcl, int oldch, int newrl,
                            int newcl);
/* Row pointers over the row-major array a: m[nrl][ncl] is a[0]; shares a. */
TALVO_API float** convert_matrix(float* a, int nrl, int nrh, int ncl, int nch);
/* t[nrl..nrh][ncl..nch][ndl..ndh]: three blocks, elements contiguous in row,
 * column, depth order. */
TALVO_API float*** f3tensor(int nrl, int nrh, int ncl, int nch, int ndl, int ndh);

TALVO_API void free_vector(float* v, int nl, int nh);
TALVO_API void free_ivector(int* v, int nl, int nh);
TALVO_API void free_lvector(uint32_t* v, int nl, int nh);
TALVO_API void free_cvector(unsigned char* v, int nl, int nh);
TALVO_API void free_dvector(double* v, int nl, int nh);
TALVO_API void free_matrix(float** m, int nrl, int nrh, int ncl, int nch);
TALVO_API void free_dmatrix(double** m, int nrl, int nrh, int ncl, int nch);
TALVO_API void free_imatrix(int** m, int nrl, int nrh, int ncl, int nch);
/* Views: releases the row pointers only; the elements stay with their owner. */
TALVO_API void free_submatrix(float** b, int nrl, int nrh, int ncl, int nch);
TALVO_API void free_convert_matrix(float** b, int nrl, int nrh, int ncl, int nch);
TALVO_API void free_f3tensor(float*** t, int nrl, int nrh, int ncl, int nch, int ndl, int ndh);

/* Fatal error: writes "Numerical Recipes run-time error...", text and
 * "...now exiting to system..." as three lines on standard error, then ends
 * the process with status 1. Does not return. */
TALVO_NORETURN TALVO_API void nrerror(const char* text);

/* Pearson's chi-square test of table[1..rows][1..cols] (row pointers, as
 * imatrix gives): statistic, degrees of freedom (R-1)(C-1) over the non-empty
 * rows and columns, p-value, Cramer's V, contingency coefficient. Fewer than
 * two non-empty rows or columns end the process (status 1). */
TALVO_API void cntab1(int** table, int rows, int cols, float* chi_square, float* dof,
                      float* p_value, float* cramers_v, float* contingency);
/* Q(a, x) = 1 - P(a, x), the regularised upper incomplete gamma function;
 * x < 0 or a <= 0 ends the process (status 1), as does non-convergence. */
TALVO_API float gammq(float a, float x);
/* P(a, x) by its series into *gamser and ln Gamma(a) into *gln; for x < a+1. */
TALVO_API void gser(float* gamser, float a, float x, float* gln);
/* Q(a, x) by its continued fraction into *gammcf, ln Gamma(a) into *gln; for
 * x >= a+1. */
TALVO_API void gcf(float* gammcf, float a, float x, float* gln);
/* ln Gamma(x) for x > 0. */
TALVO_API float gammln(float x);

/* order[1..n] becomes the permutation that sorts keys[1..n] ascending
 * (quicksort; equal keys in no guaranteed order beyond 7 entries). n >= 1. */
TALVO_API void indexx(uint32_t n, const float* keys, uint32_t* order);
/* Sorts keys[1..n] ascending, moving second and third (and fourth) with it. */
TALVO_API void sort3(uint32_t n, float* keys, float* second, float* third);
TALVO_API void sort3wholedata(uint32_t n, float* keys, float* second, float* third, float* fourth);
/* sorted[1..n] in order (n >= 2): ranks[1..n] with ties averaged, and one
 * cut value per run of equal values, from the run holding position 20 on,
 * into cut_values[1..*n_cuts] (room for n). */
TALVO_API void crank(uint32_t n, const float* sorted, float* ranks, float* cut_values, int* n_cuts);
/* As crank, the first cut at the shortest prefix holding at least 20 entries
 * of status 1 and 20 of status 2 (status[1..n]; the whole list if none). */
TALVO_API void crankwholedata(uint32_t n, const float* sorted, float* ranks, const float* status,
                              float* cut_values, int* n_cuts);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ======================================================================
 * Exact test
 * ====================================================================== */
#ifdef __cplusplus
extern "C" {
#endif

/* Fisher's exact test of an r x c table of counts by the network algorithm
 * (Mehta and Patel, ACM TOMS 643); every argument by address.
 * table: column-major, cell (i, j) (1-based) at (i - 1) + (j - 1) * leading_dim,
 *   each entry truncated toward zero; leading_dim >= row_count.
 * expected_cutoff <= 0 switches the chi-square approximation of subtables off
 *   (then percent_cutoff and min_expected are unused and *p_value is exact).
 * Results: *observed_prob = P(observed table) * exp(3.45254e-7), *p_value = the
 *   summed probability of the tables with the same margins that are no more
 *   probable. workspace_size: budget in 4-byte units (1000000 holds 2 x 2 tables
 *   up to a total of about 498,000).
 * Errors print "FEXACT error %d.\n" on standard output and return: after code 3
 *   (no rows, total 0), and after the codes that end a call early (1, 2 for an
 *   entry below -0.0001 or not a number, 6, 7, 20, 30, 40, a negative key;
 *   a working block that cannot be had reports 40), both results are
 *   -12345.0; after code 5 *p_value is 0.0 and *observed_prob unchanged;
 *   codes 4 and 2 for entries in [-0.0001, 0) leave the results normal.
 *   Reentrant. */
TALVO_API void fexact(const int* row_count, const int* column_count, const double* table,
                      const int* leading_dim, const double* expected_cutoff,
                      const double* percent_cutoff, const double* min_expected,
                      double* observed_prob, double* p_value, const int* workspace_size);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ======================================================================
 * Random numbers and permutations
 * ====================================================================== */
#ifdef __cplusplus
/* The generators, all static: one generator state per process, shared by
 * every caller. Call init (or setseed) before the first ran2. Draws come from
 * Knuth's lagged-Fibonacci generator through a buffer of 624 values; ranb
 * draws from MT19937 (seeded by every init). */
class TALVO_API Random {
 public:
  Random(); /* does nothing: the state is static */
  ~Random();

  /* Next value in [0, 1); 0.0 on every call before any seeding. */
  static double ran1();
  /* floor(ran1() * maxint): in [0, 4294967294] after init; 0 before it. */
  static unsigned int ran2();
  /* ran2() mod n (as unsigned); one ran1 value per call. n == 0 gives 0. */
  static unsigned int ranint(int n);
  /* Tempered MT19937 word times 2^negmaxbits (whole numbers while it is 0). */
  static double ranb();
  /* Knuth's subtractive generator: [0, 1), multiples of 1e-9; seeded once. */
  static double ranc();
  /* Normal deviate (polar method); every second call returns the cached one. */
  static double rnorm(double mean, double sd);
  /* Normal density at x, with 2.50663 for the square root of 2 pi. */
  static double normdist(double mean, double sd, double x);
  /* Fills aa[0 .. n-1] and advances ran_u; n >= 100 (smaller: does nothing). */
  static void ranf_array(double* aa, int n);
  /* Initialises ran_u from the low 30 bits of x. */
  static void ranf_start(unsigned int x);
  /* First value of a fresh ranf_arr_buf (starts with seed 314159 if never started). */
  static double ranf_arr_cycle();
  /* MT19937 seeding from the low 32 bits of s; from key[0 .. len-1]. */
  static void init_genrand(unsigned long s);
  static void init_by_array(unsigned int* key, int len);
  /* Alternative MT19937 seeding from the low 32 bits of s. */
  static void sgenrand(unsigned long s);
  /* maxbits = 32, negmaxbits = -32. */
  static void bitsinunsignedlong();

  /* Re-reads the seed file "randkem.txt" (or the host's, see
   * talvo_set_seed_file) and re-seeds MT19937 and the lagged-Fibonacci
   * generator. Ends the process (status 1) if the word is not 32 bits. */
  static void init();
  /* Writes a fresh seed file: one line of four numbers, each followed by two
   * blanks. Draws eight ran2 values, also when the file cannot be written. */
  static void bye();
  /* Seeds from s (0: as init) unless a caller seed is in force already. */
  static void setseed(unsigned int s);
  /* Forces init through setseed(0); returns the running seed. */
  static int testseed();
  /* Drops the caller seed: the next setseed seeds again. */
  static void clearseed();
  /* The seed scrambler: a bijection on 32-bit values. */
  static unsigned int shuffle_seed(unsigned int x);

  static unsigned int mt[624]; /* MT19937 state */
  static unsigned int maxint;  /* scale of ran2; 1 until init */
  static int maxbits;          /* 32 once init or bitsinunsignedlong ran */
  static int negmaxbits;       /* -32 once bitsinunsignedlong ran; else 0 */
};
#endif /* __cplusplus */

/* State of the lagged-Fibonacci generator and of ranf_arr_cycle. */
TALVO_API extern double ran_u[100];
TALVO_API extern double ranf_arr_buf[1009];
TALVO_API extern double ranf_arr_dummy;   /* -1.0: never started */
TALVO_API extern double ranf_arr_started; /* -1.0: started, buffer empty */
/* Next value of ranf_arr_buf, or one of the two sentinels. */
TALVO_API extern double* ranf_arr_ptr;
/* The MT19937 key of init: from the seed file, the entropy fallback or setseed. */
TALVO_API extern unsigned int init_key[4];

#ifdef __cplusplus
/* Random permutations of n elements: members base permutations built once,
 * and for any index the composition of those its base-members digits select.
 * Elements are 0-based; a permutation holds each of 0 .. n-1 once. */
class TALVO_API Perm {
 public:
  Perm(); /* nothing allocated */
  ~Perm();
  Perm(const Perm&) = delete;
  Perm& operator=(const Perm&) = delete;

  /* Builds the tables for n >= 0 elements and members >= 2 base permutations,
   * drawing from Random; once built, later calls change nothing. */
  void init(int n, int members);
  /* The permutation of index, newly allocated (n elements; release it with
   * delete[]). An impossible digit (members < 2, or no tables) prints its
   * message and ends the process with status 1. */
  unsigned int* newperm(unsigned int index);
  /* c[i] = a[b[i]] for i = 0 .. n-1: apply b, then a. */
  void multiply(unsigned int* a, unsigned int* b, unsigned int* c);
  /* Probe position in 0 .. b-1 (b >= 1). */
  unsigned int hash(unsigned int a, unsigned int b);
  /* Base-members digits of a, least significant first, ended by -1 (up to 33
   * entries for members >= 2). */
  void representbase(unsigned int a, int* digits);
  /* Prints 1 .. n and p[0]+1 .. p[n-1]+1, one line each. */
  void display(unsigned int* p);
  /* Prints every base permutation and every pairwise product. */
  void displayall();
  int get_n();
  int get_members();

  int n = 0;
  int members = 0;
  int representation[100] = {};     /* digits of the last newperm index */
  unsigned int** base = nullptr;    /* members arrays of n */
  unsigned int** scratch = nullptr; /* 100 work arrays of n */
};

/* Shuffles count (<= myperm's n) floats of each array by one permutation
 * drawn from myperm with an index from Random::ran2 (permutation4: two).
 * Outputs must not overlap inputs; values are copied bit for bit; count <= 0
 * writes nothing but still draws. A count above myperm's n prints a message
 * and ends the process with status 1.
 *   permutation1: out1, out2 permuted; out3 = in3.
 *   permutation2: all three by the same permutation.
 *   permutation3: out3 permuted; out1 = in1, out2 = in2.
 *   permutation4: out1, out2 by P; out3 by Q, drawn after P. */
TALVO_API void permutation1(float* in1, float* in2, float* out1, float* out2, float* in3,
                            float* out3, int count);
TALVO_API void permutation2(float* in1, float* in2, float* out1, float* out2, float* in3,
                            float* out3, int count);
TALVO_API void permutation3(float* in1, float* in2, float* out1, float* out2, float* in3,
                            float* out3, int count);
TALVO_API void permutation4(float* in1, float* in2, float* out1, float* out2, float* in3,
                            float* out3, int count);

/* The library's permutation object (tables built by the analysis's first
 * Perm::init) and a Random instance, which carries nothing. */
TALVO_API extern Perm myperm;
TALVO_API extern Random r;
#endif /* __cplusplus */

#endif /* TALVO_H */
