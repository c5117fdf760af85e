// The command line of `talvo run`: what the user asked for, checked, in the
// words people use, and its translation into the library's six parameters.
#ifndef TALVO_CLI_OPTIONS_H
#define TALVO_CLI_OPTIONS_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace talvo_cli {

struct RunOptions {
  std::string map_path, ped_path, out_path;
  // A PLINK fileset instead of the map and pedigree (cli/input_options.h).
  std::string bfile, file, covar, covar_name, covar_missing, pheno, pheno_name;
  // The selection, as PLINK spells it (empty: not given).
  std::string extract, exclude, keep, remove, chr, from_bp, to_bp, maf;
  // A VCF or BCF file instead, with its region, FILTER choice and sample-name split.
  std::string vcf, region, id_delim;
  bool vcf_filter = false;
  std::string workdir = ".";
  // Kept as the user wrote them; every value has passed its check once
  // parsing succeeds.
  std::string variant = "1";
  std::string test = "hom";
  std::string order = "ascending";
  std::string threshold = "0.05";
  std::string permutations = "1000";
  std::string detail = "none";
  std::string seed;           // empty: no --seed
  std::string threads = "0";  // 0: talvo_default_threads()
  bool quiet = false;
  // --adaptive: a permuted marker stops at adaptive_hits replicates reaching pval.raw.
  bool adaptive = false;
  std::string adaptive_hits = "20";
  std::string family_wise;  // --family-wise R; empty: none
};

// Declares the options of the `run` subcommand on app, bound to options.
void add_run_options(CLI::App& app, RunOptions& options);

// An option's description broken to fit beside the option column of the help.
std::string help_text(const std::string& text);
// v without its own description in the help's value column.
CLI::Validator without_description(CLI::Validator v);

// Declares --adaptive and --adaptive-hits (of `run` only) on app.
void add_adaptive_options(CLI::App& app, RunOptions& options);

// Declares --family-wise (of `run` only) on app.
void add_family_wise_option(CLI::App& app, RunOptions& options);
// The family-wise replicates asked for (0: none).
int family_wise_value(const RunOptions& options);

// What talvo_set_adaptive takes for the options: the hits, or 0 without --adaptive.
int adaptive_value(const RunOptions& options);

// Declares the options of the `profile` subcommand: those of `run`, --out
// taken as the tables' prefix, and --marker (repeatable) into markers.
void add_profile_options(CLI::App& app, RunOptions& options, std::vector<std::string>& markers);

// The library's run parameters in its order: test_variant, test_kind,
// covariate_order, pvalue_threshold, total_permutation, detail_rule.
std::array<double, 6> library_params(const RunOptions& options);

// The value of --threads (0: talvo_default_threads()).
int threads_value(const RunOptions& options);

// The value of --seed; nullopt without one.
std::optional<std::uint32_t> seed_value(const RunOptions& options);

// The first line of the seed file that --seed N stands for: "N N+1 N+2 N+3",
// each counted modulo 2^32.
std::string seed_line(std::uint32_t seed);

}  // namespace talvo_cli

#endif
