/*
 * Checks the accessor of one local file against real files in a scratch folder. A test typically
 * writes the files it needs, builds an accessor from a path, and compares the returned value with
 * what is left on disk: the bytes, the owner's write permission, whether the file exists. The
 * parameterised fixtures share the folder and the log of one base fixture and take their cases
 * from tables. Acquiring and releasing write access are run on one accessor object, because the
 * release depends on what the acquire found.
 */
#include "storage/C_LocalFileAccessor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/C_Platform.h"
#include "storage/C_FileLock.h"
#include "support/LocalStorageTestSupport.h"

namespace {

using localtest::Exists;
using localtest::OwnerCanWrite;
using localtest::ReadFile;
using localtest::WriteFile;

class LocalFileAccessor : public ::testing::Test {
  protected:
    localtest::ScratchFolder folder;
    // Captures log lines, so that a test can require a failure to name the path it concerns.
    localtest::LogCapture log;
};

struct WriteCase {
    const char* label;
    bool startWritable;
    bool append;
    // Compared over three bytes more than strlen counts, so a literal here must hold a zero byte
    // followed by two more characters. A shorter one would be read past its end.
    const char* expected;
};

class LocalFileAccessorWrite : public LocalFileAccessor,
                               public ::testing::WithParamInterface<WriteCase> {};

// The starting permission must not matter: a read-only file is written as well, and a writable one
// ends read-only too.
TEST_P(LocalFileAccessorWrite, ReplacesOrAppendsAndLeavesFileReadOnly) {
    const WriteCase& c = GetParam();
    std::string path = folder / "a.txt";
    WriteFile(path, "old\r\n");
    localtest::SetOwnerWrite(path, c.startWritable);
    C_LocalFileAccessor accessor{Poco::Path(path)};
    // The length is explicit because the text holds a zero byte, where a constructor taking only
    // the pointer would stop after "new".
    ASSERT_TRUE(accessor.SetContent(std::string("new\0\r\n", 6), c.append));
    // strlen stops at the zero byte; the 3 adds that byte, CR and LF. A replacement gives 3 + 3 =
    // 6 bytes, an append 8 + 3 = 11, the 8 being old, CR, LF and new.
    EXPECT_EQ(ReadFile(path), std::string(c.expected, std::strlen(c.expected) + 3));
    EXPECT_FALSE(OwnerCanWrite(path));
}

INSTANTIATE_TEST_SUITE_P(
    Table, LocalFileAccessorWrite,
    ::testing::Values(WriteCase{"ReplaceWritable", true, false, "new\0\r\n"},
                      WriteCase{"AppendWritable", true, true, "old\r\nnew\0\r\n"},
                      WriteCase{"ReplaceReadOnly", false, false, "new\0\r\n"},
                      WriteCase{"AppendReadOnly", false, true, "old\r\nnew\0\r\n"}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.label); });

TEST_F(LocalFileAccessor, SetContentOnMissingPathFailsLogsAndCreatesNothing) {
    std::string path = folder / "missing.txt";
    C_LocalFileAccessor accessor{Poco::Path(path)};
    // Replacing content needs an existing file: the call reports failure and does not create one
    // as a side effect.
    EXPECT_FALSE(accessor.SetContent("x", false));
    EXPECT_FALSE(Exists(path));
    EXPECT_TRUE(log.Contains(path));
}

struct AccessCase {
    const char* label;
    bool startWritable;
    // What the record reports as write access after a successful acquire. It is false for a file
    // that was read-only from the start, since there was no permission to take.
    bool flagAfterAcquire;
    bool writableAfterRelease;
};

class LocalFileAccessorAccess : public LocalFileAccessor,
                                public ::testing::WithParamInterface<AccessCase> {};

