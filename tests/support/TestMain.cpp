#include <gtest/gtest.h>

#include "support/HelperProcess.h"

// The tests' own entry: a copy of this program started as a helper process
// runs its helper instead of the tests.
int main(int argc, char** argv) {
    int status = 0;
    if (testsystem::RunHelperIfAsked(argc, argv, status)) return status;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
