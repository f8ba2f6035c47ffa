// The exports that set the library up and release what it handed out.
#include <cstdlib>

#include "accessor/C_VirtualDataAccessor.h"
#include "interface/C_ExportFrame.h"
#include "platform/C_LogManager.h"
#include "zor.h"

extern "C" {

ZOR_API int32_t ZOR_CALL ZOR_Init(const char* workingPath) {
    return C_ExportFrame::Run("ZOR_Init", [&]() -> int32_t {
        if (workingPath == nullptr) {
            C_LogManager::GetInstance()->Information(
                "ZOR_Init failed: NULL working path parameter.");
            return ZOR_RESULT_NULL_ARGUMENT;
        }
        if (workingPath[0] == '\0') {
            C_LogManager::GetInstance()->Information(
                "ZOR_Init failed: empty working path parameter.");
            return ZOR_RESULT_EMPTY_ARGUMENT;
        }
        // Init logs its own result line.
        return C_VirtualDataAccessor::GetInstance()->Init(C_ExportFrame::FromHost(workingPath));
    });
}

ZOR_API int32_t ZOR_CALL ZOR_ReleaseBuffer(void** buffer) {
    return C_ExportFrame::Run("ZOR_ReleaseBuffer", [&]() -> int32_t {
        // Nothing to dereference: a NULL argument releases nothing.
        if (buffer == nullptr) return ZOR_RESULT_SUCCESS;
        if (*buffer != nullptr) {
            // Content buffers are allocated with malloc.
            std::free(*buffer);
            *buffer = nullptr;
        }
        return ZOR_RESULT_SUCCESS;
    });
}

}  // extern "C"
