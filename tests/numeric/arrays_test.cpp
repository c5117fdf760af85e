// Offset-indexed allocators and the fatal exit. Every test writes each usable
// element and releases what it got: under AddressSanitizer a wrong offset, a
// block one element short or a release of the wrong address fails the test.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "numeric/numeric.h"
#include "talvo.h"
#include "tests/numeric/fatal_text.h"
#include "tests/support/recorder.h"

namespace {

using numeric_test::fatal_lines;

// Both bounds are inclusive, so a range holds hi - lo + 1 elements: {-3, 4} holds 8 and {7, 6}
// none.
struct Range {
  int lo;
  int hi;
};

// Includes an empty range (hi = lo - 1) and ranges that start below 1.
const std::vector<Range> kRanges = {{1, 1}, {1, 10}, {0, 10}, {-3, 4}, {5, 5}, {7, 6}, {100, 103}};

// T appears in no parameter type, so callers must name it. The release gets the same bounds as the
// allocation, since the pointer is offset by lo and the start of the block can be found again only
// with that value.
template <class T, class Alloc, class Free>
void check_vector(Alloc alloc, Free release) {
  for (const Range r : kRanges) {
    SCOPED_TRACE(testing::Message() << "[" << r.lo << ".." << r.hi << "]");
    T* v = alloc(r.lo, r.hi);
    // An empty range must also give a non-null pointer that can be released; its two loops do not
    // run.
    ASSERT_NE(v, nullptr);
    // Fills the whole range before reading any of it, so that two elements sharing storage would
    // show. For -3..4, v[-3] holds 1 and v[4] holds 8. The longest range has 11 elements, so the
    // values fit an unsigned char too.
    for (int i = r.lo; i <= r.hi; ++i) v[i] = static_cast<T>(i - r.lo + 1);
    for (int i = r.lo; i <= r.hi; ++i) EXPECT_EQ(v[i], static_cast<T>(i - r.lo + 1));
    release(v, r.lo, r.hi);
  }
}

TEST(OffsetVector, EveryTypeUsesItsRangeAndReleasesItsBlock) {
  // Each allocator is paired with its own release function, and T must match the element type it
  // returns; for lvector that is uint32_t.
  check_vector<float>(vector, free_vector);
  check_vector<int>(ivector, free_ivector);
  check_vector<uint32_t>(lvector, free_lvector);
  check_vector<unsigned char>(cvector, free_cvector);
  check_vector<double>(dvector, free_dvector);
}

TEST(OffsetVector, ZeroBasedVectorHoldsNPlusOneContiguousElements) {
  const int n = 9;
  float* v = vector(0, n);
  for (int i = 0; i <= n; ++i) v[i] = static_cast<float>(i);
  // Bounds 0..9 give ten elements, so the last lies nine places after the first.
  EXPECT_EQ(&v[n] - &v[0], n);
  for (int i = 0; i <= n; ++i) EXPECT_EQ(v[i], static_cast<float>(i));
  free_vector(v, 0, n);
}

// Works for any bounds with hi at least lo - 1. Without rows or columns the inner body never runs,
// so m[nrl][ncl] is not touched and only allocation and release are exercised.
template <class T, class Alloc, class Free>
void check_matrix(Alloc alloc, Free release, int nrl, int nrh, int ncl, int nch) {
  SCOPED_TRACE(testing::Message() << "[" << nrl << ".." << nrh << "][" << ncl << ".." << nch
                                  << "]");
  T** m = alloc(nrl, nrh, ncl, nch);
  const int ncol = nch - ncl + 1;
  for (int i = nrl; i <= nrh; ++i) {
    // The value encodes row and column and is unique while there are at most 100 columns. With
    // bounds 0..3 and -2..2, m[2][1] holds 203.
    for (int j = ncl; j <= nch; ++j) m[i][j] = static_cast<T>(100 * (i - nrl) + (j - ncl));
  }
  // One row-major block: every element at its offset from m[nrl][ncl].
  for (int i = nrl; i <= nrh; ++i) {
    for (int j = ncl; j <= nch; ++j) {
      // In that same matrix ncol is 5, so m[2][1] lies 2 * 5 + 3 = 13 places after m[0][-2].
      // Subtracting pointers is defined only within one array, so this also depends on the rows
      // sharing a block.
      EXPECT_EQ(&m[i][j] - &m[nrl][ncl], (i - nrl) * ncol + (j - ncl));
      EXPECT_EQ(m[i][j], static_cast<T>(100 * (i - nrl) + (j - ncl)));
    }
  }
  release(m, nrl, nrh, ncl, nch);
}

TEST(OffsetMatrix, RowsFollowEachOtherInOneBlock) {
  float** m = matrix(1, 2, 1, 3);
  EXPECT_EQ(&m[2][1], &m[1][3] + 1);
  free_matrix(m, 1, 2, 1, 3);
  // Beyond ordinary shapes the list has bounds below zero, a single element, a matrix without rows
  // (1..0) and one without columns.
  for (const auto& b : std::vector<std::array<int, 4>>{{1, 2, 1, 3},
                                                       {0, 3, -2, 2},
                                                       {5, 5, 1, 1},
                                                       {-1, 4, 10, 12},
                                                       {1, 0, 1, 3},
                                                       {1, 3, 1, 0}}) {
    check_matrix<float>(matrix, free_matrix, b[0], b[1], b[2], b[3]);
    check_matrix<double>(dmatrix, free_dmatrix, b[0], b[1], b[2], b[3]);
    check_matrix<int>(imatrix, free_imatrix, b[0], b[1], b[2], b[3]);
  }
}

TEST(OffsetMatrix, SubmatrixIsARenumberedViewOfItsSource) {
  float** a = matrix(1, 4, 1, 5);
  for (int i = 1; i <= 4; ++i) {
    // a[i][j] holds 10 * i + j, so a value tells where it came from: 23 is row 2, column 3.
    for (int j = 1; j <= 5; ++j) a[i][j] = static_cast<float>(10 * i + j);
  }
  // Rows 2..3, columns 3.. of a, seen as rows 0..1, columns 1.. .
  float** b = submatrix(a, 2, 3, 3, 5, 0, 1);
  // b[0][1] is a[2][3] and b[1][3] is a[3][5]. The three source columns 3..5 become 1..3, which is
  // where the column bounds of free_submatrix below come from.
  EXPECT_EQ(b[0][1], 23.0f);
  EXPECT_EQ(b[1][3], 35.0f);
  EXPECT_EQ(&b[1][1], &a[3][3]);
  // Writes through the view: b[0][2] and a[2][4] are the same element.
  b[0][2] = -1.0f;
  EXPECT_EQ(a[2][4], -1.0f);
  // The view goes first, while a still owns the elements; the check after it reads a[2][4] once
  // more to show that they survived.
  free_submatrix(b, 0, 1, 1, 3);
  EXPECT_EQ(a[2][4], -1.0f);  // the elements stay with a
  free_matrix(a, 1, 4, 1, 5);
}

TEST(OffsetMatrix, ConvertMatrixLaysRowsOverAPlainArray) {
  std::vector<float> a = {0, 1, 2, 3, 4, 5};
  // No elements are copied. With three columns, m[i][j] is a[(i - 1) * 3 + (j - 1)], so m[2][3] is
  // a[5].
  float** m = convert_matrix(a.data(), 1, 2, 1, 3);
  EXPECT_EQ(&m[1][1], &a[0]);
  EXPECT_EQ(&m[2][1], &a[3]);
  EXPECT_EQ(m[2][3], 5.0f);
  m[1][2] = 42.0f;
  EXPECT_EQ(a[1], 42.0f);
  // Must leave the elements alone, since the std::vector owns them and m is laid over the same
  // array again below.
  free_convert_matrix(m, 1, 2, 1, 3);
  // Other bounds: m[nrl][ncl] is still a[0].
  m = convert_matrix(a.data(), 0, 1, -1, 1);
  EXPECT_EQ(&m[0][-1], &a[0]);
  // Columns now run from -1 to 1, so m[1][1] is at 1 * 3 + 2 = 5, the last element.
  EXPECT_EQ(&m[1][1], &a[5]);
  free_convert_matrix(m, 0, 1, -1, 1);
}

// The last index varies fastest. The final three shapes are empty in rows, columns and depth in
// turn; for them only allocation and release are tested.
TEST(OffsetTensor, ElementsLieInRowColumnDepthOrder) {
  for (const auto& b : std::vector<std::array<int, 6>>{{1, 2, 1, 3, 1, 4},
                                                       {0, 2, -1, 1, 5, 6},
                                                       {1, 1, 1, 1, 1, 1},
                                                       {1, 0, 1, 3, 1, 2},
                                                       {1, 2, 1, 0, 1, 2},
                                                       {1, 2, 1, 3, 1, 0}}) {
    const int nrl = b[0], nrh = b[1], ncl = b[2], nch = b[3], ndl = b[4], ndh = b[5];
    SCOPED_TRACE(testing::Message()
                 << nrl << " " << nrh << " " << ncl << " " << nch << " " << ndl << " " << ndh);
    float*** t = f3tensor(nrl, nrh, ncl, nch, ndl, ndh);
    const int ncol = nch - ncl + 1;
    const int ndep = ndh - ndl + 1;
    int expected = 0;
    for (int i = nrl; i <= nrh; ++i) {
      for (int j = ncl; j <= nch; ++j) {
        for (int k = ndl; k <= ndh; ++k) {
          EXPECT_EQ(&t[i][j][k] - &t[nrl][ncl][ndl], expected);
          // Ties the running counter to the closed formula. For bounds 0..2, -1..1, 5..6 there are
          // 3 columns of depth 2, so t[1][0][6] is at (1 * 3 + 1) * 2 + 1 = 9.
          EXPECT_EQ(expected, ((i - nrl) * ncol + (j - ncl)) * ndep + (k - ndl));
          // The counter moves on here, after both checks have used it, and its old value is what
          // gets stored.
          t[i][j][k] = static_cast<float>(expected++);
        }
      }
    }
    free_f3tensor(t, nrl, nrh, ncl, nch, ndl, ndh);
  }
}

TEST(FatalExit, NrerrorWritesThreeLinesAndExitsWithOne) {
  // EXPECT_EXIT runs the call in a child process, so the exit does not end the test program, and
  // matches what the child wrote to stderr.
  EXPECT_EXIT(nrerror("word"), testing::ExitedWithCode(1), fatal_lines("word"));
  EXPECT_EXIT(nrerror("two words"), testing::ExitedWithCode(1), fatal_lines("two words"));
}

// Unlike nrerror, numerical_error throws a Stop that carries its status and text, so it can be
// tested without a child process.
TEST(FatalExit, CoreStopsWithStatusOneAfterTheSameLines) {
  talvo_test::Recorder capture;
  try {
    talvo::numerical_error("word");
    FAIL() << "numerical_error returned";
  } catch (const talvo::Stop& stop) {
    // The text travels inside the exception and must be passed on while capture is alive;
    // otherwise the comparison below would find nothing.
    stop.said.pass_on();
    EXPECT_EQ(stop.status, 1);
  }
  EXPECT_EQ(capture.errors_on(2), numeric_test::fatal_text("word"));
  // The fatal lines must be the only output.
  EXPECT_EQ(capture.all_but_errors_on(2), "");
}

// 5..3 has a length of -1 and is refused, while a range with hi = lo - 1 has length 0 and succeeds
// in the tests above. The number in a message tells which dimension failed: 1 for rows, 2 for
// columns, 3 for depth. dmatrix and imatrix report themselves as matrix(). The null sources are
// never read, because the row range is refused first.
TEST(FatalExit, ImpossibleRequestsEndWithTheAllocatorsText) {
  // An inverted range cannot be allocated; it takes the failure path of a
  // failed allocation without asking the heap.
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[] { vector(5, 3); }, "allocation failure in vector()"},
      {[] { ivector(5, 3); }, "allocation failure in ivector()"},
      {[] { lvector(5, 3); }, "allocation failure in lvector()"},
      {[] { cvector(5, 3); }, "allocation failure in cvector()"},
      {[] { dvector(5, 3); }, "allocation failure in dvector()"},
      {[] { matrix(3, 1, 1, 2); }, "allocation failure 1 in matrix()"},
      {[] { matrix(1, 2, 3, 1); }, "allocation failure 2 in matrix()"},
      {[] { dmatrix(1, 2, 3, 1); }, "allocation failure 2 in matrix()"},
      {[] { imatrix(3, 1, 1, 2); }, "allocation failure 1 in matrix()"},
      {[] { submatrix(nullptr, 3, 1, 1, 2, 1, 1); }, "allocation failure in submatrix()"},
      {[] { convert_matrix(nullptr, 3, 1, 1, 2); }, "allocation failure in convert_matrix()"},
      {[] { f3tensor(3, 1, 1, 2, 1, 2); }, "allocation failure 1 in f3tensor()"},
      {[] { f3tensor(1, 2, 3, 1, 1, 2); }, "allocation failure 2 in f3tensor()"},
      {[] { f3tensor(1, 2, 1, 2, 3, 1); }, "allocation failure 3 in f3tensor()"},
  };
  for (const auto& [call, text] : cases) {
    SCOPED_TRACE(text);
    // Each call ends its own child process, so the loop carries on with the next entry.
    EXPECT_EXIT(call(), testing::ExitedWithCode(1), fatal_lines(text));
  }
}

}  // namespace
