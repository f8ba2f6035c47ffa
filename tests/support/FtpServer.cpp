/*
 * Runs one of three Python FTP server scripts as a child process and learns its port from a file
 * the script writes. Url and Location build on that port, so they are of use after Start has
 * returned true.
 */
#include "support/FtpServer.h"

#include <Poco/File.h>

#include <chrono>
#include <thread>
#include <vector>

#include "support/TestUris.h"

FtpServer::FtpServer() = default;

FtpServer::FtpServer(Options options) : options(std::move(options)) {}

std::string FtpServer::Url(const std::string& path) const { return Address("ftp", path); }

Poco::URI FtpServer::Location(const std::string& path) const {
    return LocationUri("ftp", port, path, options.user, options.password);
}

bool FtpServer::Start() {
    // When both options are set, backslashSeparator wins over faultyFiles, here and in the choice
    // of script below.
    NewScratchFolder(options.backslashSeparator ? "ftp-backslash"
                     : options.faultyFiles      ? "ftp-faults"
                                                : "ftp");
    std::string portFile = prefix + "/port";
    std::vector<std::string> arguments = {
        ServerProcess::Python(),
        options.backslashSeparator ? ZOR_TEST_SUPPORT_DIR "/ftp_backslash_server.py"
        : options.faultyFiles      ? ZOR_TEST_SUPPORT_DIR "/ftp_fault_server.py"
                                   : ZOR_TEST_SUPPORT_DIR "/ftp_server.py",
        "--root",
        root,
        "--user",
        options.user,
        "--password",
        options.password,
        "--style",
        options.style,
        "--port-file",
        portFile};
    if (options.anonymous) arguments.push_back("--anonymous");
    for (const std::string& name : options.extraNames) {
        arguments.push_back("--extra-name");
        arguments.push_back(name);
    }
    if (!process.Start(arguments, prefix + "/output.log", error)) return false;
    // Up to 1000 rounds of 10 ms give the script about ten seconds to write its port; the loop
    // ends sooner if the process dies.
    for (int i = 0; i < 1000 && process.Running(); ++i) {
        if (Poco::File(portFile).exists()) {
            port = std::stoi(ServerProcess::ReadFile(portFile));
            if (ServerProcess::WaitForPort(port, process, 10.0)) {
                error.clear();
                return true;
            }
            // The port is known but did not answer, so further polling is pointless.
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    error = "pyftpdlib did not start: " + ServerProcess::ReadFile(prefix + "/output.log");
    process.Stop();
    return false;
}
