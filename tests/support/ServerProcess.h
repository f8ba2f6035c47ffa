#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A server program run by a test: started as a child process, stopped (and
// reaped) by the object that started it. Also the small helpers the server
// fixtures share: free ports, waiting for a port, scratch folders.
class ServerProcess {
  public:
    ServerProcess() = default;
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Starts `arguments[0]` (looked up in PATH) with its output appended to
    // `logFile`; false with `error` set when it cannot be started. The child
    // is ended when the starting thread ends, so start servers from the
    // test's main thread.
    bool Start(const std::vector<std::string>& arguments, const std::string& logFile,
               std::string& error);
    // SIGTERM, then SIGKILL after two seconds; waits for the process.
    void Stop();
    bool Running();
    pid_t Pid() const { return pid; }

    // A TCP port on 127.0.0.1 that was free a moment ago.
    static int FreePort();
    // Waits until 127.0.0.1:port accepts connections or `process` exits.
    static bool WaitForPort(int port, ServerProcess& process, double seconds);
    // A new empty folder under the build tree's test scratch folder.
    static std::string ScratchFolder(const std::string& purpose);
    static void RemoveFolder(const std::string& path);
    static std::string ReadFile(const std::string& path);
    // A file that a server of the Linux side stored below `folder`, its
    // `name` taken literally: a backslash in it is part of the Linux name,
    // which a Windows program cannot open by its own calls (under wine the
    // shell of the Linux side reads it).
    static std::string ReadServerFile(const std::string& folder, const std::string& name);
    static void WriteFile(const std::string& path, const std::string& content);
    // The Python interpreter that has the distribution's pyftpdlib.
    static std::string Python();

  private:
    pid_t pid = -1;
};
