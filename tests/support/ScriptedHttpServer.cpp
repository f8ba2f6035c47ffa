#include "support/ScriptedHttpServer.h"

#include <Poco/Net/SocketAddress.h>
#include <Poco/Timespan.h>

#include <cstdlib>
#include <sstream>
#include <utility>

ScriptedHttpServer::ScriptedHttpServer() : stopping(false) {}

ScriptedHttpServer::~ScriptedHttpServer() { Stop(); }

std::string ScriptedHttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

bool ScriptedHttpServer::Start() {
    try {
        listener.bind(Poco::Net::SocketAddress("127.0.0.1", 0), true);
        listener.listen(64);
        port = listener.address().port();
    } catch (...) {
        return false;
    }
    stopping = false;
    worker = std::thread([this] { Serve(); });
    return true;
}

void ScriptedHttpServer::Stop() {
    stopping = true;
    if (worker.joinable()) worker.join();
    std::lock_guard<std::mutex> lock(guard);
    for (Poco::Net::StreamSocket& socket : held) socket.close();
    held.clear();
    try {
        listener.close();
    } catch (...) {
    }
}

void ScriptedHttpServer::Reply(int newStatus, const std::string& newReason,
                               const std::string& newBody) {
    std::lock_guard<std::mutex> lock(guard);
    status = newStatus;
    reason = newReason;
    body = newBody;
}

void ScriptedHttpServer::SetSilent(bool newSilent) {
    std::lock_guard<std::mutex> lock(guard);
    silent = newSilent;
}

void ScriptedHttpServer::BeforeBody(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(guard);
    beforeBody = std::move(hook);
}

std::vector<ScriptedHttpServer::Request> ScriptedHttpServer::Requests() {
    std::lock_guard<std::mutex> lock(guard);
    return requests;
}

void ScriptedHttpServer::ClearRequests() {
    std::lock_guard<std::mutex> lock(guard);
    requests.clear();
}

void ScriptedHttpServer::Serve() {
    while (!stopping) {
        try {
            if (!listener.poll(Poco::Timespan(0, 50000), Poco::Net::Socket::SELECT_READ)) continue;
            Poco::Net::StreamSocket connection = listener.acceptConnection();
            bool hold;
            {
                std::lock_guard<std::mutex> lock(guard);
                hold = silent;
                if (hold) held.push_back(connection);
            }
            if (!hold) Handle(connection);
        } catch (...) {
        }
    }
}

void ScriptedHttpServer::Handle(Poco::Net::StreamSocket& connection) {
    connection.setReceiveTimeout(Poco::Timespan(5, 0));
    std::string data;
    char buffer[65536];
    std::string::size_type end;
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
        int got = connection.receiveBytes(buffer, sizeof buffer);
        if (got <= 0) return;
        data.append(buffer, static_cast<size_t>(got));
    }
    Request request;
    std::istringstream head(data.substr(0, end));
    std::string line;
    size_t length = 0;
    bool first = true;
    while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (first) {
            request.requestLine = line;
            first = false;
            continue;
        }
        request.headers.push_back(line);
        std::string lower(line);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.rfind("content-length:", 0) == 0) length = std::strtoul(line.c_str() + 15, 0, 10);
    }
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(guard);
        hook = beforeBody;
    }
    if (hook) hook();
    request.body = data.substr(end + 4);
    while (request.body.size() < length) {
        int got = connection.receiveBytes(buffer, sizeof buffer);
        if (got <= 0) break;
        request.body.append(buffer, static_cast<size_t>(got));
    }
    std::string answer;
    {
        std::lock_guard<std::mutex> lock(guard);
        requests.push_back(request);
        answer = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                 "\r\nContent-Length: " + std::to_string(body.size()) +
                 "\r\nConnection: close\r\n\r\n" + body;
    }
    connection.sendBytes(answer.data(), static_cast<int>(answer.size()));
    connection.shutdownSend();
    connection.close();
}
