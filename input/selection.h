// Selection of markers and individuals as PLINK spells it (--extract,
// --exclude, --keep, --remove, --chr, --from-bp/--to-bp, --maf), made once
// after an input is read and before the analysis, the same for every input
// form: it keeps the map's order and the individuals' order, so that a run
// over a selection is the run over a fileset that holds only the selection.
// Internal to the library.
#ifndef TALVO_INPUT_SELECTION_H
#define TALVO_INPUT_SELECTION_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "include/talvo.h"
#include "input/genotype_table.h"
#include "support/sink.h"

namespace talvo {

struct Selection {
  std::string extract, exclude, keep, remove;  // file paths; empty: not given
  std::string chromosomes;                     // the --chr list; empty: every chromosome
  bool from_given = false, to_given = false;   // --from-bp, --to-bp
  long long from_bp = 0, to_bp = 0;
  double maf = 0;  // 0: no frequency filter
  bool window() const { return from_given || to_given; }
  // Whether it keeps everything (no option given).
  bool everything() const;
};

// The selection a request carries.
Selection selection_of(const talvo_run_request& request);

// What is wrong with the selection's values (the --chr list, the window,
// the frequency), as the message of a refusal; nullopt when they are usable.
// Reads no file.
std::optional<std::string> selection_problem(const Selection& selection);

// What a selection keeps, indices ascending.
struct Kept {
  std::vector<std::size_t> markers, individuals;
};

// What the selection sees of an input: its markers and its individuals'
// identifiers.
struct SelectionInput {
  const MarkerList* markers = nullptr;
  std::vector<std::string_view> family, individual;
};

// The markers and individuals the selection keeps, all but the frequency
// filter. Names of --extract and --keep that the input lacks are counted in a
// warning to said; a file that cannot be read, a malformed line, and a
// selection that keeps no marker or no individual stop the run with a message
// that names the option.
Kept choose(const Selection& selection, const SelectionInput& input, Transcript& said);

// The markers of genotypes (those of a selection's individuals only) whose
// allele-1 frequency among the individuals with a valid genotype is in
// [maf, 1 - maf], by index; a marker without a valid genotype has none.
// Stops the run when none is left.
std::vector<std::size_t> frequent_markers(const Selection& selection,
                                          const GenotypeTable& genotypes);

// The entries of values at kept (ascending), in their order.
template <class T>
void keep_entries(const std::vector<std::size_t>& kept, std::vector<T>& values) {
  std::size_t to = 0;
  for (const std::size_t from : kept) {
    if (to != from) values[to] = std::move(values[from]);
    ++to;
  }
  values.resize(to);
}

// data with only what kept holds.
void keep_selected(const Kept& kept, GenotypeData& data);

// A fileset's or a host's data selected, once its covariates and phenotype
// are joined: nothing changes without a selection.
void select_data(const Selection& selection, GenotypeData& data, Transcript& said);

}  // namespace talvo

#endif
