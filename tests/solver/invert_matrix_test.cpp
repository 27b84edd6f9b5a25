/*
 * Checks matrix inversion through row-pointer matrices: the pivoting form, two forms without
 * pivoting and one that writes into caller storage. A test builds an input from literal values,
 * runs an inversion on its row array and adopts the returned matrix, so both are freed when their
 * scope ends. The pivoting form reorders the caller's row pointers, so expectations come from the
 * literal values and not from the input after the call. Small cases compare exact results, while
 * larger ones multiply the original matrix by the inverse and look for the identity.
 */
#include "solver/invert_matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

using Rows = std::vector<std::vector<double>>;

// A malloc'd row-pointer matrix; frees whatever rows its array holds at the end.
class RowMatrix {
 public:
  // Space for the extra columns is allocated but not filled, so a test that asks for them must
  // write them before reading.
  explicit RowMatrix(const Rows& values, int extraColumns = 0) : n_(static_cast<int>(values.size())) {
    rows_ = static_cast<double**>(std::malloc(sizeof(double*) * values.size()));
    for (int i = 0; i < n_; ++i) {
      rows_[i] = static_cast<double*>(std::malloc(sizeof(double) * (values[i].size() + extraColumns)));
      for (std::size_t c = 0; c < values[i].size(); ++c) rows_[i][c] = values[i][c];
    }
  }
  // Takes over a matrix returned by an inversion.
  RowMatrix(double** rows, int n) : rows_(rows), n_(n) {}
  // Freeing goes through the array as it stands now. An inversion may have swapped the row
  // pointers, but each row is still held exactly once, so the order does not matter.
  ~RowMatrix() {
    for (int i = 0; i < n_; ++i) std::free(rows_[i]);
    std::free(rows_);
  }
  // A copy would hold the same pointers, and both destructors would free them.
  RowMatrix(const RowMatrix&) = delete;
  RowMatrix& operator=(const RowMatrix&) = delete;

  double** get() { return rows_; }
  double at(int i, int j) const { return rows_[i][j]; }

 private:
  double** rows_;
  int n_;
};

using Inversion = double** (*)(double**, int);

// Pairs a function with its name so that a failure inside a loop over the forms tells which one
// failed.
struct NamedInversion {
  const char* name;
  Inversion invert;
};

// The member type picks the two-argument VpInvertMatrix; the overload that takes caller storage
// has another signature and cannot be listed here.
const NamedInversion kInversions[] = {
    {"VpInvertMatrix", VpInvertMatrix},
    {"VpInvertMatrixUnpivoted", VpInvertMatrixUnpivoted},
    {"VpInvertMatrixUnpivotedDivide", VpInvertMatrixUnpivotedDivide},
};

