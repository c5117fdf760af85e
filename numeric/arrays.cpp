// Offset-indexed vectors, matrices and tensors and the fatal exit of the
// numerical routines, after the memory layout of Press, Teukolsky, Vetterling
// and Flannery, Numerical Recipes in C (2nd ed., 1992), section 1.2 and
// appendix B: one spare element in front of each block, the returned pointer
// shifted so that its lowest valid index is the block's second element.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "numeric/numeric.h"
#include "support/sink.h"

namespace talvo {

void numerical_error(const char* text) {
  std::string message;
  appendf(message, "Numerical Recipes run-time error...\n%s\n...now exiting to system...\n",
          text != nullptr ? text : "");
  stop_saying(1, Channel::err, message);
}

namespace nr {
namespace {

using Index = std::int64_t;  // bounds are 32-bit; their differences are not

// Bytes for count elements of size each, or 0 when that cannot be asked for.
std::size_t block_bytes(Index count, std::size_t size) {
  std::size_t bytes = 0;
  if (count < 1 || __builtin_mul_overflow(static_cast<std::size_t>(count), size, &bytes)) return 0;
  return bytes;
}

// a x b + 1 (a block with its spare element), or -1 when a or b is negative
// or the product overflows.
Index count_with_spare(Index a, Index b) {
  Index product = 0;
  if (a < 0 || b < 0 || __builtin_mul_overflow(a, b, &product) || product == INT64_MAX) return -1;
  return product + 1;
}

template <class T>
T* allocate(Index count) {
  const std::size_t bytes = block_bytes(count, sizeof(T));
  return bytes == 0 ? nullptr : static_cast<T*>(std::malloc(bytes));
}

// The address p with p[lo] at block[1].
template <class T>
T* shifted(T* block, int lo) {
  return block + (1 - static_cast<Index>(lo));
}

template <class T>
T* block_of(T* p, int lo) {
  return p + (static_cast<Index>(lo) - 1);
}

template <class T>
T* offset_vector(int nl, int nh, const char* failure) {
  // An inverted range is a request no heap can meet.
  T* block = allocate<T>(static_cast<Index>(nh) - nl + 2);
  if (block == nullptr) nrerror(failure);
  return shifted(block, nl);
}

// Row pointers and the element block. A matrix without rows still gets a
// slot for m[nrl], which holds the element block for its release.
template <class T>
T** offset_matrix(int nrl, int nrh, int ncl, int nch) {
  const Index nrow = static_cast<Index>(nrh) - nrl + 1;
  const Index ncol = static_cast<Index>(nch) - ncl + 1;
  T** rows = nrow < 0 ? nullptr : allocate<T*>(std::max<Index>(nrow, 1) + 1);
  if (rows == nullptr) nrerror("allocation failure 1 in matrix()");
  T* block = allocate<T>(count_with_spare(nrow, ncol));
  if (block == nullptr) {
    std::free(rows);  // keeps leak checkers quiet; the process ends anyway
    nrerror("allocation failure 2 in matrix()");
  }
  T** m = shifted(rows, nrl);
  m[nrl] = shifted(block, ncl);
  for (Index i = static_cast<Index>(nrl) + 1; i <= nrh; ++i) m[i] = m[i - 1] + ncol;
  return m;
}

template <class T>
void free_offset_matrix(T** m, int nrl, int ncl) {
  std::free(block_of(m[nrl], ncl));
  std::free(block_of(m, nrl));
}

}  // namespace

void nrerror(const char* text) {
  exit_on_stop([&] { numerical_error(text); });
  exit_process(1);
}

float* vector(int nl, int nh) {
  return offset_vector<float>(nl, nh, "allocation failure in vector()");
}
int* ivector(int nl, int nh) {
  return offset_vector<int>(nl, nh, "allocation failure in ivector()");
}
uint32_t* lvector(int nl, int nh) {
  return offset_vector<uint32_t>(nl, nh, "allocation failure in lvector()");
}
unsigned char* cvector(int nl, int nh) {
  return offset_vector<unsigned char>(nl, nh, "allocation failure in cvector()");
}
double* dvector(int nl, int nh) {
  return offset_vector<double>(nl, nh, "allocation failure in dvector()");
}

float** matrix(int nrl, int nrh, int ncl, int nch) {
  return offset_matrix<float>(nrl, nrh, ncl, nch);
}
double** dmatrix(int nrl, int nrh, int ncl, int nch) {
  return offset_matrix<double>(nrl, nrh, ncl, nch);
}
int** imatrix(int nrl, int nrh, int ncl, int nch) {
  return offset_matrix<int>(nrl, nrh, ncl, nch);
}

float** submatrix(float** a, int oldrl, int oldrh, int oldcl, int /*oldch*/, int newrl, int newcl) {
  const Index nrow = static_cast<Index>(oldrh) - oldrl + 1;
  float** rows = nrow < 0 ? nullptr : allocate<float*>(nrow + 1);
  if (rows == nullptr) nrerror("allocation failure in submatrix()");
  float** m = shifted(rows, newrl);
  const Index shift = static_cast<Index>(oldcl) - newcl;
  for (Index i = oldrl, j = newrl; i <= oldrh; ++i, ++j) m[j] = a[i] + shift;
  return m;
}

float** convert_matrix(float* a, int nrl, int nrh, int ncl, int nch) {
  const Index nrow = static_cast<Index>(nrh) - nrl + 1;
  const Index ncol = static_cast<Index>(nch) - ncl + 1;
  // As in matrix: a slot for m[nrl] even without rows.
  float** rows = nrow < 0 ? nullptr : allocate<float*>(std::max<Index>(nrow, 1) + 1);
  if (rows == nullptr) nrerror("allocation failure in convert_matrix()");
  float** m = shifted(rows, nrl);
  m[nrl] = a - static_cast<Index>(ncl);
  for (Index i = static_cast<Index>(nrl) + 1; i <= nrh; ++i) m[i] = m[i - 1] + ncol;
  return m;
}

float*** f3tensor(int nrl, int nrh, int ncl, int nch, int ndl, int ndh) {
  const Index nrow = static_cast<Index>(nrh) - nrl + 1;
  const Index ncol = static_cast<Index>(nch) - ncl + 1;
  const Index ndep = static_cast<Index>(ndh) - ndl + 1;
  float*** rows = nrow < 0 ? nullptr : allocate<float**>(std::max<Index>(nrow, 1) + 1);
  if (rows == nullptr) nrerror("allocation failure 1 in f3tensor()");
  // Row nrl's column pointers are set even when the tensor has no rows, and
  // t[nrl][ncl] even without columns: room for them as in matrix.
  const Index slots = count_with_spare(std::max<Index>(nrow, 1), std::max<Index>(ncol, 1));
  float** columns = ncol < 0 ? nullptr : allocate<float*>(slots);
  if (columns == nullptr) {
    std::free(rows);
    nrerror("allocation failure 2 in f3tensor()");
  }
  const Index plane = count_with_spare(nrow, ncol) - 1;  // column pointers in use
  const Index elements = count_with_spare(plane, ndep);
  float* block = allocate<float>(elements);
  if (block == nullptr) {
    std::free(columns);
    std::free(rows);
    nrerror("allocation failure 3 in f3tensor()");
  }
  float*** t = shifted(rows, nrl);
  t[nrl] = shifted(columns, ncl);
  t[nrl][ncl] = shifted(block, ndl);
  for (Index j = static_cast<Index>(ncl) + 1; j <= nch; ++j) t[nrl][j] = t[nrl][j - 1] + ndep;
  for (Index i = static_cast<Index>(nrl) + 1; i <= nrh; ++i) {
    t[i] = t[i - 1] + ncol;
    t[i][ncl] = t[i - 1][ncl] + ncol * ndep;
    for (Index j = static_cast<Index>(ncl) + 1; j <= nch; ++j) t[i][j] = t[i][j - 1] + ndep;
  }
  return t;
}

void free_vector(float* v, int nl, int /*nh*/) {
  std::free(block_of(v, nl));
}
void free_ivector(int* v, int nl, int /*nh*/) {
  std::free(block_of(v, nl));
}
void free_lvector(uint32_t* v, int nl, int /*nh*/) {
  std::free(block_of(v, nl));
}
void free_cvector(unsigned char* v, int nl, int /*nh*/) {
  std::free(block_of(v, nl));
}
void free_dvector(double* v, int nl, int /*nh*/) {
  std::free(block_of(v, nl));
}

void free_matrix(float** m, int nrl, int /*nrh*/, int ncl, int /*nch*/) {
  free_offset_matrix(m, nrl, ncl);
}
void free_dmatrix(double** m, int nrl, int /*nrh*/, int ncl, int /*nch*/) {
  free_offset_matrix(m, nrl, ncl);
}
void free_imatrix(int** m, int nrl, int /*nrh*/, int ncl, int /*nch*/) {
  free_offset_matrix(m, nrl, ncl);
}

void free_submatrix(float** b, int nrl, int /*nrh*/, int /*ncl*/, int /*nch*/) {
  std::free(block_of(b, nrl));
}
void free_convert_matrix(float** b, int nrl, int /*nrh*/, int /*ncl*/, int /*nch*/) {
  std::free(block_of(b, nrl));
}

void free_f3tensor(float*** t, int nrl, int /*nrh*/, int ncl, int /*nch*/, int ndl, int /*ndh*/) {
  std::free(block_of(t[nrl][ncl], ndl));
  std::free(block_of(t[nrl], ncl));
  std::free(block_of(t, nrl));
}

}  // namespace nr
}  // namespace talvo
