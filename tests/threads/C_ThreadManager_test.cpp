/*
 * Drives C_ThreadManager with small lambdas in place of real work and checks the numbers it
 * answers with. Start wraps a lambda in a FakeTask and hands it over, run passes the lambda's
 * result to Finish, and FinalStatus polls GetStatus until the answer is no longer 19. A result of
 * 1 is reported as 22, while the other results tried here come back unchanged. Tests that need a
 * task to be still running let its lambda block on a Gate and open that gate later, so whatever
 * the lambda captures by reference has to outlive the task.
 */
#include "threads/C_ThreadManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// A task whose operation is a function object, so that the manager can be
// tried without the rest of the library.
class FakeTask : public C_ThreadRunnable {
  public:
    // Inside the parentheses the name means the parameter, outside them the member, so the move
    // fills the member.
    explicit FakeTask(std::function<int32_t()> operation) : operation(std::move(operation)) {}
    // If the operation throws, Finish is not reached and the exception leaves run uncaught by this
    // class.
    void run() override { Finish(operation()); }

  private:
    std::function<int32_t()> operation;
};

// Holds operations back until the test opens it.
class Gate {
  public:
    void Open() {
        std::lock_guard<std::mutex> lock(guard);
        open = true;
        // The flag stays true after this, so a task that reaches Wait later passes at once.
        changed.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(guard);
        // The predicate covers spurious wake-ups and an Open that came before the wait.
        changed.wait(lock, [this] { return open; });
    }

  private:
    std::mutex guard;
    std::condition_variable changed;
    bool open = false;
};

// Ownership of the task passes to the manager; the handle comes back through the reference and the
// start code as the return value.
int32_t Start(C_ThreadManager& manager, std::function<int32_t()> operation, int32_t& handle) {
    return manager.StartTask(std::make_unique<FakeTask>(std::move(operation)), handle);
}

// Polls until the task has left the running state (or a generous bound).
int32_t FinalStatus(const C_ThreadManager& manager, int32_t handle) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int32_t status = manager.GetStatus(handle);
    // When the bound runs out the loop ends with 19 still in hand, so the caller's comparison
    // fails instead of the test hanging.
    while (status == 19 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        status = manager.GetStatus(handle);
    }
    return status;
}

TEST(ThreadManager, HandlesIncreaseAndAreQueriedIndependently) {
    C_ThreadManager manager;
    Gate gate;
    int32_t first = -1;
    int32_t second = -1;
    ASSERT_EQ(Start(
                  manager,
                  [&gate] {
                      // Keeps the first task running while the second one starts and ends.
                      gate.Wait();
                      return 1;
                  },
                  first),
              19);
    ASSERT_EQ(Start(
                  manager, [] { return 7; }, second),
              19);
    EXPECT_GT(first, 0);
    EXPECT_GT(second, first);
    EXPECT_EQ(FinalStatus(manager, second), 7);
    EXPECT_EQ(manager.GetStatus(first), 19);
    gate.Open();
    // Waiting for the final status also ensures that the task is done with the gate before the
    // gate goes out of scope.
    EXPECT_EQ(FinalStatus(manager, first), 22);
    EXPECT_EQ(manager.GetStatus(second), 7);
}

struct OutcomeCase {
    int32_t result;
    int32_t status;
};

// GoogleTest finds this by argument lookup and prints, for example, "1 -> 22" when a case fails.
void PrintTo(const OutcomeCase& c, std::ostream* out) { *out << c.result << " -> " << c.status; }

class ThreadManagerOutcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(ThreadManagerOutcome, FinalStatusStaysOnEveryLaterQuery) {
    C_ThreadManager manager;
    int32_t handle = -1;
    // A local copy lets the lambda capture a plain number, so the task's thread does not have to
    // call GetParam.
    const int32_t result = GetParam().result;
    ASSERT_EQ(Start(
                  manager, [result] { return result; }, handle),
              19);
    EXPECT_EQ(FinalStatus(manager, handle), GetParam().status);
    // Reading a final status must not use it up or reset it.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(manager.GetStatus(handle), GetParam().status);
}

