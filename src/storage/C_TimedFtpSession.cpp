#include "storage/C_TimedFtpSession.h"

#include <Poco/Net/DialogSocket.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/SocketStream.h>

Poco::Net::StreamSocket C_TimedFtpSession::Connect(const Poco::Net::SocketAddress& address,
                                                   const Poco::Timespan& timeout) {
    Poco::Net::StreamSocket socket;
    socket.connect(address, timeout);
    socket.setSendTimeout(timeout);
    socket.setReceiveTimeout(timeout);
    return socket;
}

C_TimedFtpSession::C_TimedFtpSession(const Poco::URI& uri, const Poco::Timespan& timeout)
    : Poco::Net::FTPClientSession(
          Connect(Poco::Net::SocketAddress(uri.getHost(), uri.getPort()), timeout), false),
      timeout(timeout) {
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
    std::string::size_type colon = userInfo.find(':');
    user = userInfo.substr(0, colon);
    password = colon == std::string::npos ? std::string() : userInfo.substr(colon + 1);
    if (user.empty()) user = "anonymous";
}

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
