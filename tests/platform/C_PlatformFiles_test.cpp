#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/C_Platform.h"
#include "support/ServerProcess.h"

namespace {

class PlatformFiles : public ::testing::Test {
  protected:
    void SetUp() override { folder = ServerProcess::ScratchFolder("copy") + "/"; }
    void TearDown() override { ServerProcess::RemoveFolder(folder); }
    std::string folder;
};

TEST_F(PlatformFiles, CreatesOrReplacesTheDestinationWithTheWholeContent) {
    std::string large(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 4096);
    ServerProcess::WriteFile(folder + "source", large);
    ASSERT_EQ(chmod((folder + "source").c_str(), 0640), 0);
    ServerProcess::WriteFile(folder + "longer", std::string(5 * 1024 * 1024, 'x'));

    ASSERT_TRUE(C_Platform::CopyContents(folder + "source", folder + "new"));
    ASSERT_TRUE(C_Platform::CopyContents(folder + "source", folder + "longer"));

    EXPECT_EQ(ServerProcess::ReadFile(folder + "new"), large);
    EXPECT_EQ(ServerProcess::ReadFile(folder + "longer"), large);
    struct stat info;
    ASSERT_EQ(stat((folder + "new").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(PlatformFiles, LeavesAFileCopiedOntoItselfWhole) {
    ServerProcess::WriteFile(folder + "source", "content");
    ASSERT_EQ(symlink((folder + "source").c_str(), (folder + "link").c_str()), 0);

    EXPECT_TRUE(C_Platform::CopyContents(folder + "source", folder + "link"));

    EXPECT_EQ(ServerProcess::ReadFile(folder + "source"), "content");
}

TEST_F(PlatformFiles, FailsWithoutARegularSource) {
    EXPECT_FALSE(C_Platform::CopyContents(folder + "missing", folder + "out"));
    EXPECT_FALSE(C_Platform::CopyContents(folder, folder + "out"));
    ServerProcess::WriteFile(folder + "source", "content");
    EXPECT_FALSE(C_Platform::CopyContents(folder + "source", folder + "no/such/folder/out"));
}

TEST_F(PlatformFiles, ListsChildrenWithTheirFolderFlagFollowingLinks) {
    ServerProcess::WriteFile(folder + "file", "1");
    ASSERT_EQ(mkdir((folder + "sub").c_str(), 0700), 0);
    ASSERT_EQ(symlink((folder + "sub").c_str(), (folder + "to-sub").c_str()), 0);
    ASSERT_EQ(symlink((folder + "file").c_str(), (folder + "to-file").c_str()), 0);
    ASSERT_EQ(symlink((folder + "nothing").c_str(), (folder + "dangling").c_str()), 0);
    std::vector<std::pair<std::string, bool>> children;

    ASSERT_TRUE(C_Platform::ListFolder(folder, children));

    std::sort(children.begin(), children.end());
    EXPECT_EQ(children, (std::vector<std::pair<std::string, bool>>{
                            {"file", false}, {"sub", true}, {"to-file", false}, {"to-sub", true}}));
}

TEST_F(PlatformFiles, ListingAMissingFolderOrAFileFails) {
    ServerProcess::WriteFile(folder + "file", "1");
    std::vector<std::pair<std::string, bool>> children;
    EXPECT_FALSE(C_Platform::ListFolder(folder + "missing/", children));
    EXPECT_FALSE(C_Platform::ListFolder(folder + "file", children));
    EXPECT_TRUE(children.empty());
}

}  // namespace
