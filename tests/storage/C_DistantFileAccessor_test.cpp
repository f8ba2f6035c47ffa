/*
 * Drives the distant file accessor against local servers: a scripted HTTP server for forced
 * answers, nginx for a WebDAV round trip, a hand-fed socket for broken or chunked bodies, and an
 * FTP server with several listing layouts. Tests build a location URI, run one operation and
 * compare its small integer result, the bytes on the server and the log. Servers are mostly shared
 * by a suite, so the fixtures reset their state before each test. The time-out belongs to the
 * class, so tests that shorten it put it back.
 */
#include "storage/C_DistantFileAccessor.h"

#include <Poco/File.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/FtpServer.h"
#include "support/LogCapture.h"
#include "support/NginxServer.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestUris.h"

namespace {

using EntryList = C_DistantFileAccessor::EntryList;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// One mebibyte; the upload sizes below are chosen around it.
const size_t kBlock = 1 << 20;

// Bytes that differ from block to block and hold NULs and line ends.
std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    // The second term changes every 4096 bytes, so pieces that are swapped or repeated inside a
    // block show: byte 0 is 0, byte 4096 is 1.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31) ^ (i >> 12));
    return bytes;
}

// A local file to upload, removed with its folder.
class LocalSource {
  public:
    explicit LocalSource(const std::string& content)
        : folder(ServerProcess::ScratchFolder("upload-source")), path(folder + "/source.bin") {
        ServerProcess::WriteFile(path, content);
    }
    // Removes the whole folder, so the object must outlive any upload that reads from it.
    ~LocalSource() { ServerProcess::RemoveFolder(folder); }
    Poco::Path File() const { return Poco::Path(path); }

    // Must stay declared before path: members are initialised in this order, and path is built
    // from folder.
    const std::string folder;
    const std::string path;
};

// ---- Forced HTTP statuses -------------------------------------------------

class ScriptedHttp : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server = std::make_unique<ScriptedHttpServer>();
        // Kept for SetUp, which turns a failed start into a failure of each test.
        started = server->Start();
    }
    static void TearDownTestSuite() { server.reset(); }
    void SetUp() override {
        ASSERT_TRUE(started) << "the scripted HTTP server did not start";
        server->SetSilent(false);
        // Drops the hook of an earlier test. It refers to local variables of that test, which are
        // gone by now.
        server->BeforeBody(nullptr);
        server->ClearRequests();
    }
    Poco::URI Base(const std::string& path = "/data/") {
        // The login is part of the location on purpose, so the exact request checks can show that
        // it is not sent.
        return LocationUri("http", server->Port(), path, "user", "pw@x:y");
    }
    static std::unique_ptr<ScriptedHttpServer> server;
    static bool started;
};
std::unique_ptr<ScriptedHttpServer> ScriptedHttp::server;
bool ScriptedHttp::started = false;

struct StatusCase {
    int status;
    const char* reason;
    // The same status can mean different results for the two operations: 201 gives 1 for a write
    // and 0 for a deletion.
    int putResult;
    int deleteResult;
    const char* putLine;     // expected in the log after PUT, or null for no line
    const char* deleteLine;  // likewise after DELETE
};

void PrintTo(const StatusCase& c, std::ostream* out) { *out << "status " << c.status; }

class HttpStatus : public ScriptedHttp, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(HttpStatus, PutAndDeleteResults) {
    const StatusCase& c = GetParam();
    // The server's own phrase differs from the standard one: the log must
    // carry the standard phrase.
    server->Reply(c.status, std::string("Server says ") + c.reason);
    // A null line means that nothing mentioning a URI may be logged; otherwise the text has to
    // appear somewhere in the log.
    auto expectLine = [](const std::string& text, const char* line) {
        if (line) {
            EXPECT_TRUE(Contains(text, line)) << text;
        } else {
            EXPECT_FALSE(Contains(text, "URI")) << text;
        }
    };
    {
        // The capture lives for one operation, so a line of the write cannot satisfy the check of
        // the deletion.
        LogCapture log;
        C_DistantFileAccessor accessor(Base());
        EXPECT_EQ(accessor.SetContent("a.txt", "hello"), c.putResult);
        expectLine(log.Text(), c.putLine);
    }
    {
        // Streamed from a file: the same answer and the same line.
        LocalSource file("hello");
        // The write above has already left a request, and the count below must cover this upload
        // alone.
        server->ClearRequests();
        LogCapture log;
        C_DistantFileAccessor accessor(Base());
        EXPECT_EQ(accessor.SetContentFromFile("a.txt", file.File()), c.putResult);
        expectLine(log.Text(), c.putLine);
        std::vector<ScriptedHttpServer::Request> requests = server->Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].body, "hello");
    }
    {
        LogCapture log;
        C_DistantFileAccessor accessor(Base());
        EXPECT_EQ(accessor.Delete("a.txt"), c.deleteResult);
        expectLine(log.Text(), c.deleteLine);
    }
}

// The texts end before the port, which is not known until the server runs.
const char* const kPutDone = "Content of file successfully written to URI http://127.0.0.1:";
const char* const kDeleteDone = "File successfully deleted from URI http://127.0.0.1:";
const char* const kDeleteRefused = "/data/a.txt: Forbidden or method not allowed";

// A write accepts 200, 201, 202 and 204, a deletion just 200 and 204. With 403 and 405 both report
// a refusal, 3 and 4. The rest are plain failures, 2 and 0, without a line.
INSTANTIATE_TEST_SUITE_P(
    Table, HttpStatus,
    ::testing::Values(StatusCase{200, "OK", 1, 1, kPutDone, kDeleteDone},
                      StatusCase{201, "Created", 1, 0, kPutDone, nullptr},
                      StatusCase{202, "Accepted", 1, 0, kPutDone, nullptr},
                      StatusCase{204, "No Content", 1, 1, kPutDone, kDeleteDone},
                      StatusCase{403, "Forbidden", 3, 4, "/data/a.txt: Forbidden", kDeleteRefused},
                      StatusCase{405, "Not Allowed", 3, 4, "/data/a.txt: Method Not Allowed",
                                 kDeleteRefused},
                      StatusCase{404, "Not Found", 2, 0, nullptr, nullptr},
                      StatusCase{500, "Internal Server Error", 2, 0, nullptr, nullptr}));

