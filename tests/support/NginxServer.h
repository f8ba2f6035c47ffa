#pragma once

#include <string>

#include "support/ServerProcess.h"

// nginx with its WebDAV module (PUT, DELETE, MKCOL) serving a scratch folder
// on 127.0.0.1, with its own configuration, pid, temp and log files; never
// the system service. Typical use: start in SetUpTestSuite, check Running()
// with Error() in each test.
class NginxServer {
  public:
    // With createFullPutPath a PUT creates missing parent folders; without it
    // nginx refuses such a PUT with 409.
    explicit NginxServer(bool createFullPutPath = true);
    ~NginxServer();

    bool Start();
    void Stop();
    bool Running() { return process.Running(); }
    const std::string& Error() const { return error; }

    int Port() const { return port; }
    // The served folder (files put there are served under "/").
    const std::string& RootDir() const { return root; }
    // "http://127.0.0.1:<port>" + path.
    std::string Url(const std::string& path = "/") const;

  private:
    bool createFullPutPath;
    ServerProcess process;
    std::string prefix;
    std::string root;
    std::string error;
    int port = 0;
};
