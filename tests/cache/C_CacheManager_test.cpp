/*
 * Exercises a cache manager that puts content into private working copies on disk and keeps, for a
 * repository and name, the copy's path, a rule number and a write-access flag. Tests fill it from
 * a string, a producer or a source file, then look up, remove or clear, and check both the answers
 * and the files left on disk. The three kinds of entry are independent, so one can exist without
 * the others. The work folder is shared by all managers of the process, so tests follow the paths
 * they were given. The last tests cover the end of the process, several threads at once, and
 * opening a copy together with its description.
 */
#include "cache/C_CacheManager.h"

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/C_Platform.h"
#include "support/HelperProcess.h"
#include "support/LocalStorageTestSupport.h"

namespace {

using localtest::Exists;
using localtest::ReadFile;
using localtest::WriteFile;

// The working copies of this process but `except` (temporary names hold the
// process id).
std::vector<std::string> OwnCopiesBut(const std::string& except) {
    std::vector<std::string> own;
    // The name ends in a separator, so the entries come out spelled as the manager spells its
    // paths and can be compared with `except` as text.
    std::string folder = C_Platform::PrivateFolder("work");
    std::string prefix = "tmp" + std::to_string(testsystem::ProcessId());
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        // The process id in the prefix passes over the copies of other processes that use the same
        // folder.
        if (name.compare(0, prefix.size(), prefix) == 0 && entry.path().string() != except) {
            own.push_back(entry.path().string());
        }
    }
    return own;
}

class CacheManager : public ::testing::Test {
  protected:
    // Declared before the manager, so it is set up first and destroyed last, and catches what the
    // manager logs in between.
    localtest::LogCapture log;
    C_CacheManager cache;
};

TEST_F(CacheManager, WorkingCopiesArePrivateFilesHoldingTheContent) {
    std::string path;
    // The length is given because the content holds a zero byte: taken as a C string it would end
    // after "a". The \r\n would show any translation of line ends.
    std::string content("a\0b\r\n", 5);
    ASSERT_TRUE(cache.CreateCacheFile(content, "DEFAULT", "report.txt", path));
    EXPECT_EQ(ReadFile(path), content);
    std::string folder = C_Platform::PrivateFolder("work");
    ASSERT_FALSE(folder.empty());
    // A zero result means that the path begins with the folder.
    EXPECT_EQ(path.compare(0, folder.size(), folder), 0) << path;
#if !defined(_WIN32)
    // Private on Windows means an access list, which wine does not keep: the
    // private folders are checked in the Windows cases.
#if !defined(_WIN32)
    EXPECT_EQ(localtest::Mode(path), 0600u);  // an access list on Windows (see above)
#endif
    // The closing separator is cut off before the mode of the folder is read.
    EXPECT_EQ(localtest::Mode(folder.substr(0, folder.size() - 1)), 0700u);
#endif
    EXPECT_TRUE(log.HasLine("File created to cache (" + path + ")."));

    std::string found;
    ASSERT_TRUE(cache.GetCachedFile("DEFAULT", "report.txt", found));
    EXPECT_EQ(found, path);
    EXPECT_TRUE(log.HasLine("File report.txt of DEFAULT virtual repository found in cache."));
}

