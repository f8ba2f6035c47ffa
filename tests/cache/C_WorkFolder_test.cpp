#include "cache/C_WorkFolder.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/LocalStorageTestSupport.h"

namespace {

using localtest::Exists;
using localtest::WriteFile;

// The identifier of a process that has ended (and been reaped).
pid_t EndedProcess() {
    pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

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
    const std::string ended = "tmp" + std::to_string(EndedProcess());
    const std::string self = "tmp" + std::to_string(getpid());
    const std::string parent = "tmp" + std::to_string(getppid());
    WriteFile(folder / (ended + "aaaaaa"), "plain content of a killed process");
    Poco::File(folder / (ended + "baaaaa")).createDirectories();
    WriteFile(folder / (ended + "baaaaa/entry"), "in a scratch folder");
    WriteFile(folder / (ended + "aaaaaa.sw00.tmp"), "a temporary beside a working copy");
    WriteFile(folder / (self + "aaaaaa"), "this process's own working copy");
    WriteFile(folder / (parent + "aaaaaa"), "a process that still runs");
    WriteFile(folder / "notes.txt", "not a temporary name");

    EXPECT_EQ(C_WorkFolder::RemoveLeftovers(folder.Path()), 3);

    EXPECT_FALSE(Exists(folder / (ended + "aaaaaa")));
    EXPECT_FALSE(Exists(folder / (ended + "aaaaaa.sw00.tmp")));
    EXPECT_FALSE(Exists(folder / (ended + "baaaaa")));
    EXPECT_TRUE(Exists(folder / (self + "aaaaaa")));
    EXPECT_TRUE(Exists(folder / (parent + "aaaaaa")));
    EXPECT_TRUE(Exists(folder / "notes.txt"));
}

}  // namespace