struct TargetCase {
    const char* basePath;
    const char* name;
    const char* requestLine;
};

void PrintTo(const TargetCase& c, std::ostream* out) { *out << c.basePath << " + " << c.name; }

class HttpTarget : public ScriptedHttp, public ::testing::WithParamInterface<TargetCase> {};

// The exact request: line, Content-Length, body; no credentials and no
// header of our own.
void ExpectExactPut(const ScriptedHttpServer::Request& request, const std::string& line,
                    const std::string& body) {
    EXPECT_EQ(request.requestLine, line);
    // Compared with == inside EXPECT_TRUE so that a failure prints the two sizes and not megabytes
    // of content.
    EXPECT_TRUE(request.body == body)
        << "body of " << request.body.size() << " bytes, expected " << body.size();
    bool length = false;
    for (const std::string& header : request.headers) {
        if (header == "Content-Length: " + std::to_string(body.size())) {
            length = true;
        } else {
            // Any header besides the right Content-Length has to be Host, so an Authorization
            // header or a second length with another value fails here.
            EXPECT_EQ(header.rfind("Host: ", 0), 0u) << header;
        }
    }
    EXPECT_TRUE(length);
}

TEST_P(HttpTarget, PutRequestIsExact) {
    const TargetCase& c = GetParam();
    server->Reply(201, "Created");
    // The explicit length keeps the NUL in the middle and takes in the literal's closing NUL as
    // well: 10 + 8 + 1 + 3 + 1 = 23 bytes.
    const std::string body("line one\r\nline two\0end", 23);
    C_DistantFileAccessor accessor(Base(c.basePath));
    ASSERT_EQ(accessor.SetContent(c.name, body), 1);
    std::vector<ScriptedHttpServer::Request> requests = server->Requests();
    ASSERT_EQ(requests.size(), 1u);
    ExpectExactPut(requests[0], c.requestLine, body);
}

// Names are resolved against the base like relative links. "/data" without a final slash loses its
// last part, a leading slash replaces the path and "x/.." cancels out. A percent sign in a name is
// plain text, so "100%41.txt" is sent with %25 and not read as an escape.
INSTANTIATE_TEST_SUITE_P(
    Table, HttpTarget,
    ::testing::Values(TargetCase{"/data/", "sub\\a.txt", "PUT /data/sub/a.txt HTTP/1.1"},
                      TargetCase{"/data/", "/top.txt", "PUT /top.txt HTTP/1.1"},
                      TargetCase{"/data", "a.txt", "PUT /a.txt HTTP/1.1"},
                      TargetCase{"/data/", "x/../b.txt", "PUT /data/b.txt HTTP/1.1"},
                      TargetCase{"/data/", "my file#1?.txt",
                                 "PUT /data/my%20file%231%3F.txt HTTP/1.1"},
                      TargetCase{"/data/", "100%41.txt", "PUT /data/100%2541.txt HTTP/1.1"},
                      // Names are UTF-8 inside; HTTP servers get the hosts'
                      // Latin-1, as the files stored there are named.
                      TargetCase{"/data/", "caf\xc3\xa9.txt", "PUT /data/caf%E9.txt HTTP/1.1"}));

// ---- Uploads streamed from a local file ---------------------------------------

class HttpFileUpload : public ScriptedHttp, public ::testing::WithParamInterface<size_t> {};

// Sizes around the block size: every byte arrives once, in order, under a
// Content-Length of the file's size.
TEST_P(HttpFileUpload, RequestIsExact) {
    server->Reply(201, "Created");
    const std::string content = Pattern(GetParam());
    LocalSource file(content);
    ASSERT_EQ(C_DistantFileAccessor(Base()).SetContentFromFile("sub\\a.bin", file.File()), 1);
    std::vector<ScriptedHttpServer::Request> requests = server->Requests();
    ASSERT_EQ(requests.size(), 1u);
    ExpectExactPut(requests[0], "PUT /data/sub/a.bin HTTP/1.1", content);
}

// An empty file, a single byte and the sizes beside one block test the end of the read loop; the
// last size, 2109497 bytes, takes two full blocks and a part.
INSTANTIATE_TEST_SUITE_P(Sizes, HttpFileUpload,
                         ::testing::Values(0, 1, kBlock - 1, kBlock, kBlock + 1,
                                           2 * kBlock + 12345));

// A source that cannot be opened sends nothing.
TEST_F(ScriptedHttp, UnreadableLocalFileSendsNothing) {
    LocalSource file("x");
    LogCapture log;
    const Poco::Path missing(file.folder + "/missing.bin");
    EXPECT_EQ(C_DistantFileAccessor(Base()).SetContentFromFile("a.txt", missing), 2);
    // A folder exists but cannot be read as a file, so it must fail like the missing one.
    EXPECT_EQ(C_DistantFileAccessor(Base()).SetContentFromFile("a.txt", Poco::Path(file.folder)),
              2);
    Poco::URI other = LocationUri("https", server->Port(), "/data/");
    // Here the file is readable and the scheme is the obstacle; the result is the same 2.
    EXPECT_EQ(C_DistantFileAccessor(other).SetContentFromFile("a.txt", file.File()), 2);
    EXPECT_TRUE(server->Requests().empty());
    EXPECT_TRUE(Contains(log.Text(), "missing.bin")) << log.Text();
    // A local failure is logged with the file's name and without the location.
    EXPECT_FALSE(Contains(log.Text(), "URI")) << log.Text();
}

struct SizeChangeCase {
    const char* label;
    // Receives the path and the original size, and runs while the server holds back from reading
    // the body.
    std::function<void(const std::string& path, size_t size)> change;
};

void PrintTo(const SizeChangeCase& c, std::ostream* out) { *out << c.label; }

class HttpSizeChange : public ScriptedHttp, public ::testing::WithParamInterface<SizeChangeCase> {};

