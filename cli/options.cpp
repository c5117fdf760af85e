/*
 * Declares the command-line options with their help text and checks, and turns the accepted
 * strings into the numbers the library takes. The add_ functions bind each option to a member of
 * RunOptions and attach validators that refuse bad text while CLI11 parses. The value functions
 * run after that and parse the stored strings again with the same helpers and upper limits,
 * dereferencing the result without a test. They therefore need a RunOptions that has passed
 * parsing or still holds its defaults, and a changed limit has to change in both places.
 */
#include "cli/options.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "cli/input_options.h"
#include "include/talvo.h"

namespace talvo_cli {
namespace {

// Decimal digits only: a leading zero must not turn a seed or a count into
// octal, as the usual base-0 conversions would.
std::optional<unsigned long long> decimal(const std::string& text, unsigned long long max) {
  // The largest 64-bit value, 18446744073709551615, has 20 digits. Leading zeros count towards the
  // length, so a longer zero-padded number is refused whatever its value.
  if (text.empty() || text.size() > 20) return std::nullopt;
  unsigned long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned digit = static_cast<unsigned>(c - '0');
    // Tested before multiplying, so value never overflows. With max 2147483647 and value
    // 214748364, a next digit 7 gives the limit 214748364 and passes; a digit 8 gives 214748363
    // and is refused. The subtraction is unsigned, so max must be at least 9.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The lambda copies min, max and what, because the validator is used long after this call has
// returned. The text in what serves both as the end of the error message and as the description;
// quiet() removes only the latter.
CLI::Validator decimal_in(unsigned long long min, unsigned long long max, const std::string& what) {
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        const auto value = decimal(text, max);
        // The upper limit is already enforced inside decimal(), so only the lower one is left.
        // From 1 to 2147483647, "2147483648" comes back as nullopt, while "0" parses and fails
        // here.
        if (!value || *value < min) return "'" + text + "' is not " + what;
        // An empty string tells CLI11 that the value passed.
        return {};
      },
      what);
}

std::optional<double> probability(const std::string& text) {
  // strtod would skip leading white space and accept " 0.5", so it is refused first. The cast
  // matters because isspace is undefined for a negative char.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  // The whole text has to be consumed: "0.05x" stops at the x and is refused, while "5e-2" is read
  // to its end and accepted.
  if (end != text.c_str() + text.size()) return std::nullopt;
  // A value beyond a double or below its smallest (ERANGE) is refused by the
  // range, a tiny one such as 1e-320 is still in (0, 1]; NaN fails both
  // comparisons.
  if (!(value > 0.0 && value <= 1.0)) return std::nullopt;
  return value;
}

CLI::Validator threshold_check() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (!probability(text)) return "'" + text + "' is not a number in (0, 1]";
        return {};
      },
      "in (0, 1]");
}

// The help formatter indents continuation lines but does not break them, so
// descriptions are broken here to fit 80 columns beside the option column.
constexpr std::size_t kOptionColumn = 30;
// Fills lines greedily up to 49 characters (79 less the option column of 30). Characters gather in
// word, and flush_word places the word on the current line or a new one. Runs of spaces collapse,
// since an empty word is ignored, and a word longer than a line is left whole.
std::string wrapped(const std::string& text) {
  constexpr std::size_t width = 79 - kOptionColumn;
  std::string out, word;
  std::size_t line_length = 0;
  auto flush_word = [&] {
    if (word.empty()) return;
    // The 1 is the space before the word. On a line of 40 characters an 8-letter word makes 49 and
    // fits; a 9-letter word makes 50 and starts a new line. Testing line_length first keeps an
    // overlong first word from leaving an empty line above it.
    if (line_length > 0 && line_length + 1 + word.size() > width) {
      out += '\n';
      line_length = 0;
    } else if (line_length > 0) {
      out += ' ';
      ++line_length;
    }
    out += word;
    line_length += word.size();
    word.clear();
  };
  bool quoted = false;  // a `quoted example` stays on one line
  for (char c : text) {
    // The backtick itself stays in the text. In the help of --seed, `N N+1 N+2 N+3` thus counts as
    // one word of 15 characters. Backticks must come in pairs, or everything after the odd one
    // becomes a single word.
    if (c == '`') quoted = !quoted;
    if (c == ' ' && !quoted) {
      flush_word();
    } else {
      word += c;
    }
  }
  // The last word has no space after it to trigger the flush.
  flush_word();
  return out;
}

// Validators whose own description would clutter the help's value column.
CLI::Validator quiet(CLI::Validator v) {
  // v is a copy, so the caller's validator keeps its description. The error messages are built by
  // the check itself and stay as they are.
  v.description("");
  return v;
}

}  // namespace

std::string help_text(const std::string& text) {
  return wrapped(text);
}

CLI::Validator without_description(CLI::Validator v) {
  return quiet(std::move(v));
}

