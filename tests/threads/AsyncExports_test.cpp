// The background exports seen by a host: argument checks, thread handles,
// the status protocol, and that a background operation does what its
// synchronous twin does.

#include <gtest/gtest.h>

#include <Poco/File.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "storage/C_FileLock.h"
#include "support/InitTestSupport.h"
#include "support/TestSystem.h"
#include "zor.h"

namespace {

// Status of a task that has not ended yet. The starting calls answer the same number when they
// accept a request, so the literal 19 in the tests below means "started", not "succeeded".
const int32_t kRunning = 19;

using inittest::ConfigWithRepositories;
using inittest::LocalRuleXml;

// A file that cannot be opened reads as an empty string, so comparing with a non-empty text also
// fails when the file is missing.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Polls until the task has left the running state, within a generous bound.
int32_t FinalStatus(int32_t threadHandle) {
    // The steady clock keeps the bound right when the system time is changed. A task still running
    // after 60 seconds makes the function return 19, so a caller expecting a final code fails
    // instead of hanging.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int32_t status = ZOR_GetStatusByThreadHandle(threadHandle);
    while (status == kRunning && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        status = ZOR_GetStatusByThreadHandle(threadHandle);
    }
    return status;
}

// Content of a virtual file as stored (refresh 1); empty with a failure code.
int32_t StoredContent(const char* repository, const char* fileName, std::string& content) {
    // Room for 65536 bytes, far more than the short texts these tests store.
    std::vector<char> buffer(1 << 16);
    uint32_t size = 0;
    int32_t result = ZOR_GetContent(repository, fileName, buffer.data(),
                                    static_cast<uint32_t>(buffer.size()), &size, 1);
    // The text is built from the reported size, not up to a NUL, and the buffer is only looked at
    // after a result of 1.
    content = result == 1 ? std::string(buffer.data(), size) : std::string();
    return result;
}

// A source repository DEFAULT, a target TARGET, and a zip repository ZIPPED.
class AsyncExportsTest : public ::testing::Test {
  protected:
    // Runs before each test. The folders, the configuration and source/a.txt are all in place
    // before ZOR_Init is pointed at the work folder, and a failed ZOR_Init keeps the test body
    // from running.
    void SetUp() override {
        for (const char* folder : {"source", "target", "zipped"}) {
            Poco::File(work.File(folder)).createDirectories();
        }
        inittest::WriteFile(
            work.File("ZOR.xml"),
            ConfigWithRepositories(
                {{"DEFAULT", LocalRuleXml(work.File("source/"))},
                 {"TARGET", LocalRuleXml(work.File("target/"))},
                 {"ZIPPED",
                  LocalRuleXml(work.File("zipped/"),
                               "<ExtraOperation name=\"Compression\">zip</ExtraOperation>")}}));
        inittest::WriteFile(work.File("source/a.txt"), "alpha");
        ASSERT_EQ(ZOR_Init(work.Path().c_str()), 1);
    }

    // gtest builds a new fixture object for each test, so no test sees the files of another.
    inittest::TempFolder work;
};

TEST_F(AsyncExportsTest, TwoCopiesGiveIncreasingHandlesQueriedIndependently) {
    int32_t first = -1;
    int32_t second = -1;
    ASSERT_EQ(ZOR_Copy_Async("DEFAULT", "TARGET", "a.txt", 1, "b.txt", &first), 19);
    // This request is accepted like the first, although the source does not exist: the missing
    // file only shows in the final status, 7.
    ASSERT_EQ(ZOR_Copy_Async("DEFAULT", "TARGET", "missing.txt", 1, nullptr, &second), 19);
    EXPECT_GT(first, 0);
    EXPECT_GT(second, first);
    EXPECT_EQ(FinalStatus(first), 22);
    EXPECT_EQ(FinalStatus(second), 7);
    // Asked again after the second task has failed, to show that the end of one task leaves the
    // status of another alone.
    EXPECT_EQ(ZOR_GetStatusByThreadHandle(first), 22);
    EXPECT_EQ(ReadFile(work.File("target/b.txt")), "alpha");
}

TEST_F(AsyncExportsTest, AFinishedMoveAnswers22OnEveryLaterQuery) {
    int32_t handle = -1;
    // A NULL source repository is "DEFAULT".
    ASSERT_EQ(ZOR_Move_Async(nullptr, "TARGET", "a.txt", 0, nullptr, &handle), 19);
    EXPECT_EQ(FinalStatus(handle), 22);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ZOR_GetStatusByThreadHandle(handle), 22);
    EXPECT_FALSE(inittest::Exists(work.File("source/a.txt")));
    EXPECT_EQ(ReadFile(work.File("target/a.txt")), "alpha");
}

