#pragma once

#include <string>

#include "support/ScratchServer.h"

// nginx with its WebDAV module (PUT, DELETE, MKCOL) serving a scratch folder
// on 127.0.0.1, with its own configuration, pid, temp and log files; never
// the system service. Typical use: start in SetUpTestSuite, check Running()
// with Error() in each test.
class NginxServer : public ScratchServer {
  public:
    // With createFullPutPath a PUT creates missing parent folders; without it
    // nginx refuses such a PUT with 409.
    explicit NginxServer(bool createFullPutPath = true);

    // Files put in RootDir() are served under "/".
    bool Start();
    // "http://127.0.0.1:<port>" + path.
    std::string Url(const std::string& path = "/") const;

  private:
    bool createFullPutPath;
};
