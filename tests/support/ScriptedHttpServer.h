#pragma once

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// An in-process HTTP server on 127.0.0.1 that answers every request with a
// status of the test's choice and records each request exactly as received
// (request line, header lines, body). In silent mode it accepts connections
// and never answers, for time-out tests.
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
    // Runs `hook` on the server's thread once the header of a request has
    // arrived and before its body is read (empty: none).
    void BeforeBody(std::function<void()> hook);
    std::vector<Request> Requests();
    void ClearRequests();

  private:
    void Serve();
    void Handle(Poco::Net::StreamSocket& connection);

    Poco::Net::ServerSocket listener;
    std::thread worker;
    std::atomic<bool> stopping;
    std::mutex guard;
    int status = 200;
    std::string reason = "OK";
    std::string body;
    bool silent = false;
    std::function<void()> beforeBody;
    std::vector<Request> requests;
    std::vector<Poco::Net::StreamSocket> held;
    int port = 0;
};
