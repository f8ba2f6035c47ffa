#include "threads/C_ThreadRunnable.h"

#include <Poco/Exception.h>

#include <exception>

#include "platform/C_LogManager.h"
#include "transform/C_FileEncrypter.h"
#include "zor.h"

namespace {

const int32_t kCreated = ZOR_RESULT_TASK_CREATED;
const int32_t kRunning = ZOR_RESULT_TASK_RUNNING;
const int32_t kNotStarted = ZOR_RESULT_TASK_NOT_STARTED;
const int32_t kSucceeded = ZOR_RESULT_TASK_SUCCEEDED;

// Constant-initialised and trivially destructible: valid from load to the very
// end of the process, whatever order the singletons go in.
std::atomic<int32_t> runningTasks{0};

}  // namespace

C_ThreadRunnable::C_ThreadRunnable() : status(kCreated), threadId(-1), reaped(false) {}

// A thread that was never reclaimed is detached by its object; nothing here
// may wait.
C_ThreadRunnable::~C_ThreadRunnable() = default;

void C_ThreadRunnable::run() {}

int32_t C_ThreadRunnable::Start() {
    if (thread) return kNotStarted;
    try {
        thread.reset(new Poco::Thread());
    } catch (...) {
        status = kNotStarted;
        return kNotStarted;
    }
    threadId = thread->id();
    status = kRunning;
    ++runningTasks;
    try {
        thread->start(&C_ThreadRunnable::Entry, this);
    } catch (...) {
        // The thread never ran, so no final status can be lost here.
        --runningTasks;
        status = kNotStarted;
        reaped = true;
        return kNotStarted;
    }
    return kRunning;
}

// The top of a task thread is what the export frame is for a host's thread:
// the bound operation runs outside any export, and an exception leaving the
// thread would end the process.
void C_ThreadRunnable::Entry(void* task) {
    C_ThreadRunnable* self = static_cast<C_ThreadRunnable*>(task);
    try {
        self->run();
    } catch (const Poco::Exception& error) {
        C_LogManager::GetInstance()->Error("Background task failed (%s).",
                                           error.displayText().c_str());
        self->status = 0;
    } catch (const std::exception& error) {
        C_LogManager::GetInstance()->Error("Background task failed (%s).", error.what());
        self->status = 0;
    } catch (...) {
        self->status = 0;
    }
    // Last touch of library state by this thread.
    --runningTasks;
}

int32_t C_ThreadRunnable::GetThreadId() const { return threadId; }

int32_t C_ThreadRunnable::GetStatus() const { return status; }

bool C_ThreadRunnable::WaitFinished(long milliseconds) {
    if (!thread || reaped) return true;
    try {
        if (!thread->tryJoin(milliseconds)) return false;
    } catch (...) {
        return false;
    }
    reaped = true;
    return true;
}

bool C_ThreadRunnable::IsUnreaped() const { return thread && !reaped; }

int32_t C_ThreadRunnable::RunningTasks() { return runningTasks; }

void C_ThreadRunnable::Finish(int32_t result) {
    // Nothing of this thread may be left for the crypto library to clean up
    // once the host can see the result and end the process.
    C_FileEncrypter::ReleaseThreadState();
    status = result == ZOR_RESULT_SUCCESS ? kSucceeded : result;
}
