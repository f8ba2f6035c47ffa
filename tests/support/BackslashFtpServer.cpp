/*
 * Runs a Python FTP server as a child process over a scratch folder and builds URIs that carry its
 * login. Start passes the child a port file path, polls until that file appears, then waits for
 * the port to answer. Location needs that port, which is 0 until Start has read it.
 */
#include "support/BackslashFtpServer.h"

#include <Poco/File.h>

#include <chrono>
#include <thread>
#include <vector>

#include "support/TestUris.h"

namespace {

const char* const kUser = "tester";
const char* const kPassword = "secret";

}  // namespace

BackslashFtpServer::~BackslashFtpServer() {
    // The server ends first, because its root and output log lie inside the folder removed next.
    Stop();
    ServerProcess::RemoveFolder(prefix);
}

Poco::URI BackslashFtpServer::Location(const std::string& path) const {
    return LocationUri("ftp", port, path, kUser, kPassword);
}

bool BackslashFtpServer::Start() {
    Stop();
    ServerProcess::RemoveFolder(prefix);
    prefix = ServerProcess::ScratchFolder("ftp-backslash");
    root = prefix + "/root";
    Poco::File(root).createDirectories();
    std::string portFile = prefix + "/port";
    std::vector<std::string> arguments = {ServerProcess::Python(),
                                          ZOR_TEST_SUPPORT_DIR "/ftp_backslash_server.py",
                                          "--root",
                                          root,
                                          "--user",
                                          kUser,
                                          "--password",
                                          kPassword,
                                          "--port-file",
                                          portFile};
    if (!process.Start(arguments, prefix + "/output.log", error)) return false;
    // At most 1000 polls 10 ms apart, so about 10 seconds, cut short if the child exits.
    for (int i = 0; i < 1000 && process.Running(); ++i) {
        if (Poco::File(portFile).exists()) {
            port = std::stoi(ServerProcess::ReadFile(portFile));
            if (ServerProcess::WaitForPort(port, process, 10.0)) {
                error.clear();
                return true;
            }
            // The port was read but did not answer, so polling the file again would not help;
            // control falls to the error path.
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    error = "pyftpdlib did not start: " + ServerProcess::ReadFile(prefix + "/output.log");
    process.Stop();
    return false;
}

void BackslashFtpServer::Stop() { process.Stop(); }
