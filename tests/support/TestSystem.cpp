/*
 * Gives the tests one set of system helpers on Linux and under wine: temporary folders,
 * environment overrides, idle child processes, path conversion and shell commands. On Linux they
 * are thin layers over system calls. Under wine, RunShell() writes the command and a runner script
 * into a temporary folder, has HandToLinux() start the runner, and waits for the status file it
 * leaves, because the started Linux program cannot be waited for directly. ShellPath() supplies
 * the Linux names this needs.
 */
#include "support/TestSystem.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/C_Platform.h"

#if defined(_WIN32)
#include <process.h>
#include <stdlib.h>
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace testsystem {

namespace {

// The test servers and probes open sockets of their own before any library
// call could ready the network.
const bool networkStarted = (C_Platform::StartNetwork(), true);

// A null value removes the variable; the destructor of TemporaryRootOverride uses this for one
// that was not set before.
void SetVariable(const std::string& name, const std::string* value) {
#if defined(_WIN32)
    _putenv_s(name.c_str(), value != nullptr ? value->c_str() : "");
#else
    if (value != nullptr) {
        setenv(name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
#endif
}

// Inside single quotes the shell takes every character literally except the quote itself. That one
// closes the string, adds an escaped quote and opens a new string: it's becomes 'it'\''s'.
std::string SingleQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

#if defined(_WIN32)
// A file that cannot be opened reads as empty, which RunShell() takes to mean that the command has
// not finished.
std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWhole(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

// wine's own conversion of a Windows path into the Linux one; the test
// programs run under wine only, where kernel32 exports it.
std::string LinuxPathOf(const std::string& windowsPath) {
    using Convert = char*(CDECL*)(const wchar_t*);
    static const Convert convert = reinterpret_cast<Convert>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (convert == nullptr) throw std::runtime_error("not under wine: no Linux path");
    // With a length of -1 the size includes the terminating zero, so "C:/a" needs 5. A failed
    // conversion gives 0; the buffer then still gets one element, which keeps &wide[0] valid.
    int size = MultiByteToWideChar(CP_UTF8, 0, windowsPath.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, windowsPath.c_str(), -1, &wide[0], size);
    char* onLinux = convert(wide.c_str());
    if (onLinux == nullptr) throw std::runtime_error("no Linux path for " + windowsPath);
    std::string out = onLinux;
    // The name was allocated on the process heap by wine and belongs to the caller, so it is freed
    // once copied.
    HeapFree(GetProcessHeap(), 0, onLinux);
    return out;
}
#endif

}  // namespace

std::string MakeTemporaryFolder(const std::string& prefix) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = prefix;
        // sizeof counts the terminating zero of the array: 37 - 1 leaves the indexes 0 to 35, for
        // 26 letters and 10 digits.
        for (int i = 0; i < 6; ++i) path.push_back(letters[random() % (sizeof letters - 1)]);
        std::error_code error;
        // create_directory is false for a folder that exists already.
        if (std::filesystem::create_directory(path, error)) return path;
        // Without an error the folder merely existed, and another name is worth trying. A real
        // error, such as a missing parent, would meet the next name too.
        if (error) break;
    }
    throw std::runtime_error("cannot create a temporary folder " + prefix + "XXXXXX");
}

TemporaryRootOverride::TemporaryRootOverride(const std::string& folder) {
#if defined(_WIN32)
    const char* names[2] = {"TMP", "TEMP"};
#else
    const char* names[2] = {"TMPDIR", nullptr};
#endif
    // Where there is one variable only, the second entry keeps its empty name and the destructor
    // passes over it.
    for (int i = 0; i < 2; ++i) {
        if (names[i] == nullptr) continue;
        saved[i].name = names[i];
        const char* current = std::getenv(names[i]);
        // An empty value counts as not set, so the destructor removes the variable instead of
        // restoring it.
        saved[i].had = current != nullptr && *current != '\0';
        if (saved[i].had) saved[i].value = current;
        SetVariable(names[i], &folder);
    }
}

TemporaryRootOverride::~TemporaryRootOverride() {
    for (const Saved& entry : saved) {
        if (entry.name.empty()) continue;
        SetVariable(entry.name, entry.had ? &entry.value : nullptr);
    }
}

// Works on a best effort basis and reports no failure. The owner's rights are added first because
// a folder without them cannot be listed or emptied by an ordinary user.
void RemoveTree(const std::string& path) {
    std::error_code error;
    // Looks at a link itself, not at its target, so a dangling link is still found and removed.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) return;
    for (auto it = std::filesystem::recursive_directory_iterator(path, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        // Changing permissions follows links and would alter a target that may lie outside the
        // tree.
        if (it->is_symlink(error)) continue;
        // A folder gets its rights here before increment() descends into it.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, error);
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, error);
    std::filesystem::remove_all(path, error);
}

int ProcessId() {
#if defined(_WIN32)
    return _getpid();
#else
    return static_cast<int>(getpid());
#endif
}

#if defined(_WIN32)
// Starts a second copy of the test program suspended. Its main thread never runs, so the process
// simply exists, with a valid id, until End().
ChildProcess::ChildProcess() {
    wchar_t program[MAX_PATH];
    DWORD length = GetModuleFileNameW(NULL, program, MAX_PATH);
    // A path that does not fit is cut and reported with the full buffer size, hence the upper
    // check.
    if (length == 0 || length >= MAX_PATH) throw std::runtime_error("no program to start");
    // CreateProcessW may write into the command line, so it gets a buffer of its own and not a
    // literal.
    std::wstring commandLine = L"\"" + std::wstring(program) + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(program, &commandLine[0], NULL, NULL, FALSE, CREATE_SUSPENDED, NULL, NULL,
                        &startup, &process)) {
        throw std::runtime_error("cannot start a child process");
    }
    CloseHandle(process.hThread);
    // Kept open after End() as well; the destructor closes it.
    handle = process.hProcess;
    id = static_cast<int>(process.dwProcessId);
    running = true;
}

ChildProcess::~ChildProcess() {
    End();
    CloseHandle(static_cast<HANDLE>(handle));
}

void ChildProcess::End() {
    if (!running) return;
    TerminateProcess(static_cast<HANDLE>(handle), 0);
    // TerminateProcess returns before the process is gone, so End() waits until it really is.
    WaitForSingleObject(static_cast<HANDLE>(handle), INFINITE);
    running = false;
}
#else
ChildProcess::ChildProcess() {
    pid_t child = fork();
    if (child < 0) throw std::runtime_error("cannot fork");
    if (child == 0) {
        // The child sleeps until a signal comes. Should pause() return, _exit leaves without
        // running the exit handlers inherited from the test program.
        pause();
        _exit(0);
    }
    id = static_cast<int>(child);
    running = true;
}

ChildProcess::~ChildProcess() { End(); }

void ChildProcess::End() {
    if (!running) return;
    kill(static_cast<pid_t>(id), SIGKILL);
    // Until it is reaped, a killed child remains as a zombie and its id still looks alive.
    waitpid(static_cast<pid_t>(id), nullptr, 0);
    running = false;
}
#endif

// Under wine the answer is fetched once and kept, since each RunShell() call costs several files
// and a new process.
bool IsSuperuser() {
#if defined(_WIN32)
    // Under wine, files and the servers of the Linux side are reached as the
    // Linux user that wine runs as.
    static const bool root = RunShell("test \"$(id -u)\" = 0") == 0;
    return root;
#else
    return geteuid() == 0;
#endif
}

std::string Sep() { return std::string(1, C_Platform::Separator()); }

std::string NativePath(const std::string& slashed) {
    std::string out = slashed;
    for (char& c : out) {
        if (c == '/') c = C_Platform::Separator();
    }
    return out;
}

std::string ShellQuoted(const std::string& text) { return SingleQuoted(text); }

std::string QuotedShellPath(const std::string& path) { return SingleQuoted(ShellPath(path)); }

#if defined(_WIN32)
std::string ShellPath(const std::string& path) {
    std::string out = path;
    for (char& c : out) {
        if (c == '\\') c = '/';
    }
    // Already Linux, or relative: the shell reads it as it is.
    bool drive = out.size() >= 2 && out[1] == ':';
    // C:\a is converted by wine from C:/a, and so is a path that begins with two slashes; /tmp/a
    // comes back unchanged, and sub\a as sub/a.
    if (!drive && out.rfind("//", 0) != 0) return out;
    bool folder = out.back() == '/';
    std::string onLinux = LinuxPathOf(out);
    // Puts back a final slash lost in the conversion, so that a caller can still append a name.
    if (folder && (onLinux.empty() || onLinux.back() != '/')) onLinux += '/';
    return onLinux;
}

bool HandToLinux(const std::string& commandLine) {
    std::wstring wide(commandLine.begin(), commandLine.end());
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(NULL, &wide[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
        return false;
    }
    // Closing the handles does not end the process. A true result means only that it was started,
    // so callers look for a file it writes.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

// The command and a runner go into files (no quoting through the Windows
// command line, any bytes in the command); the runner leaves the exit status
// in a file, renamed into place whole, which this side waits for.
int RunShell(const std::string& command, std::string* output) {
    const std::string folder =
        MakeTemporaryFolder(std::filesystem::temp_directory_path().string() + "\\zor-shell-");
    const std::string onLinux = ShellPath(folder) + "/";
    WriteWhole(folder + "\\command.sh", command);
    WriteWhole(folder + "\\run.sh",
               "PATH=/usr/local/bin:/usr/bin:/bin; export PATH\n"
               "/bin/sh " +
                   SingleQuoted(onLinux + "command.sh") + " </dev/null >" +
                   SingleQuoted(onLinux + "out") + " 2>" + SingleQuoted(onLinux + "err") +
                   "\necho $? >" + SingleQuoted(onLinux + "status.new") + " && mv " +
                   SingleQuoted(onLinux + "status.new") + " " + SingleQuoted(onLinux + "status") +
                   "\n");
    // Remains -1 when the runner cannot be started or leaves no status within 120 seconds.
    int status = -1;
    if (HandToLinux("/bin/sh \"" + onLinux + "run.sh\"")) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < until) {
            std::string text = ReadWhole(folder + "\\status");
            if (!text.empty()) {
                status = std::atoi(text.c_str());
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Read only after the wait, because the output is complete once the status file exists.
    if (output != nullptr) *output = ReadWhole(folder + "\\out");
    std::cerr << ReadWhole(folder + "\\err");
    RemoveTree(folder);
    return status;
}
#else
std::string ShellPath(const std::string& path) { return path; }

int RunShell(const std::string& command, std::string* output) {
    if (output == nullptr) {
        int status = std::system(command.c_str());
        // An exit code exists only after a normal end: "exit 3" gives 3, while a shell killed by a
        // signal gives -1, like one that could not be started.
        return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Only standard output goes through the pipe; error output still appears with that of the test
    // program.
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    output->clear();
    char block[4096];
    std::size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, pipe)) > 0) output->append(block, got);
    // The pipe has been read to its end by now, so the command cannot be stuck on a full pipe
    // while pclose waits for it.
    int status = pclose(pipe);
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

}  // namespace testsystem
