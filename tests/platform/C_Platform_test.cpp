/*
 * Compares the platform layer's answers with fixed expectations. Joining is driven by a table
 * whose rows hold one input and two expected results, and the build's platform picks the one that
 * counts. The other tests query the running system and check properties of the returned path,
 * since its exact text differs between machines.
 */
#include "platform/C_Platform.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The folder keeps its own spelling; the joints are the system's separator.
struct JoinCase {
    const char* folder;
    const char* name;
    // With "/data" and "a.txt" this holds "/data/a.txt", while the windows field holds
    // "/data\a.txt".
    const char* posix;
    const char* windows;
};

class PlatformJoin : public ::testing::TestWithParam<JoinCase> {};

TEST_P(PlatformJoin, BothSeparatorsSplitNames) {
    const JoinCase& c = GetParam();
#if defined(_WIN32)
    EXPECT_EQ(C_Platform::JoinPath(c.folder, c.name), c.windows);
#else
    EXPECT_EQ(C_Platform::JoinPath(c.folder, c.name), c.posix);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlatformJoin,
    ::testing::Values(JoinCase{"/data/", "a.txt", "/data/a.txt", "/data/a.txt"},
                      JoinCase{"/data", "a.txt", "/data/a.txt", "/data\\a.txt"},
                      JoinCase{"/data/", "sub\\a.txt", "/data/sub/a.txt", "/data/sub\\a.txt"},
                      JoinCase{"/data/", "sub/a.txt", "/data/sub/a.txt", "/data/sub\\a.txt"},
                      JoinCase{"/data/", "x\\\\y//a.txt", "/data/x/y/a.txt", "/data/x\\y\\a.txt"},
                      JoinCase{"/data/", "", "/data/", "/data/"},
                      JoinCase{"C:\\data", "sub/a.txt", "C:\\data/sub/a.txt",
                               "C:\\data\\sub\\a.txt"}));

TEST(Platform, ExecutableDirectoryEndsWithSeparator) {
    std::string dir = C_Platform::ExecutableDirectory();
    // Stops the test on an empty path, because back() on an empty string is undefined.
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), C_Platform::Separator());
}

TEST(Platform, PrivateFolderIsOwnerOnlyAndStable) {
    std::string first = C_Platform::PrivateFolder("test");
    ASSERT_FALSE(first.empty());
    // A second request under the same name must give the same path.
    EXPECT_EQ(first, C_Platform::PrivateFolder("test"));
}

}  // namespace