// Acquiring removes the owner's write permission and remembers whether it was there; releasing
// gives back only that. A file that began read-only therefore stays read-only after the release,
// although both calls succeed.
TEST_P(LocalFileAccessorAccess, AcquireProtectsAndReleaseRestoresOnlyWhatItTook) {
    const AccessCase& c = GetParam();
    std::string path = folder / "a.txt";
    WriteFile(path, "abc");
    localtest::SetOwnerWrite(path, c.startWritable);
    C_LocalFileAccessor accessor{Poco::Path(path)};
    ASSERT_TRUE(accessor.AcquireWriteAccess());
    OpenFileRecord record;
    accessor.GetOpenFileRecord(record);
    EXPECT_EQ(record.writeAccess, c.flagAfterAcquire);
    EXPECT_FALSE(OwnerCanWrite(path));
    ASSERT_TRUE(accessor.ReleaseWriteAccess());
    EXPECT_EQ(OwnerCanWrite(path), c.writableAfterRelease);
    EXPECT_EQ(ReadFile(path), "abc");
}

INSTANTIATE_TEST_SUITE_P(Table, LocalFileAccessorAccess,
                         ::testing::Values(AccessCase{"Writable", true, true, true},
                                           AccessCase{"ReadOnly", false, false, false}),
                         [](const ::testing::TestParamInfo<AccessCase>& info) {
                             return std::string(info.param.label);
                         });

// The first half starts with neither x nor x/y present. The second shows that false also means
// "already there", with the old content intact.
TEST_F(LocalFileAccessor, CreateMakesMissingFoldersAndNeverTruncates) {
    std::string fresh = folder / "x/y/new.txt";
    C_LocalFileAccessor creator{Poco::Path(fresh)};
    EXPECT_TRUE(creator.Create());
    EXPECT_TRUE(Exists(fresh));
    EXPECT_EQ(ReadFile(fresh), "");

    std::string existing = folder / "old.txt";
    WriteFile(existing, "keep");
    C_LocalFileAccessor again{Poco::Path(existing)};
    EXPECT_FALSE(again.Create());
    EXPECT_EQ(ReadFile(existing), "keep");
}

// Joining folder and name as plain text would turn "out/a" into "out/acopy.txt", so the test also
// checks that this file does not appear.
TEST_F(LocalFileAccessor, CopyToGivesOneDestinationWithOrWithoutTrailingSeparator) {
    std::string source = folder / "src.txt";
    WriteFile(source, "payload");
    C_LocalFileAccessor accessor{Poco::Path(source)};
    for (const char* target : {"out/a/", "out/a"}) {
        std::string destination = folder / "out/a/copy.txt";
        // Longer than the payload, so bytes left over from the old content would show in the
        // comparison.
        WriteFile(destination, "stale content to be replaced");
        Poco::Path targetFolder(folder / target);
        ASSERT_TRUE(accessor.CopyTo(targetFolder, "copy.txt")) << target;
        EXPECT_EQ(ReadFile(destination), "payload") << target;
        EXPECT_FALSE(Exists(folder / "out/acopy.txt")) << target;
        // Clears the tree so that the second spelling cannot pass on the first one's result.
        Poco::File(folder / "out").remove(true);
    }
    // Missing folders are made, and a name with sub-folders reaches them.
    ASSERT_TRUE(accessor.CopyTo(Poco::Path(folder / "deep/"), "sub\\c.txt"));
    // The backslash in the name counts as a separator, so sub is a folder and not part of the file
    // name.
    EXPECT_EQ(ReadFile(folder / "deep/sub/c.txt"), "payload");
}

TEST_F(LocalFileAccessor, ReplacementsWriteThroughASymbolicLink) {
#if defined(_WIN32)
    GTEST_SKIP() << "symbolic links need a privilege that Windows users rarely hold";
#else
    // A replacement is renamed over the file: over the one linked to, so
    // that the link stays a link.
    WriteFile(folder / "linked.txt", "old");
    WriteFile(folder / "source.txt", "copied");
    ASSERT_EQ(symlink((folder / "linked.txt").c_str(), (folder / "link.txt").c_str()), 0);
    C_LocalFileAccessor accessor{Poco::Path(folder / "link.txt")};
    // Both ways of replacing are tried through the link: SetContent here, CopyTo below. Each must
    // change linked.txt and leave link.txt a link.
    ASSERT_TRUE(accessor.SetContent("new", false));
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "link.txt"));
    EXPECT_EQ(ReadFile(folder / "linked.txt"), "new");

    C_LocalFileAccessor source{Poco::Path(folder / "source.txt")};
    ASSERT_TRUE(source.CopyTo(Poco::Path(folder.Path()), "link.txt"));
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "link.txt"));
    EXPECT_EQ(ReadFile(folder / "linked.txt"), "copied");
