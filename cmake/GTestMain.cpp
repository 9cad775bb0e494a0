// The main of every GoogleTest binary: GoogleTest's own, except that a run in
// which tests skipped themselves and none failed ends with QM_SKIPPED_EXIT_CODE,
// the exit code ctest counts as skipped, so that a skip is never a pass.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    int result = RUN_ALL_TESTS();
    if (result == 0 && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0) return QM_SKIPPED_EXIT_CODE;
    return result;
}
