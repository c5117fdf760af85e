/*
 * Declares the input options on the command-line parser, checks what they say together and turns
 * them into the request the library runs. The parser fills a RunOptions whose strings stay empty
 * for options not given, and the later steps test for that emptiness. input_problem applies the
 * rules that span several options or need the disk, and for filesets compares the paths to be
 * written with those to be read. library_request comes after parsing, because it converts numbers
 * that the parser's checks have already accepted.
 */
#include "cli/input_options.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "include/talvo.h"

namespace fs = std::filesystem;

namespace talvo_cli {
namespace {

// The error_code form does not throw: a path that cannot be examined counts as absent and ends up
// in an ordinary message.
bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// The fileset's files, each as given or gzip-compressed (name.gz).
std::optional<std::string> missing_member(const std::string& option, const std::string& prefix,
                                          std::initializer_list<const char*> extensions,
                                          std::initializer_list<const char*> plain_only) {
  for (const char* ext : extensions) {
    const std::string path = prefix + ext;
    if (!exists(path) && !exists(path + ".gz")) return option + ": " + path + " does not exist";
  }
  // These members have no compressed alternative, so a .gz beside them does not count.
  for (const char* ext : plain_only) {
    if (!exists(prefix + ext)) return option + ": " + prefix + ext + " does not exist";
  }
  return std::nullopt;
}

// Splits at commas and keeps empty pieces: `AGE,BMI` gives two names, `AGE,` gives AGE and an
// empty one, and an empty text gives one empty name. The result is never an empty list, and
// input_problem relies on the empty pieces to refuse stray commas.
std::vector<std::string> covariate_names(const std::string& names) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = names.find(',', start);
    // After the last comma the length is far larger than what is left, and substr then stops at
    // the end of the text.
    parts.push_back(names.substr(start, comma - start));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

// An empty path means the option was not given and has to stay empty; resolving it could make it
// look set. If the path cannot be resolved, it is returned as it came.
std::string absolute(const std::string& path) {
  if (path.empty()) return path;
  std::error_code ec;
  const fs::path resolved = fs::absolute(path, ec);
  return ec ? path : resolved.string();
}

// A whole number of a base-pair position: digits only.
CLI::Validator position_check() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // Eighteen digits fit in a signed 64-bit integer, so the later std::stoll in
        // library_request cannot overflow. A sign, a blank or a decimal point is refused as a
        // non-digit.
        if (text.empty() || text.size() > 18 ||
            text.find_first_not_of("0123456789") != std::string::npos) {
          return "'" + text + "' is not a whole number from 0 to 999999999999999999";
        }
        // To CLI11 an empty string means the value is accepted; any other text is the error to
        // show.
        return {};
      },
      "");
}

// A frequency from 0 to 0.5.
std::optional<double> frequency(const std::string& text) {
  // strtod skips leading blanks by itself, so they are refused here first.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The number must use up the whole text, so `0.1x` fails. The range test is written as a
  // negation because every comparison with NaN is false, which makes `nan` fail as well.
  if (end != text.c_str() + text.size() || !(value >= 0.0 && value <= 0.5)) return std::nullopt;
  return value;
}

void add_selection_options(CLI::App& app, RunOptions& o) {
  // The table holds pointers into o, and CLI11 keeps a reference to each string to fill it while
  // parsing. o must therefore stay in place until the parse is over.
  const std::tuple<const char*, std::string*, const char*> files[] = {
      {"--extract", &o.extract,
       "Keep only the markers named in FILE, one a line (its first word), in map order."},
      {"--exclude", &o.exclude, "Drop the markers named in FILE, one a line (its first word)."},
      {"--keep", &o.keep, "Keep only the individuals of FILE's `FID IID` lines."},
      {"--remove", &o.remove, "Drop the individuals of FILE's `FID IID` lines."}};
  for (const auto& [name, value, text] : files) {
    app.add_option(name, *value, help_text(text))
        ->type_name("FILE")
        ->check(without_description(CLI::ExistingFile));
  }
  app.add_option("--chr", o.chr,
                 help_text("Keep only the markers of these chromosomes, e.g. `1-4,22,X` (X, Y, XY "
                           "and MT are 23 to 26; `chr` before a code is read too)."))
      ->type_name("LIST");
  app.add_option("--from-bp", o.from_bp,
                 help_text("With one chromosome in --chr: keep the markers from position N on."))
      ->type_name("N")
      ->check(position_check());
  app.add_option("--to-bp", o.to_bp,
                 help_text("With one chromosome in --chr: keep the markers up to position N."))
      ->type_name("N")
      ->check(position_check());
  app.add_option("--maf", o.maf,
                 help_text("Keep only the markers whose allele-1 frequency among the kept "
                           "individuals with a genotype is from X to 1 - X; X from 0 to 0.5."))
      ->type_name("X")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            // Only checks the text; o.maf stays a string, so that an empty one still tells that no
            // limit was asked for. library_request converts it again.
            if (!frequency(text)) return "'" + text + "' is not a number from 0 to 0.5";
            return {};
          },
          ""));
}

}  // namespace