void add_run_options(CLI::App& app, RunOptions& o) {
  // Has to agree with the width wrapped() computes, hence the shared constant.
  app.get_formatter()->column_width(kOptionColumn);
  // Neither --map nor --ped is marked required, because a PLINK fileset or a VCF can take their
  // place. ExistingFile looks from the current directory at parse time, before profile() changes
  // into the work directory.
  app.add_option("--map", o.map_path,
                 wrapped("Marker map: one line per marker with its name, chromosome and position, "
                         "separated by tabs."))
      ->type_name("FILE")
      ->check(quiet(CLI::ExistingFile));
  app.add_option(
         "--ped", o.ped_path,
         wrapped("Pedigree file, tab-separated: family, individual, father, mother, sex, "
                 "affection (1 unaffected, 2 affected), covariate (-9999 missing), then two "
                 "allele columns (1, 2; 0 missing) per marker in map order."))
      ->type_name("FILE")
      ->check(quiet(CLI::ExistingFile));
  add_input_options(app, o);
  app.add_option(
         "--out", o.out_path,
         wrapped("Result table to write, one tab-separated row per analysed marker; an existing "
                 "file is replaced."))
      ->required()
      ->type_name("FILE");
  // library_params() reads anything other than "1" as variant 2, so this membership check is what
  // keeps other text from passing as 2.
  app.add_option(
         "--variant", o.variant,
         wrapped("1: order the affected individuals by the covariate and compare each subset of "
                 "them with all unaffected individuals; 2: order everybody and subset both "
                 "groups. Default: 1."))
      ->type_name("1|2")
      ->check(quiet(CLI::IsMember({"1", "2"})));
  app.add_option(
         "--test", o.test,
         wrapped("Permutation test: hom moves whole individuals (genotype and affection "
                 "together) along the covariate order; risk also shuffles affection apart from "
                 "genotype. Default: hom."))
      ->type_name("hom|risk")
      ->check(quiet(CLI::IsMember({"hom", "risk"})));
  app.add_option(
         "--order", o.order,
         wrapped("Subsets grow from the lowest (ascending) or the highest (descending) covariate "
                 "value. Default: ascending."))
      ->type_name("ascending|descending")
      ->check(quiet(CLI::IsMember({"ascending", "descending"})));
  app.add_option(
         "--threshold", o.threshold,
         wrapped("A marker whose best-subset p-value is below P gets the permutation test; P in "
                 "(0, 1]. Default: 0.05."))
      ->type_name("P")
      ->check(quiet(threshold_check()));
  app.add_option(
         "--permutations", o.permutations,
         wrapped("Number of permutation replicates for each marker that gets the test, at least "
                 "1. Default: 1000."))
      ->type_name("N")
      ->check(quiet(decimal_in(1, INT_MAX, "a whole number from 1 to 2147483647")));
  app.add_option(
         "--detail", o.detail,
         wrapped("Write a detail file listing the individuals of the chosen subset for each "
                 "marker whose permutation p-value is below 0.05 (nominal) or below 0.05 divided "
                 "by the number of markers (bonferroni); none writes none. Default: none."))
      ->type_name("none|nominal|bonferroni")
      ->check(quiet(CLI::IsMember({"none", "nominal", "bonferroni"})));
  // Has no check for an existing directory, since a missing one is allowed.
  app.add_option(
         "--workdir", o.workdir,
         wrapped("Directory for the run's fixed-name files (the extract temp_ped_file.ped, "
                 "TALVO.log, the detail files TALVO1_<marker> or TALVO2_<marker>) and where "
                 "randkem.txt is read; created if missing. Relative --map, --ped and --out paths "
                 "still count from the current directory. Default: the current directory."))
      ->type_name("DIR");
  app.add_option(
         "--seed", o.seed,
         wrapped("Reproducible run without a seed file of your own: --seed N is equivalent to "
                 "running with a randkem.txt whose first line is `N N+1 N+2 N+3` (modulo 2^32); "
                 "any randkem.txt is left untouched. N from 0 to 4294967295. Without --seed the "
                 "library reads randkem.txt in the work directory and, without one, seeds from "
                 "entropy."))
      ->type_name("N")
      ->check(quiet(decimal_in(0, UINT32_MAX, "a whole number from 0 to 4294967295")));
  // The default count is asked for while the option is declared, so the help shows the number for
  // this very process.
  app.add_option(
         "--threads", o.threads,
         wrapped("Threads for the permutation replicates; 0 uses the CPUs this process may run "
                 "on (its affinity mask, as nproc counts them; in a SLURM job "
                 "SLURM_CPUS_PER_TASK): " +
                 std::to_string(talvo_default_threads()) +
                 " here. 1 runs everything on one. The results are the same for every count. "
                 "Default: 0."))
      ->type_name("N")
      ->check(quiet(decimal_in(0, TALVO_MAX_THREADS,
                               "a whole number from 0 to " + std::to_string(TALVO_MAX_THREADS))));
  app.add_flag(
      "-q,--quiet", o.quiet,
      wrapped("No progress display and no per-marker messages on standard output; error and "
              "warning messages still appear."));
}

