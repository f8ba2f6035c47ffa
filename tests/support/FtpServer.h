#pragma once

#include <Poco/URI.h>

#include <string>
#include <vector>

#include "support/ScratchServer.h"

// pyftpdlib on 127.0.0.1 (tests/support/ftp_server.py) with a user and a
// password over a writable scratch root, optionally with an anonymous login
// over the same root, a LIST layout of choice, and optionally "\" taken for a
// folder separator as the servers of the hosts' own platform take it
// (ftp_backslash_server.py), or with files whose download misbehaves
// (ftp_fault_server.py, which names them). Start in SetUpTestSuite,
// check Running() with Error() in each test.
class FtpServer : public ScratchServer {
  public:
    struct Options {
        std::string user = "tester";
        std::string password = "p@ss:w%rd x";
        bool anonymous = false;
        std::string style = "unix";  // unix, msdos, os2 or mac
        bool backslashSeparator = false;
        // Names listed in every folder without existing.
        std::vector<std::string> extraNames;
        bool faultyFiles = false;
    };

    FtpServer();
    explicit FtpServer(Options options);

    bool Start();
    const Options& Settings() const { return options; }
    // "ftp://127.0.0.1:<port>" + path, without user information.
    std::string Url(const std::string& path = "/") const;
    // The location URI of `path`, with the login.
    Poco::URI Location(const std::string& path) const;

  private:
    Options options;
};
