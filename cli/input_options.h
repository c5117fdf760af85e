// The inputs of `talvo run` besides the library's own map and pedigree: a
// PLINK binary or text fileset or a VCF/BCF file with a covariate file and,
// optionally, a phenotype file, and the run of the library that they make.
#ifndef TALVO_CLI_INPUT_OPTIONS_H
#define TALVO_CLI_INPUT_OPTIONS_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/options.h"
#include "talvo.h"

namespace talvo_cli {

// Declares --bfile, --file, --vcf (with --region, --vcf-filter and
// --id-delim), --covar, --covar-name, --covar-missing, --pheno and
// --pheno-name on app, and the selection: --extract, --exclude, --keep,
// --remove, --chr, --from-bp, --to-bp and --maf.
void add_input_options(CLI::App& app, RunOptions& options);

// What is wrong with the choice of inputs, as a usage error; nullopt when
// they are complete. Needs the file system (the fileset's files must exist).
std::optional<std::string> input_problem(const RunOptions& options);

// The result tables a run writes: --out, or --out.NAME per covariate when
// --covar-name names several.
std::vector<std::string> result_paths(const RunOptions& options);

// The input files of the run, as given.
std::vector<std::string> input_paths(const RunOptions& options);

// The same, each with the option that names it ("--bfile .bim" for a member
// of a fileset), for a shard's manifest.
std::vector<std::pair<std::string, std::string>> labelled_input_paths(const RunOptions& options);

// options with the paths of --bfile, --file, --vcf, --covar and --pheno made
// absolute: the library runs in the work directory.
RunOptions with_absolute_inputs(const RunOptions& options);

// The library's refusal of a selection ("Error: --chr: ...\n") in the words
// of a usage error.
std::string selection_problem_text(const std::string& refusal);

// The library's request for the options (their strings must outlive it).
talvo_run_request library_request(const RunOptions& options, const std::string& map,
                                  const std::string& ped, const std::string& out);

}  // namespace talvo_cli

#endif