void add_adaptive_options(CLI::App& app, RunOptions& o) {
  // The callback below keeps the two option pointers, which stay valid as long as app, their
  // owner, lives. An app holds one final callback: setting another on the same app would replace
  // this check.
  CLI::Option* adaptive = app.add_flag(
      "--adaptive", o.adaptive,
      wrapped("Adaptive permutation: a marker that gets the test stops drawing replicates as soon "
              "as H of them have reached its best-subset p-value (or at --permutations); its row "
              "reports the replicates run, which are the first ones of the marker's fixed run. "
              "Takes --shard."));
  CLI::Option* hits =
      app.add_option("--adaptive-hits", o.adaptive_hits,
                     wrapped("H of --adaptive: the estimate's relative error is about "
                             "1/sqrt(H). Default: 20."))
          ->type_name("H")
          ->check(quiet(decimal_in(1, INT_MAX, "a whole number from 1 to 2147483647")));
  // Checked here rather than by needs(), which would clutter the help's value column.
  app.final_callback([adaptive, hits] {
    // count() is the number of times an option was given, so the preset "20" does not trip this,
    // but `--adaptive-hits 20` without --adaptive does.
    if (hits->count() > 0 && adaptive->count() == 0) {
      throw CLI::ValidationError("--adaptive-hits", "needs --adaptive");
    }
  });
}

void add_family_wise_option(CLI::App& app, RunOptions& o) {
  app.add_option(
         "--family-wise", o.family_wise,
         wrapped("Family-wise (min-p) permutation with R replicates: each permutes the "
                 "individuals once for every marker, and the table gains the last column "
                 "pval.fwer, the share of replicates whose smallest p-value over every cut of "
                 "every marker is at most the row's pval.raw. The R smallest p-values go to "
                 "OUT.minp. Default: none."))
      ->type_name("R")
      ->check(quiet(decimal_in(1, INT_MAX, "a whole number from 1 to 2147483647")));
}

// 0 can stand for "not asked for" because the option's check accepts nothing below 1.
int family_wise_value(const RunOptions& o) {
  return o.family_wise.empty() ? 0 : static_cast<int>(*decimal(o.family_wise, INT_MAX));
}

// add_run_options() must come first: get_option() throws when --out has not been declared yet.
// Only the description and type name of --out change; it stays required and bound to out_path.
void add_profile_options(CLI::App& app, RunOptions& o, std::vector<std::string>& markers) {
  add_run_options(app, o);
  app.get_option("--out")
      ->description(wrapped("Prefix of the tables: the scan of marker NAME goes to PREFIX.NAME.tsv "
                            "('/' and '\\' in NAME become '_'); existing files are replaced."))
      ->type_name("PREFIX");
  // A vector option would otherwise swallow several values at once. Here each --marker takes one,
  // and take_all keeps the repeats: `--marker A --marker B` gives A and B. Without the option,
  // markers stays empty.
  app.add_option("--marker", markers,
                 wrapped("A marker of the map to profile; repeat it for more. Default: every "
                         "marker."))
      ->type_name("NAME")
      ->allow_extra_args(false)
      ->take_all();
}

// adaptive_hits holds "20" even when nothing was asked for, so the flag decides, not the string.
int adaptive_value(const RunOptions& o) {
  return o.adaptive ? static_cast<int>(*decimal(o.adaptive_hits, INT_MAX)) : 0;
}

// With the defaults the library is handed 1, hom, ascending, 0.05, 1000 and none. The count of
// permutations is at most 2147483647, which a double holds exactly.
std::array<double, 6> library_params(const RunOptions& o) {
  std::array<double, 6> p{};
  // The options have been checked, so every word is one the library knows.
  talvo_params_from_options(
      o.variant == "1" ? 1 : 2, o.test.c_str(), o.order.c_str(), *probability(o.threshold),
      static_cast<double>(*decimal(o.permutations, INT_MAX)), o.detail.c_str(), p.data());
  return p;
}

// A 0 is passed on as it is and not resolved to a number of CPUs here.
int threads_value(const RunOptions& o) {
  return static_cast<int>(*decimal(o.threads, TALVO_MAX_THREADS));
}

// Only the empty string means no seed: `--seed 0` returns 0, not nullopt.
std::optional<std::uint32_t> seed_value(const RunOptions& o) {
  if (o.seed.empty()) return std::nullopt;
  return static_cast<std::uint32_t>(*decimal(o.seed, UINT32_MAX));
}

// Four numbers of up to 10 digits and three spaces take 43 characters, so 48 leaves room for the
// terminator. Seed 4294967295 wraps round to "4294967295 0 1 2". A length of zero or less gives an
// empty string.
std::string seed_line(std::uint32_t seed) {
  char line[48];
  const int length = talvo_seed_line(seed, line, sizeof line);
  return std::string(line, length > 0 ? static_cast<std::size_t>(length) : 0);
}

}  // namespace talvo_cli
