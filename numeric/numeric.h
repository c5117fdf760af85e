// The numerical core: fatal numerical errors, chi-square analysis of
// contingency tables with the incomplete gamma function, and sorting and
// ranking with the list of cut values. The rest of the library calls these;
// the exported plain-name routines are thin wrappers that end the process on
// a stop. Failures here emit their three lines and throw talvo::Stop{1}; work
// arrays are RAII, so nothing leaks when a host survives the stop.
//
// Arrays are 1-based as everywhere in the numerical routines: a pointer p to
// n entries is used as p[1] .. p[n] (pass the address one element before the
// first entry, or the data() of a vector with a spare slot in front).
#ifndef TALVO_NUMERIC_NUMERIC_H
#define TALVO_NUMERIC_NUMERIC_H

#include <cstdint>
#include <vector>

#include "include/talvo.h"

namespace talvo {

// Writes "Numerical Recipes run-time error...", text and "...now exiting to
// system..." as three lines on standard error (through the sink), then stops
// with status 1.
[[noreturn]] void numerical_error(const char* text);

// ---------------------------------------------------------------------------
// Chi-square contingency analysis
// ---------------------------------------------------------------------------

struct ContingencyResult {
  float chi_square;
  float dof;
  float p_value;
  float cramers_v;
  float contingency;
};

// Pearson's chi-square for the rows x cols table table[1..rows][1..cols].
// Stops with "Invalid arguments in routine gammq" when fewer than two rows or
// two columns are non-empty.
ContingencyResult cntab1(const int* const* table, int rows, int cols);

// The p_value of cntab1 for the 2 x 2 table ((n11, n12), (n21, n22)), bit for
// bit, without touching the heap. Stops as cntab1 does for a degenerate table.
float chi_square_2x2_pvalue(int n11, int n12, int n21, int n22);

// Q(a, x) = 1 - P(a, x); requires x >= 0 and a > 0.
float gammq(float a, float x);
// P(a, x) by its series into *gamser, ln Gamma(a) into *gln.
void gser(float* gamser, float a, float x, float* gln);
// Q(a, x) by its continued fraction into *gammcf, ln Gamma(a) into *gln.
void gcf(float* gammcf, float a, float x, float* gln);
// ln Gamma(x) for x > 0.
float gammln(float x);

// ---------------------------------------------------------------------------
// Sorting and ranking
// ---------------------------------------------------------------------------

// order[1..n] becomes the permutation that sorts keys[1..n] ascending. Equal
// keys keep the order this quicksort gives them (numeric/sort.cpp), which the
// whole-sample replicates shuffle in: another sort changes their p-values.
void indexx(std::uint32_t n, const float* keys, std::uint32_t* order);

// indexx's order of keys[1..n] in order[1..n] of a vector of n + 1 (slot 0
// spare), for companions that are not 32-bit words; its allocation fails as
// sort3's does.
std::vector<std::uint32_t> index_order(std::uint32_t n, const float* keys);

// Sorts keys[1..n] ascending and moves the companions (as 32-bit words) with
// them; equal keys end in indexx's order.
void sort3(std::uint32_t n, float* keys, float* second, float* third);
void sort3wholedata(std::uint32_t n, float* keys, float* second, float* third, float* fourth);

// Ranks of sorted[1..n] (ties averaged) into ranks[1..n] (may be sorted
// itself), one cut value per run of equal values from the run that holds
// position 20 on into cut_values[1..*n_cuts]. cut_values needs room for n.
void crank(std::uint32_t n, const float* sorted, float* ranks, float* cut_values, int* n_cuts);
// As crank, with the first cut at the shortest prefix that holds at least 20
// status-1 and 20 status-2 entries (status[1..n], parallel to sorted).
void crankwholedata(std::uint32_t n, const float* sorted, float* ranks, const float* status,
                    float* cut_values, int* n_cuts);

// The offset-indexed arrays of the exported allocators, on the layout of
// Numerical Recipes in C; nrerror ends the process after its message.
namespace nr {
[[noreturn]] void nrerror(const char* text);
float* vector(int nl, int nh);
int* ivector(int nl, int nh);
std::uint32_t* lvector(int nl, int nh);
unsigned char* cvector(int nl, int nh);
double* dvector(int nl, int nh);
float** matrix(int nrl, int nrh, int ncl, int nch);
double** dmatrix(int nrl, int nrh, int ncl, int nch);
int** imatrix(int nrl, int nrh, int ncl, int nch);
float** submatrix(float** a, int oldrl, int oldrh, int oldcl, int oldch, int newrl, int newcl);
float** convert_matrix(float* a, int nrl, int nrh, int ncl, int nch);
float*** f3tensor(int nrl, int nrh, int ncl, int nch, int ndl, int ndh);
void free_vector(float* v, int nl, int nh);
void free_ivector(int* v, int nl, int nh);
void free_lvector(std::uint32_t* v, int nl, int nh);
void free_cvector(unsigned char* v, int nl, int nh);
void free_dvector(double* v, int nl, int nh);
void free_matrix(float** m, int nrl, int nrh, int ncl, int nch);
void free_dmatrix(double** m, int nrl, int nrh, int ncl, int nch);
void free_imatrix(int** m, int nrl, int nrh, int ncl, int nch);
void free_submatrix(float** b, int nrl, int nrh, int ncl, int nch);
void free_convert_matrix(float** b, int nrl, int nrh, int ncl, int nch);
void free_f3tensor(float*** t, int nrl, int nrh, int ncl, int nch, int ndl, int ndh);
}  // namespace nr

}  // namespace talvo

#endif
