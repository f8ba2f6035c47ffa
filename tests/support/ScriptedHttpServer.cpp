/*
 * Runs one worker thread that takes connections one at a time: it reads the header, runs the hook,
 * reads the body, records the request and sends the prepared answer. The test's thread sets the
 * answer, the hook and the silent mode under a mutex; the worker copies them under the same mutex
 * and lets go of it before it runs the hook or sends. Stop() sets a flag that the accept and raw
 * answer loops check, and closes the listener only after the worker has ended.
 */
#include "support/ScriptedHttpServer.h"

#include <Poco/Net/SocketAddress.h>
#include <Poco/Timespan.h>

#if !defined(_WIN32)
#include <sys/socket.h>
#endif

#include <cstdlib>
#include <sstream>
#include <thread>
#include <utility>

namespace {
// A client that hangs up ends the answer with an error, not the process
// (Windows raises no signal for it).
#if defined(_WIN32)
const int kNoSignal = 0;
#else
const int kNoSignal = MSG_NOSIGNAL;
#endif
}  // namespace

ScriptedHttpServer::ScriptedHttpServer() : stopping(false) {}

ScriptedHttpServer::~ScriptedHttpServer() { Stop(); }

std::string ScriptedHttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

bool ScriptedHttpServer::Start() {
    try {
        // Port 0 lets the system choose a free port, which is read back after binding.
        listener.bind(Poco::Net::SocketAddress("127.0.0.1", 0), true);
        listener.listen(64);
        port = listener.address().port();
    } catch (...) {
        return false;
    }
    // Cleared before the thread starts, or Serve() would return at once after an earlier Stop().
    stopping = false;
    worker = std::thread([this] { Serve(); });
    return true;
}

void ScriptedHttpServer::Stop() {
    stopping = true;
    // The worker uses the listener without the lock, so it must be gone before the listener is
    // closed. A receive under way can delay this by up to its five second time-out.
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
    raw = false;
}

void ScriptedHttpServer::ReplyRaw(const std::string& answer, Then then,
                                  std::chrono::milliseconds interval) {
    std::lock_guard<std::mutex> lock(guard);
    raw = true;
    rawAnswer = answer;
    rawThen = then;
    trickleInterval = interval;
}

void ScriptedHttpServer::SendRaw(Poco::Net::StreamSocket& connection, const std::string& answer,
                                 Then then, std::chrono::milliseconds interval) {
    // Every send is bounded, so that a client that stops reading cannot
    // hold the server past Stop().
    connection.setSendTimeout(Poco::Timespan(1, 0));
    size_t sent = 0;
    while (sent < answer.size() && !stopping) {
        int n = connection.sendBytes(answer.data() + sent, static_cast<int>(answer.size() - sent),
                                     kNoSignal);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
    switch (then) {
        case Then::kClose:
            connection.shutdownSend();
            break;
        case Then::kReset:
            // Lingering for zero seconds makes the close below discard unsent data and send a
            // reset.
            connection.setLinger(true, 0);
            break;
        case Then::kEndless: {
            const std::string zeros(1 << 16, '\0');
            while (!stopping) {
                if (connection.sendBytes(zeros.data(), static_cast<int>(zeros.size()), kNoSignal) <=
                    0)
                    break;
            }
            break;
        }
        case Then::kTrickle: {
            // Due times are counted from the previous due time, not from the actual send, so small
            // delays do not add up: with 2000 ms the bytes fall due 2, 4 and 6 seconds after this
            // point.
            auto next = std::chrono::steady_clock::now() + interval;
            while (!stopping) {
                if (std::chrono::steady_clock::now() < next) {
                    // A client that gave up has closed: readable with nothing
                    // to read.
                    if (connection.poll(Poco::Timespan(0, 10000), Poco::Net::Socket::SELECT_READ) &&
                        connection.available() == 0) {
                        break;
                    }
                    continue;
                }
                if (connection.sendBytes("x", 1, kNoSignal) <= 0) break;
                next += interval;
            }
            break;
        }
    }
    connection.close();
}

void ScriptedHttpServer::SetSilent(bool newSilent) {
    std::lock_guard<std::mutex> lock(guard);
    silent = newSilent;
}

void ScriptedHttpServer::BeforeBody(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(guard);
    beforeBody = std::move(hook);
}

// Returns a copy, which the test can walk through while the worker adds more requests.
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
            // The wait is limited to 50 ms so that the flag is seen soon; a plain accept would
            // keep Stop() waiting for a client.
            if (!listener.poll(Poco::Timespan(0, 50000), Poco::Net::Socket::SELECT_READ)) continue;
            Poco::Net::StreamSocket connection = listener.acceptConnection();
            bool hold;
            {
                std::lock_guard<std::mutex> lock(guard);
                hold = silent;
                // The copy shares the same underlying socket, so the connection stays open when
                // the local object goes out of scope.
                if (hold) held.push_back(connection);
            }
            // An exception from one connection, such as a receive time-out, ends in the catch
            // below and the loop goes on with the next client.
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
    // Searches all the data again after each read, because the blank line may be split: one read
    // can end in "\r\n" and the next begin with "\r\n". Bytes behind it already belong to the
    // body.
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
        // The name is compared in lower case because header names ignore case. The number begins
        // after the 15 characters of "content-length:", and strtoul skips the space:
        // "Content-Length: 12" gives 12. Without such a line the length stays 0 and no further
        // body is read.
        if (lower.rfind("content-length:", 0) == 0) length = std::strtoul(line.c_str() + 15, 0, 10);
    }
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(guard);
        hook = beforeBody;
    }
    // Called without the lock, so the hook may itself call Reply() or ReplyRaw(), which take it.
    // Such a change already counts for this request, as the answer is fetched later.
    if (hook) hook();
    request.body = data.substr(end + 4);
    while (request.body.size() < length) {
        int got = connection.receiveBytes(buffer, sizeof buffer);
        // A client that closes early is still recorded, with the part of the body that arrived.
        if (got <= 0) break;
        request.body.append(buffer, static_cast<size_t>(got));
    }
    std::string answer;
    bool rawAnswerNow = false;
    Then then = Then::kClose;
    std::chrono::milliseconds interval{0};
    {
        std::lock_guard<std::mutex> lock(guard);
        // Recorded before anything is sent, so a test that has received its answer finds the
        // request in Requests().
        requests.push_back(request);
        rawAnswerNow = raw;
        answer = rawAnswer;
        then = rawThen;
        interval = trickleInterval;
    }
    if (rawAnswerNow) {
        SendRaw(connection, answer, then, interval);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(guard);
        answer = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                 "\r\nContent-Length: " + std::to_string(body.size()) +
                 "\r\nConnection: close\r\n\r\n" + body;
    }
    connection.sendBytes(answer.data(), static_cast<int>(answer.size()));
    connection.shutdownSend();
    connection.close();
}