void add_input_options(CLI::App& app, RunOptions& o) {
  CLI::Option* bfile = app.add_option(
      "--bfile", o.bfile,
      help_text("PLINK binary fileset PREFIX.bed (SNP-major), PREFIX.bim and PREFIX.fam, instead "
                "of --map and --ped; needs --covar. Allele 1 is the .bim's fifth column."));
  bfile->type_name("PREFIX");
  CLI::Option* file = app.add_option(
      "--file", o.file,
      help_text("PLINK text fileset PREFIX.ped and PREFIX.map (blanks or tabs between words; "
                "alleles as letters or 1/2, 0 missing), instead of --map and --ped; needs "
                "--covar. Allele 1 is the less frequent allele, on equal counts the one met "
                "first. Files may be gzip-compressed (PREFIX.ped.gz)."));
  file->type_name("PREFIX");
  CLI::Option* vcf = app.add_option(
      "--vcf", o.vcf,
      help_text("VCF or BCF file (.vcf, .vcf.gz compressed with bgzip, .bcf), instead of --map "
                "and --ped; needs --covar, and --pheno for the affection. GT of the diploid "
                "biallelic records: ALT is allele 1, REF allele 2. Individuals are the samples, "
                "FID and IID both the sample name."));
  vcf->type_name("FILE");
  bfile->excludes(file);
  bfile->excludes(vcf);
  file->excludes(vcf);
  for (const char* pedigree : {"--map", "--ped"}) {
    // --map and --ped are looked up in the app, so they must have been added before this call for
    // the exclusion to take effect. Where an app lacks them, the lookup gives null and the pair is
    // skipped.
    if (CLI::Option* option = app.get_option_no_throw(pedigree)) {
      bfile->excludes(option);
      file->excludes(option);
      vcf->excludes(option);
    }
  }
  app.add_option("--region", o.region,
                 help_text("With --vcf: only the records whose POS lies in CHR:FROM-TO (or on "
                           "CHR), read through the file's .tbi or .csi index."))
      ->type_name("CHR:FROM-TO");
  app.add_flag("--vcf-filter", o.vcf_filter,
               help_text("With --vcf: skip the records whose FILTER is neither PASS nor '.'."));
  app.add_option("--id-delim", o.id_delim,
                 help_text("With --vcf: split every sample name at this character into FID and "
                           "IID (a name must hold it once)."))
      ->type_name("C");
  app.add_option("--covar", o.covar,
                 help_text("Covariate file in PLINK's --covar layout: a header line `FID IID "
                           "NAME ...`, then one line per individual; joined by FID and IID; "
                           "may be gzip-compressed."))
      ->type_name("FILE")
      ->check(without_description(CLI::ExistingFile));
  app.add_option("--covar-name", o.covar_name,
                 help_text("The covariate column(s) of --covar to order by. Several, "
                           "comma-separated: one analysis each, with result table OUT.NAME and "
                           "detail files TALVO1_<marker>.NAME."))
      ->type_name("NAME[,NAME...]");
  app.add_option("--covar-missing", o.covar_missing,
                 help_text("The missing value of --covar (NA always is one). Default: -9."))
      ->type_name("VALUE");
  app.add_option("--pheno", o.pheno,
                 help_text("Affection from a file of the --covar layout instead of the "
                           ".fam/.ped's sixth column (1 unaffected, 2 affected; 0, -9, NA "
                           "missing)."))
      ->type_name("FILE")
      ->check(without_description(CLI::ExistingFile));
  app.add_option("--pheno-name", o.pheno_name, help_text("The column of --pheno."))
      ->type_name("NAME");
  add_selection_options(app, o);
}

