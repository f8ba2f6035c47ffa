#include "platform/C_Platform.h"

#include <Poco/Net/Net.h>
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>
#include <vector>

// Paths come and go as UTF-8 everywhere in the library; the system is
// reached through its wide (UTF-16) functions only, because the ANSI ones
// read UTF-8 as the active code page and fail on any non-ASCII name.

namespace {

// UTF-8 to UTF-16. False, with the system's last error set, for text that is
// not valid UTF-8 or that holds a NUL (which would cut the name short).
bool Widen(const std::string& text, std::wstring& wide) {
    wide.clear();
    if (text.empty()) return true;
    if (text.find('\0') != std::string::npos || text.size() > static_cast<size_t>(INT_MAX)) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    const int size = static_cast<int>(text.size());
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, NULL, 0);
    if (length <= 0) return false;
    wide.resize(static_cast<size_t>(length));
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, &wide[0], length) !=
        length) {
        wide.clear();
        return false;
    }
    return true;
}

// UTF-16 to UTF-8. False for text holding an unpaired surrogate: it has no
// UTF-8 spelling that would name the same file again.
bool Narrow(const std::wstring& wide, std::string& text) {
    text.clear();
    if (wide.empty()) return true;
    if (wide.size() > static_cast<size_t>(INT_MAX)) return false;
    const int size = static_cast<int>(wide.size());
    int length =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, NULL, 0, NULL, NULL);
    if (length <= 0) return false;
    text.resize(static_cast<size_t>(length));
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, &text[0], length,
                            NULL, NULL) != length) {
        text.clear();
        return false;
    }
    return true;
}

std::string TemporaryRoot() {
    const std::string fallback("C:\\Temp\\");
    std::wstring buffer(MAX_PATH + 1, L'\0');
    DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), &buffer[0]);
    // Too small: the answer is the size needed, terminator included.
    if (length > buffer.size()) {
        buffer.assign(length, L'\0');
        length = GetTempPathW(static_cast<DWORD>(buffer.size()), &buffer[0]);
    }
    if (length == 0 || length >= buffer.size()) return fallback;
    buffer.resize(length);
    std::string root;
    if (!Narrow(buffer, root) || root.empty()) return fallback;
    if (root.back() != '\\') root.push_back('\\');
    return root;
}

std::string UserName() {
    wchar_t buffer[257] = {0};  // UNLEN + 1
    DWORD length = sizeof buffer / sizeof buffer[0];
    std::string name;
    if (!GetUserNameW(buffer, &length) || !Narrow(buffer, name) || name.empty()) return "user";
    return name;
}

// Creates `path` with fopen's sharing, exclusively, and gives it a C stream
// of `mode` (a "w" mode without the "x"): the C runtime of older systems
// does not know "x".
std::FILE* OpenNewFile(const std::wstring& path, const std::string& mode) {
    const bool update = mode.find('+') != std::string::npos;
    const bool binary = mode.find('b') != std::string::npos;
    HANDLE handle = CreateFileW(path.c_str(), update ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, NULL);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    std::FILE* stream = nullptr;
    int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), binary ? 0 : _O_TEXT);
    if (descriptor == -1) {
        CloseHandle(handle);
    } else {
        stream = _fdopen(descriptor, mode.c_str());
        if (stream == nullptr) _close(descriptor);  // closes the handle too
    }
    if (stream == nullptr) {
        // The file is ours and empty: gone again, so that a retry can create
        // it. The C runtime refuses a descriptor or a stream only when it has
        // none left, and tells only errno.
        DeleteFileW(path.c_str());
        SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    }
    return stream;
}

// The current user's security identifier as text ("S-1-5-...").
bool CurrentUserSid(std::string& text) {
    HANDLE token = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    std::unique_ptr<void, BOOL(WINAPI*)(HANDLE)> closer(token, &CloseHandle);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, NULL, 0, &size);
    if (size == 0) return false;
    std::vector<char> buffer(size);
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return false;
    LPWSTR sid = NULL;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
        return false;
    }
    bool ok = Narrow(sid, text);
    LocalFree(sid);
    return ok;
}

// The owner of a file-system object as text.
bool OwnerSid(const std::wstring& path, std::string& text) {
    PSID owner = NULL;
    PSECURITY_DESCRIPTOR descriptor = NULL;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              NULL, NULL, NULL, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    LPWSTR sid = NULL;
    bool ok = ConvertSidToStringSidW(owner, &sid) && Narrow(sid, text);
    if (sid != NULL) LocalFree(sid);
    LocalFree(descriptor);
    return ok;
}

