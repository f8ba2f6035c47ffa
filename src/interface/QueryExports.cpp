// The query exports: where a file is, what it holds and what it looks like.
// Each checks its arguments before the facade is touched, calls one facade
// operation and copies the results into the caller's memory, never past the
// sizes the caller gave.

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "accessor/C_VirtualDataAccessor.h"
#include "interface/C_ExportFrame.h"
#include "platform/C_LogManager.h"
#include "platform/C_Status.h"
#include "storage/FileDescription.h"
#include "zor.h"

namespace {

C_LogManager* Log() { return C_LogManager::GetInstance(); }

// Zero-fills the caller's pathSize bytes and copies what fits before the
// terminating zero; a size of 0 leaves the caller's memory alone.
void CopyPath(const std::string& text, char* path, uint32_t pathSize) {
    // Has to come first: the arithmetic below is unsigned, and for a size of 0 pathSize - 1 would
    // wrap to 4294967295.
    if (pathSize == 0) return;
    std::memset(path, 0, pathSize);
    // One byte is kept for the terminating zero. With a text of 10 bytes and a pathSize of 8, 7
    // bytes are copied and the eighth stays zero from the memset.
    size_t count = text.size() < pathSize - 1 ? text.size() : pathSize - 1;
    std::memcpy(path, text.data(), count);
}

// Hands a path (UTF-8) to the host in Latin-1. A path Latin-1 cannot spell
// is not handed over cut short, where it would name another file: the call
// fails with a line saying why.
int32_t HandPath(const char* exportName, const std::string& text, char* path, uint32_t pathSize) {
    // Tested before the conversion, because ToHost expects a text that has a Latin-1 form. On
    // failure the caller's memory is not touched.
    if (!C_ExportFrame::HasHostForm(text)) {
        Log()->ErrorVerbatim("%s failed: %s has no Latin-1 form.", exportName, text.c_str());
        return ZOR_RESULT_FAILURE;
    }
    CopyPath(C_ExportFrame::ToHost(text), path, pathSize);
    return ZOR_RESULT_SUCCESS;
}

// All 296 bytes are written, so the padding reaches the host as zero. The
// name (UTF-8) reaches the host in Latin-1, cut to 255 of its characters
// there, never in the middle of one.
void CopyRecord(const FileDescription& record, ZOR_FileInfo* info) {
    std::memset(info, 0, sizeof(ZOR_FileInfo));
    // Converted before it is measured, so the limit below counts Latin-1 characters: a letter such
    // as é takes two bytes in UTF-8 but one here, and a cut on the UTF-8 text could split it.
    const std::string name = C_ExportFrame::ToHost(record.name);
    size_t nameLength = name.size();
    // A name of 300 characters is cut to 255; the last byte of the field keeps the zero from the
    // memset, so the host can read the field as a C string.
    if (nameLength > sizeof(info->fileName) - 1) nameLength = sizeof(info->fileName) - 1;
    std::memcpy(info->fileName, name.data(), nameLength);
    info->size = record.size;
    info->modified = record.modified;
    info->created = record.created;
    info->canExecute = record.canExecute;
    info->canRead = record.canRead;
    info->canWrite = record.canWrite;
}

// Writes all bufferSize bytes: the content first, zeros after it, each byte
// once (contents may be large). The caller has checked that it fits.
void ZeroBuffer(char* buffer, uint32_t bufferSize) {
    if (bufferSize > 0) std::memset(buffer, 0, bufferSize);
}

// Settles content of size bytes read into the host's buffer in place: all
// bufferSize bytes are written, and the content needs room for its
// terminating zero. Without that room, answers ZOR_RESULT_BUFFER_TOO_SMALL
// (the buffer is smaller than the content) or ZOR_RESULT_FAILURE (no room for
// the zero), with the reason logged.
C_Status SettleInPlace(const char* exportName, char* buffer, uint32_t bufferSize, std::size_t size,
                       uint32_t* contentSize) {
    // Covers both refusals. With a buffer of 10 bytes, content of 9 fits with one zero after it,
    // content of 10 answers ZOR_RESULT_FAILURE and content of 11 ZOR_RESULT_BUFFER_TOO_SMALL. A
    // buffer of 0 bytes is refused even for empty content, as the zero has no room.
    if (size >= bufferSize) {
        // Wipes what has already been read into the buffer, so a refused call does not leave part
        // of the content behind. *contentSize is not written on this path.
        ZeroBuffer(buffer, bufferSize);
        if (bufferSize < size) {
            Log()->Information("%s failed: buffer allocated is smaller than real content size.",
                               exportName);
            return C_Status(ZOR_RESULT_BUFFER_TOO_SMALL);
        }
        Log()->Information("%s failed: copy content failure.", exportName);
        return C_Status::Failure();
    }
    // Here size is less than bufferSize, so at least one zero follows the content, and the size is
    // sure to fit the 32-bit out-parameter.
    std::memset(buffer + size, 0, bufferSize - size);
    *contentSize = static_cast<uint32_t>(size);
    return C_Status::Ok();
}

// Logs the final code and passes it through, so an export can end with one statement. Call it
// after the last change to the result, or the log and the host will see different codes.
int32_t Finish(const char* exportName, int32_t result) {
    Log()->Information("%s result: %d", exportName, result);
    return result;
}

}  // namespace

