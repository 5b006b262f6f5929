// Containers filled by the rule engine through their Add hooks.
#include <gtest/gtest.h>

#include "testsupport.h"
#include "rulefilledcontainers.h"

namespace {

// Three states, and only x = 0 and x = 1 satisfy x < 2, so the rule yields exactly the transitions
// 0 → 1 and 1 → 2, each at rate 1.5.
const char* kMatrixOnly = "State\nx : 0 To 2;\nMatrix\nx < 2 : [x] -> [x+1] = 1.5;\n";
// Four states; the guard skips x = 1, and 2x + 1 gives 1, 5 and 7 for x = 0, 2 and 3.
const char* kVectorOnly = "State\nx : 0 To 3;\nVector\nx != 1 : [x] = 2 * x + 1;\n";

TEST(RuleContainers, EachContainerKeepsOnlyItsKindOfElement) {
  mrs::test::ScratchDir dir;
  std::string matrix = dir.write("q.mdl", kMatrixOnly), vector = dir.write("r.mdl", kVectorOnly);
  // Loader messages are captured so that they stay out of the test log; the capture is opened here
  // and must be closed by GetCapturedStderr below.
  testing::internal::CaptureStderr();
  TVector<double> fromMatrix(0);
  // A vector loaded from a Matrix-only description loads without error but keeps no entries.
  ASSERT_EQ(fromMatrix.LoadDescription(matrix.c_str(), 0), 0);
  EXPECT_EQ(fromMatrix.Size(), 0);
  TSparseMatrix<double> fromVector(1);
  ASSERT_EQ(fromVector.LoadDescription(vector.c_str(), 0), 0);
  EXPECT_EQ(fromVector.Size(), 0);

  TVector<double> r(0);
  ASSERT_EQ(r.LoadDescription(vector.c_str(), 0), 0);
  TSparseMatrix<double> q(1);
  ASSERT_EQ(q.LoadDescription(matrix.c_str(), 0), 0);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(r.Size(), 4);
  const double want[] = {1, 0, 5, 7};  // state 1 left out: a zero gap
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r(i), want[i]) << i;
  // Transitions 0 → 1 and 1 → 2 land in the columns of their targets; state
  // 0 has no incoming transition and therefore no entry.
  ASSERT_EQ(q.Size(), 3);
  // Columns are indexed by target state, and no rule targets state 0.
  EXPECT_EQ(q.ColSize(0), 0);
  for (int col = 1; col <= 2; ++col) {
    ASSERT_EQ(q.ColSize(col), 1);
    int row;
    // GetCol returns the value of the column's first entry and writes that entry's source state
    // into row.
    EXPECT_EQ(q.GetCol(row, col, 0), 1.5);
    EXPECT_EQ(row, col - 1);
  }
  // StateCount reports all three states of the description, including state 0, whose column is
  // empty.
  EXPECT_EQ(q.StateCount(), 3);
}

TEST(RuleContainers, RepeatedElementReplacesTheEarlierOne) {
  mrs::test::ScratchDir dir;
  std::string path = dir.write("q.mdl",
                               "State\nx : 0 To 1;\nMatrix\nx == 0 : [x] -> [x+1] = 2;\n"
                               "x == 0 : [x] -> [x+1] = 9;\n[x] -> [0] = 1;\n");
  testing::internal::CaptureStderr();
  TSparseMatrix<double> q(1);
  ASSERT_EQ(q.LoadDescription(path.c_str(), 0), 0);
  testing::internal::GetCapturedStderr();
  // Both x == 0 rules give 0 → 1, and [x] -> [0] only fills column 0, so a single entry shows the
  // repeated element replaced the first one instead of being added to it.
  ASSERT_EQ(q.ColSize(1), 1);
  int row;
  EXPECT_EQ(q.GetCol(row, 1, 0), 9.0);
  EXPECT_EQ(row, 0);
}

}  // namespace
