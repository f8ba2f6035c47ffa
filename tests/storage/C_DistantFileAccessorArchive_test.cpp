/*
 * Sends one-file zip archives to real local HTTP and FTP servers and inspects what arrived. Two
 * helpers join the compressor and the distant accessor: one builds an archive and stores it, the
 * other fetches an archive and unpacks its entry. The suite starts both servers once, while each
 * test gets an empty store folder, a fresh source file and a cleared request list. Results are
 * judged by the returned code, the bytes on the server and the captured log, which must not show
 * the password.
 */
#include <Poco/File.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "storage/C_DistantFileAccessor.h"
#include "support/FtpServer.h"
#include "support/LogCapture.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestUris.h"
#include "transform/C_FileCompressor.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct ZipSummary {
    // Stays -1 when the bytes do not open as an archive, which sets that case apart from an
    // archive with no entries.
    zip_int64_t entries = -1;
    std::string name;
    int method = -1;
    std::string content;
};

// What an uploaded archive holds, read back from its bytes.
ZipSummary ReadZip(const std::string& bytes) {
    ZipSummary summary;
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the bytes. The source refers to them directly, so they must
    // outlive the archive.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    zip_error_fini(&error);
    if (!archive) {
        // zip_open_from_source takes over the source only when it succeeds; after a failure it is
        // still ours to free.
        if (source) zip_source_free(source);
        return summary;
    }
    summary.entries = zip_get_num_entries(archive, 0);
    zip_stat_t stat;
    // Reads the first entry alone; callers check the entry count to know that there is no other.
    if (summary.entries > 0 && zip_stat_index(archive, 0, 0, &stat) == 0) {
        summary.name = stat.name;
        summary.method = stat.comp_method;
        // The size in the entry's record is the uncompressed one, so the buffer fits the unpacked
        // text.
        summary.content.resize(stat.size);
        zip_file_t* file = zip_fopen_index(archive, 0, 0);
        if (file) {
            zip_fread(file, &summary.content[0], stat.size);
            zip_fclose(file);
        }
    }
    zip_close(archive);
    return summary;
}

// Holds characters with a meaning inside a URI, so wrong escaping would break the login or show in
// the log.
const char* const kPassword = "zip@pa:ss %x";

// The zipped upload as the file manager makes it: the one-file archive of
// `source` built in `folder`, then sent; 2 when it cannot be built.
int UploadZipped(const std::string& folder, const std::string& source, const std::string& name,
                 const Poco::URI& location) {
    C_FileCompressor compressor;
    const std::string archive = folder + "/built.zip";
    // The entry is named by the last part: "sub\a.txt" gives "a.txt". Without a separator
    // find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole name.
    std::string last = name.substr(name.find_last_of("/\\") + 1);
    // The archive is built first, so an unreadable source ends here before any server is
    // contacted.
    if (!compressor.BuildFileArchive(source, last, archive)) return 2;
    return C_DistantFileAccessor(location).StoreArchive(name, Poco::Path(archive));
}

// The zipped download as the file manager makes it: the archive fetched
// into `folder` and its entry unpacked to `output`.
bool FetchZipped(const std::string& folder, const std::string& name, const Poco::URI& location,
                 const std::string& output) {
    const std::string archive = folder + "/fetched.zip";
    // A failed fetch stops here and nothing is unpacked.
    if (!C_DistantFileAccessor(location).FetchArchive(name, archive).IsOk()) return false;
    C_FileCompressor compressor;
    bool opened = false;
    return compressor
        .UnpackEntry(archive, name.substr(name.find_last_of("/\\") + 1), output, opened)
        .IsOk();
}

