#include "platform/C_Platform.h"

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

std::string TemporaryRoot() {
    char buffer[MAX_PATH + 1] = {0};
    DWORD length = GetTempPathA(MAX_PATH, buffer);
    if (length == 0 || length > MAX_PATH) return std::string("C:\\Temp\\");
    std::string root(buffer, length);
    if (root.back() != '\\') root.push_back('\\');
    return root;
}

std::string UserName() {
    char buffer[257] = {0};
    DWORD length = sizeof buffer;
    if (!GetUserNameA(buffer, &length)) return "user";
    return buffer;
}

}  // namespace

std::string C_Platform::ExecutableDirectory() {
    char buffer[260] = {0};
    DWORD length = GetModuleFileNameA(NULL, buffer, sizeof buffer);
    if (length == 0 || length >= sizeof buffer) return std::string();
    std::string path(buffer, length);
    std::string::size_type slash = path.find_last_of("\\/");
    if (slash == std::string::npos) return std::string();
    return path.substr(0, slash + 1);
}

char C_Platform::Separator() { return '\\'; }

std::string C_Platform::PrivateFolder(const std::string& purpose) {
    std::string reason;
    return PrivateFolder(purpose, reason);
}

std::string C_Platform::PrivateFolder(const std::string& purpose, std::string& reason) {
    static std::mutex guard;
    std::lock_guard<std::mutex> lock(guard);
    reason.clear();
    // The per-user temporary folder is already private to the user on Windows.
    std::string path = TemporaryRoot() + "zor-" + purpose + "-" + UserName();
    if (!CreateDirectoryA(path.c_str(), NULL) && GetLastError() != ERROR_ALREADY_EXISTS) {
        reason = "cannot create the private folder " + path + ": " + C_Platform::LastErrorText();
        return std::string();
    }
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        reason = "the private folder " + path + " is not a plain folder";
        return std::string();
    }
    return path + "\\";
}

bool C_Platform::CreatePrivateFile(const std::string& path) {
    HANDLE file =
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

bool C_Platform::SameFile(const std::string& first, const std::string& second) {
    auto identity = [](const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
        HANDLE file =
            CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
        if (file == INVALID_HANDLE_VALUE) return false;
        BOOL ok = GetFileInformationByHandle(file, info);
        CloseHandle(file);
        return ok != 0;
    };
    BY_HANDLE_FILE_INFORMATION a;
    BY_HANDLE_FILE_INFORMATION b;
    if (!identity(first, &a) || !identity(second, &b)) return false;
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

bool C_Platform::HardLink(const std::string& target, const std::string& link) {
    return CreateHardLinkA(link.c_str(), target.c_str(), NULL) != 0;
}

bool C_Platform::RenameOver(const std::string& source, const std::string& destination) {
    return MoveFileExA(source.c_str(), destination.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

std::FILE* C_Platform::OpenFile(const std::string& path, const char* mode) {
    return fopen(path.c_str(), mode);
}

bool C_Platform::SeekFile(std::FILE* file, int64_t offset, int whence) {
    return _fseeki64(file, offset, whence) == 0;
}

int64_t C_Platform::TellFile(std::FILE* file) { return _ftelli64(file); }

bool C_Platform::CopyContents(const std::string& source, const std::string& destination) {
    return CopyFileA(source.c_str(), destination.c_str(), FALSE) != 0;
}

bool C_Platform::ListFolder(const std::string& folder,
                            std::vector<std::pair<std::string, bool>>& children) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(JoinPath(folder, "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    do {
        std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        children.emplace_back(name, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return true;
}

namespace {

// The portable copy: through a buffer large enough that system calls cost
// little.
bool CopyThroughBuffer(std::FILE* from, int64_t offset, std::FILE* to, int64_t length) {
    if (length <= 0) return length == 0;
    if (!C_Platform::SeekFile(from, offset, SEEK_SET)) return false;
    std::vector<char> buffer(static_cast<std::size_t>(std::min<int64_t>(length, 1 << 20)));
    while (length > 0) {
        std::size_t want = static_cast<std::size_t>(std::min<int64_t>(length, buffer.size()));
        std::size_t got = std::fread(buffer.data(), 1, want, from);
        if (got != want) return false;
        if (std::fwrite(buffer.data(), 1, got, to) != got) return false;
        length -= static_cast<int64_t>(got);
    }
    return true;
}

}  // namespace

bool C_Platform::CopyFileRange(std::FILE* from, int64_t offset, std::FILE* to, int64_t length) {
    return CopyThroughBuffer(from, offset, to, length);
}

bool C_Platform::Preallocate(std::FILE*, int64_t) { return false; }

bool C_Platform::TruncateFile(std::FILE* file, int64_t length) {
    return std::fflush(file) == 0 && _chsize_s(_fileno(file), length) == 0;
}

std::string C_Platform::LastErrorText() {
    char buffer[256] = {0};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, GetLastError(),
                   0, buffer, sizeof buffer - 1, NULL);
    return buffer;
}

bool C_Platform::PinModule() {
    HMODULE module = nullptr;
    return GetModuleHandleExA(
               GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
               reinterpret_cast<LPCSTR>(&C_Platform::PinModule), &module) != 0;
}