// Of these results only 1 is translated, to 22; 0, 4, 7, 8 and 17 must pass through as they are.
INSTANTIATE_TEST_SUITE_P(Table, ThreadManagerOutcome,
                         ::testing::Values(OutcomeCase{1, 22}, OutcomeCase{0, 0}, OutcomeCase{4, 4},
                                           OutcomeCase{7, 7}, OutcomeCase{8, 8},
                                           OutcomeCase{17, 17}),
                         [](const ::testing::TestParamInfo<OutcomeCase>& info) {
                             // Test names may hold only letters, digits and underscores, so a
                             // negative result in the table would need another naming scheme.
                             return "Result" + std::to_string(info.param.result);
                         });

TEST(ThreadManager, AnOperationThatThrowsEndsAsPlainFailure) {
    C_ThreadManager manager;
    int32_t handle = -1;
    // The return type is spelled out because a lambda that only throws is deduced as void, which
    // does not fit a function returning int32_t.
    ASSERT_EQ(Start(
                  manager, []() -> int32_t { throw std::runtime_error("broken"); }, handle),
              19);
    EXPECT_EQ(FinalStatus(manager, handle), 0);
}

TEST(ThreadManager, UnknownHandlesAnswer21) {
    C_ThreadManager manager;
    int32_t handle = -1;
    ASSERT_EQ(Start(
                  manager, [] { return 1; }, handle),
              19);
    // Covers negative numbers, zero and a number far above the one handle given out.
    for (int32_t unknown : {-1, 0, handle + 100000, -handle}) {
        EXPECT_EQ(manager.GetStatus(unknown), 21) << unknown;
    }
}

TEST(ThreadManager, StartLastNeverRestartsATask) {
    C_ThreadManager manager;
    int32_t handle = -1;
    // Atomic because the task's thread increments it while the test's thread reads it.
    std::atomic<int> runs{0};
    ASSERT_EQ(Start(
                  manager,
                  [&runs] {
                      ++runs;
                      return 1;
                  },
                  handle),
              19);
    EXPECT_EQ(FinalStatus(manager, handle), 22);
    // An unlikely start value shows that the refused call leaves the caller's handle alone.
    int32_t again = -5;
    EXPECT_EQ(manager.StartLast(again), 20);
    EXPECT_EQ(again, -5);
    EXPECT_EQ(manager.GetStatus(handle), 22);
    EXPECT_EQ(runs.load(), 1);

    // A manager that has had no task gives the same answer as one whose last task has ended.
    C_ThreadManager empty;
    EXPECT_EQ(empty.StartLast(again), 20);
}

// An operation that ends before Start returns must keep its final status.
TEST(ThreadManager, ImmediateOperationsAreNeverLeftRunning) {
    C_ThreadManager manager;
    std::vector<int32_t> handles;
    // Many rounds raise the chance that some operation ends before its start call returns.
    for (int i = 0; i < 300; ++i) {
        int32_t handle = -1;
        ASSERT_EQ(Start(
                      manager, [] { return 1; }, handle),
                  19);
        handles.push_back(handle);
    }
    for (int32_t handle : handles) EXPECT_EQ(FinalStatus(manager, handle), 22);
}

TEST(ThreadManager, WaitForTasksIsBounded) {
    C_ThreadManager manager;
    Gate gate;
    int32_t handle = -1;
    ASSERT_EQ(Start(
                  manager,
                  [&gate] {
                      gate.Wait();
                      return 1;
                  },
                  handle),
              19);
    auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(manager.WaitForTasks(100));
    // Ten milliseconds of slack allow for timer granularity while still proving that the call
    // really waited.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(90));
    gate.Open();
    EXPECT_TRUE(manager.WaitForTasks(30000));
    EXPECT_EQ(manager.GetStatus(handle), 22);
}