// The file changes once its upload has begun: the server holds off reading
// the body until the change is made, so the sender, blocked on a full
// socket, has read only the start of the file. What was sent is not the
// file, and must not be reported as written.
TEST_P(HttpSizeChange, IsNotASuccess) {
    // 64 MiB, far more than the socket buffers are expected to take, so the sender is still busy
    // when the change is made.
    const size_t size = 64 * kBlock;
    LocalSource file(Pattern(size));
    const std::string path = file.path;
    server->Reply(201, "Created");
    // The hook refers to local variables, so it must not outlive this test; SetUp removes it
    // before the next one.
    server->BeforeBody([&] { GetParam().change(path, size); });
    LogCapture log;
    // The scripted 201 must not win: the sender has to notice the change by itself.
    EXPECT_EQ(C_DistantFileAccessor(Base()).SetContentFromFile("a.bin", file.File()), 2);
    EXPECT_TRUE(Contains(log.Text(), "File changed size during the upload")) << log.Text();
    // The server records the request once it has seen the connection end.
    std::vector<ScriptedHttpServer::Request> requests;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Asks again every 10 milliseconds and gives up after 10 seconds, so a lost request fails the
    // test without hanging it.
    while ((requests = server->Requests()).empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(requests.size(), 1u);
    // The announced length was never reached, so the server could not take the body for a complete
    // file.
    EXPECT_LT(requests[0].body.size(), size);
}

// One row cuts half a block off, leaving 66584576 of 67108864 bytes; the other adds a single byte.
// The upload must catch both directions.
INSTANTIATE_TEST_SUITE_P(
    Table, HttpSizeChange,
    ::testing::Values(SizeChangeCase{"shrinks",
                                     [](const std::string& path, size_t size) {
                                         ASSERT_EQ(truncate(path.c_str(),
                                                            static_cast<off_t>(size - kBlock / 2)),
                                                   0);
                                     }},
                      SizeChangeCase{"grows",
                                     [](const std::string& path, size_t) {
                                         // Append mode is needed: opening for plain output would
                                         // empty the file and turn this row into a shrinking one.
                                         std::ofstream out(path, std::ios::binary | std::ios::app);
                                         out << 'x';
                                     }}),
    [](const ::testing::TestParamInfo<SizeChangeCase>& info) { return info.param.label; });

TEST_F(ScriptedHttp, DeleteRequestHasNoBody) {
    server->Reply(204, "No Content");
    C_DistantFileAccessor accessor(Base());
    // The backslash becomes a slash in the request, by the same rule as for a write.
    ASSERT_EQ(accessor.Delete("sub\\a.txt"), 1);
    std::vector<ScriptedHttpServer::Request> requests = server->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].requestLine, "DELETE /data/sub/a.txt HTTP/1.1");
    EXPECT_TRUE(requests[0].body.empty());
}

// A new distant file is created by writing empty content.
TEST_F(ScriptedHttp, EmptyPutSendsLengthZero) {
    server->Reply(201, "Created");
    ASSERT_EQ(C_DistantFileAccessor(Base()).SetContent("new.txt", ""), 1);
    std::vector<ScriptedHttpServer::Request> requests = server->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].requestLine, "PUT /data/new.txt HTTP/1.1");
    // An empty body must still state its length; leaving the header out is not accepted.
    EXPECT_NE(
        std::find(requests[0].headers.begin(), requests[0].headers.end(), "Content-Length: 0"),
        requests[0].headers.end());
}

TEST_F(ScriptedHttp, ConnectionRefusedAndOtherSchemes) {
    LogCapture log;
    // Nothing listens on this port, so the three calls below fail while connecting.
    Poco::URI closed = LocationUri("http", ServerProcess::FreePort(), "/data/");
    EXPECT_EQ(C_DistantFileAccessor(closed).SetContent("a.txt", "x"), 2);
    // The failure value depends on the operation: 0 for deleting and listing, 2 for writing and
    // creating a folder.
    EXPECT_EQ(C_DistantFileAccessor(closed).Delete("a.txt"), 0);
    EXPECT_EQ(C_DistantFileAccessor(closed).CreateDirectory("sub"), 2);
    EntryList list;
    // The server is reachable here, yet listing over HTTP is not supported and must end without a
    // request.
    EXPECT_EQ(C_DistantFileAccessor(Base()).ListFiles("/data/", "Unix", list), 0);
    EXPECT_TRUE(list.empty());
    Poco::URI other = LocationUri("https", server->Port(), "/data/");
    EXPECT_EQ(C_DistantFileAccessor(other).SetContent("a.txt", "x"), 2);
    EXPECT_EQ(C_DistantFileAccessor(other).Delete("a.txt"), 0);
    EXPECT_TRUE(server->Requests().empty());
    EXPECT_FALSE(Contains(log.Text(), "URI")) << log.Text();
}

// A server that takes the connection and never answers holds an operation
// for the time-out, not for ever.
TEST_F(ScriptedHttp, SilentServerFailsAfterTimeout) {
    server->SetSilent(true);
    // The time-out is shared by all accessors of the process, so it has to be put back at the end
    // of the test.
    C_DistantFileAccessor::SetTimeout(1);
    // Pairs each call with its own failure value, as reads, writes, deletions and listings do not
    // share one.
    struct Operation {
        const char* name;
        std::function<int()> run;
        int failure;
    };
    Poco::URI http = Base();
    // Points FTP at the same silent server, so the client waits in vain for the greeting that
    // opens an FTP session.
    Poco::URI ftp = LocationUri("ftp", server->Port(), "/data/", "user", "pw");
    std::string content;
    EntryList list;
    LocalSource file("x");
    // Reads fail with 5, writes and folder creation with 2, deletion and listing with 0. The
    // lambdas use the local variables by reference and run before the test ends.
    const std::vector<Operation> operations = {
        {"http get", [&] { return C_DistantFileAccessor(http).GetContent(content); }, 5},
        {"http put", [&] { return C_DistantFileAccessor(http).SetContent("a", "x"); }, 2},
        {"http put from file",
         [&] { return C_DistantFileAccessor(http).SetContentFromFile("a", file.File()); }, 2},
        {"http delete", [&] { return C_DistantFileAccessor(http).Delete("a"); }, 0},
        {"ftp get", [&] { return C_DistantFileAccessor(ftp).GetContent(content); }, 5},
        {"ftp put", [&] { return C_DistantFileAccessor(ftp).SetContent("a", "x"); }, 2},
        {"ftp put from file",
         [&] { return C_DistantFileAccessor(ftp).SetContentFromFile("a", file.File()); }, 2},
        {"ftp mkdir", [&] { return C_DistantFileAccessor(ftp).CreateDirectory("d"); }, 2},
        {"ftp list", [&] { return C_DistantFileAccessor(ftp).ListFiles("/", "", list); }, 0},
    };
    for (const Operation& operation : operations) {
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(operation.run(), operation.failure) << operation.name;
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The lower bound proves that the call really waited instead of failing at once; the upper
        // one leaves room for a slow machine or more than one wait.
        EXPECT_GE(seconds, 0.9) << operation.name;
        EXPECT_LT(seconds, 6.0) << operation.name;
    }
    // Zero means the default, which the next line shows to be 30.
    C_DistantFileAccessor::SetTimeout(0);
    EXPECT_EQ(C_DistantFileAccessor::GetTimeout(), 30);
}

