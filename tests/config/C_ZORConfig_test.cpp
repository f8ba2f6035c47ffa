/*
 * Opens XML files from a temporary folder through the shared configuration object and checks what
 * it reads and what it refuses. For external entities, libxml2 first loads the same file with
 * expansion switched on, so that an empty result from the configuration shows a refusal and not a
 * badly written test file. A loopback server counts connections to show that opening a file causes
 * none. Opening and reading both go through GetInstance, so a test has to open its own file before
 * it reads.
 */
#include <gtest/gtest.h>

#include <Poco/Exception.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <atomic>
#include <string>
#include <thread>

#include "config/C_ZORConfig.h"
#include "support/InitTestSupport.h"

using inittest::TempFolder;
using inittest::WriteFile;

namespace {

// A loopback HTTP server that counts requests and answers each with a small
// body: a DTD declaring the entity "fromdtd" for paths ending in ".dtd", the
// text NETWORK otherwise.
class CountingHttpServer {
  public:
    // Port 0 lets the system pick a free port, which Port() then reports. The socket is listening
    // before the thread starts, so a client may connect as soon as the constructor returns.
    CountingHttpServer()
        : listener(Poco::Net::SocketAddress("127.0.0.1", 0)), requests(0), stop(false) {
        worker = std::thread([this] { Serve(); });
    }
    // An idle worker sees the flag after at most one poll timeout. The join is needed because the
    // loop uses the members, and because destroying a joinable std::thread ends the program.
    ~CountingHttpServer() {
        stop = true;
        worker.join();
    }
    int Port() const { return listener.address().port(); }
    int Requests() const { return requests.load(); }

  private:
    void Serve() {
        while (!stop) {
            // The timeout of 50,000 microseconds brings the loop back to the stop flag when nobody
            // connects.
            if (!listener.poll(Poco::Timespan(0, 50000), Poco::Net::Socket::SELECT_READ)) continue;
            Poco::Net::StreamSocket connection;
            try {
                connection = listener.acceptConnection();
            } catch (const Poco::Exception&) {
                continue;
            }
            // Counted before a byte is read, so a client that connects and sends nothing still
            // shows up.
            ++requests;
            std::string request;
            char buffer[1024];
            try {
                // The header may arrive in pieces, so reading goes on until the blank line that
                // ends it. A client silent for two seconds ends the loop too, and what has come so
                // far is answered.
                while (request.find("\r\n\r\n") == std::string::npos &&
                       connection.poll(Poco::Timespan(2, 0), Poco::Net::Socket::SELECT_READ)) {
                    int got = connection.receiveBytes(buffer, sizeof buffer);
                    if (got <= 0) break;
                    request.append(buffer, static_cast<size_t>(got));
                }
                // Cuts the request line before the version: GET /zor.dtd HTTP/1.0 gives GET
                // /zor.dtd, whose last four characters choose the DTD body. Without the marker,
                // find returns npos and the whole text is kept.
                std::string target = request.substr(0, request.find(" HTTP/"));
                std::string body =
                    target.size() > 4 && target.compare(target.size() - 4, 4, ".dtd") == 0
                        ? "<!ENTITY fromdtd \"NETWORK\">"
                        : "NETWORK";
                std::string response =
                    "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body;
                connection.sendBytes(response.data(), static_cast<int>(response.size()));
            } catch (const Poco::Exception&) {
                // A client that went away: the next connection is served.
            }
            connection.close();
        }
    }

    Poco::Net::ServerSocket listener;
    // The worker raises this count while the test thread reads it, and the stop flag goes the
    // other way, so both are atomic.
    std::atomic<int> requests;
    std::atomic<bool> stop;
    std::thread worker;
};

// What a parser with external entities switched on reads from the same file:
// shows that the file really carries an attack.
std::string ReadUnsafely(const std::string& path, const char* xpath) {
    // NOENT puts the content of an entity in place of its reference, and DTDLOAD loads the
    // external subset. A file that can't be parsed gives an empty string, which fails the callers'
    // ASSERT_EQ.
    xmlDocPtr document =
        xmlReadFile(path.c_str(), nullptr,
                    XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (document == nullptr) return "";
    xmlXPathContextPtr context = xmlXPathNewContext(document);
    xmlXPathObjectPtr object =
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath), context);
    // The cast allocates a new string that the caller owns, so it is copied before xmlFree. The
    // document is freed last because the XPath result points to its nodes.
    xmlChar* text = xmlXPathCastToString(object);
    std::string result = reinterpret_cast<const char*>(text);
    xmlFree(text);
    xmlXPathFreeObject(object);
    xmlXPathFreeContext(context);
    xmlFreeDoc(document);
    return result;
}