// The inverse of a permutation matrix is its transpose. In the first case row 0 has its 1 in
// column 2, so the inverse must have a 1 at (2, 0). Every nonzero entry is 1, which lets the
// comparison be exact.
TEST(InvertMatrixTest, PermutationMatrixInvertsToItsExactTranspose) {
  const Rows permutations[] = {
      {{0, 0, 1, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}, {0, 1, 0, 0}},
      {{0, 0, 0, 1}, {0, 0, 1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}},
      {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
  };
  for (const Rows& p : permutations) {
    int n = static_cast<int>(p.size());
    RowMatrix input(p);
    RowMatrix inverse(VpInvertMatrix(input.get(), n), n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) EXPECT_EQ(inverse.at(i, j), p[j][i]) << "n=" << n << " (" << i << "," << j << ")";
  }
}

TEST(InvertMatrixTest, SwapsCallerRowPointersWhenPivotLiesInALaterRow) {
  // The largest element, 4, is in row 1: the rows are swapped and the
  // elimination stays exact.
  RowMatrix input({{1, 2}, {3, 4}});
  // Saved before the call, because the swap is seen only by comparing the old pointers with what
  // the array holds afterwards.
  double* row0 = input.get()[0];
  double* row1 = input.get()[1];
  RowMatrix inverse(VpInvertMatrix(input.get(), 2), 2);
  EXPECT_EQ(input.get()[0], row1);
  EXPECT_EQ(input.get()[1], row0);
  // The determinant is 1 * 4 - 2 * 3 = -2, so the inverse is {4, -2, -3, 1} / -2. The result
  // belongs to the matrix in its original row order, although the caller's rows are now swapped.
  EXPECT_EQ(inverse.at(0, 0), -2.0);
  EXPECT_EQ(inverse.at(0, 1), 1.0);
  EXPECT_EQ(inverse.at(1, 0), 1.5);
  EXPECT_EQ(inverse.at(1, 1), -0.5);
}

// Follows the pivot choice through the row order it leaves behind. In the second case the first 5
// brings row 1 to the front, giving 1, 0, 2; the other 5 then moves row 2 ahead of row 0, giving
// 1, 2, 0. The third case shows that magnitude counts, since -6 beats 5.
TEST(InvertMatrixTest, FirstLargestEntryWinsTiesInRowByRowScan) {
  // finalOrder[i] is the original index of the row the caller's array holds at i afterwards.
  struct Case {
    Rows a;
    std::vector<int> finalOrder;
  };
  const Case cases[] = {
      // 2 at (0, 1) comes before the equal 2 at (1, 0): a column swap, no row swap.
      {{{1, 2}, {2, 1}}, {0, 1}},
      // Equal maxima in rows 1 and 2: row 1 is taken first, row 2 at the next step.
      {{{1, 0, 0}, {0, 5, 0}, {0, 0, 5}}, {1, 2, 0}},
      // A strictly larger entry in the last row moves it to the front.
      {{{1, 0, 0}, {0, 5, 0}, {0, 0, -6}}, {2, 1, 0}},
  };
  for (const Case& c : cases) {
    int n = static_cast<int>(c.a.size());
    RowMatrix input(c.a);
    // A copy of the row pointers in their starting order, which finalOrder indexes after the call
    // has rearranged the array.
    std::vector<double*> original(input.get(), input.get() + n);
    RowMatrix inverse(VpInvertMatrix(input.get(), n), n);
    for (int i = 0; i < n; ++i) EXPECT_EQ(input.get()[i], original[c.finalOrder[i]]) << "n=" << n << " row " << i;
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        double sum = 0;
        // Multiplies by c.a and not by the input, whose rows are in pivot order by now.
        for (int k = 0; k < n; ++k) sum += c.a[i][k] * inverse.at(k, j);
        EXPECT_NEAR(sum, i == j ? 1.0 : 0.0, 1e-15) << "n=" << n << " (" << i << "," << j << ")";
      }
    }
  }
}

// Exact equality is asked for, so a change to the arithmetic order of one form has to be made in
// the other as well.
TEST(InvertMatrixTest, CallerStorageFormGivesTheSameInverseAsTheAllocatingOne) {
  // Pivots that permute the columns in cycles of two, three and four.
  const Rows cases[] = {
      {{1, 2}, {2, 1}},
      {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
      {{1, 0, 0}, {0, 5, 0}, {0, 0, -6}},
      {{0.5, 1, 2, 9}, {9.5, 0.25, 3, 1}, {1, 8, 0.5, 2}, {3, 1, 7, 0.125}},
  };
  for (const Rows& a : cases) {
    const int n = static_cast<int>(a.size());
    RowMatrix first(a);
    RowMatrix expected(VpInvertMatrix(first.get(), n), n);
    // The first input has had its rows reordered by the call above, so the second form gets a
    // fresh copy.
    RowMatrix second(a);
    // Sized for the largest case, n = 4; smaller cases use the leading rows and columns. The
    // results are read through the row pointers, as a caller would read them.
    double storage[4][4];
    double* inverse[4] = {storage[0], storage[1], storage[2], storage[3]};
    int perm[4];
    VpInvertMatrix(second.get(), n, inverse, perm);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) EXPECT_EQ(inverse[i][j], expected.at(i, j)) << "n=" << n << " (" << i << "," << j << ")";
    }
  }
}

