#include "support/ServerProcess.h"

#include <Poco/File.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Path.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

ServerProcess::~ServerProcess() { Stop(); }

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
    static std::atomic<int> counter(0);
    std::ostringstream name;
    name << ZOR_BINARY_DIR << "/test-scratch/" << purpose << "-" << getpid() << "-" << counter++;
    Poco::File folder(name.str());
    if (folder.exists()) folder.remove(true);
    folder.createDirectories();
    return name.str();
}

void ServerProcess::RemoveFolder(const std::string& path) {
    try {
        Poco::File folder(path);
        if (folder.exists()) folder.remove(true);
    } catch (...) {
    }
}

std::string ServerProcess::ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void ServerProcess::WriteFile(const std::string& path, const std::string& content) {
    Poco::File(Poco::Path(path).parent()).createDirectories();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string ServerProcess::Python() {
    // The distribution's interpreter carries its python3-pyftpdlib; one found
    // first in PATH (a private installation) may not.
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}