#endif
}

// Source and destination are one file here. A copy that emptied its destination before reading the
// source would lose the content.
TEST_F(LocalFileAccessor, CopyOntoItselfKeepsTheContent) {
    std::string source = folder / "self.txt";
    WriteFile(source, "still here");
    C_LocalFileAccessor accessor{Poco::Path(source)};
    EXPECT_TRUE(accessor.CopyTo(Poco::Path(folder.Path()), "self.txt"));
    EXPECT_EQ(ReadFile(source), "still here");
}

struct KindCase {
    const char* label;
    const char* name;  // relative to the scratch folder
    bool isFile;
};

class LocalFileAccessorKind : public LocalFileAccessor,
                              public ::testing::WithParamInterface<KindCase> {};

// A folder and a missing path both give false, so false alone does not tell them apart.
TEST_P(LocalFileAccessorKind, IsFileOnlyForRegularFiles) {
    WriteFile(folder / "file.txt", "x");
    Poco::File(folder / "dir").createDirectories();
    C_LocalFileAccessor accessor{Poco::Path(folder / GetParam().name)};
    EXPECT_EQ(accessor.IsFile(), GetParam().isFile);
}

INSTANTIATE_TEST_SUITE_P(Table, LocalFileAccessorKind,
                         ::testing::Values(KindCase{"File", "file.txt", true},
                                           KindCase{"Folder", "dir", false},
                                           KindCase{"Missing", "none.txt", false}),
                         [](const ::testing::TestParamInfo<KindCase>& info) {
                             return std::string(info.param.label);
                         });

TEST_F(LocalFileAccessor, RemoveDeletesFilesButNotFolders) {
    std::string path = folder / "gone.txt";
    WriteFile(path, "x");
    // Read-only on purpose: the missing write permission must not stop the removal.
    localtest::SetOwnerWrite(path, false);
    EXPECT_TRUE(C_LocalFileAccessor{Poco::Path(path)}.Remove());
    EXPECT_FALSE(Exists(path));
    Poco::File(folder / "empty").createDirectories();
    // The folder is empty, so a plain system removal could succeed; the accessor has to refuse
    // because it is a folder.
    EXPECT_FALSE(C_LocalFileAccessor{Poco::Path(folder / "empty/")}.Remove());
    EXPECT_TRUE(Exists(folder / "empty"));
}

TEST_F(LocalFileAccessor, GetContentAppendsTheWholeFileByteForByte) {
    std::string content;
    // As 7 is odd, the low byte of i * 7 takes all 256 values in each run of 256, including zero,
    // CR and LF, which a text-mode or zero-terminated read would spoil.
    for (int i = 0; i < 100000; ++i) content.push_back(static_cast<char>(i * 7));
    std::string path = folder / "bin.dat";
    WriteFile(path, content);
    // Starts non-empty to show that the content is added after what the string holds, and a failed
    // read leaves the string as it was.
    std::string out = "prefix";
    ASSERT_TRUE(C_LocalFileAccessor{Poco::Path(path)}.GetContent(out));
    EXPECT_EQ(out, "prefix" + content);

    std::string untouched = "same";
    EXPECT_FALSE(C_LocalFileAccessor{Poco::Path(folder / "none")}.GetContent(untouched));
    EXPECT_EQ(untouched, "same");
}