// ---- nginx with WebDAV ----------------------------------------------------

class NginxDav : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server = std::make_unique<NginxServer>();
        server->Start();
    }
    static void TearDownTestSuite() { server.reset(); }
    // The start result is not kept, since the server can be asked later and also gives the reason
    // for a failure.
    void SetUp() override { ASSERT_TRUE(server->Running()) << server->Error(); }
    static std::unique_ptr<NginxServer> server;
};
std::unique_ptr<NginxServer> NginxDav::server;

TEST_F(NginxDav, PutGetDeleteRoundTrip) {
    LogCapture log;
    Poco::URI base = LocationUri("http", server->Port(), "/data/", "user", "s3cret");
    std::string content(300000, '\0');
    // The bytes run through values that include NUL and line ends, so a text conversion or a C
    // string would alter them.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    // The test does not create the folder first: here a write into a missing folder succeeds,
    // unlike on the FTP server.
    ASSERT_EQ(C_DistantFileAccessor(base).SetContent("sub\\a.txt", content), 1);
    EXPECT_EQ(ServerProcess::ReadFile(server->RootDir() + "/data/sub/a.txt"), content);

    std::string read;
    // Reading takes the URI of the file itself, while writing and deleting take the folder's URI
    // and a name.
    Poco::URI file = LocationUri("http", server->Port(), "/data/sub/a.txt", "user", "s3cret");
    ASSERT_EQ(C_DistantFileAccessor(file).GetContent(read), 1);
    EXPECT_EQ(read, content);

    EXPECT_EQ(C_DistantFileAccessor(base).Delete("sub\\a.txt"), 1);
    EXPECT_FALSE(Poco::File(server->RootDir() + "/data/sub/a.txt").exists());
    // 6 says that the file is absent, as opposed to 5 for a read that failed.
    EXPECT_EQ(C_DistantFileAccessor(file).GetContent(read), 6);
    std::string text = log.Text();
    EXPECT_TRUE(Contains(text, "Content of file successfully read at URI http://127.0.0.1:"));
    EXPECT_TRUE(Contains(text, "Not Found")) << text;
}

// A download written to a stream as it arrives: the whole body, across many
// receive blocks, or a failure when the body breaks off before its announced
// length (what has arrived is no success).
class CannedHttp : public ::testing::Test {
  protected:
    // Serves one connection: reads the request head, sends `head` and
    // `body`, then closes.
    void Serve(const std::string& head, const std::string& body) {
        // Port 0 lets the system choose a free one. Binding and listening happen before the thread
        // starts, so Uri() is valid and a client can connect as soon as Serve returns.
        listener.bind(Poco::Net::SocketAddress("127.0.0.1", 0), true);
        listener.listen(1);
        // head and body are copied into the thread, because the caller's strings may be
        // temporaries that end with the call.
        worker = std::thread([this, head, body]() {
            try {
                Poco::Net::StreamSocket connection = listener.acceptConnection();
                std::string request;
                char block[1024];
                // The blank line marks the end of the request head; a closed connection ends the
                // loop as well.
                while (request.find("\r\n\r\n") == std::string::npos) {
                    int got = connection.receiveBytes(block, sizeof block);
                    if (got <= 0) break;
                    request.append(block, static_cast<size_t>(got));
                }
                std::string reply = head + body;
                size_t sent = 0;
                while (sent < reply.size()) {
                    // sendBytes may take just part of the data, so the loop goes on from where it
                    // stopped.
                    int n = connection.sendBytes(reply.data() + sent,
                                                 static_cast<int>(reply.size() - sent));
                    if (n <= 0) break;
                    sent += static_cast<size_t>(n);
                }
                // Tells the client that no more data follows. When the body is shorter than
                // announced, this is how the break becomes visible.
                connection.shutdownSend();
            } catch (const Poco::Exception&) {
            }
        });
    }
    void TearDown() override {
        // Destroying a thread that can still be joined ends the program, so it is joined here. A
        // test that never called Serve has nothing to wait for.
        if (worker.joinable()) worker.join();
    }
    Poco::URI Uri() { return LocationUri("http", listener.address().port(), "/big.dat"); }

    Poco::Net::ServerSocket listener;
    std::thread worker;
};

TEST_F(CannedHttp, StreamedDownloadHoldsTheWholeBody) {
    // 3158073 bytes, which will not arrive in one receive call.
    const std::string body = Pattern((3u << 20) + 12345);
    Serve("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n", body);
    LogCapture log;
    std::ostringstream out;
    ASSERT_EQ(C_DistantFileAccessor(Uri()).GetContent(out), 1);
    EXPECT_TRUE(out.str() == body) << out.str().size() << " bytes";
    EXPECT_TRUE(Contains(log.Text(), "Content of file successfully read at URI http://127.0.0.1:"));
}

TEST_F(CannedHttp, StreamedDownloadCutShortFails) {
    const std::string body = Pattern((1u << 20) + 100);
    // Announces 5000 bytes more than it sends, then closes the connection.
    Serve("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size() + 5000) + "\r\n\r\n",
          body);
    LogCapture log;
    std::ostringstream out;
    // The partial data may already be in the stream, so the caller has to go by the 5 and not by
    // what it finds there.
    EXPECT_EQ(C_DistantFileAccessor(Uri()).GetContent(out), 5);
    EXPECT_FALSE(Contains(log.Text(), "successfully read"));
}