// The start value tells a read that stored nothing from one that stored empty text, which several
// tests expect.
std::string Read(const char* xpath) {
    std::string value = "unset";
    EXPECT_TRUE(C_ZORConfig::GetInstance()->GetData(xpath, value)) << xpath;
    return value;
}

// Entities declared in the file itself must still expand, both in element text and in attribute
// values: &base;sub becomes /data/sub.
TEST(ZORConfigEntities, InternalEntityResolves) {
    TempFolder folder;
    WriteFile(folder.File("ZOR.xml"),
              "<?xml version=\"1.0\"?>\n"
              "<!DOCTYPE ZORConfiguration [\n"
              "<!ENTITY base \"/data/\">\n"
              "<!ENTITY repo \"DEFAULT\">\n"
              "]>\n"
              "<ZORConfiguration><Path name=\"&repo;\">&base;sub</Path></ZORConfiguration>\n");
    ASSERT_TRUE(C_ZORConfig::GetInstance()->OpenFile(folder.File("ZOR.xml")));
    EXPECT_EQ("/data/sub", Read("//ZORConfiguration/Path"));
    EXPECT_EQ("DEFAULT", Read("//ZORConfiguration/Path/@name"));
}

// Two routes lead to another local file: general.xml takes in its text through a general entity,
// parameter.xml takes in a declaration through a parameter entity.
TEST(ZORConfigEntities, LocalExternalEntitiesAreNotRead) {
    TempFolder folder;
    WriteFile(folder.File("secret.txt"), "SECRET");
    WriteFile(folder.File("extra.dtd"), "<!ENTITY leak \"LEAKED\">");
    WriteFile(folder.File("general.xml"),
              "<?xml version=\"1.0\"?>\n"
              "<!DOCTYPE ZORConfiguration [\n"
              "<!ENTITY secret SYSTEM \"file://" +
                  folder.File("secret.txt") +
                  "\">\n"
                  "]>\n"
                  "<ZORConfiguration><A>&secret;</A><C>kept</C></ZORConfiguration>\n");
    WriteFile(folder.File("parameter.xml"),
              "<?xml version=\"1.0\"?>\n"
              "<!DOCTYPE ZORConfiguration [\n"
              "<!ENTITY % extra SYSTEM \"file://" +
                  folder.File("extra.dtd") +
                  "\">\n"
                  "%extra;\n"
                  "]>\n"
                  "<ZORConfiguration><B>&leak;</B></ZORConfiguration>\n");
    // Both control reads must show the foreign text, or the empty reads below would prove nothing.
    ASSERT_EQ("SECRET", ReadUnsafely(folder.File("general.xml"), "//ZORConfiguration/A"));
    ASSERT_EQ("LEAKED", ReadUnsafely(folder.File("parameter.xml"), "//ZORConfiguration/B"));

    ASSERT_TRUE(C_ZORConfig::GetInstance()->OpenFile(folder.File("general.xml")));
    EXPECT_EQ("", Read("//ZORConfiguration/A"));
    // Shows that the rest of the document was parsed, so A is empty because of its entity and not
    // because of a failed load.
    EXPECT_EQ("kept", Read("//ZORConfiguration/C"));
    // Without the external declarations the entity is undeclared: the file is
    // refused, or at least reads nothing of the other file.
    if (C_ZORConfig::GetInstance()->OpenFile(folder.File("parameter.xml"))) {
        EXPECT_EQ("", Read("//ZORConfiguration/B"));
    }
}

TEST(ZORConfigEntities, NothingGoesToTheNetwork) {
    CountingHttpServer server;
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
    TempFolder folder;
    WriteFile(folder.File("ZOR.xml"),
              "<?xml version=\"1.0\"?>\n"
              "<!DOCTYPE ZORConfiguration SYSTEM \"" +
                  base +
                  "/zor.dtd\" [\n"
                  "<!ENTITY % remote SYSTEM \"" +
                  base +
                  "/remote.dtd\">\n"
                  "%remote;\n"
                  "<!ENTITY net SYSTEM \"" +
                  base +
                  "/text\">\n"
                  "]>\n"
                  "<ZORConfiguration><A>&net;</A><B>&fromdtd;</B><C>kept</C></ZORConfiguration>\n");
    ASSERT_EQ("NETWORK", ReadUnsafely(folder.File("ZOR.xml"), "//ZORConfiguration/A"));
    ASSERT_GT(server.Requests(), 0);

    // Taken after the control load, whose own requests must not count against the configuration.
    const int before = server.Requests();
    ASSERT_TRUE(C_ZORConfig::GetInstance()->OpenFile(folder.File("ZOR.xml")));
    EXPECT_EQ("", Read("//ZORConfiguration/A"));
    EXPECT_EQ("", Read("//ZORConfiguration/B"));
    EXPECT_EQ("kept", Read("//ZORConfiguration/C"));
    // Rules out a fetch whose answer was dropped, which the empty texts alone would not show.
    EXPECT_EQ(before, server.Requests());
}