// The matrix is its own inverse, but its first diagonal entry is 0. Without a row or column
// exchange that zero becomes the divisor, and infinities or NaNs reach the first row. The pivoting
// form starts from a 1 and stays exact.
TEST(InvertMatrixTest, ZeroLeadingPivotDefeatsOnlyTheUnpivotedForms) {
  const Rows swap = {{0, 1}, {1, 0}};
  for (Inversion unpivoted : {VpInvertMatrixUnpivoted, VpInvertMatrixUnpivotedDivide}) {
    RowMatrix input(swap);
    RowMatrix inverse(unpivoted(input.get(), 2), 2);
    EXPECT_FALSE(std::isfinite(inverse.at(0, 0)));
    EXPECT_FALSE(std::isfinite(inverse.at(0, 1)));
  }
  RowMatrix input(swap);
  RowMatrix inverse(VpInvertMatrix(input.get(), 2), 2);
  EXPECT_EQ(inverse.at(0, 0), 0.0);
  EXPECT_EQ(inverse.at(0, 1), 1.0);
  EXPECT_EQ(inverse.at(1, 0), 1.0);
  EXPECT_EQ(inverse.at(1, 1), 0.0);
}

// Row 1 is twice row 0, so elimination leaves 4 - 2 * 2 = 0 as the second pivot. With 4 as the
// first pivot the remainder is 1 - 2 * 2 / 4 = 0 as well. The sign of failure is in the values, so
// a caller has to test them with isfinite.
TEST(InvertMatrixTest, SingularMatrixYieldsNonFiniteValues) {
  for (const NamedInversion& inv : kInversions) {
    RowMatrix input({{1, 2}, {2, 4}});
    RowMatrix inverse(inv.invert(input.get(), 2), 2);
    // One bad entry is enough; which entries turn infinite or NaN is left open between the forms.
    bool anyNonFinite = false;
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) anyNonFinite = anyNonFinite || !std::isfinite(inverse.at(i, j));
    EXPECT_TRUE(anyNonFinite) << inv.name;
  }
}

// Runs the three forms on matrices that need no pivoting to be inverted, including n = 1. The
// tolerance is wider than in the small exact cases because the last matrix mixes entries from
// 0.001 to 120.
TEST(InvertMatrixTest, ProductWithInverseIsIdentity) {
  const Rows matrices[] = {
      {{4, 1, 0, 2}, {1, 5, 1, 0}, {0, 2, 6, 1}, {3, 0, 1, 7}},
      {{2, -1, 0.5}, {0.25, 3, -2}, {1, 1, 4}},
      {{-3}},
      // DLT-style matrix: a translation row and strongly unequal scales.
      {{0.8, 0.1, 0.002, 0}, {-0.2, 0.9, 0.001, 0}, {0.1, 0.05, 0.003, 0}, {120, -40, 1, 1}},
  };
  for (const NamedInversion& inv : kInversions) {
    for (const Rows& a : matrices) {
      int n = static_cast<int>(a.size());
      RowMatrix input(a);
      RowMatrix inverse(inv.invert(input.get(), n), n);
      for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
          double sum = 0;
          for (int k = 0; k < n; ++k) sum += a[i][k] * inverse.at(k, j);
          EXPECT_NEAR(sum, i == j ? 1.0 : 0.0, 1e-12) << inv.name << " n=" << n << " (" << i << "," << j << ")";
        }
      }
    }
  }
}

TEST(InvertMatrixTest, UnpivotedLeavesColumnsBeyondNUntouched) {
  // The DLT fit keeps its right-hand side in the column after the block.
  for (Inversion unpivoted : {VpInvertMatrixUnpivoted, VpInvertMatrixUnpivotedDivide}) {
    // Each row gets room for three doubles while the inversion is told n = 2, so column 2 lies
    // outside the block.
    RowMatrix input({{2, 1}, {1, 3}}, 1);
    input.get()[0][2] = 7.5;
    input.get()[1][2] = -1.25;
    RowMatrix inverse(unpivoted(input.get(), 2), 2);
    EXPECT_EQ(input.at(0, 2), 7.5);
    EXPECT_EQ(input.at(1, 2), -1.25);
    // The determinant is 2 * 3 - 1 * 1 = 5, which gives 3 / 5, -1 / 5 and 2 / 5.
    EXPECT_NEAR(inverse.at(0, 0), 0.6, 1e-15);
    EXPECT_NEAR(inverse.at(0, 1), -0.2, 1e-15);
    EXPECT_NEAR(inverse.at(1, 1), 0.4, 1e-15);
  }
}

}  // namespace