TEST_F(CannedHttp, StreamedChunkedDownloadIsDecoded) {
    // Two chunks of 5 and 6 bytes and the closing chunk of size 0. Sizes and line ends belong to
    // the transfer and must not reach the output.
    Serve("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
          "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
    std::ostringstream out;
    ASSERT_EQ(C_DistantFileAccessor(Uri()).GetContent(out), 1);
    EXPECT_EQ(out.str(), "hello world");
}

// ---- pyftpdlib --------------------------------------------------------------

class Ftp : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        FtpServer::Options options;
        // Allows the login without a user that a later test depends on.
        options.anonymous = true;
        server = std::make_unique<FtpServer>(options);
        server->Start();
    }
    static void TearDownTestSuite() { server.reset(); }
    void SetUp() override {
        ASSERT_TRUE(server->Running()) << server->Error();
        // Emptied before each test, since several of them expect that a folder or file does not
        // exist yet.
        ServerProcess::RemoveFolder(server->RootDir() + "/store");
        Poco::File(server->RootDir() + "/store").createDirectories();
    }
    Poco::URI Base(const std::string& password = "") {
        // An empty argument stands for the right password, so tests pass one just to have the
        // login rejected.
        return LocationUri("ftp", server->Port(), "/store/", server->Settings().user,
                           password.empty() ? server->Settings().password : password);
    }
    std::string Stored(const std::string& name) {
        return ServerProcess::ReadServerFile(server->RootDir() + "/store", name);
    }
    static std::unique_ptr<FtpServer> server;
};
std::unique_ptr<FtpServer> Ftp::server;

TEST_F(Ftp, StoreIntoMissingFolderIsRefusedUntilCreated) {
    LogCapture log;
    C_DistantFileAccessor accessor(Base());
    // The missing folder gives 3, a refusal, so the caller knows that creating it and trying again
    // makes sense.
    EXPECT_EQ(accessor.SetContent("sub/a.txt", "first"), 3);
    EXPECT_TRUE(Contains(log.Text(), "550")) << log.Text();
    EXPECT_EQ(accessor.CreateDirectory("sub"), 1);
    EXPECT_EQ(accessor.CreateDirectory("sub"), 3);  // exists: 550 again
    // The same accessor is used after a refusal, so one failed call must not spoil the next.
    EXPECT_EQ(accessor.SetContent("sub/a.txt", "second"), 1);
    EXPECT_EQ(Stored("sub/a.txt"), "second");
    std::string text = log.Text();
    EXPECT_TRUE(Contains(text, "Directory successfully created into URI ftp://127.0.0.1:"));
    EXPECT_TRUE(Contains(text, "Content of file successfully written to URI ftp://127.0.0.1:"));
}

// The retry after creating the folder sends the whole file again.
TEST_F(Ftp, FileUploadIntoMissingFolderIsRefusedUntilCreated) {
    // 3146505 bytes, three blocks and a part, so a retry that went on from an old read position
    // would store too little.
    const std::string content = Pattern(3 * kBlock + 777);
    LocalSource file(content);
    LogCapture log;
    C_DistantFileAccessor accessor(Base());
    EXPECT_EQ(accessor.SetContentFromFile("sub/a.bin", file.File()), 3);
    EXPECT_TRUE(Contains(log.Text(), "550")) << log.Text();
    EXPECT_EQ(accessor.CreateDirectory("sub"), 1);
    EXPECT_EQ(accessor.SetContentFromFile("sub/a.bin", file.File()), 1);
    EXPECT_TRUE(Stored("sub/a.bin") == content);
    EXPECT_TRUE(
        Contains(log.Text(), "Content of file successfully written to URI ftp://127.0.0.1:"));
}

TEST_F(Ftp, UnreadableLocalFileSendsNothing) {
    // The file is there beforehand because an FTP store empties its target as soon as it begins;
    // unchanged content shows that none began.
    ServerProcess::WriteFile(server->RootDir() + "/store/a.txt", "kept");
    LocalSource file("x");
    C_DistantFileAccessor accessor(Base());
    EXPECT_EQ(accessor.SetContentFromFile("a.txt", Poco::Path(file.folder + "/missing.bin")), 2);
    EXPECT_EQ(accessor.SetContentFromFile("a.txt", Poco::Path(file.folder)), 2);
    EXPECT_EQ(accessor.SetContentFromFile("b.txt", Poco::Path(file.folder + "/missing.bin")), 2);
    // A store would have emptied the file or made the other.
    EXPECT_EQ(Stored("a.txt"), "kept");
    EXPECT_FALSE(Poco::File(server->RootDir() + "/store/b.txt").exists());
}

TEST_F(Ftp, NamesAreTakenLiterally) {
    C_DistantFileAccessor accessor(Base());
    // The backslash stays part of the file name and makes no folder, in contrast to the HTTP
    // requests above.
    EXPECT_EQ(accessor.SetContent("sub\\a.txt", "one"), 1);
    EXPECT_EQ(Stored("sub\\a.txt"), "one");
    // The UTF-8 bytes go to the server unchanged, where the HTTP side sends Latin-1.
    EXPECT_EQ(accessor.SetContent("caf\xc3\xa9.txt", "two"), 1);
    EXPECT_EQ(Stored("caf\xc3\xa9.txt"), "two");
    // Percent, space, hash and question mark are stored as typed; nothing is escaped or decoded on
    // the way.
    EXPECT_EQ(accessor.SetContent("100%41 #?.txt", "three"), 1);
    EXPECT_EQ(Stored("100%41 #?.txt"), "three");
}

TEST_F(Ftp, ReadAndDelete) {
    std::string content(200000, 'z');
    // A NUL near the start would end the content early if it passed through a C string.
    content[5] = '\0';
    content[7] = '\n';  // a text-mode transfer would turn this into CR LF
    ServerProcess::WriteFile(server->RootDir() + "/store/r.bin", content);
    std::string read;
    Poco::URI file = LocationUri("ftp", server->Port(), "/store/r.bin", server->Settings().user,
                                 server->Settings().password);
    ASSERT_EQ(C_DistantFileAccessor(file).GetContent(read), 1);
    EXPECT_EQ(read, content);
    LogCapture log;
    C_DistantFileAccessor accessor(Base());
    EXPECT_EQ(accessor.Delete("r.bin"), 1);
    EXPECT_FALSE(Poco::File(server->RootDir() + "/store/r.bin").exists());
    // Deleting a file that is gone is refused with 4, while reading it gives 6 for absent.
    EXPECT_EQ(accessor.Delete("r.bin"), 4);
    EXPECT_EQ(C_DistantFileAccessor(file).GetContent(read), 6);
    std::string text = log.Text();
    EXPECT_TRUE(Contains(text, "File successfully deleted from URI ftp://127.0.0.1:"));
    EXPECT_TRUE(Contains(text, "550")) << text;
}

