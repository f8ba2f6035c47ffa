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
        EXPECT_NE(one.GetUtf8Path(), two.GetUtf8Path());
        EXPECT_EQ(one.GetUtf8Path().rfind(C_Platform::PrivateFolder("work"), 0), 0u);
        EXPECT_EQ(one.GetUtf8Path().back(), C_Platform::Separator());
        EXPECT_EQ(one.GetLatin1Path(), one.GetUtf8Path());
        zortest::WriteFile(one.GetUtf8Path() + "sub/deep.txt", "x");
        zortest::WriteFile(one.GetUtf8Path() + "top.txt", "x");
        zortest::MakeReadOnly(one.GetUtf8Path() + "top.txt");
        first = one.GetUtf8Path();
        EXPECT_TRUE(zortest::Exists(first));
    }
    EXPECT_FALSE(zortest::Exists(first));
    EXPECT_EQ(temporary.WorkFiles(), std::vector<std::string>{});
}

}  // namespace
