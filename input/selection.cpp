/*
 * Reduces a read input to the markers and individuals a request asks for. select_data hands views
 * of the identifiers to choose, which checks the option values, reads the list files and returns
 * ascending indices; keep_selected then shrinks the lists and the genotype table by those indices.
 * The frequency filter comes last, as a second pass over the reduced data, because it counts
 * alleles among the kept individuals only. Within choose, the steps narrow one index list after
 * another, so a stop message names the option that left nothing.
 */
#include "input/selection.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "input/plink_fileset.h"
#include "support/format.h"

namespace talvo {
namespace {

bool given(const char* text) {
  return text != nullptr && text[0] != '\0';
}

// A chromosome code as PLINK reads it, with or without "chr", in any case:
// a number as it is, X 23, Y 24, XY 25, MT (or M) 26; -1 for any other name.
long long chromosome_code(std::string_view text) {
  // The length test leaves a bare "chr" whole, so it ends as a name and not as an empty code.
  // Setting bit 0x20 folds ASCII capitals, so "Chr7" and "CHR7" both become "7".
  if (text.size() > 3 && (text[0] | 0x20) == 'c' && (text[1] | 0x20) == 'h' &&
      (text[2] | 0x20) == 'r') {
    text.remove_prefix(3);
  }
  std::string upper;
  for (char c : text) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  if (upper == "X") return 23;
  if (upper == "Y") return 24;
  if (upper == "XY") return 25;
  if (upper == "MT" || upper == "M") return 26;
  // Nine digits at most keep the value far inside long long; a longer run of digits is taken as a
  // name, and "007" gives 7 just as "7" does.
  if (upper.empty() || upper.size() > 9) return -1;
  long long value = 0;
  for (char c : upper) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The --chr list: ranges of codes, and names that are no code (contigs),
// matched as written.
struct Chromosomes {
  std::vector<std::pair<long long, long long>> ranges;
  std::vector<std::string> names;
  bool has(std::string_view chromosome) const {
    // A chromosome that has a code is compared by code alone, so a list of "23" takes "X", "x" and
    // "chrX"; one without a code goes on to the exact, case-sensitive comparison.
    const long long code = chromosome_code(chromosome);
    if (code >= 0) {
      for (const auto& [from, to] : ranges) {
        if (code >= from && code <= to) return true;
      }
      return false;
    }
    for (const std::string& name : names) {
      if (name == chromosome) return true;
    }
    return false;
  }
  // Whether the list names one chromosome, as a window needs.
  bool single() const {
    return (ranges.size() == 1 && names.empty() && ranges[0].first == ranges[0].second) ||
           (ranges.empty() && names.size() == 1);
  }
};

// The list parsed, or the problem with it.
std::optional<std::string> parse_chromosomes(const std::string& list, Chromosomes& into) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = list.find(',', start);
    // For the last item comma is npos, and substr clips the huge length to the rest of the list.
    // "1-3,X" gives the ranges 1 to 3 and 23 to 23; a trailing comma leaves an empty last item,
    // which is refused.
    const std::string item = list.substr(start, comma - start);
    if (item.empty()) return "--chr: '" + list + "' holds an empty item";
    const std::size_t dash = item.find('-');
    if (dash == std::string::npos) {
      const long long code = chromosome_code(item);
      if (code >= 0) {
        into.ranges.emplace_back(code, code);
      } else {
        into.names.push_back(item);
      }
    } else {
      // Both ends have to be codes, so "X-XY" is 23 to 25, and an item with a contig name at
      // either end is refused.
      const long long from = chromosome_code(item.substr(0, dash));
      const long long to = chromosome_code(item.substr(dash + 1));
      if (from < 0 || to < 0) return "--chr: '" + item + "' is no range of chromosome codes";
      if (from > to) return "--chr: the range '" + item + "' runs backwards";
      into.ranges.emplace_back(from, to);
    }
    if (comma == std::string::npos) return std::nullopt;
    start = comma + 1;
  }
}

// A map position as a whole number.
bool position_of(const std::string& text, long long& value) {
  // Eighteen characters stay below the limit of long long, so the value cannot overflow. A lone
  // "-" falls to the length test after the sign.
  if (text.empty() || text.size() > 18) return false;
  std::size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return false;
  value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  if (text[0] == '-') value = -value;
  return true;
}

std::string count_of(std::size_t n, const char* one, const char* many) {
  return decimal(static_cast<long long>(n)) + " " + (n == 1 ? one : many);
}

std::string window_option(const Selection& s) {
  std::string option;
  if (s.from_given) option = "--from-bp " + decimal(s.from_bp);
  if (s.from_given && s.to_given) option += ' ';
  if (s.to_given) option += "--to-bp " + decimal(s.to_bp);
  return option;
}

// The input's markers or individuals after one step: stops when the step
// left none of the ones it was given.
void stop_if_emptied(std::size_t before, std::size_t after, const char* what,
                     const std::string& option) {
  // An input that had none to begin with passes, so the option is blamed only for what it removed
  // itself.
  if (before > 0 && after == 0) {
    fail_input("Error: no " + std::string(what) + " is left after " + option + ".\n");
  }
}

// The first word of every line of path.
std::unordered_map<std::string, bool> marker_names(const std::string& path) {
  std::unordered_map<std::string, bool> names;
  read_words(path, [&](const std::vector<std::string_view>& words, long long) {
    // False means not yet met in the data. emplace ignores a repeated name, so a name listed twice
    // counts once in the warning.
    names.emplace(std::string(words[0]), false);
  });
  return names;
}

// "FID\tIID" of every line of path (option names it in a message).
std::unordered_map<std::string, bool> individual_names(const std::string& path,
                                                       const char* option) {
  std::unordered_map<std::string, bool> names;
  read_words(path, [&](const std::vector<std::string_view>& words, long long line) {
    if (words.size() < 2) {
      fail_input("Error: " + path + " line " + decimal(line) + " (" + option + "): '" +
                 std::string(words[0]) +
                 "' is not a family and an individual identifier (FID IID).\n");
    }
    // The same joined form as key in choose_individuals; if only one of them changes, --keep and
    // --remove stop matching.
    names.emplace(std::string(words[0]) + '\t' + std::string(words[1]), false);
  });
  return names;
}

void warn_absent(const std::unordered_map<std::string, bool>& names, const char* one,
                 const char* many, const std::string& path, const char* option, Transcript& said) {
  std::size_t absent = 0;
  for (const auto& [name, found] : names) absent += found ? 0 : 1;
  if (absent == 0) return;
  said.emit(Channel::err, Kind::error,
            "Warning: " + count_of(absent, one, many) + " named in " + path + " (" + option + ") " +
                (absent == 1 ? "is" : "are") + " not in the data.\n");
}

std::vector<std::size_t> choose_individuals(const Selection& s, const SelectionInput& input,
                                            Transcript& said) {
  std::vector<std::size_t> kept;
  // The steps below walk these input rows, not the lines of the list files, so the result stays
  // ascending whatever order the files have.
  for (std::size_t i = 0; i < input.family.size(); ++i) kept.push_back(i);
  auto key = [&](std::size_t i) {
    return std::string(input.family[i]) + '\t' + std::string(input.individual[i]);
  };
  if (!s.keep.empty()) {
    auto names = individual_names(s.keep, "--keep");
    const std::size_t before = kept.size();
    std::vector<std::size_t> in;
    for (const std::size_t i : kept) {
      const auto found = names.find(key(i));
      if (found == names.end()) continue;
      found->second = true;
      in.push_back(i);
    }
    kept = std::move(in);
    warn_absent(names, "individual", "individuals", s.keep, "--keep", said);
    stop_if_emptied(before, kept.size(), "individual", "--keep " + s.keep);
  }
  if (!s.remove.empty()) {
    const auto names = individual_names(s.remove, "--remove");
    const std::size_t before = kept.size();
    std::vector<std::size_t> in;
    for (const std::size_t i : kept) {
      // --remove acts on what --keep left, and a name it lists that the data lack passes without a
      // warning.
      if (names.find(key(i)) == names.end()) in.push_back(i);
    }
    kept = std::move(in);
    stop_if_emptied(before, kept.size(), "individual", "--remove " + s.remove);
  }
  return kept;
}

// Keeps the markers of kept for which keeps(k) holds.
template <class Keeps>
void filter(std::vector<std::size_t>& kept, Keeps&& keeps) {
  std::vector<std::size_t> in;
  for (const std::size_t k : kept) {
    if (keeps(k)) in.push_back(k);
  }
  kept = std::move(in);
}

// Applies --chr, the window, --extract and --exclude in that order, each to the markers the step
// before left. The entries stay indices of the full marker list throughout, so the result needs no
// translation.
std::vector<std::size_t> choose_markers(const Selection& s, const MarkerList& markers,
                                        Transcript& said) {
  std::vector<std::size_t> kept;
  for (std::size_t k = 0; k < markers.size(); ++k) kept.push_back(k);
  if (!s.chromosomes.empty()) {
    Chromosomes chromosomes;
    if (const auto problem = parse_chromosomes(s.chromosomes, chromosomes)) {
      fail_input("Error: " + *problem + ".\n");
    }
    const std::size_t before = kept.size();
    filter(kept, [&](std::size_t k) { return chromosomes.has(markers.chromosome[k]); });
    stop_if_emptied(before, kept.size(), "marker", "--chr " + s.chromosomes);
  }
  if (s.window()) {
    const std::size_t before = kept.size();
    // Only markers that passed --chr reach this test, so a position that is no whole number on
    // another chromosome stops nothing. Both bounds are inclusive: with 100 and 200 given, a
    // marker at 200 stays.
    filter(kept, [&](std::size_t k) {
      long long position = 0;
      if (!position_of(markers.position[k], position)) {
        fail_input("Error: the position '" + markers.position[k] + "' of the marker " +
                   markers.name[k] + " is not a whole number, which " + window_option(s) +
                   " needs.\n");
      }
      return (!s.from_given || position >= s.from_bp) && (!s.to_given || position <= s.to_bp);
    });
    stop_if_emptied(before, kept.size(), "marker", window_option(s));
  }
  if (!s.extract.empty()) {
    auto names = marker_names(s.extract);
    // Every marker of a name counts as found, those outside --chr too.
    for (std::size_t k = 0; k < markers.size(); ++k) {
      const auto found = names.find(markers.name[k]);
      if (found != names.end()) found->second = true;
    }
    const std::size_t before = kept.size();
    filter(kept, [&](std::size_t k) { return names.contains(markers.name[k]); });
    warn_absent(names, "marker", "markers", s.extract, "--extract", said);
    stop_if_emptied(before, kept.size(), "marker", "--extract " + s.extract);
  }
  if (!s.exclude.empty()) {
    const auto names = marker_names(s.exclude);
    const std::size_t before = kept.size();
    filter(kept, [&](std::size_t k) { return !names.contains(markers.name[k]); });
    stop_if_emptied(before, kept.size(), "marker", "--exclude " + s.exclude);
  }
  return kept;
}

// Per byte of four codes: how many are 0 (both A1), 2 (one of each) and 3
// (both A2), a byte each.
std::array<std::uint32_t, 256> code_counts() {
  // A count is at most 4, so the three bytes of an entry cannot run into each other. Byte 0xB0
  // holds the codes 0, 0, 3, 2 from the low end and gives 2 + (1 << 8) + (1 << 16); a missing code
  // adds nothing.
  std::array<std::uint32_t, 256> counts{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    for (unsigned j = 0; j < 4; ++j) {
      const unsigned code = (byte >> (2 * j)) & 3u;
      if (code == GenotypeTable::kHomozygous1) counts[byte] += 1;
      if (code == GenotypeTable::kHeterozygous) counts[byte] += 1u << 8;
      if (code == GenotypeTable::kHomozygous2) counts[byte] += 1u << 16;
    }
  }
  return counts;
}

}  // namespace

