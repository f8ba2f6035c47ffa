#pragma once

#include <Poco/File.h>

#include <string>

#include "support/ServerProcess.h"

// What the test server fixtures share: the server process, a scratch folder
// of their own with the served root inside, the port and the last start
// error. The folder goes with the fixture.
class ScratchServer {
  public:
    ScratchServer(const ScratchServer&) = delete;
    ScratchServer& operator=(const ScratchServer&) = delete;

    void Stop() { process.Stop(); }
    bool Running() { return process.Running(); }
    const std::string& Error() const { return error; }
    int Port() const { return port; }
    // The served folder.
    const std::string& RootDir() const { return root; }

  protected:
    ScratchServer() = default;
    ~ScratchServer() {
        Stop();
        ServerProcess::RemoveFolder(prefix);
    }

    // Stops the server and starts over in a new scratch folder with an empty
    // root.
    void NewScratchFolder(const std::string& purpose) {
        Stop();
        ServerProcess::RemoveFolder(prefix);
        prefix = ServerProcess::ScratchFolder(purpose);
        root = prefix + "/root";
        Poco::File(root).createDirectories();
    }
    // "<scheme>://127.0.0.1:<port>" + path.
    std::string Address(const std::string& scheme, const std::string& path) const {
        return scheme + "://127.0.0.1:" + std::to_string(port) + path;
    }

    ServerProcess process;
    std::string prefix;
    std::string root;
    std::string error;
    int port = 0;
};