// A working copy filled by a producer (a download) is remembered only when
// the producer finished; an unfinished one is neither remembered nor kept.
TEST_F(CacheManager, FilledWorkingCopyIsKeptOnlyWhenComplete) {
    std::string kept;
    bool filled = false;
    // 2097159 bytes: large enough to need many writes, and with 7 bytes beyond a round block size,
    // so a tail left unflushed would show.
    const std::string content((2u << 20) + 7, 'z');
    ASSERT_TRUE(cache.CreateCacheFileWith(
        [&](std::ostream& out) {
            out.write(content.data(), static_cast<std::streamsize>(content.size()));
            return true;
        },
        "R", "done.txt", kept, filled));
    EXPECT_TRUE(filled);
    // Compared inside EXPECT_TRUE so that a failure does not print two megabytes of content.
    EXPECT_TRUE(ReadFile(kept) == content);
#if !defined(_WIN32)
    EXPECT_EQ(localtest::Mode(kept), 0600u);  // an access list on Windows (see above)
#endif
    EXPECT_TRUE(log.HasLine("File created to cache (" + kept + ")."));

    std::string untouched = "unchanged";
    std::string partial;
    ASSERT_FALSE(cache.CreateCacheFileWith(
        [&](std::ostream& out) {
            out << "half of it";
            out.flush();
            // The path of an unfinished copy is not handed back, so the file has to be looked for
            // while the producer still runs. If there is not exactly one candidate, `partial`
            // stays empty and the ASSERT below ends the test.
            std::vector<std::string> own = OwnCopiesBut(kept);
            if (own.size() == 1) partial = own[0];
            return false;
        },
        "R", "cut.txt", untouched, filled));
    // An unfinished copy is told by the false result and not by `filled`, which is true here too.
    // The path argument keeps its old value.
    EXPECT_TRUE(filled);
    EXPECT_EQ(untouched, "unchanged");
    std::string found;
    EXPECT_FALSE(cache.GetCachedFile("R", "cut.txt", found));
    ASSERT_FALSE(partial.empty());
    EXPECT_FALSE(Exists(partial)) << partial;
    EXPECT_TRUE(Exists(kept));
}

TEST_F(CacheManager, KeysAreTheRepositoryAndNamePair) {
    // "A" + "B_c" and "A_B" + "c" once shared one key: the second repository
    // was served the first one's working copy.
    std::string first;
    std::string second;
    ASSERT_TRUE(cache.CreateCacheFile("one", "A_B", "c", first));
    ASSERT_TRUE(cache.SetDescription("A_B", "c", 4));
    ASSERT_TRUE(cache.SetWriteAccess("A_B", "c", true));
    std::string found;
    // Asks each of the three maps for the pair that would join to the same text, A_B_c.
    EXPECT_FALSE(cache.GetCachedFile("A", "B_c", found));
    uint32_t rule = 0;
    EXPECT_FALSE(cache.GetDescription("A", "B_c", rule));
    bool flag = false;
    EXPECT_FALSE(cache.GetWriteAccess("A", "B_c", flag));
    ASSERT_TRUE(cache.CreateCacheFile("two", "A", "B_c", second));
    EXPECT_NE(first, second);
    ASSERT_TRUE(cache.GetCachedFile("A_B", "c", found));
    EXPECT_EQ(found, first);
    ASSERT_TRUE(cache.GetCachedFile("A", "B_c", found));
    EXPECT_EQ(found, second);
    // Needed for the removal to answer true, which takes a description as well as a copy.
    ASSERT_TRUE(cache.SetDescription("A", "B_c", 1));
    EXPECT_TRUE(cache.RemoveFromCache("A", "B_c"));
    EXPECT_TRUE(cache.GetCachedFile("A_B", "c", found));
    ASSERT_TRUE(cache.GetDescription("A_B", "c", rule));
    EXPECT_EQ(rule, 4u);

    // Names are kept as written: a folder part makes another key.
    EXPECT_TRUE(cache.SetDescription("R", "sub\\x.txt", 1));
    EXPECT_FALSE(cache.GetDescription("R", "x.txt", rule));
    EXPECT_FALSE(cache.GetDescription("R", "sub/x.txt", rule));
}

TEST_F(CacheManager, AReplacedEntryLeavesItsFirstCopyOnDisk) {
    std::string first;
    std::string second;
    ASSERT_TRUE(cache.CreateCacheFile("first", "R", "f", first));
    ASSERT_TRUE(cache.CreateCacheFile("second", "R", "f", second));
    EXPECT_NE(first, second);
    EXPECT_EQ(ReadFile(first), "first");
    std::string found;
    ASSERT_TRUE(cache.GetCachedFile("R", "f", found));
    EXPECT_EQ(found, second);
    // The clear works from the entries, and the one for this name now points to the second copy.
    // Nothing leads to the first any more, so it stays on disk.
    cache.ClearCache();
    EXPECT_FALSE(Exists(second));
    EXPECT_TRUE(Exists(first)) << "unreferenced until the process ends";
}

// What is stored under the name before it is removed. The first three values also store a
// write-access flag, set to false.
enum Present { CopyAndDescription, CopyOnly, FlagOnly, Nothing };

struct RemoveCase {
    const char* label;
    Present present;
    bool result;
};

