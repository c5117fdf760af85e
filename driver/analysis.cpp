// Placeholder until the scan lands: accepted markers produce no row yet.
#include "driver/marker.h"

namespace talvo {

void analyse_marker(const RunContext&, const std::string&, const Extract&, MarkerSample&) {}

}  // namespace talvo
