/*
 * Checks that each object owns a separate folder under the private "work" folder and deletes it
 * with its content when it goes out of scope, leaving nothing behind.
 */
#include "filemanager/C_ScratchFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/C_Platform.h"
#include "support/ConversionFixture.h"

namespace {

TEST(ScratchFolder, EachObjectHasAFolderOfItsOwnRemovedWithItsContent) {
    zortest::PrivateTemporaryFolder temporary;
    std::string first;
    {
        C_ScratchFolder one;
        C_ScratchFolder two;
        ASSERT_TRUE(one.IsReady());
        ASSERT_TRUE(two.IsReady());
        EXPECT_NE(one.GetPath(), two.GetPath());
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(one.GetPath().rfind(C_Platform::PrivateFolder("work"), 0), 0u);
        EXPECT_EQ(one.GetPath().back(), C_Platform::Separator());
        zortest::WriteFile(one.GetPath() + "sub/deep.txt", "x");
        zortest::WriteFile(one.GetPath() + "top.txt", "x");
        // A read-only file must not stop the removal.
        zortest::MakeReadOnly(one.GetPath() + "top.txt");
        first = one.GetPath();
        EXPECT_TRUE(zortest::Exists(first));
    }
    EXPECT_FALSE(zortest::Exists(first));
    EXPECT_EQ(temporary.WorkFiles(), std::vector<std::string>{});
}

}  // namespace