class CacheManagerRemove : public CacheManager, public ::testing::WithParamInterface<RemoveCase> {};

// The result says whether both parts were there, not whether anything was deleted: with CopyOnly
// the answer is false and yet the file is gone.
TEST_P(CacheManagerRemove, RemoveAnswersTrueOnlyWhenCopyAndDescriptionWereThere) {
    const RemoveCase& c = GetParam();
    std::string path;
    if (c.present == CopyAndDescription || c.present == CopyOnly) {
        ASSERT_TRUE(cache.CreateCacheFile("x", "R", "f", path));
    }
    if (c.present == CopyAndDescription) cache.SetDescription("R", "f", 2);
    if (c.present != Nothing) cache.SetWriteAccess("R", "f", false);
    // A description under another name, which must outlive the removal.
    if (c.present == FlagOnly) cache.SetDescription("R", "other", 9);

    EXPECT_EQ(cache.RemoveFromCache("R", "f"), c.result);
    std::string found;
    EXPECT_FALSE(cache.GetCachedFile("R", "f", found));
    // The path is empty in the cases that made no copy.
    if (!path.empty()) {
        EXPECT_FALSE(Exists(path));
    }
    uint32_t rule = 0;
    EXPECT_FALSE(cache.GetDescription("R", "f", rule));
    // Starts as true so that reading false proves the stored value was written here. Removal
    // leaves the flag in place, so it is still found in each case that stored one.
    bool flag = true;
    EXPECT_EQ(cache.GetWriteAccess("R", "f", flag), c.present != Nothing);
    if (c.present != Nothing) {
        EXPECT_FALSE(flag) << "a false flag is found and reported";
    }
    // Compares two truth values: "other" must be found in the FlagOnly case and missing in the
    // rest.
    EXPECT_TRUE(cache.GetDescription("R", "other", rule) == (c.present == FlagOnly));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CacheManagerRemove,
    ::testing::Values(RemoveCase{"CopyAndDescription", CopyAndDescription, true},
                      RemoveCase{"CopyOnly", CopyOnly, false},
                      RemoveCase{"FlagOnly", FlagOnly, false},
                      RemoveCase{"Nothing", Nothing, false}),
    [](const ::testing::TestParamInfo<RemoveCase>& info) { return std::string(info.param.label); });

TEST_F(CacheManager, ClearEmptiesAllThreeMapsAndDeletesTheCopies) {
    // Clearing an empty cache must do no harm.
    cache.ClearCache();
    std::vector<std::string> paths(3);
    for (int i = 0; i < 3; ++i) {
        std::string name = "f" + std::to_string(i);
        ASSERT_TRUE(cache.CreateCacheFile("x", "R", name, paths[i]));
        cache.SetDescription("R", name, i);
        cache.SetWriteAccess("R", name, true);
    }
    // A flag without a copy is out of reach for a clear that goes by the copies, so it checks that
    // the map of flags is emptied by itself.
    cache.SetWriteAccess("R", "flag only", true);
    cache.ClearCache();
    for (int i = 0; i < 3; ++i) {
        std::string name = "f" + std::to_string(i);
        std::string found;
        uint32_t rule = 0;
        bool flag = false;
        EXPECT_FALSE(cache.GetCachedFile("R", name, found));
        EXPECT_FALSE(cache.GetDescription("R", name, rule));
        EXPECT_FALSE(cache.GetWriteAccess("R", name, flag));
        EXPECT_FALSE(Exists(paths[i]));
    }
    bool flag = false;
    EXPECT_FALSE(cache.GetWriteAccess("R", "flag only", flag));
}

