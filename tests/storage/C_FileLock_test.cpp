#include "storage/C_FileLock.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "storage/C_LocalFileAccessor.h"
#include "support/LocalStorageTestSupport.h"
#include "transform/C_FileCompressor.h"

namespace {

using localtest::ReadFile;
using localtest::WriteFile;

// Runs a test from inside a scratch folder (spelled without links) that holds
// rules/zipped/a.zip, the link rules/zipped/alias.zip to it and the link
// "linked" to rules/, and goes back after.
class FileLockSpelling : public ::testing::Test {
  protected:
    void SetUp() override {
        char* real = realpath(scratch.Path().c_str(), nullptr);
        ASSERT_NE(real, nullptr);
        root = real;
        free(real);
        WriteFile(root + "/rules/zipped/a.zip", "archive");
        ASSERT_EQ(symlink("rules", (root + "/linked").c_str()), 0);
        ASSERT_EQ(symlink("a.zip", (root + "/rules/zipped/alias.zip").c_str()), 0);
        char* current = getcwd(nullptr, 0);
        ASSERT_NE(current, nullptr);
        previous = current;
        free(current);
        ASSERT_EQ(chdir(root.c_str()), 0);
    }
    void TearDown() override { EXPECT_EQ(chdir(previous.c_str()), 0); }

    localtest::ScratchFolder scratch;
    localtest::LogCapture log;
    std::string root;
    std::string previous;
};

struct SpellingCase {
    const char* label;
    const char* spelling;  // from the scratch folder
    const char* file;      // the file it names, below the scratch folder
};

class FileLockSpellings : public FileLockSpelling,
                          public ::testing::WithParamInterface<SpellingCase> {};

TEST_P(FileLockSpellings, EverySpellingOfOneFileGivesItsOneName) {
    const SpellingCase& c = GetParam();
    EXPECT_EQ(C_FileLock::NameOf(c.spelling), root + "/" + c.file) << c.spelling;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FileLockSpellings,
    ::testing::Values(
        SpellingCase{"Relative", "rules/zipped/a.zip", "rules/zipped/a.zip"},
        SpellingCase{"DotFirst", "./rules/zipped/a.zip", "rules/zipped/a.zip"},
        SpellingCase{"DotDotThroughAMissingFolder", "rules/x/../zipped/a.zip",
                     "rules/zipped/a.zip"},
        SpellingCase{"DoubledSeparators", "rules//zipped///a.zip", "rules/zipped/a.zip"},
        SpellingCase{"ThroughALinkedFolder", "linked/zipped/a.zip", "rules/zipped/a.zip"},
        // The system applies ".." to where the link leads, and so does the name.
        SpellingCase{"DotDotAfterALink", "linked/zipped/../../rules/zipped/a.zip",
                     "rules/zipped/a.zip"},
        // A write through a link to a file writes the file linked to.
        SpellingCase{"LinkToTheFile", "linked/zipped/alias.zip", "rules/zipped/a.zip"},
        SpellingCase{"MissingFile", "./rules//zipped/new.zip", "rules/zipped/new.zip"},
        SpellingCase{"MissingFolders", "linked/fresh/./sub//b.zip", "rules/fresh/sub/b.zip"},
        // Backslashes are characters of a name here; they become underscores.
        SpellingCase{"Backslashes", "C:\\Data\\Report.txt", "C:_Data_Report.txt"}),
    [](const ::testing::TestParamInfo<SpellingCase>& info) {
        return std::string(info.param.label);
    });

TEST_F(FileLockSpelling, AnAbsolutePathKeepsItsSpellingWhereNothingExists) {
    EXPECT_EQ(C_FileLock::NameOf("/nowhere-zor/Sub/a b.txt"), "/nowhere-zor/Sub/a b.txt");
    EXPECT_EQ(C_FileLock::NameOf("/nowhere-zor/x\\y"), "/nowhere-zor/x_y");
    EXPECT_EQ(C_FileLock::NameOf(root + "/rules/../rules/zipped/a.zip"),
              root + "/rules/zipped/a.zip");
}

TEST_F(FileLockSpelling, OneRelativeNameInTwoWorkingDirectoriesNamesTwoLocks) {
    WriteFile(root + "/one/zipped/a.zip", "1");
    WriteFile(root + "/two/zipped/a.zip", "2");
    ASSERT_EQ(chdir((root + "/one").c_str()), 0);
    std::string first = C_FileLock::NameOf("zipped/a.zip");
    C_FileLock held("zipped/a.zip");
    ASSERT_TRUE(held.TryLock());
    ASSERT_EQ(chdir((root + "/two").c_str()), 0);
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
        C_FileLock holder("linked/zipped/a.zip");
        ASSERT_TRUE(holder.TryLock());
        C_FileLock plainHolder("./linked//zipped/plain.txt");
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
                                                     root + "/linked/zipped");
        });
        other.join();
    }
    EXPECT_TRUE(otherThreadFailed);
    EXPECT_EQ(ReadFile(root + "/rules/zipped/plain.txt"), "kept");
    EXPECT_EQ(ReadFile(root + "/rules/zipped/a.zip"), before);
    const std::string busy = " is locked by another thread or process: it is left unchanged.";
    EXPECT_TRUE(log.HasLine("File " + root + "/rules/zipped/plain.txt" + busy)) << log.Text();
    EXPECT_TRUE(log.HasLine("File " + root + "/rules/zipped/a.zip" + busy)) << log.Text();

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
