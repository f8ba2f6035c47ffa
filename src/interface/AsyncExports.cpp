// The background twins of close, add, copy and move, and the status query of
// their tasks. Each starts a task and returns at once:
// ZOR_RESULT_TASK_RUNNING with the thread handle when its thread runs,
// ZOR_RESULT_TASK_NOT_STARTED when it could not be started. Whether the
// library is initialised is the operation's question; a task started on an
// uninitialised library ends with status ZOR_RESULT_NOT_INITIALIZED.
#include <cstdint>
#include <string>

#include "accessor/C_VirtualDataAccessor.h"
#include "interface/C_ExportFrame.h"
#include "platform/C_LogManager.h"
#include "zor.h"

namespace {

// Reads the first character without a NULL check, so the exports below test their pointers before
// they call it.
bool IsEmpty(const char* text) { return text[0] == '\0'; }

}  // namespace

extern "C" {

// The file handle is checked before the thread handle pointer, so a call with both wrong answers
// ZOR_RESULT_INVALID_HANDLE. Just 0 is refused here; a negative handle goes on to the accessor. A
// refused call leaves *threadHandle as the host had it.
ZOR_API int32_t ZOR_CALL ZOR_Close_Async(int32_t handle, int32_t* threadHandle) {
    // The body captures the parameters by reference, which holds because Run calls it before it
    // returns; the body must not be kept for the new thread.
    return C_ExportFrame::Run("ZOR_Close_Async", [&]() -> int32_t {
        C_LogManager* log = C_LogManager::GetInstance();
        if (handle == 0) {
            log->Information("ZOR_Close_Async failed: Invalid input handle.");
            return ZOR_RESULT_INVALID_HANDLE;
        }
        if (threadHandle == nullptr) {
            log->Information("ZOR_Close_Async failed: NULL thread handle parameter.");
            return ZOR_RESULT_NULL_ARGUMENT;
        }
        // -1 is never a thread handle: a host that uses it anyway gets
        // ZOR_RESULT_UNKNOWN_THREAD.
        int32_t started = -1;
        // The accessor fills a local, and the host's variable is written after the call has
        // returned. If the call throws, Run answers ZOR_RESULT_FAILURE and *threadHandle keeps its
        // old value.
        int32_t result = C_VirtualDataAccessor::GetInstance()->CloseAsync(handle, started);
        log->Information("CloseFile_Async result: %d", result);
        *threadHandle = started;
        return result;
    });
}

// The path is required, but repository and newName may be NULL: they become "DEFAULT" and the
// empty text. The overwrite flag is passed on as it came.
ZOR_API int32_t ZOR_CALL ZOR_AddFileByPath_Async(const char* path, const char* repository,
                                                 uint8_t overwrite, const char* newName,
                                                 int32_t* threadHandle) {
    return C_ExportFrame::Run("ZOR_AddFileByPath_Async", [&]() -> int32_t {
        C_LogManager* log = C_LogManager::GetInstance();
        if (path == nullptr || threadHandle == nullptr) {
            log->Information("ZOR_AddFileByPath_Async failed: NULL input parameter.");
            return ZOR_RESULT_NULL_ARGUMENT;
        }
        // Must follow the NULL test above, because IsEmpty reads through the pointer.
        if (IsEmpty(path)) {
            log->Information("ZOR_AddFileByPath_Async failed:  empty input path parameter.");
            return ZOR_RESULT_EMPTY_ARGUMENT;
        }
        int32_t started = -1;
        // The result of the start goes back without a log line here, unlike in the three other
        // starting exports.
        int32_t result = C_VirtualDataAccessor::GetInstance()->AddFileAsync(
            C_ExportFrame::FromHost(path), C_ExportFrame::RepositoryOrDefault(repository),
            overwrite, C_ExportFrame::TextOrEmpty(newName), started);
        *threadHandle = started;
        return result;
    });
}

// Just the source repository has a default. A NULL or empty target is refused, so a forgotten
// target does not quietly turn into "DEFAULT".
ZOR_API int32_t ZOR_CALL ZOR_Copy_Async(const char* sourceRepository, const char* targetRepository,
                                        const char* fileName, uint8_t overwrite,
                                        const char* newName, int32_t* threadHandle) {
    return C_ExportFrame::Run("ZOR_Copy_Async", [&]() -> int32_t {
        C_LogManager* log = C_LogManager::GetInstance();
        // sourceRepository and newName are left out of this test because the conversions below
        // accept NULL for both.
        if (fileName == nullptr || targetRepository == nullptr || threadHandle == nullptr) {
            log->Information("ZOR_Copy_Async failed: NULL input parameter.");
            return ZOR_RESULT_NULL_ARGUMENT;
        }
        if (IsEmpty(fileName) || IsEmpty(targetRepository)) {
            log->Information("ZOR_Copy_Async failed: Empty input parameter.");
            return ZOR_RESULT_EMPTY_ARGUMENT;
        }
        int32_t started = -1;
        int32_t result = C_VirtualDataAccessor::GetInstance()->CopyAsync(
            C_ExportFrame::RepositoryOrDefault(sourceRepository),
            C_ExportFrame::FromHost(targetRepository), C_ExportFrame::FromHost(fileName), overwrite,
            C_ExportFrame::TextOrEmpty(newName), started);
        *threadHandle = started;
        log->Information("ZOR_Copy_Async result: %d", result);
        return result;
    });
}

// Takes the same arguments as ZOR_Copy_Async and checks them in the same order. With an empty
// fileName and a NULL targetRepository the answer is ZOR_RESULT_NULL_ARGUMENT, since the NULL test
// runs first.
ZOR_API int32_t ZOR_CALL ZOR_Move_Async(const char* sourceRepository, const char* targetRepository,
                                        const char* fileName, uint8_t overwrite,
                                        const char* newName, int32_t* threadHandle) {
    return C_ExportFrame::Run("ZOR_Move_Async", [&]() -> int32_t {
        C_LogManager* log = C_LogManager::GetInstance();
        if (fileName == nullptr || targetRepository == nullptr || threadHandle == nullptr) {
            log->Information("ZOR_Move_Async failed: NULL input parameter.");
            return ZOR_RESULT_NULL_ARGUMENT;
        }
        if (IsEmpty(fileName) || IsEmpty(targetRepository)) {
            log->Information("ZOR_Move_Async failed: Empty input parameter.");
            return ZOR_RESULT_EMPTY_ARGUMENT;
        }
        int32_t started = -1;
        // The result tells how the start went, not how the move ended; the host asks for that
        // through ZOR_GetStatusByThreadHandle with the handle stored below.
        int32_t result = C_VirtualDataAccessor::GetInstance()->MoveAsync(
            C_ExportFrame::RepositoryOrDefault(sourceRepository),
            C_ExportFrame::FromHost(targetRepository), C_ExportFrame::FromHost(fileName), overwrite,
            C_ExportFrame::TextOrEmpty(newName), started);
        *threadHandle = started;
        log->Information("ZOR_Move_Async result: %d", result);
        return result;
    });
}

// Negative handles are answered without touching the accessor, which covers the -1 that the
// starting exports use as their initial value. Handle 0 is not refused here and goes to the
// lookup.
ZOR_API int32_t ZOR_CALL ZOR_GetStatusByThreadHandle(int32_t threadHandle) {
    // Works before ZOR_Init and logs nothing.
    if (threadHandle < 0) return ZOR_RESULT_UNKNOWN_THREAD;
    return C_ExportFrame::Run("ZOR_GetStatusByThreadHandle", [&]() -> int32_t {
        return C_VirtualDataAccessor::GetInstance()->GetStatusByThreadHandle(threadHandle);
    });
}

}  // extern "C"
