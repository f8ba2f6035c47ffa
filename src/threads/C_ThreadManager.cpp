#include "threads/C_ThreadManager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/C_Platform.h"
#include "zor.h"

namespace {
const int32_t kRunning = ZOR_RESULT_TASK_RUNNING;
const int32_t kNotStarted = ZOR_RESULT_TASK_NOT_STARTED;
const int32_t kUnknownThread = ZOR_RESULT_UNKNOWN_THREAD;

// Tasks whose thread still ran when their manager went away. They are kept
// here, reachable and never destroyed, until the process ends.
struct Orphans {
    std::mutex guard;
    std::vector<std::unique_ptr<C_ThreadRunnable>> tasks;
};

// Bound of the wait at process exit, and when that wait ends once started
// (milliseconds of the steady clock, 0 before the exit). Trivially
// destructible: valid until the very end of the process.
std::atomic<long> processExitWait{C_ThreadManager::kDefaultExitWaitMilliseconds};
std::atomic<long long> processExitDeadline{0};

long long SteadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void WaitAtExitHandler() { C_ThreadManager::WaitAtProcessExit(); }

Orphans& TheOrphans() {
    // Deliberately never destroyed: orphaned threads may outlive every static.
    static Orphans* orphans = new Orphans();
    return *orphans;
}
}  // namespace

C_ThreadManager::C_ThreadManager() : exitWait(kDefaultExitWaitMilliseconds) {}

C_ThreadManager::~C_ThreadManager() {
    std::lock_guard<std::mutex> lock(guard);
    WaitLocked(exitWait);
    for (std::unique_ptr<C_ThreadRunnable>& task : tasks) {
        if (task->IsUnreaped()) {
            // Still run by its thread at the end of the bound: it stays alive
            // for that thread, which the end of the process stops.
            Orphans& orphans = TheOrphans();
            std::lock_guard<std::mutex> orphanLock(orphans.guard);
            orphans.tasks.push_back(std::move(task));
        }
    }
    tasks.clear();
    unreclaimed.clear();
}

int32_t C_ThreadManager::StartTask(std::unique_ptr<C_ThreadRunnable> task, int32_t& threadHandle) {
    if (!task) return kNotStarted;
    // From the first task on, the library must outlive every task thread: an
    // unload would remove the code they run.
    static std::once_flag pinned;
    std::call_once(pinned, [] { C_Platform::PinModule(); });
    // Runs at exit before whatever exists now is destroyed.
    std::atexit(&WaitAtExitHandler);
    std::lock_guard<std::mutex> lock(guard);
    ReclaimFinished();
    tasks.push_back(std::move(task));
    return StartLastLocked(threadHandle);
}

int32_t C_ThreadManager::StartLast(int32_t& threadHandle) {
    std::lock_guard<std::mutex> lock(guard);
    return StartLastLocked(threadHandle);
}

int32_t C_ThreadManager::StartLastLocked(int32_t& threadHandle) {
    if (tasks.empty()) return kNotStarted;
    C_ThreadRunnable* task = tasks.back().get();
    int32_t started = task->Start();
    if (started == kRunning) {
        threadHandle = task->GetThreadId();
        unreclaimed.push_back(task);
    }
    return started;
}

int32_t C_ThreadManager::GetStatus(int32_t threadHandle) const {
    // A task without a thread answers -1 as its identifier; no negative value
    // is a thread handle.
    if (threadHandle < 0) return kUnknownThread;
    std::lock_guard<std::mutex> lock(guard);
    // Identifiers are unique, so the newest match is the only one; polling
    // mostly asks for recent tasks, hence the search from the end.
    for (auto task = tasks.rbegin(); task != tasks.rend(); ++task) {
        if ((*task)->GetThreadId() == threadHandle) return (*task)->GetStatus();
    }
    return kUnknownThread;
}

void C_ThreadManager::ReclaimFinished() {
    auto stillRunning =
        std::remove_if(unreclaimed.begin(), unreclaimed.end(), [](C_ThreadRunnable* task) {
            return task->GetStatus() != kRunning && task->WaitFinished(0);
        });
    unreclaimed.erase(stillRunning, unreclaimed.end());
}

bool C_ThreadManager::WaitForTasks(long milliseconds) {
    std::lock_guard<std::mutex> lock(guard);
    return WaitLocked(milliseconds);
}

bool C_ThreadManager::WaitLocked(long milliseconds) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    bool allFinished = true;
    for (C_ThreadRunnable* task : unreclaimed) {
        long left = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (!task->WaitFinished(std::max(left, 0L))) allFinished = false;
    }
    unreclaimed.erase(std::remove_if(unreclaimed.begin(), unreclaimed.end(),
                                     [](C_ThreadRunnable* task) { return !task->IsUnreaped(); }),
                      unreclaimed.end());
    return allFinished;
}

void C_ThreadManager::SetProcessExitWait(long milliseconds) {
    processExitWait = std::max(milliseconds, 0L);
}

bool C_ThreadManager::WaitAtProcessExit() {
    // Tasks the system has already ended never finish.
    if (C_Platform::OtherThreadsEndedByExit()) return C_ThreadRunnable::RunningTasks() == 0;
    long long deadline = processExitDeadline.load();
    if (deadline == 0) {
        deadline = SteadyMilliseconds() + processExitWait.load();
        processExitDeadline = deadline;
    }
    while (C_ThreadRunnable::RunningTasks() > 0 && SteadyMilliseconds() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return C_ThreadRunnable::RunningTasks() == 0;
}

bool C_ThreadManager::ReclaimOrphans(long milliseconds) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    Orphans& orphans = TheOrphans();
    std::lock_guard<std::mutex> lock(orphans.guard);
    auto end = std::remove_if(
        orphans.tasks.begin(), orphans.tasks.end(),
        [&deadline](const std::unique_ptr<C_ThreadRunnable>& task) {
            long left = static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count());
            return task->WaitFinished(std::max(left, 0L));
        });
    orphans.tasks.erase(end, orphans.tasks.end());
    return orphans.tasks.empty();
}

void C_ThreadManager::SetExitWait(long milliseconds) {
    std::lock_guard<std::mutex> lock(guard);
    exitWait = std::max(milliseconds, 0L);
}

long C_ThreadManager::GetExitWait() const {
    std::lock_guard<std::mutex> lock(guard);
    return exitWait;
}

size_t C_ThreadManager::TaskCount() const {
    std::lock_guard<std::mutex> lock(guard);
    return tasks.size();
}
