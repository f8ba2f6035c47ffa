/*
 * Exercises a handle table for local files: opening a file returns a small number and takes away
 * the owner's write permission, by-handle calls reach the file through that number, and closing it
 * or destroying the manager gives the permission back. The fixture builds a new folder and manager
 * for each test, so numbering restarts at 1. Results are compared as plain codes, with 1 for
 * success. Out parameters are preset to odd values, so a failed call that writes to them is
 * noticed. The last test repeats open, append and close from several threads on one shared
 * manager.
 */
#include "filemanager/C_FileManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/C_NamedLock.h"
#include "platform/C_Platform.h"
#include "support/LocalStorageTestSupport.h"
#include "support/TestSystem.h"

namespace {

using localtest::OwnerCanWrite;
using localtest::ReadFile;
using localtest::WriteFile;

// Members are destroyed in reverse order, so the manager gives back write access while the folder
// and its files still exist. Keep the folder declared first.
class FileManagerTable : public ::testing::Test {
  protected:
    std::string Make(const std::string& name, const std::string& content = "x") {
        WriteFile(folder / name, content);
        return folder / name;
    }
    // EXPECT is used because ASSERT macros need a void function. If opening leaves the handle
    // alone, -99 comes back and the caller's own comparison fails as well.
    int32_t Open(const std::string& path) {
        int32_t handle = -99;
        EXPECT_EQ(manager.OpenLocalFile(Poco::Path(path), handle).Code(), 1) << path;
        return handle;
    }

