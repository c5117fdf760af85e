// The numerical routines of the C interface: offset-indexed arrays and the
// fatal exit, the chi-square test and the incomplete gamma function, sorting
// and ranking. The routines that end the process on failure do so here.
#include <cstdint>

#include "include/talvo.h"
#include "numeric/numeric.h"
#include "support/sink.h"

extern "C" {

// The text goes on as it stands; unlike the tests and sorts below, this call is not wrapped in
// exit_on_stop.
TALVO_API void nrerror(const char* text) {
  talvo::nr::nrerror(text);
}

// nl and nh are the first and last valid index, both included: vector(1, 5) is used as v[1] to
// v[5], five elements. The caller owns the array and hands it back to free_vector with the same
// bounds.
TALVO_API float* vector(int nl, int nh) {
  return talvo::nr::vector(nl, nh);
}

TALVO_API int* ivector(int nl, int nh) {
  return talvo::nr::ivector(nl, nh);
}

TALVO_API uint32_t* lvector(int nl, int nh) {
  return talvo::nr::lvector(nl, nh);
}

TALVO_API unsigned char* cvector(int nl, int nh) {
  return talvo::nr::cvector(nl, nh);
}

TALVO_API double* dvector(int nl, int nh) {
  return talvo::nr::dvector(nl, nh);
}

// Rows run from nrl to nrh and columns from ncl to nch, both ends included, so matrix(1, 2, 1, 3)
// has 2 x 3 elements, the last at m[2][3].
TALVO_API float** matrix(int nrl, int nrh, int ncl, int nch) {
  return talvo::nr::matrix(nrl, nrh, ncl, nch);
}

TALVO_API double** dmatrix(int nrl, int nrh, int ncl, int nch) {
  return talvo::nr::dmatrix(nrl, nrh, ncl, nch);
}

TALVO_API int** imatrix(int nrl, int nrh, int ncl, int nch) {
  return talvo::nr::imatrix(nrl, nrh, ncl, nch);
}

// Only the lower bounds of the new numbering are passed, since the upper ones follow from the old
// range: rows 3 to 5 renumbered from newrl = 1 end at 3.
TALVO_API float** submatrix(float** a, int oldrl, int oldrh, int oldcl, int oldch, int newrl,
                            int newcl) {
  return talvo::nr::submatrix(a, oldrl, oldrh, oldcl, oldch, newrl, newcl);
}

TALVO_API float** convert_matrix(float* a, int nrl, int nrh, int ncl, int nch) {
  return talvo::nr::convert_matrix(a, nrl, nrh, ncl, nch);
}

TALVO_API float*** f3tensor(int nrl, int nrh, int ncl, int nch, int ndl, int ndh) {
  return talvo::nr::f3tensor(nrl, nrh, ncl, nch, ndl, ndh);
}

// The pointer was shifted by the lower bound when it was made, so nl must be the value given to
// vector; the plain C free does not fit such a pointer.
TALVO_API void free_vector(float* v, int nl, int nh) {
  talvo::nr::free_vector(v, nl, nh);
}

TALVO_API void free_ivector(int* v, int nl, int nh) {
  talvo::nr::free_ivector(v, nl, nh);
}

TALVO_API void free_lvector(uint32_t* v, int nl, int nh) {
  talvo::nr::free_lvector(v, nl, nh);
}

TALVO_API void free_cvector(unsigned char* v, int nl, int nh) {
  talvo::nr::free_cvector(v, nl, nh);
}

TALVO_API void free_dvector(double* v, int nl, int nh) {
  talvo::nr::free_dvector(v, nl, nh);
}

TALVO_API void free_matrix(float** m, int nrl, int nrh, int ncl, int nch) {
  talvo::nr::free_matrix(m, nrl, nrh, ncl, nch);
}

TALVO_API void free_dmatrix(double** m, int nrl, int nrh, int ncl, int nch) {
  talvo::nr::free_dmatrix(m, nrl, nrh, ncl, nch);
}

TALVO_API void free_imatrix(int** m, int nrl, int nrh, int ncl, int nch) {
  talvo::nr::free_imatrix(m, nrl, nrh, ncl, nch);
}

TALVO_API void free_submatrix(float** b, int nrl, int nrh, int ncl, int nch) {
  talvo::nr::free_submatrix(b, nrl, nrh, ncl, nch);
}

TALVO_API void free_convert_matrix(float** b, int nrl, int nrh, int ncl, int nch) {
  talvo::nr::free_convert_matrix(b, nrl, nrh, ncl, nch);
}

TALVO_API void free_f3tensor(float*** t, int nrl, int nrh, int ncl, int nch, int ndl, int ndh) {
  talvo::nr::free_f3tensor(t, nrl, nrh, ncl, nch, ndl, ndh);
}

// The five figures come back in one result and are copied out only once the test has returned, so
// a Stop ends the process before any of them is written. Each of the five pointers must be valid,
// as none is checked for null.
TALVO_API void cntab1(int** table, int rows, int cols, float* chi_square, float* dof,
                      float* p_value, float* cramers_v, float* contingency) {
  const talvo::ContingencyResult result =
      talvo::exit_on_stop([&] { return talvo::cntab1(table, rows, cols); });
  *chi_square = result.chi_square;
  *dof = result.dof;
  *p_value = result.p_value;
  *cramers_v = result.cramers_v;
  *contingency = result.contingency;
}

TALVO_API float gammq(float a, float x) {
  return talvo::exit_on_stop([&] { return talvo::gammq(a, x); });
}

TALVO_API void gser(float* gamser, float a, float x, float* gln) {
  talvo::exit_on_stop([&] { talvo::gser(gamser, a, x, gln); });
}

TALVO_API void gcf(float* gammcf, float a, float x, float* gln) {
  talvo::exit_on_stop([&] { talvo::gcf(gammcf, a, x, gln); });
}

TALVO_API float gammln(float x) {
  return talvo::gammln(x);
}

// keys is const: the sorted sequence is delivered through order alone, while sort3 and
// sort3wholedata take writable arrays.
TALVO_API void indexx(uint32_t n, const float* keys, uint32_t* order) {
  talvo::exit_on_stop([&] { talvo::indexx(n, keys, order); });
}

TALVO_API void sort3(uint32_t n, float* keys, float* second, float* third) {
  talvo::exit_on_stop([&] { talvo::sort3(n, keys, second, third); });
}

TALVO_API void sort3wholedata(uint32_t n, float* keys, float* second, float* third, float* fourth) {
  talvo::exit_on_stop([&] { talvo::sort3wholedata(n, keys, second, third, fourth); });
}

// sorted is const, so the ranks go to an array of their own; cut_values and n_cuts are outputs as
// well.
TALVO_API void crank(uint32_t n, const float* sorted, float* ranks, float* cut_values,
                     int* n_cuts) {
  talvo::crank(n, sorted, ranks, cut_values, n_cuts);
}

TALVO_API void crankwholedata(uint32_t n, const float* sorted, float* ranks, const float* status,
                              float* cut_values, int* n_cuts) {
  talvo::crankwholedata(n, sorted, ranks, status, cut_values, n_cuts);
}

}  // extern "C"