// A working copy in use (open under a handle) survives a clear with its
// description and flag: its host still writes it and stores it back.
TEST_F(CacheManager, ClearKeepsTheWorkingCopiesInUse) {
    std::string open;
    std::string closed;
    ASSERT_TRUE(cache.CreateCacheFile("held", "R", "open", open));
    ASSERT_TRUE(cache.CreateCacheFile("free", "R", "closed", closed));
    cache.SetDescription("R", "open", 3);
    cache.SetWriteAccess("R", "open", true);
    cache.SetDescription("R", "closed", 1);
    // The predicate receives the path of a copy and answers true to keep it. Description and flag
    // follow that answer, although they are stored apart from the path.
    cache.ClearCache([&open](const std::string& path) { return path == open; });
    std::string found;
    uint32_t rule = 0;
    EXPECT_TRUE(cache.GetCachedFile("R", "open", found));
    EXPECT_EQ(found, open);
    EXPECT_EQ(ReadFile(open), "held");
    bool flag = false;
    EXPECT_TRUE(cache.GetDescription("R", "open", rule));
    EXPECT_EQ(rule, 3u);
    EXPECT_TRUE(cache.GetWriteAccess("R", "open", flag));
    EXPECT_TRUE(flag);
    EXPECT_FALSE(cache.GetDescription("R", "closed", rule));
    EXPECT_FALSE(cache.GetCachedFile("R", "closed", found));
    EXPECT_FALSE(Exists(closed));
    // Once no longer in use it goes as any other.
    cache.ClearCache();
    EXPECT_FALSE(Exists(open));
}

TEST_F(CacheManager, MessagesOfLookupsAndSettings) {
    uint32_t rule = 0;
    bool flag = false;
    EXPECT_FALSE(cache.GetDescription("REPO", "a.txt", rule));
    EXPECT_FALSE(cache.GetWriteAccess("REPO", "a.txt", flag));
    // Has to come before the setters, which write a.txt to the log themselves.
    EXPECT_FALSE(log.Contains("a.txt")) << "misses are silent";
    cache.SetDescription("REPO", "a.txt", 5);
    cache.SetWriteAccess("REPO", "a.txt", true);
    ASSERT_TRUE(cache.GetDescription("REPO", "a.txt", rule));
    ASSERT_TRUE(cache.GetWriteAccess("REPO", "a.txt", flag));
    // A second name, so that the line for a false flag is told apart from the one for true.
    cache.SetWriteAccess("REPO", "b.txt", false);
    ASSERT_TRUE(cache.GetWriteAccess("REPO", "b.txt", flag));
    EXPECT_TRUE(
        log.HasLine("Set Description in cache of a.txt located in REPO virtual repository ."));
    EXPECT_TRUE(log.HasLine("Setting a.txt write access located in REPO virtual repository."));
    EXPECT_TRUE(log.HasLine(
        "Description of a.txt located in REPO virtual repository retreived from cache ."));
    EXPECT_TRUE(
        log.HasLine("Write acces of a.txt located in REPO virtual repository retreived from cache "
                    ": 1 (0 = false, 1 = true)"));
    EXPECT_TRUE(
        log.HasLine("Write acces of b.txt located in REPO virtual repository retreived from cache "
                    ": 0 (0 = false, 1 = true)"));
}

TEST_F(CacheManager, CopyFileToCacheCopiesTheSourceOrLogsItsFailure) {
    localtest::ScratchFolder folder;
    std::string source = folder / "caf\xC3\xA9.txt";
    WriteFile(source, "copied");
    // The source is made read-only to show that its mode is not carried over: the copy must still
    // be writable by its owner.
    localtest::SetOwnerWrite(source, false);
    ASSERT_TRUE(cache.CopyFileToCache(source, "R", "c.txt"));
    std::string path;
    ASSERT_TRUE(cache.GetCachedFile("R", "c.txt", path));
    EXPECT_EQ(ReadFile(path), "copied");
#if !defined(_WIN32)
    EXPECT_EQ(localtest::Mode(path), 0600u);  // an access list on Windows (see above)
#endif
    EXPECT_TRUE(log.HasLine("File " + source + " copied to cache (" + path + ")."));

    // A missing source leaves no entry behind, so the next lookup misses as well.
    EXPECT_FALSE(cache.CopyFileToCache(folder / "missing.txt", "R", "m.txt"));
    EXPECT_FALSE(cache.GetCachedFile("R", "m.txt", path));
    EXPECT_TRUE(log.HasLine("Unable to create file to cache."));
}