// Returns the first problem found, or nullopt when there is none. Rules between options come
// before the look at the input files, so a wrong combination is reported even if the files are
// absent too.
std::optional<std::string> input_problem(const RunOptions& o) {
  const bool fileset = !o.bfile.empty() || !o.file.empty() || !o.vcf.empty();
  // These options have no meaning without a VCF, and naming them is clearer than ignoring them.
  if (o.vcf.empty()) {
    const std::pair<const char*, bool> vcf_only[] = {{"--region", !o.region.empty()},
                                                     {"--vcf-filter", o.vcf_filter},
                                                     {"--id-delim", !o.id_delim.empty()}};
    for (const auto& [option, set] : vcf_only) {
      if (set) return std::string(option) + " goes with --vcf";
    }
  }
  // The size counts bytes, so a character that UTF-8 encodes in several bytes is refused;
  // library_request passes on a single char.
  if (!o.id_delim.empty() && o.id_delim.size() != 1)
    return "--id-delim: '" + o.id_delim + "' is not one character";
  if (!fileset) {
    // Both paths are needed: --map alone gets the same message as neither.
    if (o.map_path.empty() || o.ped_path.empty())
      return "give --map and --ped, or --bfile, --file or --vcf with --covar";
    const std::pair<const char*, const std::string*> fileset_only[] = {
        {"--covar", &o.covar},
        {"--covar-name", &o.covar_name},
        {"--covar-missing", &o.covar_missing},
        {"--pheno", &o.pheno},
        {"--pheno-name", &o.pheno_name}};
    for (const auto& [option, value] : fileset_only) {
      if (!value->empty()) return std::string(option) + " goes with --bfile, --file or --vcf";
    }
    return std::nullopt;
  }
  if (o.covar.empty() || o.covar_name.empty())
    return std::string(!o.bfile.empty()  ? "--bfile"
                       : !o.file.empty() ? "--file"
                                         : "--vcf") +
           " needs --covar FILE and --covar-name NAME";
  for (const std::string& name : covariate_names(o.covar_name)) {
    if (name.empty()) return "--covar-name: '" + o.covar_name + "' holds an empty name";
  }
  // The two differ in emptiness exactly when one was given without the other.
  if (o.pheno.empty() != o.pheno_name.empty()) return "--pheno and --pheno-name go together";
  // Looks only at the input form in use. A .bim, .fam, .ped or .map may be there as .gz instead,
  // whereas the .bed and the VCF must exist under the exact name.
  auto missing = !o.bfile.empty()  ? missing_member("--bfile", o.bfile, {".bim", ".fam"}, {".bed"})
                 : !o.file.empty() ? missing_member("--file", o.file, {".ped", ".map"}, {})
                 : exists(o.vcf)
                     ? std::nullopt
                     : std::optional<std::string>("--vcf: " + o.vcf + " does not exist");
  if (missing) return missing;
  if (!o.vcf.empty() && o.pheno.empty())
    return "--vcf needs --pheno FILE and --pheno-name NAME: a VCF carries no affection";
  // Writing a result table must never destroy an input.
  for (const std::string& out : result_paths(o)) {
    for (const std::string& input : input_paths(o)) {
      std::error_code ec;
      // equivalent compares the files themselves, not their spelling, so `./a.ped` or a link to
      // a.ped is recognised as a.ped. It needs an existing file, hence the test before it; a
      // result path that does not exist yet cannot overwrite anything.
      if (fs::exists(out, ec) && fs::equivalent(out, input, ec))
        return "--out: " + out + " is the input file " + input;
    }
  }
  return std::nullopt;
}

// One covariate leaves the output path as given. Several give one path each, in the order of the
// names: `res.txt` with `AGE,BMI` becomes `res.txt.AGE` and `res.txt.BMI`.
std::vector<std::string> result_paths(const RunOptions& o) {
  const std::vector<std::string> names = covariate_names(o.covar_name);
  if (o.covar_name.empty() || names.size() < 2) return {o.out_path};
  std::vector<std::string> paths;
  for (const std::string& name : names) {
    std::string suffix;
    // A slash in a column name would point into another directory, so `HDL/LDL` becomes the suffix
    // `HDL_LDL`.
    for (char c : name) suffix += (c == '/' || c == '\\') ? '_' : c;
    paths.push_back(o.out_path + "." + suffix);
  }
  return paths;
}

std::vector<std::string> input_paths(const RunOptions& o) {
  std::vector<std::string> paths;
  for (const auto& [option, path] : labelled_input_paths(o)) paths.push_back(path);
  return paths;
}

