// The marker map: one marker a line, three tab-separated fields
// (marker name, chromosome, location); the line's position is the marker's
// index everywhere else.
#ifndef TALVO_INPUT_MARKER_MAP_H
#define TALVO_INPUT_MARKER_MAP_H

#include <string>
#include <vector>

#include "input/genotype_table.h"

namespace talvo {

// The whole map at path: names, chromosomes and locations as written, with
// the stops of read_marker_map.
MarkerList read_marker_list(const char* path);

// The marker names of the map at path, in file order. A file that cannot be
// opened or a line without exactly three fields is reported and stops the run.
std::vector<std::string> read_marker_map(const char* path);

}  // namespace talvo

#endif