TEST_F(CacheManager, ARefusedWorkFolderMakesNoWorkingCopy) {
#if defined(_WIN32)
    GTEST_SKIP() << "a work folder open to others is made by its mode bits; on Windows only "
                    "an access list would open it, which wine does not keep";
#else
    localtest::ScratchFolder root;
    // This is the folder the manager would make for itself under TMPDIR. Making it beforehand with
    // open permissions is what causes the refusal.
    std::string work = root / ("zor-work-" + std::to_string(geteuid()));
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    // mkdir applies the umask, so with 077 the folder would end up as 0700 and be accepted. chmod
    // sets the mode regardless.
    ASSERT_EQ(chmod(work.c_str(), 0755), 0);
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    std::string old = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    setenv("TMPDIR", root.Path().c_str(), 1);
    std::string path = "untouched";
    bool created = cache.CreateCacheFile("secret", "R", "f", path);
    // The variable belongs to the whole process, so it is put back before the checks, and a
    // failing check cannot leave it changed for later tests.
    if (old.empty()) {
        unsetenv("TMPDIR");
    } else {
        setenv("TMPDIR", old.c_str(), 1);
    }
    EXPECT_FALSE(created);
    // A failed creation does not touch the path it was given.
    EXPECT_EQ(path, "untouched");
    std::vector<std::string> inside;
    Poco::File(work).list(inside);
    EXPECT_TRUE(inside.empty());
    EXPECT_TRUE(log.Contains(work + " is open to other users"));
#endif
}

// Run in another process: makes two working copies, tells their paths and
// ends without destroying the manager.
int LeaveWorkingCopies(const std::string&, testsystem::HelperChannel& channel) {
    // std::exit does not unwind: the manager is never destroyed, so
    // nothing but the end of the process removes the copies.
    C_CacheManager leaked;
    std::string first;
    std::string second;
    // Both calls use one key, so the second replaces the first. That leaves one copy with an entry
    // and one without, and both must vanish at the end.
    bool made = leaked.CreateCacheFile("a", "R", "f", first) &&
                leaked.CreateCacheFile("b", "R", "f", second);
    // The files must exist at this point, or the parent would find them missing without anything
    // having been removed.
    if (!made || !Exists(first) || !Exists(second)) {
        channel.Tell("failed");
    } else {
        channel.Tell(first);
        channel.Tell(second);
    }
    std::exit(0);
}
// Registers the function under the name by which the test below starts it. The two strings must
// agree.
const testsystem::HelperRegistration leaveWorkingCopies("leave-working-copies",
                                                        &LeaveWorkingCopies);

TEST(CacheManagerExit, WorkingCopiesAreGoneWhenTheProcessEnds) {
    testsystem::HelperProcess child("leave-working-copies", "");
    std::string first;
    std::string second;
    ASSERT_TRUE(child.NextLine(first));
    ASSERT_NE(first, "failed");
    ASSERT_TRUE(child.NextLine(second));
    // Comes before the checks on the files, which are there until the child has ended. The 0 is
    // the value the child passes to std::exit.
    EXPECT_EQ(child.Release(), 0);
    ASSERT_FALSE(first.empty());
    EXPECT_FALSE(Exists(first));
    EXPECT_FALSE(Exists(second));
}