// A read into the caller's memory fills at most `capacity` bytes and counts
// the whole file, across the blocks it is read in.
struct ReadIntoCase {
    size_t fileSize;
    // May be smaller than the file. With 11 bytes and a capacity of 10, ten are placed and the
    // total is still 11.
    size_t capacity;
};

class LocalFileReadInto : public LocalFileAccessor,
                          public ::testing::WithParamInterface<ReadIntoCase> {};

TEST_P(LocalFileReadInto, FillsWhatFitsAndCountsTheRest) {
    const ReadIntoCase c = GetParam();
    std::string content(c.fileSize, '\0');
    // i * 13 alone would repeat every 256 bytes. The i >> 9 term moves the pattern by one every
    // 512 bytes, so neighbouring runs of that size differ and a misplaced one shows.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13 + (i >> 9));
    std::string path = folder / "in.dat";
    WriteFile(path, content);
    const char guard = '\x5A';
    // Sixteen guard bytes follow the capacity, so there is room to detect an overrun even when the
    // capacity is 0.
    std::vector<char> buffer(c.capacity + 16, guard);
    // A value none of the cases expects, so a total that was not set shows, also for an empty
    // file.
    size_t total = 12345;
    ASSERT_TRUE(C_LocalFileAccessor{Poco::Path(path)}.ReadInto(buffer.data(), c.capacity, total));
    EXPECT_EQ(total, c.fileSize);
    size_t placed = std::min(c.fileSize, c.capacity);
    EXPECT_TRUE(
        std::equal(content.begin(), content.begin() + static_cast<long>(placed), buffer.begin()));
    // Nothing is written past what the file holds or past the capacity.
    EXPECT_EQ(std::count(buffer.begin() + static_cast<long>(placed), buffer.end(), guard),
              static_cast<long>(buffer.size() - placed));
}

// Covers empty files, zero capacity, and one byte below, at and above the capacity. The megabyte
// sizes give a file that fits with room left, one cut off at 1 MiB and one that fills its buffer
// exactly.
INSTANTIATE_TEST_SUITE_P(Sizes, LocalFileReadInto,
                         ::testing::Values(ReadIntoCase{0, 0}, ReadIntoCase{0, 10},
                                           ReadIntoCase{5, 0}, ReadIntoCase{9, 10},
                                           ReadIntoCase{10, 10}, ReadIntoCase{11, 10},
                                           ReadIntoCase{(3u << 20) + 5, (4u << 20)},
                                           ReadIntoCase{(3u << 20) + 5, (1u << 20)},
                                           ReadIntoCase{(2u << 20), (2u << 20)}));

TEST_F(LocalFileAccessor, ReadIntoAMissingFileFails) {
    char buffer[4] = {'a', 'b', 'c', 'd'};
    size_t total = 7;
    EXPECT_FALSE(C_LocalFileAccessor{Poco::Path(folder / "none")}.ReadInto(buffer, 4, total));
    // On failure the total is reset to 0, unlike GetSize, which leaves its output alone. The
    // buffer stays untouched.
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
}

TEST_F(LocalFileAccessor, NamesBeyondAsciiMeetTheFileSystem) {
    std::string utf8Name = "caf\xC3\xA9.txt";
    WriteFile(folder / utf8Name, "x");
    C_LocalFileAccessor accessor{Poco::Path(folder / utf8Name)};
    EXPECT_TRUE(accessor.IsFile());
    OpenFileRecord record;
    accessor.GetOpenFileRecord(record);
    EXPECT_EQ(record.fileName, utf8Name);
    // An accessor built from a bare path belongs to no rule or repository, which the record shows
    // as -1 and an empty name.
    EXPECT_EQ(record.ruleNumber, -1);
    EXPECT_EQ(record.repositoryName, "");
    Poco::Path back;
    accessor.GetPath(back);
    EXPECT_EQ(back.toString(), folder / utf8Name);
    FileDescription info;
    ASSERT_TRUE(accessor.GetFileInfo(info));
    EXPECT_EQ(info.name, utf8Name);
    // The lock is the one of the file's path.
    EXPECT_EQ(accessor.LockName(), C_FileLock::NameOf(folder / utf8Name));
}