bool Selection::everything() const {
  // A NaN maf is not equal to 0, so it does not pass as no selection and goes on to be refused by
  // selection_problem.
  return extract.empty() && exclude.empty() && keep.empty() && remove.empty() &&
         chromosomes.empty() && !window() && maf == 0;
}

Selection selection_of(const talvo_run_request& r) {
  Selection s;
  if (given(r.extract)) s.extract = r.extract;
  if (given(r.exclude)) s.exclude = r.exclude;
  if (given(r.keep)) s.keep = r.keep;
  if (given(r.remove)) s.remove = r.remove;
  if (given(r.chromosomes)) s.chromosomes = r.chromosomes;
  // Bits of bp_window tell whether a bound was given, so a bound of 0 is usable; the copied values
  // count only where their flag is set.
  s.from_given = (r.bp_window & TALVO_FROM_BP) != 0;
  s.to_given = (r.bp_window & TALVO_TO_BP) != 0;
  s.from_bp = r.from_bp;
  s.to_bp = r.to_bp;
  s.maf = r.maf;
  return s;
}

std::optional<std::string> selection_problem(const Selection& s) {
  Chromosomes chromosomes;
  if (!s.chromosomes.empty()) {
    if (auto problem = parse_chromosomes(s.chromosomes, chromosomes)) return problem;
  }
  if (s.window()) {
    // Positions start anew on each chromosome, so a window needs exactly one. Without --chr the
    // parsed list is empty, which is not single either.
    if (!chromosomes.single()) return window_option(s) + " needs one chromosome in --chr";
    if (s.from_given && s.to_given && s.from_bp > s.to_bp)
      return "--from-bp " + decimal(s.from_bp) + " is beyond --to-bp " + decimal(s.to_bp);
  }
  // NaN fails both comparisons.
  if (!(s.maf >= 0.0 && s.maf <= 0.5)) {
    std::string value;
    appendf(value, "%g", s.maf);
    return "--maf " + value + " is not a frequency from 0 to 0.5";
  }
  return std::nullopt;
}