// One row of the failure table: the arguments of a background copy and the final status it must
// reach. The request itself is expected to be accepted with 19 in each row.
struct FailureCase {
    const char* name;
    const char* source;
    const char* target;
    const char* fileName;
    uint8_t overwrite;
    int32_t status;
};

// gtest finds this by argument lookup and prints the row's name in messages instead of the bytes
// of the struct.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class AsyncExportsFailure : public AsyncExportsTest,
                            public ::testing::WithParamInterface<FailureCase> {};

// A failing background operation takes the operation's code as its status.
TEST_P(AsyncExportsFailure, StatusIsTheOperationsCode) {
    const FailureCase& c = GetParam();
    // Serves two purposes: it makes the row with overwrite 0 collide and end with 8, and it lets
    // the last check prove that none of the failures touched an existing target file.
    inittest::WriteFile(work.File("target/a.txt"), "already there");
    int32_t handle = -1;
    ASSERT_EQ(ZOR_Copy_Async(c.source, c.target, c.fileName, c.overwrite, nullptr, &handle), 19);
    EXPECT_EQ(FinalStatus(handle), c.status);
    EXPECT_EQ(ReadFile(work.File("target/a.txt")), "already there");
}

// The lambda turns the row's name into the end of the test name, so names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, AsyncExportsFailure,
    ::testing::Values(FailureCase{"UnknownSource", "NOWHERE", "TARGET", "a.txt", 1, 17},
                      FailureCase{"UnknownTarget", "DEFAULT", "NOWHERE", "a.txt", 1, 17},
                      FailureCase{"MissingFile", "DEFAULT", "TARGET", "nothing.txt", 1, 7},
                      FailureCase{"ExistingTarget", "DEFAULT", "TARGET", "a.txt", 0, 8}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(AsyncExportsTest, BackgroundAddStoresTheFile) {
    // The file lies in the work folder but outside the three repository folders, so it can reach
    // target/ only through the add.
    inittest::WriteFile(work.File("outside.txt"), "added");
    int32_t handle = -1;
    ASSERT_EQ(
        ZOR_AddFileByPath_Async(work.File("outside.txt").c_str(), "TARGET", 0, "new.txt", &handle),
        19);
    EXPECT_EQ(FinalStatus(handle), 22);
    EXPECT_EQ(ReadFile(work.File("target/new.txt")), "added");
}

// The same file content closed once synchronously and once in the
// background must end up stored the same way, in a plain and a zip rule.
TEST_F(AsyncExportsTest, BackgroundCloseWritesBackAsClose) {
    for (const char* repository : {"DEFAULT", "ZIPPED"}) {
        SCOPED_TRACE(repository);
        const std::string content = std::string("written through ") + repository;
        int32_t syncHandle = 0;
        int32_t asyncHandle = 0;
        ASSERT_EQ(ZOR_Open(repository, "sync.txt", &syncHandle, 1, 1), 1);
        ASSERT_EQ(ZOR_Open(repository, "async.txt", &asyncHandle, 1, 1), 1);
        // Both files are open and written before either is closed, so the two closes start from
        // the same state and differ only in how they are called.
        for (int32_t handle : {syncHandle, asyncHandle}) {
            ASSERT_EQ(ZOR_SetContent(handle, content.data(), static_cast<uint32_t>(content.size())),
                      1);
        }
        // The synchronous close has returned before the background one starts, so the two never
        // work on the repository at the same time.
        ASSERT_EQ(ZOR_Close(syncHandle), 1);
        int32_t thread = -1;
        ASSERT_EQ(ZOR_Close_Async(asyncHandle, &thread), 19);
        EXPECT_EQ(FinalStatus(thread), 22);
        // Both handles are gone and both files read back alike.
        EXPECT_EQ(ZOR_Close(syncHandle), 10);
        // The answer 10 shows that the background close released the handle just as the
        // synchronous one did. It is asked only after the final status, since before that the task
        // may still be using the handle.
        EXPECT_EQ(ZOR_Close(asyncHandle), 10);
        std::string syncContent;
        std::string asyncContent;
        EXPECT_EQ(StoredContent(repository, "sync.txt", syncContent), 1);
        EXPECT_EQ(StoredContent(repository, "async.txt", asyncContent), 1);
        EXPECT_EQ(syncContent, content);
        EXPECT_EQ(asyncContent, content);
    }
    // The plain files lie in the folder as they are; the zip rule kept
    // neither in plain form.
    EXPECT_EQ(ReadFile(work.File("source/async.txt")), ReadFile(work.File("source/sync.txt")));
    // Content that read back correctly above while no file of that name lies in the folder must
    // have come from somewhere other than a plain copy.
    EXPECT_FALSE(inittest::Exists(work.File("zipped/async.txt")));
    EXPECT_FALSE(inittest::Exists(work.File("zipped/sync.txt")));
}

// Another host thread may clear the cache while a file is open: the working
// copy stays, and the close (here in the background) stores what was written.
TEST_F(AsyncExportsTest, ACacheClearKeepsTheWorkingCopyOfAnOpenFile) {
    const std::string content = "written before the clear";
    int32_t handle = 0;
    ASSERT_EQ(ZOR_Open("ZIPPED", "open.txt", &handle, 1, 1), 1);
    ASSERT_EQ(ZOR_SetContent(handle, content.data(), static_cast<uint32_t>(content.size())), 1);
    // The clear falls between the write and the close, when the new content has not been stored by
    // a close yet. Losing the working copy here would show as a wrong final status or wrong stored
    // text.
    EXPECT_EQ(ZOR_ClearCache(), 1);
    int32_t thread = -1;
    ASSERT_EQ(ZOR_Close_Async(handle, &thread), 19);
    EXPECT_EQ(FinalStatus(thread), 22);
    std::string stored;
    EXPECT_EQ(StoredContent("ZIPPED", "open.txt", stored), 1);
    EXPECT_EQ(stored, content);
}

// A background close that fails because another writer holds the archive
// leaves the working copy in the cache. Opening the file again must not give a
// handle whose close answers success without storing anything.
TEST_F(AsyncExportsTest, AReopenAfterAFailedCloseNeverDropsChangesSilently) {
    inittest::WriteFile(work.File("seed.txt"), "seed");
    // The archive has to exist before it can be locked, so the system's zip tool makes it with one
    // seed entry. Changing into the work folder first keeps the entry name a bare seed.txt.
    const std::string zip =
        "cd " + testsystem::QuotedShellPath(work.Path()) + " && zip -q zipped/ZIPPED.zip seed.txt";
    ASSERT_EQ(testsystem::RunShell(zip), 0);
    int32_t handle = 0;
    ASSERT_EQ(ZOR_Open("ZIPPED", "new.txt", &handle, 1, 1), 1);
    ASSERT_EQ(ZOR_SetContent(handle, "first", 5), 1);
    {
        // The lock object lives until FinalStatus has returned, so the background close runs
        // entirely while the archive is held. Ending the block earlier would let the close succeed
        // now and then.
        C_FileLock busy(work.File("zipped/ZIPPED.zip"));
        ASSERT_TRUE(busy.TryLock());
        int32_t thread = -1;
        ASSERT_EQ(ZOR_Close_Async(handle, &thread), 19);
        // Any code other than success is accepted, as the test is about what follows the failure
        // and not about its exact number.
        EXPECT_NE(FinalStatus(thread), 22);
    }
    int32_t again = 0;
    // A refused open or a failing close is acceptable, because the host then knows that something
    // went wrong. Only when open and close both answer 1 must the stored content be "second".
    if (ZOR_Open("ZIPPED", "new.txt", &again, 0, 0) == 1) {
        ASSERT_EQ(ZOR_SetContent(again, "second", 6), 1);
        if (ZOR_Close(again) == 1) {
            std::string stored;
            EXPECT_EQ(StoredContent("ZIPPED", "new.txt", stored), 1);
            EXPECT_EQ(stored, "second");
        }
    }
}

// The handle 4711 was never opened. The request is still accepted with 19 and the lookup fails
// inside the task, unlike handle 0, which the table of argument checks expects to be refused at
// once with 10.
TEST_F(AsyncExportsTest, BackgroundCloseOfAnUnknownHandleEndsWith10) {
    int32_t thread = -1;
    ASSERT_EQ(ZOR_Close_Async(4711, &thread), 19);
    EXPECT_EQ(FinalStatus(thread), 10);
}

TEST_F(AsyncExportsTest, ResultLinesAreLogged) {
    int32_t thread = -1;
    ASSERT_EQ(ZOR_Copy_Async("DEFAULT", "TARGET", "a.txt", 1, nullptr, &thread), 19);
    // The wait is needed for the next step: the move takes target/a.txt, which exists only once
    // this copy has ended.
    ASSERT_EQ(FinalStatus(thread), 22);
    ASSERT_EQ(ZOR_Move_Async("TARGET", "DEFAULT", "a.txt", 1, "back.txt", &thread), 19);
    ASSERT_EQ(FinalStatus(thread), 22);
    ASSERT_EQ(ZOR_Close_Async(4711, &thread), 19);
    ASSERT_EQ(FinalStatus(thread), 10);
    // The logged result is the answer of the starting call, not the final status: the close ends
    // with 10, yet its line says 19. That line also begins with CloseFile_Async and not with the
    // name of the export, so the text must stay as it is.
    std::vector<std::string> lines = inittest::ReadLines(work.File("ZOR0.log"));
    EXPECT_TRUE(inittest::HasLine(lines, "ZOR_Copy_Async result: 19"));
    EXPECT_TRUE(inittest::HasLine(lines, "ZOR_Move_Async result: 19"));
    EXPECT_TRUE(inittest::HasLine(lines, "CloseFile_Async result: 19"));
}

// Copies from an unknown repository end with 17 without moving any data, which keeps ten thousand
// requests cheap. The library must remember every one of their results.
TEST_F(AsyncExportsTest, OldestHandlesStillAnswerAfter10000Requests) {
    std::vector<int32_t> handles;
    handles.reserve(10000);
    for (int i = 0; i < 10000; ++i) {
        int32_t handle = -1;
        ASSERT_EQ(ZOR_Copy_Async("NOWHERE", "TARGET", "a.txt", 1, nullptr, &handle), 19);
        handles.push_back(handle);
    }
    // A set drops duplicates, so equal sizes prove that no handle was given out twice.
    EXPECT_EQ(std::set<int32_t>(handles.begin(), handles.end()).size(), handles.size());
    // Steps of 997 sample eleven handles, at 0, 997 and so on up to 9970. The last one, at 9999,
    // is not among them and is checked separately.
    for (size_t i = 0; i < handles.size(); i += 997) EXPECT_EQ(FinalStatus(handles[i]), 17);
    EXPECT_EQ(FinalStatus(handles.back()), 17);
    // One query without polling is enough here, because the loop above has already seen this task
    // end.
    EXPECT_EQ(ZOR_GetStatusByThreadHandle(handles.front()), 17);
}

// One refused call: `call` receives either a real thread handle pointer or null, as
// `passThreadHandle` says, and must answer `result` at once. It is a plain function pointer, so
// the lambdas in the table cannot capture anything.
struct CheckCase {
    const char* name;
    int32_t (*call)(int32_t* threadHandle);
    bool passThreadHandle;
    int32_t result;
};

// At namespace scope the lambdas can use it without a capture.
const char* const kTarget = "TARGET";

// Argument checks, in their order; none of them starts a task.
const CheckCase kChecks[] = {
    {"CloseHandleZeroBeforeNull", [](int32_t* t) { return ZOR_Close_Async(0, t); }, false, 10},
    {"CloseNullThreadHandle", [](int32_t* t) { return ZOR_Close_Async(3, t); }, false, 16},
    {"AddNullPath",
     [](int32_t* t) { return ZOR_AddFileByPath_Async(nullptr, "DEFAULT", 1, nullptr, t); }, true,
     16},
    {"AddNullThreadHandleBeforeEmptyPath",
     [](int32_t* t) { return ZOR_AddFileByPath_Async("", "DEFAULT", 1, nullptr, t); }, false, 16},
    {"AddEmptyPath", [](int32_t* t) { return ZOR_AddFileByPath_Async("", nullptr, 1, "", t); },
     true, 2},
    {"CopyNullFileName",
     [](int32_t* t) { return ZOR_Copy_Async("DEFAULT", kTarget, nullptr, 1, nullptr, t); }, true,
     16},
    {"CopyNullTarget",
     [](int32_t* t) { return ZOR_Copy_Async("DEFAULT", nullptr, "a.txt", 1, nullptr, t); }, true,
     16},
    {"CopyNullThreadHandleBeforeEmpty",
     [](int32_t* t) { return ZOR_Copy_Async("DEFAULT", "", "", 1, nullptr, t); }, false, 16},
    {"CopyEmptyTarget",
     [](int32_t* t) { return ZOR_Copy_Async("DEFAULT", "", "a.txt", 1, nullptr, t); }, true, 2},
    {"CopyEmptyFileName",
     [](int32_t* t) { return ZOR_Copy_Async(nullptr, kTarget, "", 1, nullptr, t); }, true, 2},
    {"MoveNullFileName",
     [](int32_t* t) { return ZOR_Move_Async("DEFAULT", kTarget, nullptr, 1, nullptr, t); }, true,
     16},
    {"MoveNullTarget",
     [](int32_t* t) { return ZOR_Move_Async("DEFAULT", nullptr, "a.txt", 1, nullptr, t); }, true,
     16},
    {"MoveNullThreadHandle",
     [](int32_t* t) { return ZOR_Move_Async("DEFAULT", kTarget, "a.txt", 1, nullptr, t); }, false,
     16},
    {"MoveEmptyTarget",
     [](int32_t* t) { return ZOR_Move_Async("DEFAULT", "", "a.txt", 1, nullptr, t); }, true, 2},
    {"MoveEmptyFileName",
     [](int32_t* t) { return ZOR_Move_Async("DEFAULT", kTarget, "", 1, nullptr, t); }, true, 2},
};

void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

// Each row gets its own initialised library from the base fixture, so a refusal comes from the
// arguments and not from a missing ZOR_Init, which would show as 4 in a task's final status.
class AsyncExportsCheck : public AsyncExportsTest,
                          public ::testing::WithParamInterface<CheckCase> {};

// Two accepted copies bracket the refused call and act as probes of the handle counter. If the
// first gets 5, the second must get 6; a 7 would mean that the refused call had used up a handle.
TEST_P(AsyncExportsCheck, RefusedBeforeAnyTaskStarts) {
    const CheckCase& c = GetParam();
    int32_t before = -1;
    ASSERT_EQ(ZOR_Copy_Async("DEFAULT", "TARGET", "a.txt", 1, "probe.txt", &before), 19);
    // A value that no call is expected to write, so finding it unchanged shows that a refused call
    // leaves the caller's variable alone.
    int32_t threadHandle = -7;
    EXPECT_EQ(c.call(c.passThreadHandle ? &threadHandle : nullptr), c.result);
    int32_t after = -1;
    ASSERT_EQ(ZOR_Copy_Async("DEFAULT", "TARGET", "a.txt", 1, "probe.txt", &after), 19);
    // No task was started by the refused call: no thread identifier was used
    // up between the two probes.
    EXPECT_EQ(after, before + 1);
    EXPECT_EQ(threadHandle, -7);
    // The results do not matter, but waiting keeps the two copies from still working on the
    // folders while the fixture is torn down.
    FinalStatus(before);
    FinalStatus(after);
}

INSTANTIATE_TEST_SUITE_P(Table, AsyncExportsCheck, ::testing::ValuesIn(kChecks),
                         [](const ::testing::TestParamInfo<CheckCase>& info) {
                             // The row names become part of the test names, so a new row needs a
                             // name of its own made of letters and digits.
                             return info.param.name;
                         });

TEST(AsyncExports, NegativeAndUnusedHandlesAnswer21) {
    // The second value is the smallest int32_t, written as a subtraction because 2147483648 does
    // not fit an int and so cannot simply be negated. With 0 and the largest value the list covers
    // both ends and the border of the range.
    for (int32_t handle : {-1, -2147483647 - 1, 0, 2147483647}) {
        EXPECT_EQ(ZOR_GetStatusByThreadHandle(handle), 21) << handle;
    }
}

// Status queries and task starts on a library that ZOR_Init never set up;
// answers the number of unexpected results.
int UninitialisedChecks() {
    // Failures are counted instead of asserted because this runs in a child process, whose exit
    // code is all that the parent gets to check.
    int failures = 0;
    if (ZOR_GetStatusByThreadHandle(0) != 21) ++failures;
    if (ZOR_GetStatusByThreadHandle(-1) != 21) ++failures;
    // One slot for each of the four starts. A start that fails and leaves its slot at -1 is
    // counted twice, since the later status query then answers 21 and not 4.
    int32_t handles[4] = {-1, -1, -1, -1};
    if (ZOR_Close_Async(3, &handles[0]) != 19) ++failures;
    if (ZOR_AddFileByPath_Async("/tmp/x", nullptr, 1, nullptr, &handles[1]) != 19) ++failures;
    if (ZOR_Copy_Async(nullptr, "TARGET", "a.txt", 1, nullptr, &handles[2]) != 19) ++failures;
    if (ZOR_Move_Async(nullptr, "TARGET", "a.txt", 1, nullptr, &handles[3]) != 19) ++failures;
    for (int32_t handle : handles) {
        if (FinalStatus(handle) != 4) ++failures;
    }
    return failures;
}

// In a process of its own, before any ZOR_Init: status queries work and the
// tasks start, then end with 4 since their operations find the library
// uninitialised.
TEST(AsyncExportsDeathTest, TasksOnAnUninitialisedLibraryEndWith4) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The "threadsafe" style starts the test program afresh for the child and runs only this test
    // there, so no ZOR_Init of an earlier test has taken place. The count becomes the exit code:
    // two unexpected results exit with 2 and fail the expectation.
    EXPECT_EXIT(std::exit(UninitialisedChecks()), ::testing::ExitedWithCode(0), "");
}

