/*
 * Checks C_Platform::CopyContents and C_Platform::ListFolder against real files in a scratch
 * folder that is set up and removed around each test. The copy tests compare whole contents and
 * the permission carried over, then the cases where source and destination are one file or where
 * one of them cannot be used. The listing tests compare names and folder flags, with links to
 * files, to folders and to nothing where the system is POSIX.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/C_Platform.h"
#include "support/ServerProcess.h"
#include "support/TestSystem.h"

namespace {

#if defined(_WIN32)
// Whether the owner may write the file: the mode bit on POSIX, the absence
// of the read-only attribute on Windows.
bool OwnerCanWrite(const std::string& path) {
    // The error code keeps a missing file from throwing; a failed query then counts as not
    // writable.
    std::error_code error;
    auto permissions = std::filesystem::status(std::filesystem::u8path(path), error).permissions();
    return !error &&
           (permissions & std::filesystem::perms::owner_write) != std::filesystem::perms::none;
}
#endif

class PlatformFiles : public ::testing::Test {
  protected:
    // The path ends in a separator, so the tests append a bare name to it.
    void SetUp() override { folder = ServerProcess::ScratchFolder("copy") + testsystem::Sep(); }
    void TearDown() override { testsystem::RemoveTree(folder); }
    std::string folder;
};

TEST_F(PlatformFiles, CreatesOrReplacesTheDestinationWithTheWholeContent) {
    // The size is 3145745 bytes; the extra 17 keep it from being a multiple of any usual buffer
    // size, so the last read is a short one.
    std::string large(3 * 1024 * 1024 + 17, '\0');
    // The second term shifts the pattern by one for each 4096 bytes: byte 0 is 0 and byte 4096 is
    // 1. Neighbouring blocks therefore differ, and one that was dropped, doubled or swapped with
    // its neighbour shows. The pattern repeats only after 1 MiB.
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 4096);
    ServerProcess::WriteFile(folder + "source", large);
#if defined(_WIN32)
    // The permission Windows keeps on the file itself: the read-only attribute.
    std::filesystem::permissions(std::filesystem::u8path(folder + "source"),
                                 std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
#else
    // Differs from the 0644 that a plain creation gives under the common umask 022, so the check
    // below can tell a copied mode from a default one.
    ASSERT_EQ(chmod((folder + "source").c_str(), 0640), 0);
#endif
    // Longer than the source by 2097135 bytes, which would remain as a tail of x if the copy did
    // not cut the old content off.
    ServerProcess::WriteFile(folder + "longer", std::string(5 * 1024 * 1024, 'x'));

    ASSERT_TRUE(C_Platform::CopyContents(folder + "source", folder + "new"));
    ASSERT_TRUE(C_Platform::CopyContents(folder + "source", folder + "longer"));

    EXPECT_EQ(ServerProcess::ReadFile(folder + "new"), large);
    EXPECT_EQ(ServerProcess::ReadFile(folder + "longer"), large);
#if defined(_WIN32)
    EXPECT_FALSE(OwnerCanWrite(folder + "new"));
#else
    struct stat info;
    ASSERT_EQ(stat((folder + "new").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
#endif
}

TEST_F(PlatformFiles, LeavesAFileCopiedOntoItselfWhole) {
    ServerProcess::WriteFile(folder + "source", "content");
#if defined(_WIN32)
    // No link here: the one other spelling of the file is its own name.
    C_Platform::CopyContents(folder + "source", folder + "source");
#else
    ASSERT_EQ(symlink((folder + "source").c_str(), (folder + "link").c_str()), 0);

    // Both paths lead to one file, so emptying the destination before reading would lose the
    // content.
    EXPECT_TRUE(C_Platform::CopyContents(folder + "source", folder + "link"));
#endif

    EXPECT_EQ(ServerProcess::ReadFile(folder + "source"), "content");
}

TEST_F(PlatformFiles, FailsWithoutARegularSource) {
    EXPECT_FALSE(C_Platform::CopyContents(folder + "missing", folder + "out"));
    // A folder exists and yet is no valid source; only a regular file is.
    EXPECT_FALSE(C_Platform::CopyContents(folder, folder + "out"));
    ServerProcess::WriteFile(folder + "source", "content");
    // The source is good here, so the failure comes from the destination: its missing folders are
    // not created.
    EXPECT_FALSE(C_Platform::CopyContents(folder + "source",
                                          folder + testsystem::NativePath("no/such/folder/out")));
}

TEST_F(PlatformFiles, ListsChildrenWithTheirFolderFlagFollowingLinks) {
    ServerProcess::WriteFile(folder + "file", "1");
    std::filesystem::create_directory(std::filesystem::u8path(folder + "sub"));
    // Kept in sorted order, as it is compared directly with the sorted result.
    std::vector<std::pair<std::string, bool>> expected = {{"file", false}, {"sub", true}};
#if !defined(_WIN32)
    // Symbolic links are POSIX's; a program of a Windows user does not make them.
    ASSERT_EQ(symlink((folder + "sub").c_str(), (folder + "to-sub").c_str()), 0);
    ASSERT_EQ(symlink((folder + "file").c_str(), (folder + "to-file").c_str()), 0);
    // Missing from the expected list on purpose: a link to nothing is left out, and the listing
    // still succeeds.
    ASSERT_EQ(symlink((folder + "nothing").c_str(), (folder + "dangling").c_str()), 0);
    expected.insert(expected.end(), {{"to-file", false}, {"to-sub", true}});
#endif
    std::vector<std::pair<std::string, bool>> children;

    ASSERT_TRUE(C_Platform::ListFolder(folder, children));

    // A folder is listed in no particular order, so the result is sorted by name before the
    // comparison.
    std::sort(children.begin(), children.end());
    EXPECT_EQ(children, expected);
}

TEST_F(PlatformFiles, ListingAMissingFolderOrAFileFails) {
    ServerProcess::WriteFile(folder + "file", "1");
    std::vector<std::pair<std::string, bool>> children;
    EXPECT_FALSE(C_Platform::ListFolder(folder + "missing" + testsystem::Sep(), children));
    EXPECT_FALSE(C_Platform::ListFolder(folder + "file", children));
    // Neither failed call may leave entries behind in the caller's vector.
    EXPECT_TRUE(children.empty());
}

}  // namespace
