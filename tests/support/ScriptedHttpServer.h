#pragma once

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// An in-process HTTP server on 127.0.0.1 that answers every request with a
// status of the test's choice and records each request exactly as received
// (request line, header lines, body). In silent mode it accepts connections
// and never answers, for time-out tests; a raw answer forces a faulty server
// (garbage, a body that breaks off, never ends or trickles).
class ScriptedHttpServer {
  public:
    struct Request {
        std::string requestLine;
        std::vector<std::string> headers;  // "Name: value", as sent
        std::string body;
    };

    ScriptedHttpServer();
    ~ScriptedHttpServer();

    bool Start();
    void Stop();
    int Port() const { return port; }
    std::string Url(const std::string& path = "/") const;

    // The answer to the next requests: status, reason phrase and body.
    void Reply(int status, const std::string& reason, const std::string& body = "");
    void SetSilent(bool silent);
    // What follows the raw bytes of a raw answer.
    enum class Then {
        kClose,    // an orderly close
        kReset,    // a reset, as a server that dies mid-transfer
        kEndless,  // zeros for ever, as fast as they are taken
        kTrickle,  // one byte every trickle interval, for ever
    };
    // The answer to the next requests: `raw` sent as it stands (status line,
    // header and any part of a body), then `then`. Reply() ends it.
    void ReplyRaw(const std::string& raw, Then then = Then::kClose,
                  std::chrono::milliseconds trickleInterval = std::chrono::milliseconds(2000));
    // Runs `hook` on the server's thread once the header of a request has
    // arrived and before its body is read (empty: none).
    void BeforeBody(std::function<void()> hook);
    std::vector<Request> Requests();
    void ClearRequests();

  private:
    void Serve();
    void Handle(Poco::Net::StreamSocket& connection);
    void SendRaw(Poco::Net::StreamSocket& connection, const std::string& raw, Then then,
                 std::chrono::milliseconds interval);

    Poco::Net::ServerSocket listener;
    std::thread worker;
    std::atomic<bool> stopping;
    std::mutex guard;
    int status = 200;
    std::string reason = "OK";
    std::string body;
    bool silent = false;
    bool raw = false;
    std::string rawAnswer;
    Then rawThen = Then::kClose;
    std::chrono::milliseconds trickleInterval{2000};
    std::function<void()> beforeBody;
    std::vector<Request> requests;
    std::vector<Poco::Net::StreamSocket> held;
    int port = 0;
};
