#include "storage/C_FileLock.h"

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <cctype>
#include <filesystem>
#include <string>
#include <thread>

#include "storage/C_LocalFileAccessor.h"
#include "support/LocalStorageTestSupport.h"
#include "transform/C_FileCompressor.h"

namespace {

using localtest::ReadFile;
using localtest::WriteFile;

#if defined(_WIN32)
const char* const kNoLinks =
    "symbolic links are POSIX's: a Windows user's folders do not hold them (making one "
    "needs a privilege)";
// A folder spelling of rules/ that reaches it another way: on Windows, with
// no links, the folder itself.
const char* const kLinked = "rules";
#else
const char* const kLinked = "linked";
#endif

// The lock name of a path spelt with "/": on Windows every separator of the
// system's own spelling becomes "_", as a backslash does everywhere.
std::string Locked(const std::string& path) {
    std::string out = path;
#if defined(_WIN32)
    for (char& c : out) {
        if (c == '/' || c == '\\') c = '_';
    }
#endif
    return out;
}

void ChangeFolder(const std::string& folder) {
    std::error_code error;
    std::filesystem::current_path(std::filesystem::u8path(folder), error);
    ASSERT_FALSE(error) << folder;
}

// Runs a test from inside a scratch folder (spelled without links) that holds
// rules/zipped/a.zip, the link rules/zipped/alias.zip to it and the link
// "linked" to rules/ (links on POSIX only), and goes back after.
class FileLockSpelling : public ::testing::Test {
  protected:
    void SetUp() override {
        std::error_code error;
        root =
            std::filesystem::canonical(std::filesystem::u8path(scratch.Path()), error).u8string();
        ASSERT_FALSE(error);
        WriteFile(root + "/rules/zipped/a.zip", "archive");
#if !defined(_WIN32)
        ASSERT_EQ(symlink("rules", (root + "/linked").c_str()), 0);
        ASSERT_EQ(symlink("a.zip", (root + "/rules/zipped/alias.zip").c_str()), 0);
#endif
        previous = std::filesystem::current_path().u8string();
        ChangeFolder(root);
    }
    void TearDown() override { ChangeFolder(previous); }

    localtest::ScratchFolder scratch;
    localtest::LogCapture log;
    std::string root;
    std::string previous;
};

struct SpellingCase {
    const char* label;
    const char* spelling;  // from the scratch folder
    const char* file;      // the file it names, below the scratch folder
    bool throughLink;      // the spelling goes through a symbolic link
};

class FileLockSpellings : public FileLockSpelling,
                          public ::testing::WithParamInterface<SpellingCase> {};

TEST_P(FileLockSpellings, EverySpellingOfOneFileGivesItsOneName) {
    const SpellingCase& c = GetParam();
    std::string expected = Locked(root + "/" + c.file);
#if defined(_WIN32)
    if (c.throughLink) GTEST_SKIP() << kNoLinks;
    // A drive-letter path is absolute there.
    if (c.spelling[0] != '\0' && c.spelling[1] == ':') expected = c.file;
#endif
    EXPECT_EQ(C_FileLock::NameOf(c.spelling), expected) << c.spelling;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FileLockSpellings,
    ::testing::Values(
        SpellingCase{"Relative", "rules/zipped/a.zip", "rules/zipped/a.zip", false},
        SpellingCase{"DotFirst", "./rules/zipped/a.zip", "rules/zipped/a.zip", false},
        SpellingCase{"DotDotThroughAMissingFolder", "rules/x/../zipped/a.zip", "rules/zipped/a.zip",
                     false},
        SpellingCase{"DoubledSeparators", "rules//zipped///a.zip", "rules/zipped/a.zip", false},
        SpellingCase{"ThroughALinkedFolder", "linked/zipped/a.zip", "rules/zipped/a.zip", true},
        // The system applies ".." to where the link leads, and so does the name.
        SpellingCase{"DotDotAfterALink", "linked/zipped/../../rules/zipped/a.zip",
                     "rules/zipped/a.zip", true},
        // A write through a link to a file writes the file linked to.
        SpellingCase{"LinkToTheFile", "linked/zipped/alias.zip", "rules/zipped/a.zip", true},
        SpellingCase{"MissingFile", "./rules//zipped/new.zip", "rules/zipped/new.zip", false},
        SpellingCase{"MissingFolders", "linked/fresh/./sub//b.zip", "rules/fresh/sub/b.zip", true},
        // Backslashes are characters of a name here; they become underscores.
        SpellingCase{"Backslashes", "C:\\Data\\Report.txt", "C:_Data_Report.txt", false}),
    [](const ::testing::TestParamInfo<SpellingCase>& info) {
        return std::string(info.param.label);
    });

// On Windows a path from the root of no drive gets a drive from the system
// (real Windows: the current folder's; wine 8 gives Z:, its drive of the
// Linux root, whatever the current folder), so only its form is checked.
std::string WithoutDrive(const std::string& name) {
#if defined(_WIN32)
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) {
        return name.substr(2);
    }
    return "<no drive> " + name;
#else
    return name;
#endif
}

