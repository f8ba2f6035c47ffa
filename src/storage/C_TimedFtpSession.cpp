/*
 * Runs FTP transfers over one control connection and a passive data connection per transfer, all
 * opened through the same time-limited connect. Each transfer keeps one order: open the data
 * connection and send the command, move the bytes, close the data connection, then read the
 * server's final reply. A session that goes on must not skip that last step, since the unread
 * reply would be taken for the answer to the next command.
 */
#include "storage/C_TimedFtpSession.h"

#include <Poco/Net/DialogSocket.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/SocketStream.h>

#include <cstdlib>
#include <vector>

#include "platform/C_Platform.h"
#include "storage/C_UploadSource.h"

Poco::Net::SocketAddress C_TimedFtpSession::ServerAddress(const Poco::URI& uri) {
    // Resolving the host name is the first use of the network.
    C_Platform::StartNetwork();
    return Poco::Net::SocketAddress(uri.getHost(), uri.getPort());
}

Poco::Net::StreamSocket C_TimedFtpSession::Connect(const Poco::Net::SocketAddress& address,
                                                   const Poco::Timespan& timeout) {
    Poco::Net::StreamSocket socket;
    socket.connect(address, timeout);
    socket.setSendTimeout(timeout);
    socket.setReceiveTimeout(timeout);
    return socket;
}

// The address and socket helpers are static because they run before the base and the members
// exist.
C_TimedFtpSession::C_TimedFtpSession(const Poco::URI& uri, const Poco::Timespan& timeout)
    : Poco::Net::FTPClientSession(Connect(ServerAddress(uri), timeout), false), timeout(timeout) {
    setTimeout(timeout);
    _pControlSocket->setSendTimeout(timeout);
    // The base was told not to read the greeting so that it is read under our
    // time-out rather than the default one.
    std::string greeting;
    int status = _pControlSocket->receiveStatusMessage(greeting);
    if (!isPositiveCompletion(status)) {
        throw Poco::Net::FTPException("Cannot receive status message", greeting, status);
    }
    std::string user;
    std::string password;
    Login(uri, user, password);
    login(user, password);
}

C_TimedFtpSession::~C_TimedFtpSession() = default;

void C_TimedFtpSession::Login(const Poco::URI& uri, std::string& user, std::string& password) {
    // Taken from the parsed URI, never from its text: a password may hold
    // "@", ":" or "%", which do not survive a round trip through text.
    const std::string& userInfo = uri.getUserInfo();
    // Only the first colon separates: "bob:a:b" gives user "bob" and password "a:b".
    std::string::size_type colon = userInfo.find(':');
    user = userInfo.substr(0, colon);
    password = colon == std::string::npos ? std::string() : userInfo.substr(colon + 1);
    if (user.empty()) user = "anonymous";
}

// Each close has its own try block, so a failure on the data socket still lets the control socket
// be closed.
void C_TimedFtpSession::Abandon() {
    try {
        if (_pDataStream) _pDataStream->socket().close();
    } catch (...) {
    }
    try {
        if (_pControlSocket) _pControlSocket->close();
    } catch (...) {
    }
}

// Connects to the address from the passive reply before sending the command. A preliminary reply
// such as 150 lets the transfer begin; one such as 550 throws, and the local socket is released on
// the way out. After success the final reply is still to come, and the caller collects it with
// EndTransfer.
Poco::Net::StreamSocket C_TimedFtpSession::establishDataConnection(const std::string& command,
                                                                   const std::string& arg) {
    Poco::Net::StreamSocket socket = Connect(sendPassiveCommand(), timeout);
    std::string response;
    int status = sendCommand(command, arg, response);
    if (!isPositivePreliminary(status)) {
        throw Poco::Net::FTPException(command + " command failed", response, status);
    }
    return socket;
}

namespace {
const int kBlock = 1 << 20;
}

void C_TimedFtpSession::Receive(Poco::Net::StreamSocket& data, const BlockSink& sink) {
    std::vector<char> block(kBlock);
    for (;;) {
        int got = data.receiveBytes(block.data(), kBlock);
        // The server marks the end of the data by closing the connection, which reads as 0 bytes.
        if (got <= 0) break;
        // The buffer is reused for the next block, so the sink must use or copy the bytes before
        // it returns.
        sink(block.data(), static_cast<size_t>(got));
    }
    data.close();
}

void C_TimedFtpSession::EndTransfer() {
    std::string response;
    int status = _pControlSocket->receiveStatusMessage(response);
    if (!isPositiveCompletion(status)) {
        throw Poco::Net::FTPException("Data transfer failed", response, status);
    }
}

unsigned long long C_TimedFtpSession::RemoteSize(const std::string& path) {
    std::string size;
    // From "213 1048576" the three-digit code is skipped and 1048576 parsed. A result of 0 can
    // therefore also mean an empty file.
    if (sendCommand("SIZE", path, size) != 213 || size.size() < 4) return 0;
    return std::strtoull(size.c_str() + 3, nullptr, 10);
}

void C_TimedFtpSession::Retrieve(const std::string& path, const BlockSink& sink) {
    Poco::Net::StreamSocket data = establishDataConnection("RETR", path);
    Receive(data, sink);
    EndTransfer();
}

void C_TimedFtpSession::Retrieve(const std::string& path,
                                 const std::function<bool(Poco::Net::StreamSocket&)>& pull) {
    Poco::Net::StreamSocket data = establishDataConnection("RETR", path);
    // The loop body is empty because `pull` does the reading itself.
    while (pull(data)) {
    }
    data.close();
    EndTransfer();
}

void C_TimedFtpSession::Store(const std::string& path, C_UploadSource& source) {
    Poco::Net::StreamSocket data = establishDataConnection("STOR", path);
    try {
        source.SendTo(data);
    } catch (...) {
        // An orderly close would tell the server that the file is complete;
        // a reset tells it that the upload broke off.
        try {
            data.setLinger(true, 0);
            data.close();
        } catch (...) {
        }
        // The original error goes on to the caller while the reply to STOR stays unread.
        throw;
    }
    // Ending the send side marks the end of the file; the server can then confirm it on the
    // control connection.
    data.shutdownSend();
    data.close();
    EndTransfer();
}

std::string C_TimedFtpSession::List(const std::string& path, bool full) {
    std::string text;
    Poco::Net::StreamSocket data = establishDataConnection(full ? "LIST" : "NLST", path);
    Receive(data, [&text](const char* bytes, size_t count) { text.append(bytes, count); });
    // Throws on a failed transfer, so a partial listing is never returned.
    EndTransfer();
    return text;
}
