#include "cache/C_WorkFolder.h"

#include <gtest/gtest.h>

#include <string>

#include "support/LocalStorageTestSupport.h"
#include "support/TestSystem.h"

namespace {

using localtest::Exists;
using localtest::WriteFile;

TEST(WorkFolder, OwnerIsReadFromTemporaryNamesOnly) {
    const struct {
        const char* name;
        long long owner;
    } cases[] = {
        {"tmp4242aaaaaa", 4242},           // a working copy or scratch folder
        {"tmp1baaaab", 1},                 // any number of letters after the digits
        {"tmpaaaaaa", -1},                 // no identifier
        {"tmp4242", -1},                   // no letters
        {"tmp42x42aaaaaa", -1},            // something else after the digits
        {"tmp42AAAA", -1},                 // not a name the library makes
        {"report.txt", -1},                // a file of the user's
        {"tmp4242aaaaaa.sw0f.tmp", 4242},  // written beside a working copy
        {"tmp4242aaaaaa-x", -1},           // not a name the library makes
        {"", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(C_WorkFolder::OwnerOf(c.name), c.owner) << c.name;
    }
}

TEST(WorkFolder, RemovesOnlyWhatEndedProcessesLeft) {
    localtest::ScratchFolder folder;
    testsystem::ChildProcess endedChild;
    endedChild.End();
    testsystem::ChildProcess runningChild;
    const std::string ended = "tmp" + std::to_string(endedChild.Id());
    const std::string self = "tmp" + std::to_string(testsystem::ProcessId());
    const std::string running = "tmp" + std::to_string(runningChild.Id());
    WriteFile(folder / (ended + "aaaaaa"), "plain content of a killed process");
    // Read-only, as the library leaves what it wrote (Windows deletes such a
    // file only with its attribute cleared).
    localtest::SetOwnerWrite(folder / (ended + "aaaaaa"), false);
    Poco::File(folder / (ended + "baaaaa")).createDirectories();
    WriteFile(folder / (ended + "baaaaa/entry"), "in a scratch folder");
    WriteFile(folder / (ended + "aaaaaa.sw00.tmp"), "a temporary beside a working copy");
    WriteFile(folder / (self + "aaaaaa"), "this process's own working copy");
    WriteFile(folder / (running + "aaaaaa"), "a process that still runs");
    WriteFile(folder / "notes.txt", "not a temporary name");

    EXPECT_EQ(C_WorkFolder::RemoveLeftovers(folder.Path()), 3);

    EXPECT_FALSE(Exists(folder / (ended + "aaaaaa")));
    EXPECT_FALSE(Exists(folder / (ended + "aaaaaa.sw00.tmp")));
    EXPECT_FALSE(Exists(folder / (ended + "baaaaa")));
    EXPECT_TRUE(Exists(folder / (self + "aaaaaa")));
    EXPECT_TRUE(Exists(folder / (running + "aaaaaa")));
    EXPECT_TRUE(Exists(folder / "notes.txt"));
}

}  // namespace
