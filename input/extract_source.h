// Where the driver gets each marker's extract from. The literal engine writes
// the extract file from the pedigree file for every marker and reads it back;
// the in-memory engine reads the pedigree file once and builds every extract
// from memory, with the same messages at the same points of the run and the
// same extract file left behind. The literal engine is the reference the
// tests hold the other to. Internal to the library.
#ifndef TALVO_INPUT_EXTRACT_SOURCE_H
#define TALVO_INPUT_EXTRACT_SOURCE_H

#include <memory>
#include <vector>

#include "run/marker.h"
#include "support/settings.h"

namespace talvo {

class ExtractSource {
 public:
  virtual ~ExtractSource() = default;
  // Makes marker k's extract ready (k = 0, 1, ... in order) with the
  // messages and stops of the extract writer; returns its line count.
  virtual int prepare(int k) = 0;
  // Reads the prepared extract into extract, with the reader's messages and
  // stops. The in-memory engine fills the identifiers, sex, affection and
  // covariate once and leaves them in place for later markers.
  virtual void load(int k, int rows, Extract& extract) = 0;
  // Whether an extract can also be loaded in two halves, on any thread and in
  // any marker order, once prepare(0) has returned: load_leading fills the
  // identifiers, sex, affection and covariate as load does, and load_alleles
  // gives marker k's alleles as load reads them, with its stops.
  virtual bool loads_apart() const { return false; }
  virtual void load_leading(Extract&) const {}
  virtual void load_alleles(int, std::vector<float>&, std::vector<float>&) const {}
  // A run stopping at marker k leaves the extract file as the literal
  // engine leaves it then (silently; the stop has its message already).
  virtual void leave_extract(int k) = 0;
};

std::unique_ptr<ExtractSource> make_extract_source(ExtractEngine engine, const char* ped_path,
                                                   int marker_count);

}  // namespace talvo

#endif
