// The exports that change what a repository holds (add, copy, move, delete)
// and the one that lists it.

#include <cstddef>
#include <cstring>
#include <string>

#include "accessor/C_VirtualDataAccessor.h"
#include "interface/C_ExportFrame.h"
#include "platform/C_LogManager.h"
#include "zor.h"

namespace {

// Each export runs its body as a lambda inside C_ExportFrame::Run: it checks the raw pointers,
// converts the texts through C_ExportFrame, calls the C_VirtualDataAccessor singleton, then logs
// and returns the accessor's code unchanged. Rejected arguments return before the accessor is
// reached, so they leave the repositories as they were. Listing takes a longer path: the accessor
// fills a list of names and directory flags, HostListing filters and converts it, and the result
// is copied into an array the caller owns. No state is kept here between calls.
C_LogManager* ExportLog() { return C_LogManager::GetInstance(); }

// Flags cross the interface as one byte; only exactly 1 means true.
bool IsTrue(uint8_t flag) { return flag == 1; }

// A listing as the host reads it: names in Latin-1. A name Latin-1 cannot
// hold is one no host can ask for; cut short it would name another file, or
// merge with one, so it is left out with a line naming it.
C_VirtualDataAccessor::FileList HostListing(const std::string& repository,
                                            const C_VirtualDataAccessor::FileList& found) {
    C_VirtualDataAccessor::FileList listed;
    // Upper bound only: skipped names make the result shorter than found, so callers must take the
    // count from the returned list.
    listed.reserve(found.size());
    for (const auto& entry : found) {
        if (!C_ExportFrame::HasHostForm(entry.first)) {
            // C_LogManager::HostForm returns a line unchanged when it cannot turn all of it into
            // Latin-1, so the log shows this name in its original bytes.
            ExportLog()->Error(
                "'%s' of %s repository left out of the listing: its name has no "
                "Latin-1 form.",
                entry.first.c_str(), repository.c_str());
            continue;
        }
        listed.emplace_back(C_ExportFrame::ToHost(entry.first), entry.second);
    }
    return listed;
}

}  // namespace

