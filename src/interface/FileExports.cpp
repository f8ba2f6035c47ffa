// The exports that open, write and close virtual files, and the one that
// empties the cache.

#include <string>

#include "accessor/C_VirtualDataAccessor.h"
#include "interface/C_ExportFrame.h"
#include "platform/C_LogManager.h"
#include "zor.h"

namespace {

C_LogManager* Log() { return C_LogManager::GetInstance(); }

}  // namespace

extern "C" {

// Only a create value of exactly 1 may make a new file; 0, 2 or 255 all take the plain open. An
// empty file name is not refused here, unlike a NULL one.
ZOR_API int32_t ZOR_CALL ZOR_Open(const char* repository, const char* fileName, int32_t* handle,
                                  uint8_t create, uint8_t refresh) {
    return C_ExportFrame::Run("ZOR_Open", [&]() -> int32_t {
        if (fileName == nullptr || handle == nullptr) {
            Log()->Information("ZOR_Open failed: NULL input parameter.");
            return ZOR_RESULT_NULL_ARGUMENT;
        }
        C_VirtualDataAccessor* accessor = C_VirtualDataAccessor::GetInstance();
        const std::string name = C_ExportFrame::RepositoryOrDefault(repository);
        // Starts at 0, a value that ZOR_Close, ZOR_SetContent and ZOR_AddContent refuse. *handle
        // is written after a failed open too, so it then holds whatever the accessor left here.
        int32_t opened = 0;
        int32_t result =
            create == 1
                ? accessor->OpenOrCreate(name, C_ExportFrame::FromHost(fileName), opened, refresh)
                : accessor->Open(name, C_ExportFrame::FromHost(fileName), opened, refresh);
        *handle = opened;
        Log()->Information("ZOR_Open result: %d", result);
        return result;
    });
}

// Works in two steps: it tries to open what is there, and creates the file just when that answers
// ZOR_RESULT_NOT_FOUND and the host asked for it.
ZOR_API int32_t ZOR_CALL ZOR_OpenByPath(const char* path, int32_t* handle, uint8_t create) {
    return C_ExportFrame::Run("ZOR_OpenByPath", [&]() -> int32_t {
        if (path == nullptr || handle == nullptr) {
            Log()->Information("ZOR_OpenByPath failed: NULL input parameter.");
            return ZOR_RESULT_NULL_ARGUMENT;
        }
        if (*path == '\0') {
            Log()->Information("ZOR_OpenByPath failed: empty input path parameter.");
            return ZOR_RESULT_EMPTY_ARGUMENT;
        }
        C_VirtualDataAccessor* accessor = C_VirtualDataAccessor::GetInstance();
        int32_t opened = 0;
        int32_t result = accessor->OpenByPath(C_ExportFrame::FromHost(path), opened);
        // Only a path that names nothing is created: an existing file that
        // cannot be opened keeps its content.
        if (result == ZOR_RESULT_NOT_FOUND && create == 1) {
            // The second result replaces the first: with create 1 a missing file ends with the
            // outcome of the creation, with create 0 the host gets ZOR_RESULT_NOT_FOUND.
            result = accessor->CreateAndOpenByPath(C_ExportFrame::FromHost(path), opened);
        }
        *handle = opened;
        Log()->Information("ZOR_OpenByPath result: %d", result);
        return result;
    });
}

// Refuses just 0; a negative handle is left for the accessor to judge.
ZOR_API int32_t ZOR_CALL ZOR_Close(int32_t handle) {
    return C_ExportFrame::Run("ZOR_Close", [&]() -> int32_t {
        if (handle == 0) {
            Log()->Information("ZOR_Close failed: Invalid input handle.");
            return ZOR_RESULT_INVALID_HANDLE;
        }
        int32_t result = C_VirtualDataAccessor::GetInstance()->Close(handle);
        Log()->Information("ZOR_Close result: %d", result);
        return result;
    });
}

// The size is checked before the pointer, so a NULL buffer with size 0 answers
// ZOR_RESULT_BUFFER_TOO_SMALL, not ZOR_RESULT_NULL_ARGUMENT. It also means that a file cannot be
// set to empty content through this export.
ZOR_API int32_t ZOR_CALL ZOR_SetContent(int32_t handle, const char* content, uint32_t contentSize) {
    return C_ExportFrame::Run("ZOR_SetContent", [&]() -> int32_t {
        if (handle == 0) {
            Log()->Information("ZOR_SetContent failed: Invalid input handle.");
            return ZOR_RESULT_INVALID_HANDLE;
        }
        if (contentSize == 0) {
            Log()->Information("ZOR_SetContent failed: Invalid input buffer size.");
            return ZOR_RESULT_BUFFER_TOO_SMALL;
        }
        if (content == nullptr) {
            Log()->Information("ZOR_SetContent failed: NULL input buffer.");
            return ZOR_RESULT_NULL_ARGUMENT;
        }
        // Built from pointer and length, so zero bytes inside the content survive: the five bytes
        // a, b, 0, c, d arrive as five, where a plain C string would end after two. If there is no
        // memory for this copy, Run answers ZOR_RESULT_FAILURE.
        int32_t result = C_VirtualDataAccessor::GetInstance()->SetContent(
            handle, std::string(content, contentSize));
        Log()->Information("ZOR_SetContent result: %d", result);
        return result;
    });
}

// Checks handle, size and pointer in the same order as ZOR_SetContent, so the first wrong argument
// decides the code.
ZOR_API int32_t ZOR_CALL ZOR_AddContent(int32_t handle, const char* content, uint32_t contentSize) {
    return C_ExportFrame::Run("ZOR_AddContent", [&]() -> int32_t {
        if (handle == 0) {
            Log()->Information("ZOR_AddContent failed: Invalid input handle.");
            return ZOR_RESULT_INVALID_HANDLE;
        }
        if (contentSize == 0) {
            Log()->Information("ZOR_AddContent failed: NULL input buffer size.");
            return ZOR_RESULT_BUFFER_TOO_SMALL;
        }
        if (content == nullptr) {
            Log()->Information("ZOR_AddContent failed: NULL input parameter.");
            return ZOR_RESULT_NULL_ARGUMENT;
        }
        // The length is given explicitly here too: the host's buffer needs no terminating zero.
        int32_t result = C_VirtualDataAccessor::GetInstance()->AddContent(
            handle, std::string(content, contentSize));
        Log()->Information("ZOR_AddContent result: %d", result);
        return result;
    });
}

// Takes no argument, so there is nothing to check; the accessor's code goes back unchanged and no
// result line is written here.
ZOR_API int32_t ZOR_CALL ZOR_ClearCache(void) {
    return C_ExportFrame::Run("ZOR_ClearCache", []() -> int32_t {
        return C_VirtualDataAccessor::GetInstance()->ClearCache();
    });
}

}  // extern "C"