TEST_F(Ftp, WrongPasswordIsAPlainFailure) {
    // The values below are those of plain failures. A refusal such as 3 would wrongly suggest that
    // creating the folder could help.
    Poco::URI wrong = Base("not the password");
    C_DistantFileAccessor accessor(wrong);
    std::string read;
    EntryList list;
    EXPECT_EQ(accessor.SetContent("a.txt", "x"), 2);
    EXPECT_EQ(accessor.Delete("a.txt"), 0);
    EXPECT_EQ(accessor.CreateDirectory("sub"), 2);
    EXPECT_EQ(accessor.ListFiles("/store/", "Unix", list), 0);
    EXPECT_EQ(C_DistantFileAccessor(
                  LocationUri("ftp", server->Port(), "/store/a.txt", "tester", "not the password"))
                  .GetContent(read),
              5);
    // Confirms on the server's disk that the rejected login stored nothing.
    EXPECT_FALSE(Poco::File(server->RootDir() + "/store/a.txt").exists());
}

// A rule without a login reads and writes as "anonymous".
TEST_F(Ftp, EmptyUserLogsInAsAnonymous) {
    Poco::URI anonymous = LocationUri("ftp", server->Port(), "/store/");
    // An empty user and password still leave the colon in the user information, so the accessor
    // cannot test for an empty string to find this case.
    ASSERT_EQ(anonymous.getUserInfo(), ":");
    EXPECT_EQ(C_DistantFileAccessor(anonymous).SetContent("anon.txt", "free"), 1);
    std::string read;
    Poco::URI file = LocationUri("ftp", server->Port(), "/store/anon.txt");
    EXPECT_EQ(C_DistantFileAccessor(file).GetContent(read), 1);
    EXPECT_EQ(read, "free");
    EXPECT_EQ(C_DistantFileAccessor(anonymous).Delete("anon.txt"), 1);
}

TEST_F(Ftp, ListingEdgeCases) {
    LogCapture log;
    EntryList list;
    Poco::File(server->RootDir() + "/store/empty").createDirectories();
    // An existing but empty folder gives 7, so callers can tell it from a failed listing, which
    // gives 0.
    EXPECT_EQ(C_DistantFileAccessor(Base()).ListFiles("/store/empty", "Unix", list), 7);
    EXPECT_TRUE(Contains(log.Text(), "List of files EMPTY in ftp://127.0.0.1:")) << log.Text();
    EXPECT_EQ(C_DistantFileAccessor(Base()).ListFiles("/store/missing", "Unix", list), 0);
    // The two spaces before the address are part of the logged text and must be matched as they
    // are.
    EXPECT_TRUE(Contains(log.Text(), "List of files in  ftp://127.0.0.1:")) << log.Text();
    EXPECT_TRUE(list.empty());
}

// Names are listed in UTF-8, as they are asked for; one that Latin-1 cannot
// hold, which no host could ask for, is left out with a line naming it.
TEST_F(Ftp, ListedNamesLeaveOutThoseLatin1CannotHold) {
    Poco::File(server->RootDir() + "/store/latin").createDirectories();
    // The first name has accented letters that Latin-1 knows, the second a character it lacks, and
    // the third is plain ASCII.
    for (const char* name : {"\xc3\xa9t\xc3\xa9.txt", "\xe2\x82\xac.txt", "plain.txt"}) {
        ServerProcess::WriteFile(server->RootDir() + "/store/latin/" + name, "x");
    }
    LogCapture log;
    EntryList list;
    ASSERT_EQ(C_DistantFileAccessor(Base()).ListFiles("/store/latin", "Unix", list), 1);
    // The server's order is not fixed, so both sides are compared sorted. Strings compare by
    // unsigned byte, which puts "plain.txt" before the accented name.
    std::sort(list.begin(), list.end());
    EXPECT_EQ(list, (EntryList{{"plain.txt", false}, {"\xc3\xa9t\xc3\xa9.txt", false}}));
    EXPECT_TRUE(Contains(log.Text(), "Name '\xe2\x82\xac.txt' listed by ftp://127.0.0.1:"))
        << log.Text();
    EXPECT_TRUE(Contains(log.Text(), "left out: it has no Latin-1 form.")) << log.Text();
}

// ---- Listing formats ------------------------------------------------------

struct ListingCase {
    const char* style;  // the server's LIST layout
    // What the caller claims the layout to be; it may disagree with what the server really sends.
    const char* format;
    bool directoryFlagged;  // whether "reports" comes out as a directory
};

void PrintTo(const ListingCase& c, std::ostream* out) {
    *out << c.style << " server, format '" << c.format << "'";
}

class FtpListing : public ::testing::TestWithParam<ListingCase> {
  protected:
    // Stops the servers at the end of the suite instead of leaving them to the destruction of
    // static objects.
    static void TearDownTestSuite() { servers.clear(); }
    // One server per layout, started on first use (CTest runs each case in a
    // process of its own).
    static FtpServer& Server(const std::string& style) {
        for (auto& server : servers) {
            if (server->Settings().style == style) return *server;
        }
        FtpServer::Options options;
        options.style = style;
        // Held by pointer so that references handed out earlier stay valid when the vector grows.
        servers.push_back(std::make_unique<FtpServer>(options));
        FtpServer& server = *servers.back();
        // A server that did not start is still returned, without its files; the test then fails on
        // Running() and shows the error.
        if (server.Start()) {
            Poco::File(server.RootDir() + "/list/reports").createDirectories();
            ServerProcess::WriteFile(server.RootDir() + "/list/a.txt", "a");
            ServerProcess::WriteFile(server.RootDir() + "/list/aa.txt", "aa");
        }
        return server;
    }
    static std::vector<std::unique_ptr<FtpServer>> servers;
};
std::vector<std::unique_ptr<FtpServer>> FtpListing::servers;