extern "C" {

// A NULL or empty path is refused here, while repository and newName may be NULL: they go
// unchecked to RepositoryOrDefault and TextOrEmpty.
ZOR_API int32_t ZOR_CALL ZOR_AddFileByPath(const char* path, const char* repository,
                                           uint8_t overwrite, const char* newName) {
    // The lambda captures the parameters by reference, so it must not outlive this call.
    return C_ExportFrame::Run("ZOR_AddFileByPath", [&]() -> int32_t {
        if (path == nullptr) {
            ExportLog()->Information("ZOR_AddFileByPath failed: NULL input path parameter.");
            return ZOR_RESULT_NULL_ARGUMENT;
        }
        // Must follow the NULL check, since it reads the first character.
        if (*path == '\0') {
            ExportLog()->Information("ZOR_AddFileByPath failed:  empty input path parameter.");
            return ZOR_RESULT_EMPTY_ARGUMENT;
        }
        int32_t result = C_VirtualDataAccessor::GetInstance()->AddFile(
            C_ExportFrame::FromHost(path), C_ExportFrame::RepositoryOrDefault(repository),
            IsTrue(overwrite), C_ExportFrame::TextOrEmpty(newName));
        ExportLog()->Information("ZOR_AddFileByPath result: %d", result);
        return result;
    });
}

// The target must be named explicitly, as NULL or empty is refused; the source goes through
// RepositoryOrDefault instead.
ZOR_API int32_t ZOR_CALL ZOR_Copy(const char* sourceRepository, const char* targetRepository,
                                  const char* fileName, uint8_t overwrite, const char* newName) {
    return C_ExportFrame::Run("ZOR_Copy", [&]() -> int32_t {
        if (fileName == nullptr || targetRepository == nullptr) {
            ExportLog()->Information("ZOR_Copy failed: NULL input parameter");
            return ZOR_RESULT_NULL_ARGUMENT;
        }
        if (*fileName == '\0' || *targetRepository == '\0') {
            ExportLog()->Information("ZOR_Copy failed: Empty input parameter.");
            return ZOR_RESULT_EMPTY_ARGUMENT;
        }
        // The overwrite byte passes through IsTrue, so a host that sends 255 for true gets no
        // overwrite.
        int32_t result = C_VirtualDataAccessor::GetInstance()->CopyFile(
            C_ExportFrame::RepositoryOrDefault(sourceRepository),
            C_ExportFrame::FromHost(targetRepository), C_ExportFrame::FromHost(fileName),
            IsTrue(overwrite), C_ExportFrame::TextOrEmpty(newName));
        ExportLog()->Information("ZOR_Copy result: %d", result);
        return result;
    });
}

// Takes the same arguments under the same checks as ZOR_Copy; only the accessor call differs, so a
// change to the argument rules belongs in both.
ZOR_API int32_t ZOR_CALL ZOR_Move(const char* sourceRepository, const char* targetRepository,
                                  const char* fileName, uint8_t overwrite, const char* newName) {
    return C_ExportFrame::Run("ZOR_Move", [&]() -> int32_t {
        if (fileName == nullptr || targetRepository == nullptr) {
            ExportLog()->Information("ZOR_Move failed: NULL input parameter.");
            return ZOR_RESULT_NULL_ARGUMENT;
        }
        if (*fileName == '\0' || *targetRepository == '\0') {
            ExportLog()->Information("ZOR_Move failed: Empty input parameter.");
            return ZOR_RESULT_EMPTY_ARGUMENT;
        }
        int32_t result = C_VirtualDataAccessor::GetInstance()->MoveFile(
            C_ExportFrame::RepositoryOrDefault(sourceRepository),
            C_ExportFrame::FromHost(targetRepository), C_ExportFrame::FromHost(fileName),
            IsTrue(overwrite), C_ExportFrame::TextOrEmpty(newName));
        ExportLog()->Information("ZOR_Move result: %d", result);
        return result;
    });
}

ZOR_API int32_t ZOR_CALL ZOR_Delete(const char* repository, const char* fileName,
                                    uint8_t keepCacheEntry) {
    return C_ExportFrame::Run("ZOR_Delete", [&]() -> int32_t {
        if (fileName == nullptr) {
            ExportLog()->Information("ZOR_Delete failed: NULL input file name.");
            return ZOR_RESULT_NULL_ARGUMENT;
        }
        if (*fileName == '\0') {
            ExportLog()->Information("ZOR_Delete failed: Empty input file name.");
            return ZOR_RESULT_EMPTY_ARGUMENT;
        }
        // A keepCacheEntry of 2 or 255 counts as false, like 0.
        int32_t result = C_VirtualDataAccessor::GetInstance()->Delete(
            C_ExportFrame::RepositoryOrDefault(repository), C_ExportFrame::FromHost(fileName),
            IsTrue(keepCacheEntry));
        ExportLog()->Information("ZOR_Delete result: %d", result);
        return result;
    });
}

ZOR_API int32_t ZOR_CALL ZOR_GetListOfFiles(const char* repository, const char* subFolder,
                                            ZOR_FileListEntry* entries, uint32_t capacity,
                                            uint32_t* count) {
    return C_ExportFrame::Run("ZOR_GetListOfFiles", [&]() -> int32_t {
        // Both pointers are required even when capacity is 0, so a host that only asks for the
        // size still has to pass a non-NULL entries.
        if (count == nullptr || entries == nullptr) {
            ExportLog()->Information("ZOR_GetListOfFiles failed: NULL input List.");
            return ZOR_RESULT_NULL_ARGUMENT;
        }
        C_VirtualDataAccessor::FileList found;
        // Kept in a variable because it serves twice: for the query and for the log lines about
        // names left out.
        const std::string repositoryName = C_ExportFrame::RepositoryOrDefault(repository);
        int32_t result = C_VirtualDataAccessor::GetInstance()->GetListOfFiles(
            repositoryName, C_ExportFrame::TextOrEmpty(subFolder), found);
        // Only a complete listing reaches the caller's memory.
        if (result == ZOR_RESULT_SUCCESS) {
            const C_VirtualDataAccessor::FileList list = HostListing(repositoryName, found);
            // Counted after filtering: with three files found and one name left out, the caller is
            // told 2 and needs room for 2.
            const uint32_t listed = static_cast<uint32_t>(list.size());
            *count = listed;
            // With capacity 2 and three names, *count becomes 3, entries stays untouched and the
            // call fails, so the host can retry with a larger array. An empty listing passes with
            // capacity 0.
            if (capacity < listed) {
                ExportLog()->Information(
                    "ZOR_GetListOfFiles failed: input list of files size is smaller than real "
                    "one.");
                return ZOR_RESULT_EMPTY_ARGUMENT;
            }
            // Straight into the caller's entries, each byte written once (the
            // name, the zeros after it, the flag), byte-wise: the host's array
            // need not be aligned.
            const size_t nameField = sizeof(ZOR_FileListEntry::entryName);
            char* out = reinterpret_cast<char*>(entries);
            for (uint32_t i = 0; i < listed; ++i, out += sizeof(ZOR_FileListEntry)) {
                const std::string& name = list[i].first;
                // One byte is kept for the terminator: a name exactly nameField long is cut to
                // nameField - 1 bytes, and the memset below then writes a single zero.
                const size_t length = name.size() < nameField ? name.size() : nameField - 1;
                std::memcpy(out, name.data(), length);
                std::memset(out + length, 0, nameField - length);
                const int32_t isDirectory = list[i].second ? 1 : 0;
                // Copied to its offset from out rather than assigned through a struct pointer,
                // which would require an aligned entry.
                std::memcpy(out + offsetof(ZOR_FileListEntry, isDirectory), &isDirectory,
                            sizeof isDirectory);
            }
        }
        // When the accessor fails, control arrives here with *count and entries unwritten, so the
        // host must check the result before reading either.
        ExportLog()->Information("ZOR_GetListOfFiles result: %d", result);
        return result;
    });
}

}  // extern "C"