class CompressedUpload : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        http = std::make_unique<ScriptedHttpServer>();
        // The result is kept because the HTTP server is started outside any test; SetUp then fails
        // each test if it is false.
        httpStarted = http->Start();
        FtpServer::Options options;
        options.password = kPassword;
        ftp = std::make_unique<FtpServer>(options);
        ftp->Start();
    }
    static void TearDownTestSuite() {
        http.reset();
        ftp.reset();
    }
    void SetUp() override {
        ASSERT_TRUE(httpStarted) << "the scripted HTTP server did not start";
        ASSERT_TRUE(ftp->Running()) << ftp->Error();
        // The server lives as long as the suite, so requests of an earlier test would otherwise be
        // counted in this one.
        http->ClearRequests();
        folder = ServerProcess::ScratchFolder("upload");
        source = folder + "/a.txt";
        ServerProcess::WriteFile(source, content);
        // Removed and created again so that archives and folders of an earlier test cannot make
        // this one pass.
        ServerProcess::RemoveFolder(ftp->RootDir() + "/store");
        Poco::File(ftp->RootDir() + "/store").createDirectories();
    }
    void TearDown() override { ServerProcess::RemoveFolder(folder); }
    // The scheme can be changed while the port stays that of the HTTP server, so a request sent by
    // mistake would be recorded.
    Poco::URI Http(const std::string& scheme = "http") {
        return LocationUri(scheme, http->Port(), "/store/", "user", kPassword);
    }
    Poco::URI Ftp() {
        return LocationUri("ftp", ftp->Port(), "/store/", ftp->Settings().user, kPassword);
    }
    static std::unique_ptr<ScriptedHttpServer> http;
    static bool httpStarted;
    static std::unique_ptr<FtpServer> ftp;
    std::string folder;
    std::string source;
    // The long run of one letter shrinks well under deflate, and the two kinds of line end would
    // show a text conversion.
    const std::string content = std::string(5000, 'q') + "\nend\r\n";
};
std::unique_ptr<ScriptedHttpServer> CompressedUpload::http;
bool CompressedUpload::httpStarted = false;
std::unique_ptr<FtpServer> CompressedUpload::ftp;

struct UploadCase {
    int status;
    int result;
    const char* line;  // expected in the log, or null for no line naming a URI
};

// GoogleTest finds this by name and prints the status; otherwise a failure would show the bytes of
// the struct.
void PrintTo(const UploadCase& c, std::ostream* out) { *out << "status " << c.status; }

class CompressedHttpStatus : public CompressedUpload,
                             public ::testing::WithParamInterface<UploadCase> {};

// One PUT of the whole archive to the name + ".zip" under the location's
// path, with its length and nothing else.
TEST_P(CompressedHttpStatus, PutsOneEntryArchive) {
    const UploadCase& c = GetParam();
    http->Reply(c.status, "Whatever");
    LogCapture log;
    // The backslash in the name becomes a slash in the request, and ".zip" is added after the full
    // name.
    EXPECT_EQ(UploadZipped(folder, source, "sub\\a.txt", Http()), c.result);
    std::vector<ScriptedHttpServer::Request> requests = http->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].requestLine, "PUT /store/sub/a.txt.zip HTTP/1.1");
    std::vector<std::string> headers = requests[0].headers;
    // Sorted so that the order in which the client writes its headers does not matter.
    std::sort(headers.begin(), headers.end());
    const std::vector<std::string> expected = {
        "Content-Length: " + std::to_string(requests[0].body.size()),
        "Host: 127.0.0.1:" + std::to_string(http->Port())};
    // Exact equality also proves that no login was sent, although the location holds a user and a
    // password.
    EXPECT_EQ(headers, expected);
    ZipSummary zip = ReadZip(requests[0].body);
    EXPECT_EQ(zip.entries, 1);
    EXPECT_EQ(zip.name, "a.txt");
    EXPECT_EQ(zip.method, ZIP_CM_DEFLATE);
    EXPECT_EQ(zip.content, content);
    std::string text = log.Text();
    // A null line asks for more than silence about success: no text with "URI" may be logged at
    // all.
    if (c.line) {
        EXPECT_TRUE(Contains(text, c.line)) << text;
    } else {
        EXPECT_FALSE(Contains(text, "URI")) << text;
    }
    EXPECT_FALSE(Contains(text, kPassword)) << text;
}

