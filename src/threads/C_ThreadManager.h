#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "threads/C_ThreadRunnable.h"

// Owns every background task the process ever started, in order of creation,
// so that the status of a finished task can still be asked for by its thread
// handle. Host threads may start tasks and ask for their status at the same
// time: the task list is guarded by `guard`, which is never held while a task
// runs its operation and never taken by a task's thread.
class C_ThreadManager {
  public:
    C_ThreadManager();
    // Waits for running tasks (bounded, see SetExitWait), then destroys the
    // tasks whose threads have finished. A task whose thread still runs is
    // left alive: destroying it would pull it from under its thread.
    virtual ~C_ThreadManager();

    C_ThreadManager(const C_ThreadManager&) = delete;
    C_ThreadManager& operator=(const C_ThreadManager&) = delete;

    // Appends `task` and starts it, in one holding of the list lock so that a
    // second host thread cannot slip its own task in between. Answers
    // ZOR_RESULT_TASK_RUNNING with the thread handle set, or
    // ZOR_RESULT_TASK_NOT_STARTED (handle not set). The task is a record the
    // caller built with the operation it binds (C_ThreadCloseFile,
    // C_ThreadAddFile, C_ThreadCopyFile): the manager knows none of them.
    int32_t StartTask(std::unique_ptr<C_ThreadRunnable> task, int32_t& threadHandle);

    // Starts the most recently added task.
    int32_t StartLast(int32_t& threadHandle);

    // The status of the task whose thread has that identifier, or
    // ZOR_RESULT_UNKNOWN_THREAD.
    int32_t GetStatus(int32_t threadHandle) const;

    // Waits until no task thread runs any more, at most `milliseconds` in all.
    // True when every started task has finished.
    bool WaitForTasks(long milliseconds);

    // Bound of the wait at destruction.
    void SetExitWait(long milliseconds);
    long GetExitWait() const;

    size_t TaskCount() const;

    // Waits at most `milliseconds` for the threads of tasks left alive by
    // destroyed managers, and destroys the tasks whose threads have finished.
    // True when none is left.
    static bool ReclaimOrphans(long milliseconds);

    // Default bound of the wait at destruction.
    static constexpr long kDefaultExitWaitMilliseconds = 32000;

    // The end of the process. Objects that tasks use are created lazily all
    // over the process (by the library, Poco, the cipher library), and the
    // process destroys them in the reverse order of their creation, many of
    // them before the facade. So every task start registers an exit handler
    // that runs before everything created until then goes: it waits, within
    // one bound for the whole exit, until no task thread works any more.
    // Sets that bound (network time-out plus a margin).
    static void SetProcessExitWait(long milliseconds);
    // Waits within the bound of the exit (started by the first call); true
    // when no task thread works any more.
    static bool WaitAtProcessExit();

  private:
    int32_t StartLastLocked(int32_t& threadHandle);
    // Reclaims the threads of tasks that have finished, so that a long-running
    // host does not keep one finished thread per request.
    void ReclaimFinished();
    bool WaitLocked(long milliseconds);

    std::vector<std::unique_ptr<C_ThreadRunnable>> tasks;
    // Started tasks whose thread has not been reclaimed yet.
    std::vector<C_ThreadRunnable*> unreclaimed;
    long exitWait;
    mutable std::mutex guard;
};