extern "C" {

// The host's path memory is written just when the lookup succeeds and the path has a Latin-1 form;
// after any other outcome it holds what it held before. An empty file name is not refused here.
ZOR_API int32_t ZOR_CALL ZOR_GetPath(const char* repository, const char* fileName, char* path,
                                     uint32_t pathSize, uint8_t refresh) {
    return C_ExportFrame::Run("ZOR_GetPath", [&]() -> int32_t {
        if (path == nullptr) {
            Log()->Information("ZOR_GetPath failed: NULL Path parameter.");
            return ZOR_RESULT_NULL_ARGUMENT;
        }
        if (fileName == nullptr) {
            Log()->Information("ZOR_GetPath failed: NULL FileName paramter.");
            return ZOR_RESULT_NULL_ARGUMENT;
        }
        std::string text;
        int32_t result = C_VirtualDataAccessor::GetInstance()->GetPath(
            C_ExportFrame::RepositoryOrDefault(repository), C_ExportFrame::FromHost(fileName), text,
            refresh);
        // HandPath can turn a success into ZOR_RESULT_FAILURE, so its answer replaces the result
        // before Finish logs it.
        if (result == ZOR_RESULT_SUCCESS) result = HandPath("ZOR_GetPath", text, path, pathSize);
        return Finish("ZOR_GetPath", result);
    });
}

// Differs from ZOR_GetPath in the facade operation it calls and in the name it logs; the checks,
// their order and the way the path is handed over are the same. A change to one most likely
// belongs in the other too.
ZOR_API int32_t ZOR_CALL ZOR_GetPathNoCipher(const char* repository, const char* fileName,
                                             char* path, uint32_t pathSize, uint8_t refresh) {
    return C_ExportFrame::Run("ZOR_GetPathNoCipher", [&]() -> int32_t {
        if (path == nullptr) {
            Log()->Information("ZOR_GetPathNoCipher failed: NULL Path parameter.");
            return ZOR_RESULT_NULL_ARGUMENT;
        }
        if (fileName == nullptr) {
            Log()->Information("ZOR_GetPathNoCipher failed: NULL FileName paramter.");
            return ZOR_RESULT_NULL_ARGUMENT;
        }
        std::string text;
        int32_t result = C_VirtualDataAccessor::GetInstance()->GetPathNoCipher(
            C_ExportFrame::RepositoryOrDefault(repository), C_ExportFrame::FromHost(fileName), text,
            refresh);
        if (result == ZOR_RESULT_SUCCESS)
            result = HandPath("ZOR_GetPathNoCipher", text, path, pathSize);
        return Finish("ZOR_GetPathNoCipher", result);
    });
}

// The path pointer is checked before the handle, so a call with both wrong answers
// ZOR_RESULT_NULL_ARGUMENT.
ZOR_API int32_t ZOR_CALL ZOR_GetPathByHandle(int32_t handle, char* path, uint32_t pathSize) {
    return C_ExportFrame::Run("ZOR_GetPathByHandle", [&]() -> int32_t {
        if (path == nullptr) {
            Log()->Information("ZOR_GetPathByHandle failed: NULL Path parameter.");
            return ZOR_RESULT_NULL_ARGUMENT;
        }
        // Stricter than ZOR_Close, which refuses just 0: negative handles are stopped here as
        // well.
        if (handle <= 0) {
            Log()->Information("ZOR_GetPathByHandle failed: Invalid input handle.");
            return ZOR_RESULT_INVALID_HANDLE;
        }
        std::string text;
        int32_t result = C_VirtualDataAccessor::GetInstance()->GetPathByHandle(handle, text);
        if (result == ZOR_RESULT_SUCCESS)
            result = HandPath("ZOR_GetPathByHandle", text, path, pathSize);
        return Finish("ZOR_GetPathByHandle", result);
    });
}

// The content is read into the host's buffer and then settled there by SettleInPlace, which needs
// one byte beyond the content for the zero. A buffer of exactly the content's size is therefore
// refused, unlike in ZOR_GetContentByHandle.
ZOR_API int32_t ZOR_CALL ZOR_GetContent(const char* repository, const char* fileName, char* buffer,
                                        uint32_t bufferSize, uint32_t* contentSize,
                                        uint8_t refresh) {
    return C_ExportFrame::Run("ZOR_GetContent", [&]() -> int32_t {
        if (buffer == nullptr || fileName == nullptr || contentSize == nullptr) {
            Log()->Information("ZOR_GetContent failed: NULL input parameter.");
            return ZOR_RESULT_NULL_ARGUMENT;
        }
        // Read straight into the host's buffer: no copy of the content of
        // our own.
        std::size_t size = 0;
        // The facade gets bufferSize along with the buffer, and size comes back separately;
        // whether the content fitted is decided afterwards by comparing the two.
        int32_t result = C_VirtualDataAccessor::GetInstance()->GetContent(
            C_ExportFrame::RepositoryOrDefault(repository), C_ExportFrame::FromHost(fileName),
            buffer, bufferSize, size, refresh);
        // A failed operation hands nothing over, whatever it had read.
        if (result != ZOR_RESULT_SUCCESS) size = 0;
        // Runs after a failed read too. With size 0 and a buffer of 100 bytes, all 100 become
        // zero, *contentSize becomes 0 and the facade's error code stays the result.
        const C_Status settled =
            SettleInPlace("ZOR_GetContent", buffer, bufferSize, size, contentSize);
        // A buffer too small ends without a result line.
        if (settled.Code() == ZOR_RESULT_BUFFER_TOO_SMALL) return settled.Code();
        // What is left here is a missing byte for the terminating zero. With a bufferSize of 0
        // that also holds after a failed read, and ZOR_RESULT_FAILURE then takes the place of the
        // facade's code.
        if (!settled) result = settled.Code();
        return Finish("ZOR_GetContent", result);
    });
}

// Hands over a buffer that the library allocates and the host then owns and gives back through
// ZOR_ReleaseBuffer. After a failed read the host still gets a one-byte buffer that has to be
// released, so the result code alone does not tell whether there is something to free.
ZOR_API int32_t ZOR_CALL ZOR_GetContentEx(const char* repository, const char* fileName,
                                          void** buffer, uint32_t* bufferSize,
                                          uint32_t* contentSize) {
    return C_ExportFrame::Run("ZOR_GetContentEx", [&]() -> int32_t {
        // Tested apart from the other pointers so that *buffer can be cleared before they are
        // checked. A host that releases the buffer after a refused call then frees nothing,
        // instead of a stale pointer.
        if (buffer == nullptr) {
            Log()->Information("ZOR_GetContentEx failed: NULL input parameter.");
            return ZOR_RESULT_NULL_ARGUMENT;
        }
        *buffer = nullptr;
        if (fileName == nullptr || bufferSize == nullptr || contentSize == nullptr) {
            Log()->Information("ZOR_GetContentEx failed: NULL input parameter.");
            return ZOR_RESULT_NULL_ARGUMENT;
        }
        // Owned by this function from the facade call until it is stored in *buffer. It is given
        // back with free, so the facade has to fill it from the malloc family.
        char* content = nullptr;
        std::size_t size = 0;
        int32_t result = C_VirtualDataAccessor::GetInstance()->GetContentEx(
            C_ExportFrame::RepositoryOrDefault(repository), C_ExportFrame::FromHost(fileName),
            content, size);
        // The size handed back must fit the 32-bit out-parameter with the
        // terminating zero; a larger content cannot be given to the host.
        if (result == ZOR_RESULT_SUCCESS && size >= std::numeric_limits<uint32_t>::max()) {
            // The largest size let through is 4294967294, which gives a *bufferSize of 4294967295.
            // One byte more would make size + 1 wrap to 0 in 32 bits.
            Log()->Information("ZOR_GetContentEx failed: content too large.");
            result = ZOR_RESULT_FAILURE;
        }
        // Also taken when the operation succeeds without a buffer: the result then stays
        // ZOR_RESULT_SUCCESS and the host gets empty content. free accepts the NULL pointer of
        // that case.
        if (result != ZOR_RESULT_SUCCESS || content == nullptr) {
            // A failure still hands over an empty terminated buffer.
            std::free(content);
            // Reset together with the buffer: the sizes below are derived from it, and must come
            // out as 1 for the buffer and 0 for the content.
            size = 0;
            // malloc family, because ZOR_ReleaseBuffer gives it back with free.
            content = static_cast<char*>(std::calloc(1, 1));
            // On this path *buffer stays NULL from the start of the call, and the two size
            // parameters are not written.
            if (content == nullptr) {
                Log()->Information("ZOR_GetContentEx failed: unable to allocate the buffer.");
                return Finish("ZOR_GetContentEx", ZOR_RESULT_FAILURE);
            }
        }
        *buffer = content;
        *bufferSize = static_cast<uint32_t>(size + 1);
        *contentSize = static_cast<uint32_t>(size);
        // The result may be a failure although the three out-parameters are filled in by now.
        return Finish("ZOR_GetContentEx", result);
    });
}

// Sends the content to a descriptor of the host's through the same facade operation as
// ZOR_WriteContentToCallback, with no callback given. The written parameter is optional.
ZOR_API int32_t ZOR_CALL ZOR_WriteContentToDescriptor(const char* repository, const char* fileName,
                                                      int32_t descriptor, uint8_t refresh,
                                                      uint64_t* written) {
    return C_ExportFrame::Run("ZOR_WriteContentToDescriptor", [&]() -> int32_t {
        // Cleared before the checks, so a refused call reports 0 bytes and not an old count.
        if (written != nullptr) *written = 0;
        if (fileName == nullptr) {
            Log()->Information("ZOR_WriteContentToDescriptor failed: NULL input parameter.");
            return ZOR_RESULT_NULL_ARGUMENT;
        }
        // A negative descriptor must not get through: the callback export passes -1 in this place
        // to say that there is none. Descriptor 0 is accepted.
        if (descriptor < 0) {
            Log()->Information("ZOR_WriteContentToDescriptor failed: invalid descriptor.");
            return ZOR_RESULT_INVALID_HANDLE;
        }
        uint64_t sent = 0;
        int32_t result = C_VirtualDataAccessor::GetInstance()->SendContent(
            C_ExportFrame::RepositoryOrDefault(repository), C_ExportFrame::FromHost(fileName),
            descriptor, nullptr, nullptr, refresh, sent);
        // Stored whatever the result is, so after a failure the host gets the count as the facade
        // left it.
        if (written != nullptr) *written = sent;
        return Finish("ZOR_WriteContentToDescriptor", result);
    });
}

// Sends the content to the host's function. The context pointer is not looked at here, just passed
// on with the writer, so it may be NULL.
ZOR_API int32_t ZOR_CALL ZOR_WriteContentToCallback(const char* repository, const char* fileName,
                                                    ZOR_ContentWriter writer, void* context,
                                                    uint8_t refresh, uint64_t* written) {
    return C_ExportFrame::Run("ZOR_WriteContentToCallback", [&]() -> int32_t {
        if (written != nullptr) *written = 0;
        if (fileName == nullptr || writer == nullptr) {
            Log()->Information("ZOR_WriteContentToCallback failed: NULL input parameter.");
            return ZOR_RESULT_NULL_ARGUMENT;
        }
        uint64_t sent = 0;
        // The -1 stands in for the descriptor; the writer is known to be set, as NULL was refused
        // above.
        int32_t result = C_VirtualDataAccessor::GetInstance()->SendContent(
            C_ExportFrame::RepositoryOrDefault(repository), C_ExportFrame::FromHost(fileName), -1,
            writer, context, refresh, sent);
        if (written != nullptr) *written = sent;
        return Finish("ZOR_WriteContentToCallback", result);
    });
}

// The body answers a C_Status instead of a plain code, so Run picks the other overload of
// ResultCode to turn it into what the host sees.
ZOR_API int32_t ZOR_CALL ZOR_GetContentByPath(const char* path, char* buffer, uint32_t bufferSize,
                                              uint32_t* contentSize) {
    return C_ExportFrame::Run("ZOR_GetContentByPath", [&]() -> C_Status {
        if (buffer == nullptr || path == nullptr || contentSize == nullptr) {
            Log()->Information("ZOR_GetContentByPath failed: NULL input parameter.");
            return C_Status(ZOR_RESULT_NULL_ARGUMENT);
        }
        if (*path == '\0') {
            Log()->Information("ZOR_GetContentByPath failed: empty path input parameter.");
            return C_Status(ZOR_RESULT_EMPTY_ARGUMENT);
        }
        std::size_t size = 0;
        int32_t result = C_VirtualDataAccessor::GetInstance()->GetContentByPath(
            C_ExportFrame::FromHost(path), buffer, bufferSize, size);
        // Makes SettleInPlace clear the whole buffer after a failed read, so nothing that was read
        // before the error stays visible.
        if (result != ZOR_RESULT_SUCCESS) size = 0;
        const C_Status settled =
            SettleInPlace("ZOR_GetContentByPath", buffer, bufferSize, size, contentSize);
        // Content that does not settle ends without a result line.
        if (!settled) return settled;
        // Reached with a settled buffer, though the read itself may have failed: the facade's code
        // is logged and returned beside zeroed memory and a *contentSize of 0.
        return C_Status(Finish("ZOR_GetContentByPath", result));
    });
}

// Does its own settling instead of calling SettleInPlace, because content may take up the buffer
// to its last byte here. The host has to go by *contentSize and cannot count on a zero at the end.
ZOR_API int32_t ZOR_CALL ZOR_GetContentByHandle(int32_t handle, char* buffer, uint32_t bufferSize,
                                                uint32_t* contentSize) {
    return C_ExportFrame::Run("ZOR_GetContentByHandle", [&]() -> int32_t {
        if (buffer == nullptr || contentSize == nullptr) {
            Log()->Information("ZOR_GetContentByHandle failed: NULL input parameter.");
            return ZOR_RESULT_NULL_ARGUMENT;
        }
        if (handle <= 0) {
            Log()->Information("ZOR_GetContentByHandle failed: Invalid input handle.");
            return ZOR_RESULT_INVALID_HANDLE;
        }
        std::size_t size = 0;
        int32_t result = C_VirtualDataAccessor::GetInstance()->GetContentByHandle(handle, buffer,
                                                                                  bufferSize, size);
        if (result != ZOR_RESULT_SUCCESS) size = 0;
        // Just content larger than the buffer is refused. With 10 bytes of content, a buffer of 10
        // succeeds and the memset further down clears 0 bytes, while a buffer of 9 is wiped and
        // answers ZOR_RESULT_BUFFER_TOO_SMALL.
        if (bufferSize < size) {
            ZeroBuffer(buffer, bufferSize);
            Log()->Information(
                "ZOR_GetContentByHandle failed: buffer allocated is smaller than real content "
                "size.");
            // *contentSize is not written on this path, so the host does not learn the needed size
            // from it.
            return ZOR_RESULT_BUFFER_TOO_SMALL;
        }
        // Binary content may fill the whole buffer: no terminating zero here.
        std::memset(buffer + size, 0, bufferSize - size);
        *contentSize = static_cast<uint32_t>(size);
        return Finish("ZOR_GetContentByHandle", result);
    });
}

// Once the arguments pass the checks, *size is written for a failed lookup as well; a refused
// handle leaves it alone.
ZOR_API int32_t ZOR_CALL ZOR_GetFileSize(int32_t handle, uint32_t* size) {
    return C_ExportFrame::Run("ZOR_GetFileSize", [&]() -> int32_t {
        if (size == nullptr) {
            Log()->Information("ZOR_GetFileSize failed: NULL input FileSise parameter.");
            return ZOR_RESULT_NULL_ARGUMENT;
        }
        if (handle <= 0) {
            Log()->Information("ZOR_GetFileSize failed: Invalid input handle.");
            return ZOR_RESULT_INVALID_HANDLE;
        }
        uint32_t value = 0;
        int32_t result = C_VirtualDataAccessor::GetInstance()->GetFileSize(handle, value);
        // A failed lookup reports 0, whatever the facade put into the value. An empty file may
        // give 0 too, so the host has to look at the result code.
        if (result != ZOR_RESULT_SUCCESS) value = 0;
        *size = value;
        return Finish("ZOR_GetFileSize", result);
    });
}

// Fills the host's record just on success; after a failure it keeps its former bytes, so the host
// must check the code before reading it. The repository may be NULL, but a NULL or empty file name
// is refused.
ZOR_API int32_t ZOR_CALL ZOR_GetFileInfo(const char* repository, const char* fileName,
                                         ZOR_FileInfo* info, uint8_t refresh) {
    return C_ExportFrame::Run("ZOR_GetFileInfo", [&]() -> int32_t {
        if (info == nullptr || fileName == nullptr) {
            Log()->Information("ZOR_GetFileInfo failed: NULL input file info structure parameter.");
            return ZOR_RESULT_NULL_ARGUMENT;
        }
        // Reads through the pointer, so it has to stay below the NULL test.
        if (*fileName == '\0') {
            Log()->Information("ZOR_GetFileInfo failed: NULL or empty input file name parameter.");
            return ZOR_RESULT_EMPTY_ARGUMENT;
        }
        FileDescription record;
        int32_t result = C_VirtualDataAccessor::GetInstance()->GetFileInfo(
            C_ExportFrame::RepositoryOrDefault(repository), C_ExportFrame::FromHost(fileName),
            record, refresh);
        // CopyRecord clears the whole structure first, so nothing from an earlier call is left in
        // the host's record.
        if (result == ZOR_RESULT_SUCCESS) CopyRecord(record, info);
        return Finish("ZOR_GetFileInfo", result);
    });
}

// Needs no repository and has no refresh flag: the path alone names the file. As in
// ZOR_GetFileInfo, the record is written just on success.
ZOR_API int32_t ZOR_CALL ZOR_GetFileInfoByPath(const char* path, ZOR_FileInfo* info) {
    return C_ExportFrame::Run("ZOR_GetFileInfoByPath", [&]() -> int32_t {
        if (info == nullptr || path == nullptr) {
            Log()->Information(
                "ZOR_GetFileInfoByPath failed: NULL input file info structure parameter.");
            return ZOR_RESULT_NULL_ARGUMENT;
        }
        if (*path == '\0') {
            Log()->Information("ZOR_GetFileInfoByPath failed: NULL or empty path parameter.");
            return ZOR_RESULT_EMPTY_ARGUMENT;
        }
        FileDescription record;
        int32_t result = C_VirtualDataAccessor::GetInstance()->GetFileInfoByPath(
            C_ExportFrame::FromHost(path), record);
        if (result == ZOR_RESULT_SUCCESS) CopyRecord(record, info);
        return Finish("ZOR_GetFileInfoByPath", result);
    });
}

// Checks the record pointer before the handle, and refuses 0 and negative handles before the
// facade is asked.
ZOR_API int32_t ZOR_CALL ZOR_GetFileInfoByHandle(int32_t handle, ZOR_FileInfo* info) {
    return C_ExportFrame::Run("ZOR_GetFileInfoByHandle", [&]() -> int32_t {
        if (info == nullptr) {
            Log()->Information(
                "ZOR_GetFileInfoByHandle failed: NULL input file info structure parameter.");
            return ZOR_RESULT_NULL_ARGUMENT;
        }
        if (handle <= 0) {
            Log()->Information("ZOR_GetFileInfoByHandle failed: Invalid input handle.");
            return ZOR_RESULT_INVALID_HANDLE;
        }
        FileDescription record;
        int32_t result = C_VirtualDataAccessor::GetInstance()->GetFileInfoByHandle(handle, record);
        // Uses the same copy as the other two info exports, so a file name is cut and converted
        // alike whichever way the file was named.
        if (result == ZOR_RESULT_SUCCESS) CopyRecord(record, info);
        return Finish("ZOR_GetFileInfoByHandle", result);
    });
}

}  // extern "C"