// A security descriptor made from its text form, freed with the object.
class PrivateDescriptor {
  public:
    explicit PrivateDescriptor(const std::string& text) {
        std::wstring wide;
        if (Widen(text, wide)) {
            ConvertStringSecurityDescriptorToSecurityDescriptorW(wide.c_str(), SDDL_REVISION_1,
                                                                 &descriptor, NULL);
        }
    }
    ~PrivateDescriptor() {
        if (descriptor != NULL) LocalFree(descriptor);
    }
    PrivateDescriptor(const PrivateDescriptor&) = delete;
    PrivateDescriptor& operator=(const PrivateDescriptor&) = delete;
    PSECURITY_DESCRIPTOR Get() const { return descriptor; }

  private:
    PSECURITY_DESCRIPTOR descriptor = NULL;
};

// Gives an existing object the access list of `descriptor`, protected from
// inheritance.
bool ApplyDescriptor(const std::wstring& path, const PrivateDescriptor& descriptor) {
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = NULL;
    if (descriptor.Get() == NULL ||
        !GetSecurityDescriptorDacl(descriptor.Get(), &present, &dacl, &defaulted) || !present) {
        return false;
    }
    std::wstring name(path);
    DWORD result = SetNamedSecurityInfoW(
        &name[0], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
        NULL, NULL, dacl, NULL);
    if (result != ERROR_SUCCESS) SetLastError(result);
    return result == ERROR_SUCCESS;
}

}  // namespace

std::string C_Platform::ExecutableDirectory() {
    // Long paths do not fit MAX_PATH: the buffer grows until the name fits
    // (a truncated name fills the buffer exactly).
    std::wstring path;
    for (DWORD size = MAX_PATH; size < 0x10000; size *= 2) {
        std::wstring buffer(size, L'\0');
        DWORD length = GetModuleFileNameW(NULL, &buffer[0], size);
        if (length == 0) return std::string();
        if (length < size) {
            buffer.resize(length);
            path.swap(buffer);
            break;
        }
    }
    std::wstring::size_type slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return std::string();
    path.resize(slash);
    path.push_back(L'\\');
    std::string directory;
    if (!Narrow(path, directory)) return std::string();
    return directory;
}

char C_Platform::Separator() { return '\\'; }

std::string C_Platform::CurrentDrive() {
    // The first call tells the size, terminator included.
    const DWORD needed = GetCurrentDirectoryW(0, NULL);
    if (needed < 3) return std::string();
    std::wstring folder(needed, L'\0');
    const DWORD length = GetCurrentDirectoryW(needed, &folder[0]);
    // A network folder (\\server\share) has no drive.
    if (length < 2 || length >= needed || folder[1] != L':') return std::string();
    const wchar_t letter = folder[0];
    if (!((letter >= L'A' && letter <= L'Z') || (letter >= L'a' && letter <= L'z'))) {
        return std::string();
    }
    return std::string(1, static_cast<char>(letter));
}

// MAX_PATH counts the terminating zero.
std::size_t C_Platform::MaxPathBytes() { return MAX_PATH - 1; }

std::string C_Platform::PrivateFolder(const std::string& purpose, std::string& reason) {
    static std::mutex guard;
    std::lock_guard<std::mutex> lock(guard);
    reason.clear();
    std::string path = TemporaryRoot() + "zor-" + purpose + "-" + UserName();
    std::wstring widePath;
    std::string user;
    if (!Widen(path, widePath) || !CurrentUserSid(user)) {
        std::string error = C_Platform::LastErrorText();
        reason = "cannot name the private folder " + path + ": " + error;
        return std::string();
    }
    // Full control for the current user alone, inherited by what the folder
    // holds, and nothing inherited from the temporary folder above it.
    PrivateDescriptor descriptor("D:P(A;OICI;FA;;;" + user + ")");
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor.Get(), FALSE};
    if (descriptor.Get() == NULL || (!CreateDirectoryW(widePath.c_str(), &attributes) &&
                                     GetLastError() != ERROR_ALREADY_EXISTS)) {
        // Read before anything else can overwrite the system's last error.
        std::string error = C_Platform::LastErrorText();
        reason = "cannot create the private folder " + path + ": " + error;
        return std::string();
    }
    DWORD found = GetFileAttributesW(widePath.c_str());
    if (found == INVALID_FILE_ATTRIBUTES || !(found & FILE_ATTRIBUTE_DIRECTORY) ||
        (found & FILE_ATTRIBUTE_REPARSE_POINT)) {
        reason = "the private folder " + path + " is not a plain folder";
        return std::string();
    }
    // A folder left by an earlier run is ours only when we own it; its access
    // is then made private again.
    std::string owner;
    if (!OwnerSid(widePath, owner) || owner != user) {
        reason = "the private folder " + path + " is not owned by the current user";
        return std::string();
    }
    if (!ApplyDescriptor(widePath, descriptor)) {
        std::string error = C_Platform::LastErrorText();
        reason = "cannot make the folder " + path + " private: " + error;
        return std::string();
    }
    return path + "\\";
}

