#include "filemanager/C_FileManager.h"

#include <Poco/Exception.h>

#include <limits>

#include "platform/C_Platform.h"

C_FileManager::~C_FileManager() {
    std::lock_guard<std::mutex> lock(tableGuard);
    for (auto& entry : openFiles) entry.second.ReleaseWriteAccess();
    openFiles.clear();
}

int32_t C_FileManager::FreeHandle() const {
    // The map is ordered: the first gap in 1, 2, 3 ... is the smallest free
    // number.
    int32_t handle = 1;
    for (const auto& entry : openFiles) {
        if (entry.first < handle) continue;
        if (entry.first != handle) break;
        if (handle == std::numeric_limits<int32_t>::max()) return 0;
        ++handle;
    }
    return handle;
}

template <typename Work>
bool C_FileManager::WithEntry(int32_t handle, Work&& work) {
    std::lock_guard<std::mutex> lock(tableGuard);
    auto entry = openFiles.find(handle);
    if (entry == openFiles.end()) return false;
    work(entry->second);
    return true;
}

int32_t C_FileManager::OpenLocalFile(const Poco::Path& path, int32_t& handle) {
    C_LocalFileAccessor accessor(path);
    OpenFileRecord record;
    accessor.GetOpenFileRecord(record);
    record.ruleNumber = -1;
    accessor.SetOpenFileRecord(record);
    if (!accessor.IsFile()) return ZOR_RESULT_NOT_FOUND;
    // The named lock is only tried, never waited for, so it is taken before
    // the table lock and nothing waits on another thread while holding it.
    if (!accessor.AcquireWriteAccess()) return ZOR_RESULT_FAILURE;
    std::lock_guard<std::mutex> lock(tableGuard);
    int32_t chosen = FreeHandle();
    if (chosen <= 0) {
        accessor.ReleaseWriteAccess();
        return ZOR_RESULT_FAILURE;
    }
    openFiles.emplace(chosen, accessor);
    handle = chosen;
    return ZOR_RESULT_SUCCESS;
}

int32_t C_FileManager::CreateAndOpenLocalFile(const Poco::Path& path, int32_t& handle) {
    C_LocalFileAccessor accessor(path);
    if (!accessor.Create()) return ZOR_RESULT_FAILURE;
    return OpenLocalFile(path, handle);
}

bool C_FileManager::CloseHandle(int32_t handle) {
    std::lock_guard<std::mutex> lock(tableGuard);
    auto entry = openFiles.find(handle);
    if (entry == openFiles.end()) return false;
    // A file whose lock is busy at this instant stays read-only.
    entry->second.ReleaseWriteAccess();
    openFiles.erase(entry);
    return true;
}

bool C_FileManager::GetRecord(int32_t handle, OpenFileRecord& record) {
    return WithEntry(handle,
                     [&](C_LocalFileAccessor& accessor) { accessor.GetOpenFileRecord(record); });
}

bool C_FileManager::SetRecord(int32_t handle, OpenFileRecord record) {
    return WithEntry(handle, [&](C_LocalFileAccessor& accessor) {
        accessor.SetOpenFileRecord(std::move(record));
    });
}

int32_t C_FileManager::WriteByHandle(int32_t handle, const std::string& content, char append) {
    bool written = false;
    // Held across the write so that a close cannot release the file half-way.
    bool known = WithEntry(handle, [&](C_LocalFileAccessor& accessor) {
        written = accessor.SetContent(content, append == 1);
    });
    if (!known) return ZOR_RESULT_INVALID_HANDLE;
    return written ? ZOR_RESULT_SUCCESS : ZOR_RESULT_WRITE_NOT_ALLOWED;
}

bool C_FileManager::ReadByHandle(int32_t handle, std::string& content) {
    bool read = false;
    bool known = WithEntry(
        handle, [&](C_LocalFileAccessor& accessor) { read = accessor.GetContent(content); });
    return known && read;
}

bool C_FileManager::SizeByHandle(int32_t handle, uint32_t& size) {
    bool sized = false;
    bool known =
        WithEntry(handle, [&](C_LocalFileAccessor& accessor) { sized = accessor.GetSize(size); });
    return known && sized;
}

bool C_FileManager::PathByHandle(int32_t handle, Poco::Path& path) {
    return WithEntry(handle, [&](C_LocalFileAccessor& accessor) { accessor.GetPath(path); });
}

bool C_FileManager::InfoByHandle(int32_t handle, ZOR_FileInfo& info) {
    // A description that fails part-way is logged by the accessor; the
    // handle was known, which is what the answer reports.
    return WithEntry(handle, [&](C_LocalFileAccessor& accessor) { accessor.GetFileInfo(info); });
}

int32_t C_FileManager::ReadLocalFile(const Poco::Path& path, std::string& content) {
    C_LocalFileAccessor accessor(path);
    if (!accessor.IsFile()) return ZOR_RESULT_NOT_FOUND;
    return accessor.GetContent(content) ? ZOR_RESULT_SUCCESS : ZOR_RESULT_FAILURE;
}

int32_t C_FileManager::DescribeLocalFile(const Poco::Path& path, ZOR_FileInfo& info) {
    C_LocalFileAccessor accessor(path);
    if (!accessor.IsFile()) return ZOR_RESULT_NOT_FOUND;
    return accessor.GetFileInfo(info) ? ZOR_RESULT_SUCCESS : ZOR_RESULT_FAILURE;
}

int32_t C_FileManager::FindLocalFile(const Poco::Path& folder, const std::string& fileName,
                                     Poco::Path& path) {
    if (!folder.isDirectory()) return ZOR_RESULT_LOCATION_UNSUITABLE;
    try {
        // The name is joined component by component: hosts separate folders
        // with "\" or "/", and a name is never parsed as a path of its own.
        Poco::Path found =
            C_LocalFileAccessor::PathFromText(C_Platform::JoinPath(folder.toString(), fileName));
        C_LocalFileAccessor accessor(found);
        if (!accessor.IsFile()) return ZOR_RESULT_NOT_FOUND;
        if (found.getDevice().empty()) {
            found.setDevice(Poco::Path(Poco::Path::current()).getDevice());
        }
        path = found;
        return ZOR_RESULT_SUCCESS;
    } catch (const Poco::Exception&) {
        return ZOR_RESULT_NOT_FOUND;
    }
}
