// The header line every result table begins with, whichever entry wrote it.
// Internal to the library.
#ifndef TALVO_OUTPUT_RESULT_TABLE_H
#define TALVO_OUTPUT_RESULT_TABLE_H

namespace talvo {

inline constexpr const char* kResultHeader =
    "mark\tpval.raw\tpval.perm\tsd.pval\tfreq.case\tfreq.control\tcuttrait\tOR\tlowerCI\tupperCI\t"
    "total_permutation\tnumaff\tnumaff.subset\tnumunaff\tnumunaff.subset\n";

}  // namespace talvo

#endif