// A manager that goes away while a task still runs must neither wait for ever
// nor destroy the task under its thread (AddressSanitizer sees the latter).
TEST(ThreadManager, DestructionLeavesARunningTaskAlive) {
    // Shared ownership, captured by value below, keeps both objects alive for a task that outlasts
    // the block and its manager.
    auto gate = std::make_shared<Gate>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    {
        C_ThreadManager manager;
        // A short exit wait keeps the destructor from being held up by the blocked task.
        manager.SetExitWait(50);
        int32_t handle = -1;
        ASSERT_EQ(Start(
                      manager,
                      [gate, done] {
                          gate->Wait();
                          done->store(true);
                          return 1;
                      },
                      handle),
                  19);
    }
    // The gate is still closed, so the left-over task cannot have ended and a zero wait must
    // report false. The call is static because the manager is already gone.
    EXPECT_FALSE(C_ThreadManager::ReclaimOrphans(0));
    gate->Open();
    EXPECT_TRUE(C_ThreadManager::ReclaimOrphans(30000));
    EXPECT_TRUE(done->load());
}

TEST(ThreadManager, OldestHandlesStillAnswerAfterManyRequests) {
    C_ThreadManager manager;
    std::vector<int32_t> handles;
    for (int i = 0; i < 10000; ++i) {
        int32_t handle = -1;
        // Neighbouring tasks get different results, so a lookup that is off by one shows: index 2
        // expects 22 and index 3 expects 9.
        const int32_t result = i % 2 == 0 ? 1 : 9;
        ASSERT_EQ(Start(
                      manager, [result] { return result; }, handle),
                  19);
        handles.push_back(handle);
    }
    EXPECT_TRUE(manager.WaitForTasks(60000));
    // Ended tasks still count, which is what lets old handles be answered.
    EXPECT_EQ(manager.TaskCount(), 10000u);
    for (size_t i = 0; i < handles.size(); ++i) {
        EXPECT_EQ(manager.GetStatus(handles[i]), i % 2 == 0 ? 22 : 9);
    }
}

// Several host threads start and poll at once: every handle is distinct and
// every task is found again with its own result.
TEST(ThreadManagerConcurrent, HostThreadsStartAndPollTogether) {
    C_ThreadManager manager;
    const int hosts = 6;
    const int perHost = 100;
    // Sized before the threads start, so each thread appends only to its own inner vector and no
    // lock is needed.
    std::vector<std::vector<int32_t>> handles(hosts);
    std::vector<std::thread> threads;
    for (int h = 0; h < hosts; ++h) {
        threads.emplace_back([&manager, &handles, h] {
            for (int i = 0; i < perHost; ++i) {
                int32_t handle = -1;
                // Each host has its own result, so mixed-up tasks show: host 0 returns 1 and
                // expects 22, while hosts 1 to 5 return and expect 3 to 7.
                const int32_t result = h == 0 ? 1 : 2 + h;
                // A failed start ends this host's loop early, and the size check after the join
                // reports it.
                if (Start(
                        manager, [result] { return result; }, handle) != 19)
                    return;
                handles[h].push_back(handle);
                // The answer is ignored; the call is there to make queries overlap with starts
                // from other threads.
                manager.GetStatus(handles[h].front());
            }
        });
    }
    // The handle lists may be read only after the joins, since the threads write to them without a
    // lock.
    for (std::thread& thread : threads) thread.join();
    std::set<int32_t> distinct;
    for (int h = 0; h < hosts; ++h) {
        ASSERT_EQ(handles[h].size(), static_cast<size_t>(perHost));
        for (int32_t handle : handles[h]) {
            distinct.insert(handle);
            EXPECT_EQ(FinalStatus(manager, handle), h == 0 ? 22 : 2 + h);
        }
    }
    // With 6 hosts and 100 tasks apiece, a handle given out twice would leave fewer than 600.
    EXPECT_EQ(distinct.size(), static_cast<size_t>(hosts * perHost));
}

}  // namespace