TEST_F(FileLockSpelling, AnAbsolutePathKeepsItsSpellingWhereNothingExists) {
    EXPECT_EQ(WithoutDrive(C_FileLock::NameOf("/nowhere-zor/Sub/a b.txt")),
              Locked("/nowhere-zor/Sub/a b.txt"));
    EXPECT_EQ(WithoutDrive(C_FileLock::NameOf("/nowhere-zor/x\\y")), Locked("/nowhere-zor/x_y"));
    EXPECT_EQ(C_FileLock::NameOf(root + "/rules/../rules/zipped/a.zip"),
              Locked(root + "/rules/zipped/a.zip"));
}

TEST_F(FileLockSpelling, OneRelativeNameInTwoWorkingDirectoriesNamesTwoLocks) {
    WriteFile(root + "/one/zipped/a.zip", "1");
    WriteFile(root + "/two/zipped/a.zip", "2");
    ChangeFolder(root + "/one");
    std::string first = C_FileLock::NameOf("zipped/a.zip");
    C_FileLock held("zipped/a.zip");
    ASSERT_TRUE(held.TryLock());
    ChangeFolder(root + "/two");
    std::string second = C_FileLock::NameOf("zipped/a.zip");
    EXPECT_NE(first, second);
    C_FileLock other("zipped/a.zip");
    EXPECT_TRUE(other.TryLock()) << "a file of another working directory";
    C_FileLock same(root + "/one/zipped/a.zip");
    EXPECT_FALSE(same.TryLock()) << "the held file, spelled absolutely";
}

// A lock held under one spelling keeps the writers that spell the file
// otherwise off it, and each refusal is one line of the log that names the
// file.
TEST_F(FileLockSpelling, AHeldLockExcludesEveryOtherSpellingAndIsLoggedWithTheFile) {
    WriteFile(root + "/rules/zipped/plain.txt", "kept");
    WriteFile(root + "/source.txt", "new");
    const std::string before = ReadFile(root + "/rules/zipped/a.zip");
    bool otherThreadFailed = false;
    {
        C_FileLock holder(std::string(kLinked) + "/zipped/a.zip");
        ASSERT_TRUE(holder.TryLock());
        C_FileLock plainHolder("./" + std::string(kLinked) + "//zipped/plain.txt");
        ASSERT_TRUE(plainHolder.TryLock());

        C_LocalFileAccessor accessor{Poco::Path("rules/x/../zipped/plain.txt")};
        EXPECT_FALSE(accessor.SetContent("changed", false));
        EXPECT_FALSE(accessor.Remove());
        C_LocalFileAccessor source{Poco::Path(root + "/source.txt")};
        EXPECT_FALSE(source.CopyTo(Poco::Path("rules/zipped/"), "plain.txt"));
        C_FileCompressor compressor;
        EXPECT_FALSE(
            compressor.StoreEntry(Poco::Path(root + "/source.txt"), "", "a", "rules//zipped/"));
        std::thread other([&] {
            C_FileCompressor inThread;
            otherThreadFailed = !inThread.StoreEntry(Poco::Path(root + "/source.txt"), "", "a",
                                                     root + "/" + kLinked + "/zipped");
        });
        other.join();
    }
    EXPECT_TRUE(otherThreadFailed);
    EXPECT_EQ(ReadFile(root + "/rules/zipped/plain.txt"), "kept");
    EXPECT_EQ(ReadFile(root + "/rules/zipped/a.zip"), before);
    const std::string busy = " is locked by another thread or process: it is left unchanged.";
    EXPECT_TRUE(
        log.HasLine("File " + testsystem::NativePath(root + "/rules/zipped/plain.txt") + busy))
        << log.Text();
    EXPECT_TRUE(log.HasLine("File " + testsystem::NativePath(root + "/rules/zipped/a.zip") + busy))
        << log.Text();

    // Free again: the same calls go through.
    C_LocalFileAccessor accessor{Poco::Path("rules/x/../zipped/plain.txt")};
    EXPECT_TRUE(accessor.SetContent("changed", false));
    EXPECT_EQ(ReadFile(root + "/rules/zipped/plain.txt"), "changed");
    C_FileCompressor compressor;
    EXPECT_TRUE(compressor.StoreEntry(Poco::Path(root + "/source.txt"), "", "a", "rules//zipped/"));
    EXPECT_NE(ReadFile(root + "/rules/zipped/a.zip"), before);
}

// A file archive removed as a file and rewritten as an archive is one lock,
// whatever the name holds.
TEST_F(FileLockSpelling, AnArchiveWrittenByANameBeyondAsciiHasTheLockOfItsFile) {
    WriteFile(root + "/source.txt", "new");
    C_FileLock holder(root + "/rules/zipped/\xc3\xa9t\xc3\xa9.txt.zip");
    ASSERT_TRUE(holder.TryLock());
    C_FileCompressor compressor;
    EXPECT_FALSE(compressor.StoreEntry(Poco::Path(root + "/source.txt"), "",
                                       "\xc3\xa9t\xc3\xa9.txt", "rules/zipped/"));
    EXPECT_FALSE(localtest::Exists(root + "/rules/zipped/\xc3\xa9t\xc3\xa9.txt.zip"));
    holder.Unlock();
    EXPECT_TRUE(compressor.StoreEntry(Poco::Path(root + "/source.txt"), "", "\xc3\xa9t\xc3\xa9.txt",
                                      "rules/zipped/"));
    EXPECT_TRUE(localtest::Exists(root + "/rules/zipped/\xc3\xa9t\xc3\xa9.txt.zip"));
}

}  // namespace