// Gives each test a new folder with the same small document already open. A failed ASSERT in SetUp
// keeps the test body from running.
class ZORConfigReads : public testing::Test {
  protected:
    void SetUp() override {
        WriteFile(folder.File("ZOR.xml"),
                  "<ZORConfiguration><ZOR><Log><MaxSize>1 M</MaxSize></Log></ZOR>"
                  "<N>42.9</N><M>-3.7</M><T>many</T></ZORConfiguration>");
        ASSERT_TRUE(C_ZORConfig::GetInstance()->OpenFile(folder.File("ZOR.xml")));
    }
    TempFolder folder;
};

// An absent node is no error: GetData succeeds with empty text and GetCount with 0. Starting count
// at -1 shows that the 0 was really stored.
TEST_F(ZORConfigReads, AbsentNodesReadAsEmptyText) {
    EXPECT_EQ("", Read("//ZORConfiguration/ZOR/Log/@Enabled"));
    EXPECT_EQ("1 M", Read("//ZORConfiguration/ZOR/Log/MaxSize"));
    int count = -1;
    EXPECT_TRUE(C_ZORConfig::GetInstance()->GetCount("//ZORConfiguration/Nothing", count));
    EXPECT_EQ(0, count);
}

// Fractions are cut toward zero, 42.9 to 42 and -3.7 to -3, and 1 div 0, infinity in XPath, is
// capped at 2147483647. Text and absent nodes make the call fail but store 0, while a malformed
// expression fails and leaves the starting -1.
TEST_F(ZORConfigReads, Numbers) {
    struct {
        const char* xpath;
        bool ok;
        int value;
    } const cases[] = {
        {"//ZORConfiguration/N", true, 42}, {"//ZORConfiguration/M", true, -3},
        {"//ZORConfiguration/T", false, 0}, {"//ZORConfiguration/Missing", false, 0},
        {"1 div 0", true, 2147483647},      {"//ZORConfiguration/[", false, -1},
    };
    for (const auto& c : cases) {
        int value = -1;
        EXPECT_EQ(c.ok, C_ZORConfig::GetInstance()->GetIntData(c.xpath, value)) << c.xpath;
        EXPECT_EQ(c.value, value) << c.xpath;
    }
    std::string text;
    // A malformed expression fails for text as well, unlike an absent node, which reads as empty.
    EXPECT_FALSE(C_ZORConfig::GetInstance()->GetData("//ZORConfiguration/[", text));
}

// Covers three kinds of failure: a declaration without a root element, mismatched tags and a file
// that does not exist.
TEST(ZORConfigOpen, UnreadableFilesFailAndCloseTheDocument) {
    TempFolder folder;
    WriteFile(folder.File("good.xml"), "<ZORConfiguration><A>a</A></ZORConfiguration>");
    WriteFile(folder.File("declaration.xml"), "<?xml version=\"1.0\"?>\n");
    WriteFile(folder.File("broken.xml"), "<ZORConfiguration><A>a</ZORConfiguration>");
    for (const char* name : {"declaration.xml", "broken.xml", "missing.xml"}) {
        // Opened again in each round so that a document is open before the failing call. The
        // checks after it then show that the old content is gone and not still being served.
        ASSERT_TRUE(C_ZORConfig::GetInstance()->OpenFile(folder.File("good.xml")));
        EXPECT_FALSE(C_ZORConfig::GetInstance()->OpenFile(folder.File(name))) << name;
        EXPECT_FALSE(C_ZORConfig::GetInstance()->IsOpen()) << name;
        std::string text;
        EXPECT_FALSE(C_ZORConfig::GetInstance()->GetData("//ZORConfiguration/A", text)) << name;
    }
}

}  // namespace
