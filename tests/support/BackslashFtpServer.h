#pragma once

#include <Poco/URI.h>

#include <string>

#include "support/ServerProcess.h"

// The tests' pyftpdlib server with "\" taken for a folder separator, as the
// FTP servers of the hosts' own platform take it (ftp_backslash_server.py).
class BackslashFtpServer {
  public:
    BackslashFtpServer() = default;
    ~BackslashFtpServer();
    BackslashFtpServer(const BackslashFtpServer&) = delete;
    BackslashFtpServer& operator=(const BackslashFtpServer&) = delete;

    bool Start();
    void Stop();
    bool Running() { return process.Running(); }
    const std::string& Error() const { return error; }
    const std::string& RootDir() const { return root; }
    // The location URI of `path`, with the login.
    Poco::URI Location(const std::string& path) const;

  private:
    ServerProcess process;
    std::string prefix;
    std::string root;
    std::string error;
    int port = 0;
};