Kept choose(const Selection& s, const SelectionInput& input, Transcript& said) {
  if (const auto problem = selection_problem(s)) fail_input("Error: " + *problem + ".\n");
  Kept kept;
  kept.individuals = choose_individuals(s, input, said);
  kept.markers = choose_markers(s, *input.markers, said);
  return kept;
}

std::vector<std::size_t> frequent_markers(const Selection& s, const GenotypeTable& genotypes) {
  static const std::array<std::uint32_t, 256> counts = code_counts();
  const std::size_t n = genotypes.individuals();
  // Whole bytes go through the table four individuals at a time: with 10 individuals, two bytes
  // cover 0 to 7 and the single steps take 8 and 9 from the third.
  const std::size_t full = n / 4;
  std::vector<std::size_t> kept;
  for (std::size_t k = 0; k < genotypes.markers(); ++k) {
    const std::uint8_t* codes = genotypes.marker_codes(k);
    std::uint64_t hom1 = 0, het = 0, hom2 = 0;
    for (std::size_t b = 0; b < full; ++b) {
      const std::uint32_t c = counts[codes[b]];
      hom1 += c & 0xFFu;
      het += (c >> 8) & 0xFFu;
      hom2 += c >> 16;
    }
    // The last byte's codes past the last individual are no genotypes.
    for (std::size_t i = 4 * full; i < n; ++i) {
      const unsigned code = (codes[i / 4] >> (2 * (i % 4))) & 3u;
      hom1 += code == GenotypeTable::kHomozygous1 ? 1 : 0;
      het += code == GenotypeTable::kHeterozygous ? 1 : 0;
      hom2 += code == GenotypeTable::kHomozygous2 ? 1 : 0;
    }
    // Two alleles per valid genotype. With hom1 1, het 2 and hom2 5 the allele counts are 4 and 12
    // of 16, so the minor share is 0.25 and the marker stays at --maf 0.25.
    const std::uint64_t alleles = 2 * (hom1 + het + hom2);
    const std::uint64_t allele1 = 2 * hom1 + het, allele2 = 2 * hom2 + het;
    // The minor allele's share, at least maf: the allele-1 frequency lies in
    // [maf, 1 - maf] without 1 - maf rounding. No valid genotype, no frequency.
    const std::uint64_t minor = std::min(allele1, allele2);
    if (alleles > 0 && static_cast<double>(minor) / static_cast<double>(alleles) >= s.maf) {
      kept.push_back(k);
    }
  }
  std::string option;
  appendf(option, "--maf %g", s.maf);
  stop_if_emptied(genotypes.markers(), kept.size(), "marker", option);
  return kept;
}