    localtest::ScratchFolder folder;
    C_FileManager manager;
};

TEST_F(FileManagerTable, HandlesAreTheSmallestFreeNumbers) {
    EXPECT_EQ(Open(Make("a")), 1);
    EXPECT_EQ(Open(Make("b")), 2);
    EXPECT_EQ(Open(Make("c")), 3);
    EXPECT_TRUE(manager.CloseHandle(2));
    EXPECT_FALSE(manager.CloseHandle(2));
    // With 1 and 3 still open, the gap at 2 is filled first; the next open finds 1 to 3 taken and
    // gets 4.
    EXPECT_EQ(Open(Make("d")), 2);
    EXPECT_EQ(Open(Make("e")), 4);
    EXPECT_TRUE(manager.CloseHandle(1));
    EXPECT_EQ(Open(Make("f")), 1);
}

TEST_F(FileManagerTable, FoldersAndMissingFilesAreNotFound) {
    Poco::File(folder / "dir").createDirectories();
    // Poco reads "dir" as a file name and "dir/" as a folder, so both spellings of an existing
    // folder are tried.
    for (const std::string& path : {folder / "dir", folder / "dir/", folder / "missing.txt"}) {
        int32_t handle = -5;
        EXPECT_EQ(manager.OpenLocalFile(Poco::Path(path), handle).Code(), 7) << path;
        EXPECT_EQ(handle, -5);
        std::string content;
        EXPECT_EQ(manager.ReadLocalFile(Poco::Path(path), content), 7) << path;
        FileDescription info;
        EXPECT_EQ(manager.DescribeLocalFile(Poco::Path(path), info), 7) << path;
    }
    EXPECT_EQ(Open(Make("first")), 1) << "no handle was used up";
}

struct ProtectionCase {
    const char* label;
    bool startWritable;
};

class FileManagerProtection : public FileManagerTable,
                              public ::testing::WithParamInterface<ProtectionCase> {};

TEST_P(FileManagerProtection, OpenFilesAreReadOnlyAndCloseRestoresWhatWasThere) {
    std::string path = Make("p.txt", "content");
    // Must come before Open, because the state found at opening is what the record keeps and what
    // closing restores.
    localtest::SetOwnerWrite(path, GetParam().startWritable);
    int32_t handle = Open(path);
    EXPECT_FALSE(OwnerCanWrite(path));
    OpenFileRecord record;
    ASSERT_TRUE(manager.GetRecord(handle, record));
    // A file opened by its local path carries rule number -1 and no repository name until
    // SetRecord supplies others.
    EXPECT_EQ(record.ruleNumber, -1);
    EXPECT_EQ(record.repositoryName, "");
    EXPECT_EQ(record.fileName, "p.txt");
    EXPECT_EQ(record.writeAccess, GetParam().startWritable);
    // The last argument 1 appends, giving "content" + "more"; other tests pass 0 to replace the
    // content. The write succeeds although the file is read-only, and must leave it read-only.
    EXPECT_EQ(manager.WriteByHandle(handle, "more", 1), 1);
    EXPECT_FALSE(OwnerCanWrite(path));
    EXPECT_EQ(ReadFile(path), "contentmore");
    ASSERT_TRUE(manager.CloseHandle(handle));
    EXPECT_EQ(OwnerCanWrite(path), GetParam().startWritable);
}

INSTANTIATE_TEST_SUITE_P(Table, FileManagerProtection,
                         ::testing::Values(ProtectionCase{"Writable", true},
                                           ProtectionCase{"ReadOnly", false}),
                         [](const ::testing::TestParamInfo<ProtectionCase>& info) {
                             // The label becomes the end of the test name, so it must be unique in
                             // the table and hold only letters, digits or underscores.
                             return std::string(info.param.label);
                         });

TEST_F(FileManagerTable, CreateAndOpenRefusesAnExistingFileAndCreatesMissingFolders) {
    std::string existing = Make("here.txt", "unchanged");
    int32_t handle = -5;
    EXPECT_EQ(manager.CreateAndOpenLocalFile(Poco::Path(existing), handle).Code(), 0);
    EXPECT_EQ(handle, -5);
    EXPECT_EQ(ReadFile(existing), "unchanged");
    EXPECT_TRUE(OwnerCanWrite(existing));

    std::string fresh = folder / "new/sub/file.txt";
    // Neither "new" nor "sub" exists yet. Getting handle 1 also shows that the refused call above
    // used up no number.
    EXPECT_EQ(manager.CreateAndOpenLocalFile(Poco::Path(fresh), handle).Code(), 1);
    EXPECT_EQ(handle, 1);
    EXPECT_EQ(ReadFile(fresh), "");
}

TEST_F(FileManagerTable, DestructorReleasesWriteAccessOfOpenFiles) {
    std::vector<std::string> paths = {Make("1"), Make("2"), Make("3")};
    {
        C_FileManager local;
        for (const std::string& path : paths) {
            int32_t handle = 0;
            ASSERT_EQ(local.OpenLocalFile(Poco::Path(path), handle).Code(), 1);
            EXPECT_FALSE(OwnerCanWrite(path));
        }
        int32_t handle = 0;
        // This second handle finds the file already read-only from the first open. The file must
        // still end writable, so the state seen by the later open must not win when both are
        // released.
        ASSERT_EQ(local.OpenLocalFile(Poco::Path(paths[0]), handle).Code(), 1);
    }
    for (const std::string& path : paths) EXPECT_TRUE(OwnerCanWrite(path)) << path;
}

TEST_F(FileManagerTable, OpeningFailsWhileTheFileIsLockedElsewhere) {
    std::string path = Make("busy.txt", "kept");
    C_LocalFileAccessor accessor{Poco::Path(path)};
    // Holds the lock under the name the accessor gives for this path, which makes the manager's
    // open fail with 0 and leave the permission as it was.
    C_NamedLock lock(accessor.LockName());
    ASSERT_TRUE(lock.TryLock());
    int32_t handle = -5;
    EXPECT_EQ(manager.OpenLocalFile(Poco::Path(path), handle).Code(), 0);
    EXPECT_EQ(handle, -5);
    EXPECT_TRUE(OwnerCanWrite(path));
    lock.Unlock();
    EXPECT_EQ(Open(path), 1);
}

TEST_F(FileManagerTable, UnknownHandlesTouchNothing) {
    int32_t handle = Open(Make("known.txt"));
    // The one open handle is 1, so the values tried are 0, -1, 2 and 1000: below the range, just
    // past it and far beyond it.
    for (int32_t unknown : {0, -1, handle + 1, 1000}) {
        OpenFileRecord record;
        record.ruleNumber = 77;
        EXPECT_FALSE(manager.GetRecord(unknown, record));
        EXPECT_EQ(record.ruleNumber, 77);
        EXPECT_FALSE(manager.SetRecord(unknown, record));
        // An unknown handle gives 10, unlike the 9 expected for a valid handle whose file has
        // disappeared.
        EXPECT_EQ(manager.WriteByHandle(unknown, "x", 0), 10);
        char content[4];
        std::size_t total = 0;
        EXPECT_FALSE(manager.ReadByHandle(unknown, content, sizeof content, total));
        uint32_t size = 0;
        EXPECT_FALSE(manager.SizeByHandle(unknown, size));
        Poco::Path path;
        EXPECT_FALSE(manager.PathByHandle(unknown, path));
        FileDescription info;
        EXPECT_FALSE(manager.InfoByHandle(unknown, info));
        EXPECT_FALSE(manager.CloseHandle(unknown));
    }
    EXPECT_EQ(ReadFile(folder / "known.txt"), "x");
}

TEST_F(FileManagerTable, ByHandleOperationsReachTheFile) {
    std::string path = Make("h.txt", "hello");
    int32_t handle = Open(path);
    // The record is only stored and handed back: its file name differs from the opened path, yet
    // PathByHandle below still returns the opened path.
    OpenFileRecord record{3, "REPO", "sub\\h.txt", true};
    ASSERT_TRUE(manager.SetRecord(handle, record));
    OpenFileRecord back;
    ASSERT_TRUE(manager.GetRecord(handle, back));
    EXPECT_EQ(back.ruleNumber, 3);
    EXPECT_EQ(back.repositoryName, "REPO");
    EXPECT_EQ(back.fileName, "sub\\h.txt");
    EXPECT_EQ(manager.WriteByHandle(handle, "bye", 0), 1);
    char content[8] = {0};
    std::size_t total = 0;
    ASSERT_TRUE(manager.ReadByHandle(handle, content, sizeof content, total));
    EXPECT_EQ(std::string(content, total), "bye");
    // A buffer too small takes what fits and learns the whole length.
    ASSERT_TRUE(manager.ReadByHandle(handle, content, 2, total));
    EXPECT_EQ(total, 3u);
    uint32_t size = 0;
    ASSERT_TRUE(manager.SizeByHandle(handle, size));
    EXPECT_EQ(size, 3u);
    Poco::Path where;
    ASSERT_TRUE(manager.PathByHandle(handle, where));
    EXPECT_EQ(where.toString(), path);
    FileDescription info;
    ASSERT_TRUE(manager.InfoByHandle(handle, info));
    EXPECT_EQ(info.name, "h.txt");
    EXPECT_EQ(info.size, 3.0);

    // The file vanishes behind the handle's back (read-only as every write
    // leaves it, which Windows deletes only with the attribute cleared).
    ASSERT_TRUE(C_Platform::RemoveFile(path));
    EXPECT_EQ(manager.WriteByHandle(handle, "again", 0), 9);
    EXPECT_FALSE(localtest::Exists(path)) << "a failed write creates nothing";
    // Information is still available after the file is gone, while reading fails; closing must
    // work too, so the number can be freed.
    EXPECT_TRUE(manager.InfoByHandle(handle, info));
    EXPECT_FALSE(manager.ReadByHandle(handle, content, sizeof content, total));
    EXPECT_TRUE(manager.CloseHandle(handle));
}

TEST_F(FileManagerTable, LocalFilesAreReadAndDescribedWithoutHandles) {
    std::string path = Make("plain.txt", "abc");
    std::string content = "";
    EXPECT_EQ(manager.ReadLocalFile(Poco::Path(path), content), 1);
    EXPECT_EQ(content, "abc");
    FileDescription info;
    EXPECT_EQ(manager.DescribeLocalFile(Poco::Path(path), info), 1);
    EXPECT_EQ(info.name, "plain.txt");
    EXPECT_TRUE(OwnerCanWrite(path));
}

struct FindCase {
    const char* label;
    const char* folder;  // relative to the scratch folder
    const char* name;
    int32_t code;
    const char* found;  // relative to the scratch folder
};

class FileManagerFind : public FileManagerTable, public ::testing::WithParamInterface<FindCase> {};

TEST_P(FileManagerFind, FindsFilesInFolderForm) {
    const FindCase& c = GetParam();
    Make("loc/sub/a.txt");
    Make("loc/b.txt");
    // Here "~" is an ordinary folder name. Poco expands a leading tilde to the home folder when it
    // parses a path, so the Tilde case fails if the name is parsed by itself.
    Make("loc/~/t.txt");
    Poco::Path out("/unchanged");
    EXPECT_EQ(manager.FindLocalFile(Poco::Path(folder / c.folder), c.name, out), c.code);
    // On failure the path must keep its preset value, so the empty "found" entries in the table
    // are never compared.
    EXPECT_EQ(out.toString(),
              c.code == 1 ? folder / c.found : testsystem::NativePath("/unchanged"));
}

// "loc" without the final slash gives 13 although the folder and b.txt exist, because Poco takes
// its last part as a file name. "sub" exists but is a folder, hence 7.
INSTANTIATE_TEST_SUITE_P(
    Table, FileManagerFind,
    ::testing::Values(FindCase{"Plain", "loc/", "b.txt", 1, "loc/b.txt"},
                      FindCase{"Backslash", "loc/", "sub\\a.txt", 1, "loc/sub/a.txt"},
                      FindCase{"Slash", "loc/", "sub/a.txt", 1, "loc/sub/a.txt"},
                      FindCase{"Tilde", "loc/", "~\\t.txt", 1, "loc/~/t.txt"},
                      FindCase{"Missing", "loc/", "none.txt", 7, ""},
                      FindCase{"Folder", "loc/", "sub", 7, ""},
                      FindCase{"NotFolderForm", "loc", "b.txt", 13, ""}),
    [](const ::testing::TestParamInfo<FindCase>& info) { return std::string(info.param.label); });

// Many threads open, use and close files at once: two open handles never
// share a number and every file ends writable.
TEST(FileManagerConcurrent, HandlesStayUniqueAndFilesEndWritable) {
    localtest::ScratchFolder folder;
    C_FileManager manager;
    const int threads = 8;
    const int rounds = 40;
    // Each thread gets its own file, so threads compete for handle numbers and not for the same
    // file.
    for (int t = 0; t < threads; ++t) WriteFile(folder / ("f" + std::to_string(t)), "");
    std::mutex guard;
    std::set<int32_t> live;
    std::atomic<int> duplicates{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // The thread number is captured by value because the loop changes it while workers run;
        // the rest is shared by reference and outlives them through the joins below.
        workers.emplace_back([&, t] {
            std::string path = folder / ("f" + std::to_string(t));
            for (int round = 0; round < rounds; ++round) {
                int32_t handle = 0;
                if (manager.OpenLocalFile(Poco::Path(path), handle).Code() != 1) {
                    ++failures;
                    continue;
                }
                {
                    std::lock_guard<std::mutex> lock(guard);
                    if (!live.insert(handle).second) ++duplicates;
                }
                // The thread number serves as a mark: reading back another value would mean that
                // two threads shared a table entry.
                OpenFileRecord record{t, "R", std::to_string(t), true};
                manager.SetRecord(handle, record);
                if (manager.WriteByHandle(handle, "a", 1) != 1) ++failures;
                OpenFileRecord back;
                if (!manager.GetRecord(handle, back) || back.ruleNumber != t) ++failures;
                uint32_t size = 0;
                // One letter is appended per round, so the size is 1 after round 0 and 40 after
                // round 39.
                if (!manager.SizeByHandle(handle, size) || size != uint32_t(round + 1)) ++failures;
                {
                    // The number leaves the set before the handle is closed. In the other order
                    // another thread could receive the freed number and insert it first, and a
                    // false duplicate would be counted.
                    std::lock_guard<std::mutex> lock(guard);
                    live.erase(handle);
                }
                if (!manager.CloseHandle(handle)) ++failures;
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    EXPECT_EQ(duplicates.load(), 0);
    EXPECT_EQ(failures.load(), 0);
    for (int t = 0; t < threads; ++t) {
        std::string path = folder / ("f" + std::to_string(t));
        EXPECT_EQ(ReadFile(path), std::string(rounds, 'a'));
        EXPECT_TRUE(OwnerCanWrite(path));
    }
    // With every handle closed, the smallest free number is 1 again, which shows that no entry
    // leaked.
    int32_t handle = 0;
    EXPECT_EQ(manager.OpenLocalFile(Poco::Path(folder / "f0"), handle).Code(), 1);
    EXPECT_EQ(handle, 1);
}

}  // namespace