TEST_P(FtpListing, NamesAndDirectoryFlags) {
    const ListingCase& c = GetParam();
    FtpServer& server = Server(c.style);
    ASSERT_TRUE(server.Running()) << server.Error();
    LogCapture log;
    Poco::URI base =
        LocationUri("ftp", server.Port(), "/", server.Settings().user, server.Settings().password);
    // Starts with one entry, because a listing adds to the caller's list and must leave what is
    // already there.
    EntryList list = {{"kept", false}};
    ASSERT_EQ(C_DistantFileAccessor(base).ListFiles("/list", c.format, list), 1);
    // "aa.txt" holds "a.txt", which comes first in the name list and wins;
    // CR LF line ends leave no carriage return in the names.
    EntryList expected = {
        {"kept", false}, {"a.txt", false}, {"a.txt", false}, {"reports", c.directoryFlagged}};
    // The comparison is not sorted, so the order of the entries is checked too.
    EXPECT_EQ(list, expected);
    EXPECT_TRUE(Contains(log.Text(), "List of files successfully retreived from URI ftp://"));
}

// A listed name that would leave the folder, or that no file system holds,
// is left out: no host may ask for it.
TEST(FtpHostileListing, LeavesOutNamesThatWouldLeaveTheFolder) {
    FtpServer::Options options;
    // Holds climbing paths with both separators, an absolute path, a drive prefix, the parent
    // folder and a name of 300 characters, above the usual limit of 255.
    options.extraNames = {"../evil.txt", "sub/../../x", "/etc/passwd",        "..\\evil.txt",
                          "C:evil.txt",  "..",          std::string(300, 'n')};
    FtpServer server(options);
    ASSERT_TRUE(server.Start()) << server.Error();
    Poco::File(server.RootDir() + "/list").createDirectories();
    ServerProcess::WriteFile(server.RootDir() + "/list/good.txt", "g");
    LogCapture log;
    Poco::URI base =
        LocationUri("ftp", server.Port(), "/", server.Settings().user, server.Settings().password);
    EntryList list;
    // Dropping bad names does not make the listing fail: the good entry arrives with result 1.
    ASSERT_EQ(C_DistantFileAccessor(base).ListFiles("/list", "Unix", list), 1);
    EXPECT_EQ(list, (EntryList{{"good.txt", false}}));
    EXPECT_TRUE(Contains(log.Text(), "Name '/etc/passwd' listed by ftp://127.0.0.1:"))
        << log.Text();
}

// The directory is recognised when the format names the server's real layout. "Unix" and "UNIX"
// both work, while "unix", "Mac OS" and an empty format match none. A mismatch costs the flag
// alone; the names still come out, and the result stays 1.
INSTANTIATE_TEST_SUITE_P(
    Table, FtpListing,
    ::testing::Values(ListingCase{"unix", "Unix", true}, ListingCase{"unix", "UNIX", true},
                      ListingCase{"unix", "Ms-dos", false}, ListingCase{"unix", "", false},
                      ListingCase{"unix", "unix", false}, ListingCase{"msdos", "Ms-dos", true},
                      ListingCase{"msdos", "MS-DOS", true}, ListingCase{"msdos", "Unix", false},
                      ListingCase{"os2", "Os2", true}, ListingCase{"os2", "OS2", true},
                      ListingCase{"os2", "Ms-dos", false}, ListingCase{"mac", "Mac", true},
                      ListingCase{"mac", "MAC", true}, ListingCase{"mac", "Mac OS", false}));

}  // namespace

