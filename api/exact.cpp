// fexact: Fisher's exact test with every argument by address.
#include "exact/exact.h"
#include "exact/network.h"
#include "include/talvo.h"

extern "C" TALVO_API void fexact(const int* row_count, const int* column_count, const double* table,
                                 const int* leading_dim, const double* expected_cutoff,
                                 const double* percent_cutoff, const double* min_expected,
                                 double* observed_prob, double* p_value,
                                 const int* workspace_size) {
  try {
    talvo::fisher_exact(*row_count, *column_count, table, *leading_dim, *expected_cutoff,
                        *percent_cutoff, *min_expected, observed_prob, p_value, *workspace_size);
  } catch (...) {
    // Nothing may cross the C boundary; only a failing message buffer gets here.
    *observed_prob = talvo::kNoResult;
    *p_value = talvo::kNoResult;
  }
}
