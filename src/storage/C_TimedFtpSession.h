#pragma once

#include <Poco/Net/FTPClientSession.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include <string>

// An FTP session whose control and data connections all obey one time-out
// for connecting, sending and receiving (Poco's own session connects without
// one and leaves data connections unbounded). It connects, reads the greeting
// and logs in on construction, with the login taken from the URI's user
// information; transfers stay passive.
class C_TimedFtpSession : public Poco::Net::FTPClientSession {
  public:
    // Throws the network layer's exception when connecting or logging in fails.
    C_TimedFtpSession(const Poco::URI& uri, const Poco::Timespan& timeout);
    ~C_TimedFtpSession() override;

    // The user name and password of `uri`: its user information split at the
    // first ":"; an empty user name logs in as "anonymous".
    static void Login(const Poco::URI& uri, std::string& user, std::string& password);

    // Drops the connections without waiting for the server; used after an
    // error so that a server which stopped answering cannot hold the caller
    // once more while the session says goodbye.
    void Abandon();

  protected:
    Poco::Net::StreamSocket establishDataConnection(const std::string& command,
                                                    const std::string& arg) override;

  private:
    static Poco::Net::StreamSocket Connect(const Poco::Net::SocketAddress& address,
                                           const Poco::Timespan& timeout);

    Poco::Timespan timeout;
};