// Several host threads start background copies and poll them at once.
TEST_F(AsyncExportsTest, ConcurrentHostThreadsStartAndPoll) {
    const int hosts = 4;
    const int perHost = 25;
    // Sized before any thread starts and never resized afterwards. Each thread appends only to its
    // own inner vector, so no lock is needed.
    std::vector<std::vector<int32_t>> handles(hosts);
    std::vector<std::thread> threads;
    for (int h = 0; h < hosts; ++h) {
        // `h` is captured by value because the loop changes it while the threads run; `handles`
        // may be a reference because it outlives the join.
        threads.emplace_back([&handles, h] {
            for (int i = 0; i < perHost; ++i) {
                const std::string name = "c" + std::to_string(h) + "_" + std::to_string(i);
                int32_t handle = -1;
                // A refused start ends only this thread and leaves its list short, for example 24
                // handles instead of 25, which the size check after the join reports from the main
                // thread.
                if (ZOR_Copy_Async("DEFAULT", "TARGET", "a.txt", 1, name.c_str(), &handle) != 19) {
                    return;
                }
                handles[h].push_back(handle);
                // The status is ignored, as the first copy may or may not have ended by now. The
                // call is there to mix queries with the starts of the other threads.
                ZOR_GetStatusByThreadHandle(handles[h].front());
            }
        });
    }
    // Joining comes before any list is read, as the main thread would otherwise race with the
    // appending threads.
    for (std::thread& thread : threads) thread.join();
    std::set<int32_t> distinct;
    for (int h = 0; h < hosts; ++h) {
        ASSERT_EQ(handles[h].size(), static_cast<size_t>(perHost));
        for (size_t i = 0; i < handles[h].size(); ++i) {
            distinct.insert(handles[h][i]);
            EXPECT_EQ(FinalStatus(handles[h][i]), 22);
            // Rebuilds the target name the thread used: the eighth copy of the third host is c2_7.
            // This holds because handles are appended in the order of `i` and the size check has
            // ruled out gaps.
            const std::string name = "c" + std::to_string(h) + "_" + std::to_string(i);
            EXPECT_EQ(ReadFile(work.File("target/" + name)), "alpha");
        }
    }
    // All 4 * 25 = 100 handles must differ across the threads, so two simultaneous starts never
    // share one.
    EXPECT_EQ(distinct.size(), static_cast<size_t>(hosts * perHost));
}

}  // namespace