TEST_F(LocalFileAccessor, GetFileInfoFillsEveryField) {
    std::string path = folder / "info.txt";
    WriteFile(path, "12345");
    FileDescription info;
    time_t before = time(nullptr);
    C_LocalFileAccessor accessor{Poco::Path(path)};
    ASSERT_TRUE(accessor.GetFileInfo(info));
    EXPECT_EQ(info.name, "info.txt");
    EXPECT_EQ(info.size, 5.0);
    // Five seconds either way allow for clock rounding and a slow run.
    EXPECT_LE(std::llabs(info.modified - before), 5);
    EXPECT_LE(std::llabs(info.created - before), 5);
    EXPECT_EQ(info.canRead, 1);
    EXPECT_EQ(info.canWrite, 1);
    ASSERT_TRUE(accessor.AcquireWriteAccess());
    ASSERT_TRUE(accessor.GetFileInfo(info));
    // Acquiring write access took the owner's write permission away, so the same file now reports
    // that it cannot be written.
    EXPECT_EQ(info.canWrite, 0);

    EXPECT_FALSE(C_LocalFileAccessor{Poco::Path(folder / "none")}.GetFileInfo(info));
    EXPECT_TRUE(log.Contains(folder / "none"));
}

// GetSize has 32 bits and still succeeds for a larger file. 5 GiB is 5368709120 bytes; less 2^32
// that leaves 1073741824, which is 2^30. Callers that need the true size must use GetFileInfo,
// whose double holds this value exactly.
TEST_F(LocalFileAccessor, FiveGibibytesGiveLowBitsAsSizeAndFullSizeInInfo) {
    std::string path = folder / "sparse.bin";
    WriteFile(path, "");
    const uint64_t fiveGiB = 5ull << 30;
    Poco::File(path).setSize(fiveGiB);  // sparse: no data blocks
    C_LocalFileAccessor accessor{Poco::Path(path)};
    uint32_t size = 7;
    ASSERT_TRUE(accessor.GetSize(size));
    EXPECT_EQ(size, 1u << 30);
    FileDescription info;
    ASSERT_TRUE(accessor.GetFileInfo(info));
    EXPECT_EQ(info.size, static_cast<double>(fiveGiB));

    uint32_t unchanged = 42;
    EXPECT_FALSE(C_LocalFileAccessor{Poco::Path(folder / "none")}.GetSize(unchanged));
    EXPECT_EQ(unchanged, 42u);
}

// Poco's own parsing of a Unix path replaces a leading ~ with the home folder; PathFromText must
// keep it as an ordinary name.
TEST(LocalFileAccessorPath, LeadingTildeIsAnOrdinaryFolder) {
    using testsystem::NativePath;
    EXPECT_EQ(C_LocalFileAccessor::PathFromText("~/a.txt").toString(), NativePath("~/a.txt"));
    EXPECT_EQ(C_LocalFileAccessor::PathFromText("/x/~/a.txt").toString(), NativePath("/x/~/a.txt"));
}

TEST_F(LocalFileAccessor, BothSeparatorsOfAJoinedNameReachTheSameFile) {
    WriteFile(folder / "sub/a.txt", "inside");
    WriteFile(folder / "plain.txt", "top");
    for (const char* name : {"sub\\a.txt", "sub/a.txt"}) {
        std::string joined = C_Platform::JoinPath(folder.Path(), name);
        // The joined text itself is compared, so the backslash has to be turned into a slash by
        // the join and not later, on opening.
        EXPECT_EQ(joined, folder / "sub/a.txt") << name;
        std::string content;
        ASSERT_TRUE(C_LocalFileAccessor{Poco::Path(joined)}.GetContent(content)) << name;
        EXPECT_EQ(content, "inside");
    }
    EXPECT_EQ(C_Platform::JoinPath(folder.Path(), "plain.txt"), folder / "plain.txt");
}

}  // namespace