namespace {

// ---- Secrets --------------------------------------------------------------

// Every kind of success and failure against every server, with passwords
// that hold "@", ":", "%" and spaces; then no line of the log may hold a
// password or the user information in any spelling.
TEST(DistantSecrets, NoLogLineHoldsAPassword) {
    NginxServer nginx;
    ASSERT_TRUE(nginx.Start()) << nginx.Error();
    FtpServer ftp;
    ASSERT_TRUE(ftp.Start()) << ftp.Error();
    ScriptedHttpServer scripted;
    ASSERT_TRUE(scripted.Start());
    // A second server that never answers, so the first can keep giving its scripted replies.
    ScriptedHttpServer silent;
    ASSERT_TRUE(silent.Start());
    silent.SetSilent(true);
    // Shortens the waits on the silent server; it is set back to the default before the log is
    // examined.
    C_DistantFileAccessor::SetTimeout(1);

    const std::string password = ftp.Settings().password;  // "p@ss:w%rd x"
    const std::string wrong = "wr@ng:pa%ss word";
    const std::string user = ftp.Settings().user;
    // Begins before the first operation, so the search at the end covers everything they log.
    LogCapture log;
    std::string read;
    EntryList list;
    auto http = [&](int port, const std::string& path) {
        return LocationUri("http", port, path, user, password);
    };
    auto ftpUri = [&](const std::string& path, const std::string& secret) {
        return LocationUri("ftp", ftp.Port(), path, user, secret);
    };
    Poco::File(ftp.RootDir() + "/store").createDirectories();

    // HTTP: success, missing resource (6: absent, not a failed read),
    // refusals, other statuses, no server.
    EXPECT_EQ(C_DistantFileAccessor(http(nginx.Port(), "/d/")).SetContent("a.txt", "x"), 1);
    EXPECT_EQ(C_DistantFileAccessor(http(nginx.Port(), "/d/a.txt")).GetContent(read), 1);
    EXPECT_EQ(C_DistantFileAccessor(http(nginx.Port(), "/d/none.txt")).GetContent(read), 6);
    EXPECT_EQ(C_DistantFileAccessor(http(nginx.Port(), "/d/")).Delete("a.txt"), 1);
    LocalSource file("x");
    for (int status : {403, 405, 500}) {
        scripted.Reply(status, "No");
        C_DistantFileAccessor accessor(http(scripted.Port(), "/d/"));
        // Not being 1 is enough at this point; the exact values for each status are tested above.
        // Reading gives 5 for all three.
        EXPECT_NE(accessor.SetContent("a.txt", "x"), 1);
        EXPECT_NE(accessor.SetContentFromFile("a.txt", file.File()), 1);
        EXPECT_NE(accessor.Delete("a.txt"), 1);
        EXPECT_EQ(C_DistantFileAccessor(http(scripted.Port(), "/d/a.txt")).GetContent(read), 5);
    }
    scripted.Reply(302, "Found");
    // A redirect counts as a failed read.
    EXPECT_EQ(C_DistantFileAccessor(http(scripted.Port(), "/d/a.txt")).GetContent(read), 5);
    int closed = ServerProcess::FreePort();
    EXPECT_EQ(C_DistantFileAccessor(http(closed, "/d/a.txt")).GetContent(read), 5);
    EXPECT_EQ(C_DistantFileAccessor(http(silent.Port(), "/d/a.txt")).GetContent(read), 5);
    // An unknown scheme fails with 5 as well, and its log line must not repeat the location's
    // login.
    Poco::URI sftp = LocationUri("sftp", ftp.Port(), "/d/a.txt", user, password);
    EXPECT_EQ(C_DistantFileAccessor(sftp).GetContent(read), 5);

    // FTP: success, refusals, wrong password, no server, silent server.
    EXPECT_EQ(C_DistantFileAccessor(ftpUri("/store/", password)).SetContent("a.txt", "x"), 1);
    EXPECT_EQ(C_DistantFileAccessor(ftpUri("/store/a.txt", password)).GetContent(read), 1);
    EXPECT_EQ(C_DistantFileAccessor(ftpUri("/store/", password)).SetContent("no/a.txt", "x"), 3);
    EXPECT_EQ(C_DistantFileAccessor(ftpUri("/store/", password))
                  .SetContentFromFile("no/a.txt", file.File()),
              3);
    EXPECT_EQ(C_DistantFileAccessor(ftpUri("/store/", password)).CreateDirectory("x/y"), 3);
    EXPECT_EQ(C_DistantFileAccessor(ftpUri("/store/", password)).ListFiles("/none", "", list), 0);
    EXPECT_EQ(C_DistantFileAccessor(ftpUri("/store/", password)).ListFiles("/store", "", list), 1);
    EXPECT_EQ(C_DistantFileAccessor(ftpUri("/store/none.txt", password)).GetContent(read), 6);
    EXPECT_EQ(C_DistantFileAccessor(ftpUri("/store/", password)).Delete("a.txt"), 1);
    // The passwords hold a space, a percent sign and text that looks like an escape, so each goes
    // through the building and reading of a URI. Rejected logins must give the same values for all
    // of them.
    for (const std::string& secret : {wrong, std::string("a b"), std::string("%25")}) {
        C_DistantFileAccessor accessor(ftpUri("/store/", secret));
        EXPECT_EQ(accessor.SetContent("a.txt", "x"), 2);
        EXPECT_EQ(accessor.SetContentFromFile("a.txt", file.File()), 2);
        EXPECT_EQ(accessor.CreateDirectory("z"), 2);
        EXPECT_EQ(accessor.ListFiles("/store", "Unix", list), 0);
        EXPECT_EQ(C_DistantFileAccessor(ftpUri("/store/a.txt", secret)).GetContent(read), 5);
    }
    Poco::URI noFtp = LocationUri("ftp", closed, "/store/", user, password);
    EXPECT_EQ(C_DistantFileAccessor(noFtp).SetContent("a.txt", "x"), 2);
    EXPECT_EQ(C_DistantFileAccessor(noFtp).ListFiles("/", "", list), 0);
    Poco::URI silentFtp = LocationUri("ftp", silent.Port(), "/store/", user, password);
    EXPECT_EQ(C_DistantFileAccessor(silentFtp).CreateDirectory("z"), 2);
    C_DistantFileAccessor::SetTimeout(0);

    const std::string text = log.Text();
    // The failures were logged, with their reasons...
    for (const char* expected : {"Not Found", "550", "Unknown URI scheme", "Connection refused",
                                 "Timeout", "List of files in  ftp://127.0.0.1:",
                                 "Failed to set content file to URI http://127.0.0.1:"}) {
        EXPECT_TRUE(Contains(text, expected)) << expected << "\n" << text;
    }
    // ...but without the secrets.
    std::vector<std::string> secrets = {password, wrong, user + ":"};
    for (const std::string& secret : {password, wrong}) {
        // Escapes each password in two ways, the second covering colon and at sign too. The string
        // is made anew each round because encode appends to it.
        for (const char* reserved : {"", ":@"}) {
            std::string encoded;
            Poco::URI::encode(secret, reserved, encoded);
            secrets.push_back(encoded);
        }
    }
    for (const std::string& secret : secrets) {
        EXPECT_FALSE(Contains(text, secret)) << "'" << secret << "' in\n" << text;
    }
}

}  // namespace

namespace {

// Accessors on several threads at once share nothing but the time-out.
TEST(DistantConcurrent, ParallelReadsAndWrites) {
    NginxServer nginx;
    ASSERT_TRUE(nginx.Start()) << nginx.Error();
    FtpServer ftp;
    ASSERT_TRUE(ftp.Start()) << ftp.Error();
    Poco::URI http = LocationUri("http", nginx.Port(), "/c/");
    Poco::URI store =
        LocationUri("ftp", ftp.Port(), "/", ftp.Settings().user, ftp.Settings().password);
    // One counter per thread, so no lock is needed: each thread writes just its own element.
    std::vector<int> failures(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is copied because the loop goes on changing it while the threads run.
        threads.emplace_back([&, t] {
            // Odd threads use HTTP and even ones FTP, four of each, so both kinds of session
            // overlap.
            const Poco::URI& base = t % 2 ? http : store;
            for (int i = 0; i < 10; ++i) {
                // Thread and round are both in the name, so no two operations meet on the same
                // file.
                std::string name = "f" + std::to_string(t) + "-" + std::to_string(i) + ".txt";
                // Length and letter depend on the thread: thread 3 in round 2 writes 1302 times
                // 'd'. Content mixed up between threads would be noticed.
                std::string content(1000 + t * 100 + i, static_cast<char>('a' + t));
                std::string read;
                Poco::URI file(base);
                file.setPath(base.getPath() + name);
                // The steps run in order and the first failure skips the rest, so a bad round adds
                // one to the counter and may leave its file on the server.
                if (C_DistantFileAccessor(base).SetContent(name, content) != 1 ||
                    C_DistantFileAccessor(file).GetContent(read) != 1 || read != content ||
                    C_DistantFileAccessor(base).Delete(name) != 1) {
                    ++failures[t];
                }
            }
        });
    }
    // The counters may be read only after the threads have ended.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(8, 0));
}

}  // namespace