// Many threads work on overlapping keys at once; every answer stays
// consistent with what the thread itself did last.
TEST(CacheManagerConcurrent, OperationsOnSharedKeysStayConsistent) {
    C_CacheManager cache;
    const int threads = 8;
    const int rounds = 60;
    // The workers count failures here instead of using gtest assertions, and the total is checked
    // once after the join.
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // `t` is captured by value because the loop goes on changing it. The rest is captured by
        // reference, which holds because the threads are joined before those variables go out of
        // scope.
        workers.emplace_back([&, t] {
            // No other thread uses this key, so each answer about it can be predicted exactly.
            std::string own = "own" + std::to_string(t);
            for (int round = 0; round < rounds; ++round) {
                std::string path;
                if (!cache.CreateCacheFile(std::to_string(round), "R", own, path)) ++failures;
                if (ReadFile(path) != std::to_string(round)) ++failures;
                cache.SetDescription("R", own, round);
                cache.SetWriteAccess("R", own, round % 2 == 0);
                uint32_t rule = 0;
                if (!cache.GetDescription("R", own, rule) || rule != uint32_t(round)) ++failures;
                bool flag = false;
                if (!cache.GetWriteAccess("R", own, flag) || flag != (round % 2 == 0)) ++failures;
                std::string found;
                if (!cache.GetCachedFile("R", own, found) || found != path) ++failures;
                // True is expected because this round stored both a copy and a description.
                if (!cache.RemoveFromCache("R", own)) ++failures;
                if (Exists(path)) ++failures;
                // A key every thread shares.
                std::string shared;
                // Results are ignored here: another thread may replace or remove the entry between
                // two of these calls, so both answers are right. What counts is that the own keys
                // stay correct.
                cache.CreateCacheFile("s", "R", "shared", shared);
                cache.SetDescription("R", "shared", t);
                cache.GetCachedFile("R", "shared", shared);
                cache.RemoveFromCache("R", "shared");
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    EXPECT_EQ(failures.load(), 0);
}

// Clearing while others add: whatever was added is gone after the last clear.
TEST(CacheManagerConcurrent, ClearingWhileAddingLosesNoWorkingCopy) {
    C_CacheManager cache;
    const int threads = 6;
    const int rounds = 50;
    // Sized before the threads start and not resized after. Each thread appends to its own inner
    // vector, so no lock is needed.
    std::vector<std::vector<std::string>> made(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int round = 0; round < rounds; ++round) {
                // Of the six threads, 0 and 3 clear while 1, 2, 4 and 5 add, which makes 4 times
                // 50, or 200 copies.
                if (t % 3 == 0) {
                    cache.ClearCache();
                    continue;
                }
                std::string name = std::to_string(t) + "/" + std::to_string(round);
                std::string path;
                if (cache.CreateCacheFile("x", "R", name, path)) made[t].push_back(path);
                cache.SetDescription("R", name, round);
                cache.SetWriteAccess("R", name, true);
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    // Removes what was added after the last clear of the threads. A copy still on disk afterwards
    // would have lost its entry along the way.
    cache.ClearCache();
    for (int t = 0; t < threads; ++t) {
        if (t % 3 != 0) {
            // A clear running at the same time must not make a creation fail.
            EXPECT_EQ(made[t].size(), size_t(rounds));
        }
        for (const std::string& path : made[t]) EXPECT_FALSE(Exists(path)) << path;
    }
}

}  // namespace

namespace {

// What an open learns from the cache in the same call that opens the copy.
struct DescribedCase {
    const char* label;
    bool described;
    int flag;  // -1 none, 0 false, 1 true
    // What the opening function returns, which OpenDescribed must hand on as its own result.
    bool opens;
    bool known;
    bool writable;
};

class OpenDescribed : public ::testing::TestWithParam<DescribedCase> {};

TEST_P(OpenDescribed, ReadsTheDescriptionOnlyOfAnOpenedCopy) {
    const DescribedCase& c = GetParam();
    C_CacheManager cache;
    std::string path;
    ASSERT_TRUE(cache.CreateCacheFile("x", "R", "f", path));
    if (c.described) cache.SetDescription("R", "f", 3);
    if (c.flag >= 0) cache.SetWriteAccess("R", "f", c.flag == 1);
    int calls = 0;
    C_CacheManager::Description description;
    // Starts as the opposite of the expected value, so a field left unwritten makes the check
    // fail.
    description.known = !c.known;
    EXPECT_EQ(cache.OpenDescribed(
                  "R", "f",
                  [&]() {
                      ++calls;
                      return c.opens;
                  },
                  description),
              c.opens);
    // The function must run once, whether or not it succeeds or a description exists.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(description.known, c.known);
    EXPECT_EQ(description.writable, c.writable);
    // The rule number is compared only when a description was found, since otherwise no value is
    // promised for it.
    if (c.known) {
        EXPECT_EQ(description.ruleNumber, 3u);
    }
}

// A description without a flag is known but not writable. In NoRule the flag is true and yet
// writable is false, because the flag does not count without a description. NotOpened has both
// stored, but a failed opening reports neither.
INSTANTIATE_TEST_SUITE_P(Table, OpenDescribed,
                         ::testing::Values(DescribedCase{"Writable", true, 1, true, true, true},
                                           DescribedCase{"ReadOnly", true, 0, true, true, false},
                                           DescribedCase{"NoFlag", true, -1, true, true, false},
                                           DescribedCase{"NoRule", false, 1, true, false, false},
                                           DescribedCase{"NotOpened", true, 1, false, false,
                                                         false}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