// Shrinks the lists and the table by the same indices, so that entry i of each still means the
// same individual or marker. kept has to be ascending and free of repeats: the size test takes
// equal counts to mean everything, and keep_entries moves entries down in place.
void keep_selected(const Kept& kept, GenotypeData& data) {
  // Everything kept: no copy of the table.
  if (kept.markers.size() == data.markers.size() &&
      kept.individuals.size() == data.individuals.size()) {
    return;
  }
  Individuals& people = data.individuals;
  if (kept.individuals.size() != people.size()) {
    for (std::vector<std::string>* words :
         {&people.family_id, &people.individual_id, &people.sex_word, &people.affection_word}) {
      keep_entries(kept.individuals, *words);
    }
    keep_entries(kept.individuals, people.sex);
    keep_entries(kept.individuals, people.affection);
    for (Covariate& c : people.covariates) {
      keep_entries(kept.individuals, c.word);
      keep_entries(kept.individuals, c.value);
    }
  }
  MarkerList& markers = data.markers;
  for (std::vector<std::string>* list : {&markers.name, &markers.chromosome, &markers.position}) {
    keep_entries(kept.markers, *list);
  }
  data.genotypes = data.genotypes.select(kept.markers, kept.individuals);
}

void select_data(const Selection& s, GenotypeData& data, Transcript& said) {
  if (s.everything()) return;
  SelectionInput input;
  input.markers = &data.markers;
  for (std::size_t i = 0; i < data.individuals.size(); ++i) {
    // These views point into the strings of data, so input is emptied before keep_selected moves
    // those strings.
    input.family.emplace_back(data.individuals.family_id[i]);
    input.individual.emplace_back(data.individuals.individual_id[i]);
  }
  Kept kept = choose(s, input, said);
  input = {};
  keep_selected(kept, data);
  // Counted on the reduced table, so the shares rest on the kept individuals alone, and the
  // indices are those of the already shortened marker list.
  if (s.maf > 0) {
    Kept frequent;
    frequent.markers = frequent_markers(s, data.genotypes);
    // keep_selected takes the list as complete, so an empty one would drop every individual.
    for (std::size_t i = 0; i < data.individuals.size(); ++i) frequent.individuals.push_back(i);
    keep_selected(frequent, data);
  }
}

}  // namespace talvo
