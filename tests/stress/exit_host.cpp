// A host that ends while background tasks still run, one of them blocked on a
// server that accepts the connection and never answers. Run without arguments
// it is the driver: it plays that server, runs itself as the host once per
// ending (returning from main, and unloading the library first) and checks
// that each host ends normally within the network time-out plus a margin.
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Poco/File.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

const int kNetworkTimeoutSeconds = 2;
// The library waits for tasks at exit up to the time-out plus two seconds;
// the rest is for starting a sanitizer build.
const double kAllowedSeconds = kNetworkTimeoutSeconds + 2 + 8;

using InitFunction = int32_t (*)(const char*);
using CopyAsyncFunction = int32_t (*)(const char*, const char*, const char*, uint8_t, const char*,
                                      int32_t*);
using StatusFunction = int32_t (*)(int32_t);

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string LocalRule(const std::string& folder) {
    return "<LocationRules><LocationRule><Address><Path>" + folder +
           "/</Path></Address></LocationRule></LocationRules>";
}

void WriteConfiguration(const std::string& folder, int port) {
    const std::string silentRules =
        "<LocationRule><Address><Scheme>http</Scheme><Authority>127.0.0.1:" + std::to_string(port) +
        "</Authority><URIPath>/files/</URIPath></Address></LocationRule>";
    Poco::File(folder + "/data").createDirectories();
    Poco::File(folder + "/target").createDirectories();
    WriteFile(folder + "/data/a.txt", "background content");
    WriteFile(folder + "/ZOR.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZORConfiguration>\n"
              "<ZOR><Log Enabled=\"Yes\"><MaxSize>1 M</MaxSize></Log><Network><Timeout>" +
                  std::to_string(kNetworkTimeoutSeconds) +
                  "</Timeout></Network></ZOR>\n<VirtualRepositories>\n"
                  "<VirtualRepository name=\"DEFAULT\">" +
                  LocalRule(folder + "/data") +
                  "</VirtualRepository>\n"
                  "<VirtualRepository name=\"TARGET\">" +
                  LocalRule(folder + "/target") +
                  "</VirtualRepository>\n"
                  "<VirtualRepository name=\"SILENT\"><LocationRules>" +
                  silentRules +
                  "</LocationRules></VirtualRepository>\n"
                  "</VirtualRepositories>\n</ZORConfiguration>\n");
}

// The host: starts quick local copies and one copy from the silent server,
// then ends while that one still runs. Exit codes other than 0 name the step
// that went wrong.
int Host(const std::string& ending, const std::string& folder) {
    void* library = dlopen(ZOR_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return 10;
    auto init = reinterpret_cast<InitFunction>(dlsym(library, "ZOR_Init"));
    auto copyAsync = reinterpret_cast<CopyAsyncFunction>(dlsym(library, "ZOR_Copy_Async"));
    auto status = reinterpret_cast<StatusFunction>(dlsym(library, "ZOR_GetStatusByThreadHandle"));
    if (init == nullptr || copyAsync == nullptr || status == nullptr) return 11;
    if (init(folder.c_str()) != 1) return 12;

    int32_t silent = -1;
    if (copyAsync("SILENT", "TARGET", "never.txt", 1, "", &silent) != 19) return 13;
    for (int i = 0; i < 20; ++i) {
        int32_t handle = -1;
        const std::string name = "copy" + std::to_string(i) + ".txt";
        if (copyAsync("DEFAULT", "TARGET", "a.txt", 1, name.c_str(), &handle) != 19) return 14;
    }
    // Long enough for the silent copy to be waiting for its answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (status(silent) != 19) return 15;

    if (ending == "unload") {
        dlclose(library);
        // The library must stay: a task thread still runs its code.
        void* again = dlopen(ZOR_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
        if (again == nullptr) return 16;
        dlclose(again);
        // Its functions remain callable; wait for the silent copy to give up.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (status(silent) == 19 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (status(silent) == 19 || status(silent) == 22) return 17;
    }
    return 0;
}

// Runs the host with `ending`; true when it ended normally and in time.
bool RunHost(const char* self, const std::string& ending, const std::string& folder) {
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        execl(self, self, ending.c_str(), folder.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int waitStatus = 0;
    bool ended = false;
    auto hardLimit = start + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < hardLimit) {
        pid_t reaped = waitpid(child, &waitStatus, WNOHANG);
        if (reaped == child) {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &waitStatus, 0);
        std::printf("%s: the host did not end (dead-lock?)\n", ending.c_str());
        return false;
    }
    if (WIFSIGNALED(waitStatus)) {
        std::printf("%s: the host was killed by signal %d\n", ending.c_str(), WTERMSIG(waitStatus));
        return false;
    }
    int code = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
    std::printf("%s: exit code %d after %.2f s (allowed %.1f s)\n", ending.c_str(), code, seconds,
                kAllowedSeconds);
    return code == 0 && seconds <= kAllowedSeconds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3) return Host(argv[1], argv[2]);

    // Accepts connections (the system does, from the backlog) and never
    // reads or answers.
    Poco::Net::ServerSocket silentServer(Poco::Net::SocketAddress("127.0.0.1", 0), 64);
    const int port = silentServer.address().port();

    char pattern[] = "/tmp/zor-exit-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const std::string folder = pattern;
    WriteConfiguration(folder, port);

    bool ok = true;
    for (const char* ending : {"return", "unload"}) {
        if (!RunHost(argv[0], ending, folder)) ok = false;
    }
    try {
        Poco::File(folder).remove(true);
    } catch (...) {
    }
    std::printf(ok ? "clean exits\n" : "FAILED\n");
    return ok ? 0 : 1;
}
