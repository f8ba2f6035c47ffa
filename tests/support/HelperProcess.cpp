/*
 * Runs a registered function in a second process, joined to the test by two pipes: `up` carries
 * lines to the test, and the closing of `down` is the release. On POSIX the constructor forks and
 * the child calls the function directly. On Windows it starts this program again with the helper's
 * name, argument and pipe handles on the command line, and RunHelperIfAsked picks them up there.
 * The test then reads with NextLine and finishes with Release, Kill or the destructor. An end set
 * to -1 counts as closed, which makes closing it again harmless.
 */
#include "support/HelperProcess.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace testsystem {

namespace {

const char* const kHelperFlag = "--zor-helper";

// Registrations run from static objects in several source files, whose order of construction is
// not fixed. A local static is built at first use, so the map exists whichever comes first.
std::map<std::string, HelperFunction>& Helpers() {
    static std::map<std::string, HelperFunction> helpers;
    return helpers;
}

HelperFunction Find(const std::string& name) {
    auto found = Helpers().find(name);
    if (found == Helpers().end()) throw std::runtime_error("no helper named " + name);
    return found->second;
}

#if defined(_WIN32)
// The argument travels in hex on the command line: no quoting to get wrong.
std::string Hex(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    // A leading mark keeps an empty argument a word of the command line.
    std::string out = "x";
    // The unsigned type matters: a signed byte above 127 would give a negative index into
    // `digits`. "A" becomes "x41".
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string FromHex(const std::string& hex) {
    std::string out;
    // Starts at 1 to skip the mark: for "x4142" it reads "41" at 1 and "42" at 3. A lone "x" gives
    // back the empty argument.
    for (std::string::size_type i = 1; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

HANDLE AsHandle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }
intptr_t AsValue(HANDLE handle) { return reinterpret_cast<intptr_t>(handle); }

void CloseEnd(intptr_t& end) {
    if (end != -1) CloseHandle(AsHandle(end));
    end = -1;
}

bool WriteAll(intptr_t end, const std::string& text) {
    DWORD written = 0;
    return WriteFile(AsHandle(end), text.data(), static_cast<DWORD>(text.size()), &written, NULL) &&
           written == text.size();
}

// Bytes read into `buffer`; 0 at the end of the pipe.
long ReadSome(intptr_t end, char* buffer, unsigned long size) {
    DWORD got = 0;
    // Once the writing ends are closed, ReadFile fails on the drained pipe, which counts as the
    // end here like any other error.
    if (!ReadFile(AsHandle(end), buffer, size, &got, NULL)) return 0;
    return static_cast<long>(got);
}
#else
void CloseEnd(intptr_t& end) {
    if (end != -1) close(static_cast<int>(end));
    end = -1;
}

bool WriteAll(intptr_t end, const std::string& text) {
    // A partial write counts as failure; the rest is not sent.
    return write(static_cast<int>(end), text.data(), text.size()) ==
           static_cast<ssize_t>(text.size());
}

long ReadSome(intptr_t end, char* buffer, unsigned long size) {
    ssize_t got = read(static_cast<int>(end), buffer, size);
    return got > 0 ? static_cast<long>(got) : 0;
}
#endif

}  // namespace

// NextLine splits at this newline, so a line that itself contains one arrives as two.
void HelperChannel::Tell(const std::string& line) { WriteAll(up, line + "\n"); }

void HelperChannel::WaitForRelease() {
    char ignored;
    // The test sends no bytes down this pipe. The read blocks until the writing end is closed, by
    // a release or by the end of the test process, and then returns 0.
    while (ReadSome(down, &ignored, 1) > 0) {
    }
}

HelperRegistration::HelperRegistration(const char* name, HelperFunction function) {
    // The tests of every file share one program: a second helper of the same
    // name would silently take the first one's place.
    if (!Helpers().emplace(name, function).second) {
        std::fprintf(stderr, "two helpers are named %s\n", name);
        std::abort();
    }
}

bool RunHelperIfAsked(int argc, char** argv, int& status) {
    if (argc < 2 || std::strcmp(argv[1], kHelperFlag) != 0) return false;
    // Stays the exit status when the argument count is wrong. On POSIX it stands for every call
    // with the flag, since helpers are forked there and not started by command line.
    status = 2;
#if defined(_WIN32)
    // Program, flag, name, hex argument, and the two handle values.
    if (argc != 6) return true;
    HelperChannel channel(std::strtoll(argv[4], nullptr, 10), std::strtoll(argv[5], nullptr, 10));
    status = Find(argv[2])(FromHex(argv[3]), channel);
#else
    (void)argc;
    (void)argv;
#endif
    return true;
}

#if defined(_WIN32)
HelperProcess::HelperProcess(const std::string& name, const std::string& argument) {
    // Called for its exception: an unknown name fails in the test before a pipe or process exists.
    Find(name);
    SECURITY_ATTRIBUTES inherited = {};
    inherited.nLength = sizeof inherited;
    inherited.bInheritHandle = TRUE;
    HANDLE upRead, upWrite, downRead, downWrite;
    if (!CreatePipe(&upRead, &upWrite, &inherited, 0)) throw std::runtime_error("no pipe");
    if (!CreatePipe(&downRead, &downWrite, &inherited, 0)) {
        CloseHandle(upRead);
        CloseHandle(upWrite);
        throw std::runtime_error("no pipe");
    }
    // The test's own ends stay here: the helper sees the end of its release
    // pipe only when no process but the test holds the writing end.
    SetHandleInformation(upRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(downWrite, HANDLE_FLAG_INHERIT, 0);
    up = AsValue(upRead);
    down = AsValue(downWrite);
    wchar_t program[MAX_PATH];
    DWORD length = GetModuleFileNameW(NULL, program, MAX_PATH);
    // An inherited handle has the same value in the child, so plain decimal numbers are enough to
    // pass the ends on.
    const std::string tail = std::string(" ") + kHelperFlag + " " + name + " " + Hex(argument) +
                             " " + std::to_string(AsValue(upWrite)) + " " +
                             std::to_string(AsValue(downRead));
    std::wstring commandLine =
        L"\"" + std::wstring(program, length) + L"\"" + std::wstring(tail.begin(), tail.end());
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    // A length of 0 means the call failed, and MAX_PATH means the path was cut short.
    BOOL made = length > 0 && length < MAX_PATH &&
                CreateProcessW(program, &commandLine[0], NULL, NULL, TRUE, 0, NULL, NULL, &startup,
                               &started);
    // The test must not keep the helper's ends: with its own copy of `upWrite` open, NextLine
    // would never see the pipe end.
    CloseHandle(upWrite);
    CloseHandle(downRead);
    if (!made) {
        CloseEnd(up);
        CloseEnd(down);
        throw std::runtime_error("cannot start the helper " + name);
    }
    CloseHandle(started.hThread);
    process = AsValue(started.hProcess);
    running = true;
}

int HelperProcess::Wait() {
    HANDLE handle = AsHandle(process);
    WaitForSingleObject(handle, INFINITE);
    DWORD code = 0;
    bool read = GetExitCodeProcess(handle, &code);
    CloseHandle(handle);
    process = -1;
    running = false;
    return read ? static_cast<int>(code) : -1;
}

void HelperProcess::Kill() {
    if (!running) return;
    TerminateProcess(AsHandle(process), 255);
    Wait();
    CloseDown();
}
#else
HelperProcess::HelperProcess(const std::string& name, const std::string& argument) {
    // Looked up before the fork, so an unknown name throws in the test and not in the child.
    HelperFunction function = Find(name);
    int upEnds[2];
    int downEnds[2];
    if (pipe(upEnds) != 0) throw std::runtime_error("no pipe");
    if (pipe(downEnds) != 0) {
        close(upEnds[0]);
        close(upEnds[1]);
        throw std::runtime_error("no pipe");
    }
    pid_t child = fork();
    if (child == 0) {
        close(upEnds[0]);
        // Were the child to keep this writing end, its own WaitForRelease could never see the pipe
        // close.
        close(downEnds[1]);
        HelperChannel channel(upEnds[1], downEnds[0]);
        // _exit skips exit handlers, static destructors and the flushing of stdio buffers copied
        // from the test, which would otherwise run a second time in the child.
        _exit(function(argument, channel));
    }
    close(upEnds[1]);
    close(downEnds[0]);
    up = upEnds[0];
    down = downEnds[1];
    if (child < 0) {
        // The destructor does not run for an object whose constructor throws, so both ends are
        // closed here.
        CloseEnd(up);
        CloseEnd(down);
        throw std::runtime_error("cannot fork");
    }
    process = child;
    running = true;
}

int HelperProcess::Wait() {
    int status = 0;
    pid_t waited = waitpid(static_cast<pid_t>(process), &status, 0);
    process = -1;
    running = false;
    // A helper ended by a signal, as by Kill, has no exit status and gives -1; one that returned 3
    // gives 3.
    return waited > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void HelperProcess::Kill() {
    if (!running) return;
    kill(static_cast<pid_t>(process), SIGKILL);
    Wait();
    CloseDown();
}
#endif

HelperProcess::~HelperProcess() {
    // Does nothing after Release or an earlier Kill; the lines below then close what is still
    // open, `up` in particular.
    Kill();
    CloseDown();
    CloseEnd(up);
}

void HelperProcess::CloseDown() { CloseEnd(down); }

// One read may bring several lines or part of one, so the surplus waits in `pending`: from "a\nb"
// the call returns "a" and keeps "b". Text with no newline before the pipe ends is not returned.
// `up` stays open after Release, so lines told earlier can still be read.
bool HelperProcess::NextLine(std::string& line) {
    for (;;) {
        std::string::size_type end = pending.find('\n');
        if (end != std::string::npos) {
            line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return true;
        }
        char buffer[512];
        long got = up == -1 ? 0 : ReadSome(up, buffer, sizeof buffer);
        if (got <= 0) return false;
        pending.append(buffer, static_cast<std::string::size_type>(got));
    }
}

int HelperProcess::Release() {
    // Must come before Wait, or a helper sitting in WaitForRelease and the test would wait for one
    // another.
    CloseDown();
    return running ? Wait() : -1;
}

}  // namespace testsystem
