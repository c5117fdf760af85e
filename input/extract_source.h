// Where a run gets each marker's extract from: the library's pedigree read
// once into memory (make_pedigree_source) or the tables of the other input
// forms (TableSource), each extract built from memory with the messages and
// stops of the extract writer and reader at the same points of the run, and
// the extract file the run leaves behind as the writer leaves it. Internal
// to the library.
#ifndef TALVO_INPUT_EXTRACT_SOURCE_H
#define TALVO_INPUT_EXTRACT_SOURCE_H

#include <memory>
#include <vector>

#include "input/genotype_table.h"
#include "input/selection.h"
#include "stats/marker_data.h"

namespace talvo {

class ExtractSource {
 public:
  virtual ~ExtractSource() = default;
  // Makes marker k's extract ready (k = 0, 1, ... in order) with the
  // messages and stops of the extract writer; returns its line count.
  virtual int prepare(int k) = 0;
  // Reads the prepared extract into extract, with the reader's messages and
  // stops. The identifiers, sex, affection and covariate are filled once and
  // left in place for later markers.
  virtual void load(int k, int rows, Extract& extract) = 0;
  // The extract in two halves, once prepare(0) has returned: load_leading
  // fills the identifiers, sex, affection and covariate as load does, and
  // load_genotypes gives marker k's genotypes (the alleles load reads), with
  // its stops; load_genotypes runs on any thread and in any marker order,
  // and what it gives may point into the source, which outlives it.
  virtual void load_leading(Extract& extract) const = 0;
  virtual void load_genotypes(int k, MarkerGenotypes& genotypes) const = 0;
  // A run stopping at marker k leaves the extract file as writing every
  // extract up to k's would leave it (silently; the stop has its message
  // already).
  virtual void leave_extract(int k) = 0;
  // Threads the source may use for reading its input at prepare(0), before
  // any marker's replicates start (1 unless told).
  virtual void use_threads(int) {}
};

// Marker k's alleles from source into extract (its other fields left as they
// are): what load does once the leading fields are in place.
void load_alleles(const ExtractSource& source, int k, Extract& extract);

// The library's pedigree file read once (at prepare(0)) into memory.
std::unique_ptr<ExtractSource> make_pedigree_source(const char* ped_path, int marker_count);

// The library's pedigree file read at once, of the map's markers, and
// selected: markers keeps the selected markers, and the source holds the
// selected markers and individuals as a pedigree of only them would.
std::unique_ptr<ExtractSource> make_selected_pedigree_source(const char* ped_path,
                                                             const Selection& selection,
                                                             MarkerList& markers, Transcript& said,
                                                             int threads = 1);

}  // namespace talvo

#endif