// 201 and 204 count as stored (1), 403 and 405 as refused (3) and the other statuses as a plain
// failure (2).
INSTANTIATE_TEST_SUITE_P(
    Table, CompressedHttpStatus,
    ::testing::Values(
        UploadCase{201, 1, "Content of sub\\a.txt successfully compressed and written to URI "},
        UploadCase{204, 1, "Content of sub\\a.txt successfully compressed and written to URI "},
        UploadCase{403, 3, "/store/sub/a.txt.zip: Forbidden or method not allowed"},
        UploadCase{405, 3, "Failed to set compressed content sub\\a.txt to URI http://127.0.0.1:"},
        UploadCase{500, 2, nullptr}, UploadCase{409, 2, nullptr}));

TEST_F(CompressedUpload, OtherSchemeAndUnreadableSourceSendNothing) {
    LogCapture log;
    // The source is good here, so the 2 comes from the scheme alone.
    EXPECT_EQ(UploadZipped(folder, source, "a.txt", Http("https")), 2);
    EXPECT_TRUE(Contains(log.Text(), "Unknown sheme for URI https://127.0.0.1:" +
                                         std::to_string(http->Port()) + "/store/"))
        << log.Text();
    EXPECT_EQ(UploadZipped(folder, folder + "/missing.txt", "a.txt", Http()), 2);
    // Covers both calls above: neither the unknown scheme nor the missing source reached the
    // server.
    EXPECT_TRUE(http->Requests().empty());
    // No server listens on this port, so the connection itself fails.
    Poco::URI closed = LocationUri("http", ServerProcess::FreePort(), "/store/", "u", kPassword);
    EXPECT_EQ(UploadZipped(folder, source, "a.txt", closed), 2);
    EXPECT_TRUE(Contains(log.Text(), "Connection refused")) << log.Text();
    EXPECT_FALSE(Contains(log.Text(), kPassword)) << log.Text();
}

TEST_F(CompressedUpload, FtpKeepsTheBackslash) {
    // FTP takes the name as it stands: the file is called "sub\a.txt.zip" and lies directly in the
    // store folder, where HTTP would have used a folder named sub. The entry inside is still
    // "a.txt".
    ASSERT_EQ(UploadZipped(folder, source, "sub\\a.txt", Ftp()), 1);
    ZipSummary zip =
        ReadZip(ServerProcess::ReadServerFile(ftp->RootDir() + "/store", "sub\\a.txt.zip"));
    EXPECT_EQ(zip.entries, 1);
    EXPECT_EQ(zip.name, "a.txt");
    EXPECT_EQ(zip.content, content);
    // Read back with the location's login (a password holding "@", ":", "%"
    // and a space).
    const std::string unpacked = folder + "/unpacked";
    ASSERT_TRUE(FetchZipped(folder, "sub\\a.txt", Ftp(), unpacked));
    EXPECT_EQ(ServerProcess::ReadFile(unpacked), content);
}

// A missing folder shows as a refusal; once it is created the upload passes.
TEST_F(CompressedUpload, FtpMissingFolderIsRefusedUntilCreated) {
    LogCapture log;
    // 3 tells the caller that the server refused the store, which creating the folder can cure.
    EXPECT_EQ(UploadZipped(folder, source, "sub/a.txt", Ftp()), 3);
    ASSERT_EQ(C_DistantFileAccessor(Ftp()).CreateDirectory("sub"), 1);
    EXPECT_EQ(UploadZipped(folder, source, "sub/a.txt", Ftp()), 1);
    EXPECT_EQ(ReadZip(ServerProcess::ReadFile(ftp->RootDir() + "/store/sub/a.txt.zip")).content,
              content);
    Poco::URI wrong = LocationUri("ftp", ftp->Port(), "/store/", ftp->Settings().user, "nope");
    // A rejected login gives 2 instead of 3, so it is not mistaken for a missing folder.
    EXPECT_EQ(UploadZipped(folder, source, "b.txt", wrong), 2);
    std::string text = log.Text();
    EXPECT_TRUE(Contains(text,
                         "Content of sub/a.txt successfully compressed and written to URI "
                         "ftp://127.0.0.1:"))
        << text;
    EXPECT_FALSE(Contains(text, kPassword)) << text;
}

}  // namespace
