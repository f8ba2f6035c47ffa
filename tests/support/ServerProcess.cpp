#include "support/ServerProcess.h"

#include <Poco/File.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Path.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/TestSystem.h"

ServerProcess::~ServerProcess() { Stop(); }

#if defined(_WIN32)
// Under wine the servers are Linux programs: CreateProcess hands a program
// named by its Linux path to the Linux side, but gives no handle to wait on
// or end. So a shell starts the server in a process group of its own and
// writes its Linux process id into the folder that wine_run.sh (the Linux
// process around the test program) made for this run; the test asks /proc
// whether it still runs and ends it with kill, and wine_run.sh ends whatever
// is left when the test program has exited.
namespace {

std::string StateFolder() {
    const char* folder = std::getenv("ZOR_SERVER_STATE");
    return folder != nullptr ? folder : "";
}

bool RunOnLinux(const std::string& commandLine) { return testsystem::HandToLinux(commandLine); }

std::string ShellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// CreateProcess splits its command line the Windows way: double quotes.
std::string WindowsQuoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) out += c == '"' ? std::string("\\\"") : std::string(1, c);
    return out + "\"";
}

bool ProcessAlive(pid_t pid) { return Poco::File("/proc/" + std::to_string(pid)).exists(); }

}  // namespace

bool ServerProcess::Start(const std::vector<std::string>& arguments, const std::string& logFile,
                          std::string& error) {
    Stop();
    static std::atomic<int> counter(0);
    const std::string state = StateFolder();
    if (state.empty()) {
        error = "ZOR_SERVER_STATE is not set: run the test through wine_run.sh";
        return false;
    }
    const std::string pidFile = state + "/server-" + std::to_string(counter++) + ".pid";
    std::string command;
    for (const std::string& argument : arguments) command += " " + ShellQuoted(argument);
    // PATH lookup as on Linux; the id is written once the server runs.
    std::string script = "setsid" + command + " </dev/null >>" + ShellQuoted(logFile) +
                         " 2>&1 & echo $! >" + ShellQuoted(pidFile + ".new") + " && mv " +
                         ShellQuoted(pidFile + ".new") + " " + ShellQuoted(pidFile);
    if (!RunOnLinux("/bin/sh -c " + WindowsQuoted(script))) {
        error = "cannot hand " + arguments[0] + " to the Linux side";
        return false;
    }
    for (int i = 0; i < 500; ++i) {
        std::string text = ReadFile(pidFile);
        if (!text.empty()) {
            pid = static_cast<pid_t>(std::stol(text));
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    error = "the Linux side did not start " + arguments[0];
    return false;
}

bool ServerProcess::Running() {
    if (pid <= 0) return false;
    if (ProcessAlive(pid)) return true;
    pid = -1;
    return false;
}

void ServerProcess::Stop() {
    if (pid <= 0) return;
    RunOnLinux("/bin/kill -TERM -- -" + std::to_string(pid));
    for (int i = 0; i < 200 && ProcessAlive(pid); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ProcessAlive(pid)) RunOnLinux("/bin/kill -KILL -- -" + std::to_string(pid));
    pid = -1;
}
#else
bool ServerProcess::Start(const std::vector<std::string>& arguments, const std::string& logFile,
                          std::string& error) {
    Stop();
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int errorPipe[2];
    if (pipe(errorPipe) != 0) {
        error = "pipe failed";
        return false;
    }
    fcntl(errorPipe[1], F_SETFD, FD_CLOEXEC);
    pid_t child = fork();
    if (child < 0) {
        error = std::string("fork failed: ") + strerror(errno);
        close(errorPipe[0]);
        close(errorPipe[1]);
        return false;
    }
    if (child == 0) {
        close(errorPipe[0]);
        int out = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
            close(out);
        }
        int in = open("/dev/null", O_RDONLY);
        if (in >= 0) dup2(in, 0);
        setpgid(0, 0);
        // A test that dies without its destructors takes its servers along.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        execvp(argv[0], argv.data());
        int code = errno;
        ssize_t ignored = write(errorPipe[1], &code, sizeof code);
        (void)ignored;
        _exit(127);
    }
    close(errorPipe[1]);
    int code = 0;
    ssize_t got = read(errorPipe[0], &code, sizeof code);
    close(errorPipe[0]);
    if (got == static_cast<ssize_t>(sizeof code)) {
        waitpid(child, nullptr, 0);
        error = "cannot run " + arguments[0] + ": " + strerror(code);
        return false;
    }
    pid = child;
    return true;
}

bool ServerProcess::Running() {
    if (pid <= 0) return false;
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
        pid = -1;
        return false;
    }
    return true;
}

void ServerProcess::Stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

#endif

int ServerProcess::FreePort() {
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    int port = socket.address().port();
    socket.close();
    return port;
}

bool ServerProcess::WaitForPort(int port, ServerProcess& process, double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (!process.Running()) return false;
        try {
            Poco::Net::StreamSocket probe;
            probe.connect(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)),
                          Poco::Timespan(0, 200000));
            probe.close();
            return true;
        } catch (...) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string ServerProcess::ScratchFolder(const std::string& purpose) {
    // A random part besides the process id: ids come back soon under wine,
    // and a folder that an earlier process could not remove would be met.
    const std::string parent = std::string(ZOR_BINARY_DIR) + "/test-scratch";
    Poco::File(parent).createDirectories();
    return testsystem::MakeTemporaryFolder(parent + "/" + purpose + "-" +
                                           std::to_string(testsystem::ProcessId()) + "-");
}

void ServerProcess::RemoveFolder(const std::string& path) {
    try {
        Poco::File folder(path);
        if (folder.exists()) folder.remove(true);
        return;
    } catch (...) {
    }
#if defined(_WIN32)
    // A server of the Linux side may have stored a name that Windows reads as
    // a path ("sub\\a.txt"), and the log may still be open: the Linux side
    // removes what is left.
    testsystem::RunShell("rm -rf -- " + testsystem::QuotedShellPath(path));
#endif
}

std::string ServerProcess::ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string ServerProcess::ReadServerFile(const std::string& folder, const std::string& name) {
#if defined(_WIN32)
    std::string content;
    testsystem::RunShell("cat " +
                             testsystem::ShellQuoted(testsystem::ShellPath(folder) + "/" + name) +
                             " 2>/dev/null",
                         &content);
    return content;
#else
    return ReadFile(folder + "/" + name);
#endif
}

void ServerProcess::WriteFile(const std::string& path, const std::string& content) {
    Poco::File(Poco::Path(path).parent()).createDirectories();
    // UTF-8 names on both systems: a narrow name would be read in the
    // Windows code page there.
    std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
    out << content;
}

std::string ServerProcess::Python() {
    // The distribution's interpreter carries its python3-pyftpdlib; one found
    // first in PATH (a private installation) may not.
    return Poco::File("/usr/bin/python3").exists() ? "/usr/bin/python3" : "python3";
}