bool C_Platform::CreatePrivateFile(const std::string& path) {
    std::wstring widePath;
    if (!Widen(path, widePath)) return false;
    HANDLE file = CreateFileW(widePath.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

bool C_Platform::SameFile(const std::string& first, const std::string& second) {
    auto identity = [](const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
        std::wstring widePath;
        if (!Widen(path, widePath)) return false;
        HANDLE file =
            CreateFileW(widePath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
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
    std::wstring wideTarget;
    std::wstring wideLink;
    if (!Widen(target, wideTarget) || !Widen(link, wideLink)) return false;
    return CreateHardLinkW(wideLink.c_str(), wideTarget.c_str(), NULL) != 0;
}

bool C_Platform::RenameOver(const std::string& source, const std::string& destination) {
    std::wstring wideSource;
    std::wstring wideDestination;
    if (!Widen(source, wideSource) || !Widen(destination, wideDestination)) return false;
    return MoveFileExW(wideSource.c_str(), wideDestination.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

namespace {

// Deletes a file or a folder tree. Windows refuses to delete what carries the
// read-only attribute, which the library itself sets on files open or
// written through it: the attribute is cleared first and set again on what
// stays. A link to a folder (a reparse point) goes without its target's
// content.
bool RemoveWide(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    bool removed = false;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            WIN32_FIND_DATAW found;
            HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
            if (search != INVALID_HANDLE_VALUE) {
                std::unique_ptr<void, BOOL(WINAPI*)(HANDLE)> closer(search, &FindClose);
                do {
                    const std::wstring name(found.cFileName);
                    if (name != L"." && name != L"..") RemoveWide(path + L"\\" + name);
                } while (FindNextFileW(search, &found));
            }
        }
        removed = RemoveDirectoryW(path.c_str()) != 0;
    } else {
        removed = DeleteFileW(path.c_str()) != 0;
    }
    if (!removed && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        SetFileAttributesW(path.c_str(), attributes);
    }
    return removed;
}

}  // namespace

bool C_Platform::RemoveFile(const std::string& path) {
    std::wstring widePath;
    if (!Widen(path, widePath)) return false;
    const DWORD attributes = GetFileAttributesW(widePath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return false;
    }
    return RemoveWide(widePath);
}

bool C_Platform::RemoveTree(const std::string& path) {
    std::wstring widePath;
    if (!Widen(path, widePath)) return false;
    // A trailing separator names the same folder; a drive's root ("C:\\") keeps it.
    while (widePath.size() > 3 && (widePath.back() == L'\\' || widePath.back() == L'/')) {
        widePath.pop_back();
    }
    return RemoveWide(widePath);
}

std::FILE* C_Platform::OpenFile(const std::string& path, const char* mode) {
    std::wstring widePath;
    if (mode == nullptr || !Widen(path, widePath)) return nullptr;
    std::string plainMode(mode);
    std::string::size_type exclusive = plainMode.find('x');
    if (exclusive != std::string::npos) {
        plainMode.erase(exclusive, 1);
        // As in C: "x" only goes with the "w" modes.
        if (plainMode.empty() || plainMode[0] != 'w' || plainMode.find('x') != std::string::npos) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        return OpenNewFile(widePath, plainMode);
    }
    std::wstring wideMode;
    if (!Widen(plainMode, wideMode)) return nullptr;
    return _wfopen(widePath.c_str(), wideMode.c_str());
}

bool C_Platform::SeekFile(std::FILE* file, int64_t offset, int whence) {
    return _fseeki64(file, offset, whence) == 0;
}

int64_t C_Platform::TellFile(std::FILE* file) { return _ftelli64(file); }

bool C_Platform::CopyContents(const std::string& source, const std::string& destination) {
    std::wstring wideSource;
    std::wstring wideDestination;
    if (!Widen(source, wideSource) || !Widen(destination, wideDestination)) return false;
    return CopyFileW(wideSource.c_str(), wideDestination.c_str(), FALSE) != 0;
}

C_Platform::SendResult C_Platform::SendFile(const std::string& path, int descriptor,
                                            uint64_t& written) {
    written = 0;
    std::wstring widePath;
    if (!Widen(path, widePath)) return SendResult::kReadFailed;
    struct Holder {
        int fd;
        ~Holder() {
            if (fd >= 0) _close(fd);
        }
    } in{_wopen(widePath.c_str(), _O_RDONLY | _O_BINARY)};
    if (in.fd < 0) return SendResult::kReadFailed;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        int got = _read(in.fd, buffer.data(), static_cast<unsigned int>(buffer.size()));
        if (got < 0) return SendResult::kReadFailed;
        if (got == 0) return SendResult::kSent;
        const char* data = buffer.data();
        while (got > 0) {
            int put = _write(descriptor, data, static_cast<unsigned int>(got));
            if (put <= 0) return SendResult::kWriteFailed;
            data += put;
            got -= put;
            written += static_cast<uint64_t>(put);
        }
    }
}

bool C_Platform::IsBlockingPipe(int) {
    // Nothing moves bytes from a socket to a pipe in the kernel here.
    return false;
}

C_Platform::SpliceResult C_Platform::SpliceToPipe(intptr_t, int, std::size_t, std::size_t& moved) {
    moved = 0;
    return SpliceResult::kUnsupported;
}

bool C_Platform::WriteToDescriptor(int descriptor, const char* data, std::size_t size,
                                   uint64_t& written) {
    while (size > 0) {
        const unsigned int ask =
            static_cast<unsigned int>(std::min<std::size_t>(size, std::size_t(1) << 30));
        int put = _write(descriptor, data, ask);
        if (put <= 0) return false;
        data += put;
        size -= static_cast<std::size_t>(put);
        written += static_cast<uint64_t>(put);
    }
    return true;
}

bool C_Platform::ListFolder(const std::string& folder,
                            std::vector<std::pair<std::string, bool>>& children) {
    std::wstring pattern;
    if (!Widen(JoinPath(folder, "*"), pattern)) return false;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    std::unique_ptr<void, BOOL(WINAPI*)(HANDLE)> closer(search, &FindClose);
    do {
        std::wstring wideName(found.cFileName);
        if (wideName == L"." || wideName == L"..") continue;
        // A name with no UTF-8 spelling could not be opened again by it: left
        // out like a child that cannot be looked up.
        std::string name;
        if (!Narrow(wideName, name)) continue;
        children.emplace_back(name, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    } while (FindNextFileW(search, &found));
    // Anything but the end of the listing leaves it incomplete.
    return GetLastError() == ERROR_NO_MORE_FILES;
}

bool C_Platform::CopyFileRange(std::FILE* from, int64_t offset, std::FILE* to, int64_t length) {
    return CopyRangeThroughBuffer(from, offset, to, length);
}

bool C_Platform::Preallocate(std::FILE*, int64_t) { return false; }

bool C_Platform::TruncateFile(std::FILE* file, int64_t length) {
    return std::fflush(file) == 0 && _chsize_s(_fileno(file), length) == 0;
}

std::string C_Platform::LastErrorText() {
    const DWORD code = GetLastError();
    wchar_t buffer[1024] = {0};
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                                  code, 0, buffer, sizeof buffer / sizeof buffer[0], NULL);
    // The system's texts end with a line break, out of place inside a log line.
    while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n' ||
                          buffer[length - 1] == L' ')) {
        --length;
    }
    std::string text;
    if (length == 0 || !Narrow(std::wstring(buffer, length), text)) {
        text = "error " + std::to_string(code);
    }
    // Reading the error does not change it.
    SetLastError(code);
    return text;
}

int64_t C_Platform::ProcessId() { return static_cast<int64_t>(GetCurrentProcessId()); }

bool C_Platform::ProcessExists(int64_t id) {
    if (id <= 0 || id > 0xFFFFFFFFLL) return true;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
    if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
    DWORD status = 0;
    bool running = GetExitCodeProcess(process, &status) == 0 || status == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

bool C_Platform::OtherThreadsEndedByExit() {
    // ExitProcess ends every other thread first, then runs the DLLs' exit
    // handlers; ntdll tells which phase the process is in.
    using ShutdownQuery = BOOLEAN(WINAPI*)();
    static const ShutdownQuery query = reinterpret_cast<ShutdownQuery>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlDllShutdownInProgress")));
    return query != nullptr && query() != 0;
}

void C_Platform::StartNetwork() {
    // Poco starts Winsock by a linker directive that only MSVC honours; with
    // any other toolchain the first socket fails without this. Never undone:
    // background tasks may still use the network while the process ends.
    static std::once_flag started;
    std::call_once(started, [] { Poco::Net::initializeNetwork(); });
}

bool C_Platform::PinModule() {
    HMODULE module = nullptr;
    return GetModuleHandleExW(
               GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
               reinterpret_cast<LPCWSTR>(&C_Platform::PinModule), &module) != 0;
}
