/*
 * Checks that the add, copy and close records call their bound operation with the arguments they
 * were built from. One manager runs all three, and each operation first waits at a shared Gate
 * while the test overwrites and then destroys the caller's strings. Once the gate opens, the
 * operations note what they received in seen and overwriteSeen and return a code. The test polls
 * FinalStatus for the three handles before it reads those notes, because they have no lock of
 * their own.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "threads/C_ThreadAddFile.h"
#include "threads/C_ThreadCloseFile.h"
#include "threads/C_ThreadCopyFile.h"
#include "threads/C_ThreadManager.h"
#include "zor.h"

namespace {

// Holds the bound operations back until the caller's texts are gone.
class Gate {
  public:
    void Open() {
        std::lock_guard<std::mutex> lock(guard);
        open = true;
        // Up to three operations can be waiting here at once, so waking a single one would leave
        // the others blocked.
        changed.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(guard);
        changed.wait(lock, [this] { return open; });
    }

  private:
    std::mutex guard;
    std::condition_variable changed;
    bool open = false;
};

int32_t FinalStatus(const C_ThreadManager& manager, int32_t handle) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int32_t status = manager.GetStatus(handle);
    // After the bound the running code itself is returned, so a stuck task shows up as a failed
    // comparison.
    while (status == ZOR_RESULT_TASK_RUNNING && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        status = manager.GetStatus(handle);
    }
    return status;
}

// Pairs the raw byte given to a record with the bool its operation should receive.
struct OverwriteCase {
    uint8_t flag;
    bool overwrite;
};

// The cast makes the byte print as a number; streamed as it is, a uint8_t would come out as a
// character.
void PrintTo(const OverwriteCase& c, std::ostream* out) {
    *out << "flag " << static_cast<int>(c.flag) << (c.overwrite ? " overwrites" : " keeps");
}

class ThreadTasks : public ::testing::TestWithParam<OverwriteCase> {};

// Each record hands the bound operation its own copies of the arguments, in
// their places, after the caller's texts are gone; only a flag of exactly 1
// overwrites; the task ends with the operation's code.
TEST_P(ThreadTasks, RecordsCallTheBoundOperationWithTheirCopies) {
    const OverwriteCase c = GetParam();
    C_ThreadManager manager;
    Gate gate;
    // Each operation writes only its own slot, so the three tasks do not need to lock against one
    // another.
    std::string seen[3];
    // Starting from the opposite of the expected value makes the check fail if an operation is not
    // called or does not set it.
    bool overwriteSeen[2] = {!c.overwrite, !c.overwrite};
    int32_t handles[3] = {-1, -1, -1};
    {
        std::string path = "/data/in.txt";
        std::string repository = "REPO";
        std::string newName = "as.txt";
        // Captures by reference reach only the gate and the result arrays, which are declared
        // outside this block and outlive it.
        C_ThreadAddFile::Operation add = [&](const std::string& from, const std::string& into,
                                             bool replace, const std::string& as) {
            gate.Wait();
            // The texts all differ and are joined in a fixed order, so two swapped arguments would
            // change the result.
            seen[0] = from + "|" + into + "|" + as;
            overwriteSeen[0] = replace;
            return ZOR_RESULT_ALREADY_EXISTS;
        };
        ASSERT_EQ(manager.StartTask(
                      std::make_unique<C_ThreadAddFile>(add, path, repository, newName, c.flag),
                      handles[0]),
                  ZOR_RESULT_TASK_RUNNING);

        std::string source = "FROM";
        std::string target = "TO";
        std::string fileName = "name.txt";
        // Here the name in the source comes before the replace flag and the new name after it,
        // whereas the record's constructor takes the flag last.
        C_ThreadCopyFile::Operation copy = [&](const std::string& from, const std::string& into,
                                               const std::string& name, bool replace,
                                               const std::string& as) {
            gate.Wait();
            seen[1] = from + "|" + into + "|" + name + "|" + as;
            overwriteSeen[1] = replace;
            return ZOR_RESULT_SUCCESS;
        };
        ASSERT_EQ(manager.StartTask(std::make_unique<C_ThreadCopyFile>(copy, source, target,
                                                                       fileName, newName, c.flag),
                                    handles[1]),
                  ZOR_RESULT_TASK_RUNNING);

        C_ThreadCloseFile::Operation close = [&](int32_t handle) {
            gate.Wait();
            seen[2] = std::to_string(handle);
            return ZOR_RESULT_INVALID_HANDLE;
        };
        // This record takes its argument first and the operation second, the reverse of the other
        // two.
        ASSERT_EQ(manager.StartTask(std::make_unique<C_ThreadCloseFile>(4711, close), handles[2]),
                  ZOR_RESULT_TASK_RUNNING);
        // The caller's texts go before any operation runs.
        path.assign(40, 'x');
        // Overwriting the strings would expose a record that still refers to them, as its
        // operation would then receive a run of x's.
        repository.assign(40, 'x');
        newName.assign(40, 'x');
        source.assign(40, 'x');
        target.assign(40, 'x');
        fileName.assign(40, 'x');
    }
    // Opened only after the block has ended, when the strings no longer exist.
    gate.Open();
    EXPECT_EQ(FinalStatus(manager, handles[0]), ZOR_RESULT_ALREADY_EXISTS);
    // Success is the one code here that is translated; the other two operations' codes must come
    // back unchanged.
    EXPECT_EQ(FinalStatus(manager, handles[1]), ZOR_RESULT_TASK_SUCCEEDED);
    EXPECT_EQ(FinalStatus(manager, handles[2]), ZOR_RESULT_INVALID_HANDLE);
    EXPECT_EQ(seen[0], "/data/in.txt|REPO|as.txt");
    EXPECT_EQ(seen[1], "FROM|TO|name.txt|as.txt");
    EXPECT_EQ(seen[2], "4711");
    EXPECT_EQ(overwriteSeen[0], c.overwrite);
    EXPECT_EQ(overwriteSeen[1], c.overwrite);
}

// The values 2 and 255 would count as true in a plain conversion to bool, so they tell an exact
// comparison with 1 from a test for non-zero.
INSTANTIATE_TEST_SUITE_P(Table, ThreadTasks,
                         ::testing::Values(OverwriteCase{0, false}, OverwriteCase{1, true},
                                           OverwriteCase{2, false}, OverwriteCase{255, false}),
                         [](const ::testing::TestParamInfo<OverwriteCase>& info) {
                             // The byte is promoted to an integer here, giving names such as
                             // "Flag255".
                             return "Flag" + std::to_string(info.param.flag);
                         });

}  // namespace
