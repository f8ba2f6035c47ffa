#pragma once

#include <Poco/Net/FTPClientSession.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include <cstddef>
#include <functional>
#include <string>

class C_UploadSource;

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

    // Takes the received bytes block by block, in order.
    using BlockSink = std::function<void(const char* bytes, size_t count)>;

    // The size the server gives for `path` (SIZE), or 0 when it gives none.
    unsigned long long RemoteSize(const std::string& path);

    // Whole-file transfers over a data connection of their own, read and
    // written in large blocks (Poco's data streams move 1 KiB at a time).
    // Each ends with the server's completion reply; any other reply raises an
    // FTP exception that carries it, so a transfer that breaks off is an
    // error even though `sink` already took its first part.
    void Retrieve(const std::string& path, const BlockSink& sink);
    // The same, with the data connection handed to `pull`, which takes what
    // arrived on it and answers false once the server has closed it.
    void Retrieve(const std::string& path,
                  const std::function<bool(Poco::Net::StreamSocket&)>& pull);
    void Store(const std::string& path, C_UploadSource& source);
    // NLST (full = false) or LIST of `path`, whole.
    std::string List(const std::string& path, bool full);

    // Drops the connections without waiting for the server; used after an
    // error so that a server which stopped answering cannot hold the caller
    // once more while the session says goodbye.
    void Abandon();

  protected:
    Poco::Net::StreamSocket establishDataConnection(const std::string& command,
                                                    const std::string& arg) override;

  private:
    void Receive(Poco::Net::StreamSocket& data, const BlockSink& sink);
    void EndTransfer();
    static Poco::Net::SocketAddress ServerAddress(const Poco::URI& uri);
    static Poco::Net::StreamSocket Connect(const Poco::Net::SocketAddress& address,
                                           const Poco::Timespan& timeout);

    Poco::Timespan timeout;
};
