#pragma once

#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include <atomic>
#include <cstdint>
#include <memory>

// One background operation on a thread of its own. The host's threads create
// and start tasks and read their status; the task's thread writes only its own
// status, so `status` is atomic and the identifier of the thread is kept in an
// atomic copy that status queries read without touching the thread object.
class C_ThreadRunnable : public Poco::Runnable {
  public:
    C_ThreadRunnable();
    // Destroys the thread object. The thread manager destroys a task only once
    // its thread has finished.
    ~C_ThreadRunnable() override;

    C_ThreadRunnable(const C_ThreadRunnable&) = delete;
    C_ThreadRunnable& operator=(const C_ThreadRunnable&) = delete;

    // The operation of the task. Does nothing here.
    void run() override;

    // Starts the task on a new thread: ZOR_RESULT_TASK_RUNNING when the thread
    // runs, ZOR_RESULT_TASK_NOT_STARTED when it could not be started. A task
    // is started once; a later call starts nothing and answers
    // ZOR_RESULT_TASK_NOT_STARTED.
    int32_t Start();

    // The identifier of the task's thread, -1 while it has none.
    int32_t GetThreadId() const;

    int32_t GetStatus() const;

    // Waits at most `milliseconds` for the thread to finish and reclaims it.
    // True when no thread runs the task any more (also when it never had one).
    bool WaitFinished(long milliseconds);

    // True while a thread still works in the task, i.e. it was started and has
    // not yet been reclaimed by WaitFinished.
    bool IsUnreaped() const;

    // Number of task threads in the whole process that are still inside their
    // operation. Kept outside every object so that it can be read at any time
    // during process exit.
    static int32_t RunningTasks();

  protected:
    // Keeps the result of the operation: ZOR_RESULT_TASK_SUCCEEDED for
    // ZOR_RESULT_SUCCESS, else the code itself.
    void Finish(int32_t result);

  private:
    static void Entry(void* task);

    std::atomic<int32_t> status;
    std::unique_ptr<Poco::Thread> thread;
    std::atomic<int32_t> threadId;
    bool reaped;
};