// Pairs each input path with the option it came from. Paths given directly are listed whether or
// not they exist; index files and fileset members are derived names and are listed only when found
// on disk.
std::vector<std::pair<std::string, std::string>> labelled_input_paths(const RunOptions& o) {
  std::vector<std::pair<std::string, std::string>> paths;
  const std::pair<const char*, const std::string*> files[] = {
      {"--map", &o.map_path},    {"--ped", &o.ped_path}, {"--vcf", &o.vcf},
      {"--covar", &o.covar},     {"--pheno", &o.pheno},  {"--extract", &o.extract},
      {"--exclude", &o.exclude}, {"--keep", &o.keep},    {"--remove", &o.remove}};
  for (const auto& [option, path] : files) {
    if (!path->empty()) paths.emplace_back(option, *path);
  }
  // The index name is the full VCF name plus the extension, as in `a.vcf.gz.tbi`.
  for (const char* ext : {".tbi", ".csi"}) {
    if (!o.vcf.empty() && exists(o.vcf + ext))
      paths.emplace_back(std::string("--vcf ") + ext, o.vcf + ext);
  }
  const std::tuple<const char*, const std::string*, std::vector<const char*>> sets[] = {
      {"--bfile", &o.bfile, {".bed", ".bim", ".fam", ".bim.gz", ".fam.gz"}},
      {"--file", &o.file, {".ped", ".map", ".ped.gz", ".map.gz"}}};
  for (const auto& [option, prefix, extensions] : sets) {
    if (prefix->empty()) continue;
    for (const char* ext : extensions) {
      // A plain member and its .gz are both listed if both exist.
      if (exists(*prefix + ext)) paths.emplace_back(std::string(option) + " " + ext, *prefix + ext);
    }
  }
  return paths;
}

// Works on a copy, so the caller's options keep their spelling. The map, pedigree and result paths
// are left as they are; library_request takes those three as separate arguments.
RunOptions with_absolute_inputs(const RunOptions& options) {
  RunOptions o = options;
  for (std::string* path : {&o.bfile, &o.file, &o.vcf, &o.covar, &o.pheno, &o.extract, &o.exclude,
                            &o.keep, &o.remove}) {
    *path = absolute(*path);
  }
  return o;
}

// Strips the library's framing so that the text can stand inside another message: `Error: no
// marker is left.` with its line break becomes `no marker is left`.
std::string selection_problem_text(const std::string& refusal) {
  std::string text = refusal;
  // rfind with position 0 matches only at the start, and 7 is the length of that prefix with its
  // blank.
  if (text.rfind("Error: ", 0) == 0) text.erase(0, 7);
  while (!text.empty() && (text.back() == '\n' || text.back() == '.')) text.pop_back();
  return text;
}

// The request borrows its strings: the pointers lead into o, map, ped and out, so all four must
// outlive it and stay unchanged while it is in use. A temporary passed for one of them would leave
// a dangling pointer.
talvo_run_request library_request(const RunOptions& o, const std::string& map,
                                  const std::string& ped, const std::string& out) {
  talvo_run_request request{};
  // The structure starts zeroed and carries its own size, which tells the library how much of it
  // the caller filled.
  request.size = sizeof request;
  request.input = !o.bfile.empty()  ? TALVO_INPUT_BFILE
                  : !o.file.empty() ? TALVO_INPUT_FILE
                  : !o.vcf.empty()  ? TALVO_INPUT_VCF
                                    : TALVO_INPUT_PEDIGREE;
  request.map_path = map.c_str();
  request.ped_path = ped.c_str();
  // For a VCF or a plain pedigree o.file is empty, so the prefix is an empty string, not null.
  request.prefix = request.input == TALVO_INPUT_BFILE ? o.bfile.c_str() : o.file.c_str();
  request.covar_path = o.covar.c_str();
  request.covar_names = o.covar_name.c_str();
  request.covar_missing = o.covar_missing.c_str();
  request.pheno_path = o.pheno.c_str();
  request.pheno_name = o.pheno_name.c_str();
  request.result_path = out.c_str();
  request.extract = o.extract.c_str();
  request.exclude = o.exclude.c_str();
  request.keep = o.keep.c_str();
  request.remove = o.remove.c_str();
  request.chromosomes = o.chr.c_str();
  // A bit marks each bound as given, because 0 is a valid position: `--from-bp 0` sets
  // TALVO_FROM_BP with from_bp 0, while no option leaves the bit clear.
  if (!o.from_bp.empty()) {
    request.bp_window |= TALVO_FROM_BP;
    request.from_bp = std::stoll(o.from_bp);
  }
  if (!o.to_bp.empty()) {
    request.bp_window |= TALVO_TO_BP;
    request.to_bp = std::stoll(o.to_bp);
  }
  // The optional is read without a test, so o.maf must have passed the parser's check.
  if (!o.maf.empty()) request.maf = *frequency(o.maf);
  request.vcf_path = o.vcf.c_str();
  request.vcf_region = o.region.c_str();
  request.vcf_filter = o.vcf_filter ? 1 : 0;
  // The zero character stands for no delimiter.
  request.id_delim = o.id_delim.empty() ? '\0' : o.id_delim[0];
  const auto params = library_params(o);
  // Every value of library_params is copied, so request.params must have room for all of them.
  std::copy(params.begin(), params.end(), request.params);
  return request;
}

}  // namespace talvo_cli
