/*
 * Checks reading, writing back, storing, creating, deleting and listing of distant files through
 * C_FileManager against real local HTTP and FTP servers. The fixture starts the servers, and its
 * tests go through the manager, then look straight into the servers' root folders to see what
 * arrived. Answers are compared as numeric codes, where 1 is success. The kind given to OfKind
 * picks the stored form: 0 is the plain file, 1 a zip archive named with ".zip" added, and 2 to 4
 * involve a cipher. Two tests outside the fixture run threads against one manager, to check that
 * parallel zip reads keep apart and that a slow store does not block the handle table.
 */
#include <Poco/File.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Path.h>
#include <Poco/URI.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "filemanager/C_FileManager.h"
#include "storage/C_DistantFileAccessor.h"
#include "support/ConversionFixture.h"
#include "support/FtpServer.h"
#include "support/LogCapture.h"
#include "support/NginxServer.h"

namespace {

using zortest::TestFolder;

// One nginx (WebDAV) and two FTP servers for the whole suite: a plain one,
// and one that takes "\" for a folder separator as the servers of the hosts'
// own platform do.
class DistantConversions : public ::testing::Test {
  protected:
    // Googletest calls this once for the fixture and once more for each parameterized class
    // derived from it, as those are suites of their own. The pointers are shared by them, and the
    // suites run one after the other, so a start always follows the reset of the suite before.
    static void SetUpTestSuite() {
        http = std::make_unique<NginxServer>();
        http->Start();
        ftp = std::make_unique<FtpServer>();
        ftp->Start();
        FtpServer::Options backslash;
        backslash.password = "secret";
        backslash.backslashSeparator = true;
        backslashFtp = std::make_unique<FtpServer>(backslash);
        backslashFtp->Start();
    }
    static void TearDownTestSuite() {
        http.reset();
        ftp.reset();
        backslashFtp.reset();
    }
    // The start results are judged here and not in the static set-up, because a fatal assertion in
    // SetUp keeps the test body from running. A server that did not start therefore shows its own
    // error instead of a row of misleading codes.
    void SetUp() override {
        zortest::UseTestKey();
        ASSERT_TRUE(http->Running()) << http->Error();
        ASSERT_TRUE(ftp->Running()) << ftp->Error();
        ASSERT_TRUE(backslashFtp->Running()) << backslashFtp->Error();
    }

    std::string HttpFile(const std::string& name) { return http->RootDir() + "/" + name; }
    std::string FtpFile(const FtpServer& server, const std::string& name) {
        return server.RootDir() + "/" + name;
    }
    // The location URI of a folder of the plain FTP server, with its login.
    Poco::URI FtpLocation(const std::string& path) { return ftp->Location(path); }

    // Opens a working copy holding `content` with the record of `name`.
    int32_t OpenWorkingCopy(const std::string& content, const std::string& name) {
        // The counter gives each copy its own path, so a test can hold several handles at once. A
        // test that needs the path again rebuilds it from the current value of copies.
        std::string path = work / ("copy-" + std::to_string(++copies));
        zortest::WriteFile(path, content);
        int32_t handle = 0;
        // EXPECT is needed here because the ASSERT macros return without a value and do not
        // compile in a function that returns a handle.
        EXPECT_EQ(manager.OpenLocalFile(Poco::Path(path), handle).Code(), 1);
        OpenFileRecord record;
        record.ruleNumber = 0;
        record.repositoryName = "R";
        // WriteBackDistant gets no name from its caller, so this one decides the target:
        // "wb/a.txt" written back to the location "/" ends up as wb/a.txt under the server's root.
        record.fileName = name;
        record.writeAccess = true;
        EXPECT_TRUE(manager.SetRecord(handle, record));
        return handle;
    }

    // A handle counts as open for as long as the manager still finds a record for it. This is how
    // the tests tell a write-back that closed the handle from one that kept it.
    bool IsOpen(int32_t handle) {
        OpenFileRecord record;
        return manager.GetRecord(handle, record);
    }

    // Static because the set-up of a suite runs without a fixture object and the servers must
    // outlive the single tests.
    static std::unique_ptr<NginxServer> http;
    static std::unique_ptr<FtpServer> ftp;
    static std::unique_ptr<FtpServer> backslashFtp;
    // Googletest builds a new fixture object for each test, so the folder, the handle table and
    // the counter start afresh. Files on the servers stay for the later tests of the suite, which
    // is why tests use different names or folders.
    TestFolder work;
    C_FileManager manager;
    int copies = 0;
};

std::unique_ptr<NginxServer> DistantConversions::http;
std::unique_ptr<FtpServer> DistantConversions::ftp;
std::unique_ptr<FtpServer> DistantConversions::backslashFtp;

// ---- Reading -------------------------------------------------------------------

TEST_F(DistantConversions, ReadDistantFileMapsTheAnswers) {
    zortest::WriteFile(HttpFile("read/a.txt"), "served");
    std::string content;
    EXPECT_EQ(manager.ReadDistantFile(Poco::URI(http->Url("/read/a.txt")), content), 1);
    EXPECT_EQ(content, "served");
    std::string missing;
    // A file the HTTP server does not have is answered with 11, not with an empty content and
    // success.
    EXPECT_EQ(manager.ReadDistantFile(Poco::URI(http->Url("/read/missing.txt")), missing), 11);
}

struct DistantZipCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits or underscores. It also names the folder the case is served from.
    const char* label;
    const char* archive;  // served under /zip/, empty for none
    const char* entry;    // its one entry; empty for bytes that are no archive
    // The virtual name asked for, without ".zip". It may hold a sub-folder written with "\".
    const char* name;
    int32_t code;
};

class ReadDistantZip : public DistantConversions,
                       public ::testing::WithParamInterface<DistantZipCase> {};

TEST_P(ReadDistantZip, UnpacksTheFileIntoTheWorkingCopy) {
    const DistantZipCase& c = GetParam();
    zortest::PrivateTemporaryFolder temporary;
    // A folder for each case keeps the archives apart. Several cases use the name a.txt.zip, and
    // NotServed would wrongly succeed if it saw the one left by Found.
    std::string folder = std::string("zip-") + c.label + "/";
    // Looks at the first character, which is the terminating zero for an empty string. With no
    // archive nothing is written, and the request meets a missing file.
    if (*c.archive) {
        zortest::WriteFile(HttpFile(folder + c.archive),
                           *c.entry ? zortest::ZipBytes(c.entry, "zipped") : "not an archive");
    }
    std::string workingPath = work / "copy";
    zortest::WriteFile(workingPath, "");
    EXPECT_EQ(
        manager.ReadDistantZip(Poco::URI(http->Url("/" + folder)), c.name, workingPath).Code(),
        c.code);
    // The content is compared on success only, as nothing is demanded of the working copy after a
    // failed read.
    if (c.code == 1) {
        EXPECT_EQ(zortest::ReadFile(workingPath), "zipped");
    }
    // Runs for failed cases as well, so a read that stops at a broken archive or a missing entry
    // must also clean up its work files.
    EXPECT_EQ(temporary.WorkFiles(), std::vector<std::string>{});
}

// An archive that cannot be fetched or cannot be opened gives 11, while a readable one without the
// wanted entry gives 0. In SubFolder the name sub\a.txt is fetched as sub/a.txt.zip, and the entry
// inside is a.txt without its folder.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadDistantZip,
    ::testing::Values(DistantZipCase{"Found", "a.txt.zip", "a.txt", "a.txt", 1},
                      DistantZipCase{"SubFolder", "sub/a.txt.zip", "a.txt", "sub\\a.txt", 1},
                      DistantZipCase{"NotServed", "", "", "a.txt", 11},
                      DistantZipCase{"ArchiveWithoutTheEntry", "a.txt.zip", "b.txt", "a.txt", 0},
                      DistantZipCase{"NotAnArchive", "a.txt.zip", "", "a.txt", 11}),
    [](const ::testing::TestParamInfo<DistantZipCase>& info) { return info.param.label; });

// ---- Writing back ----------------------------------------------------------------

TEST_F(DistantConversions, FtpWriteBackRefusedIsKeptUntilTheFolderExists) {
    Poco::URI location = FtpLocation("/");
    // The size is 2 * 1048576 + 3 = 2097155 bytes, so the content does not end on a round
    // megabyte. The marker replaces the first 11 bytes without changing the length, and a second
    // attempt that did not begin at the start of the file would lose it.
    std::string content(2 * (1 << 20) + 3, 'w');
    content.replace(0, 11, "first close");
    int32_t handle = OpenWorkingCopy(content, "missing/a.txt");
    // Unlike StoreDistant, a write-back over FTP does not make the missing folder. The refusal
    // gives 14 and the handle is kept, so the content is not lost and the same call can be made
    // again.
    EXPECT_EQ(manager.WriteBackDistant(handle, C_ConversionSteps::OfKind(0), location).Code(), 14);
    EXPECT_TRUE(IsOpen(handle));
    EXPECT_FALSE(zortest::Exists(FtpFile(*ftp, "missing")));

    Poco::File(FtpFile(*ftp, "missing")).createDirectories();
    EXPECT_EQ(manager.WriteBackDistant(handle, C_ConversionSteps::OfKind(0), location).Code(), 1);
    EXPECT_FALSE(IsOpen(handle));
    // Compared inside EXPECT_TRUE so that a mismatch does not print two megabytes of text.
    EXPECT_TRUE(zortest::ReadFile(FtpFile(*ftp, "missing/a.txt")) == content);
}

// A working copy gone before its close fails the write-back, plain or
// zipped, with a line saying why; the handle stays open for a later close.
TEST_F(DistantConversions, WriteBackOfAVanishedWorkingCopyFailsAndKeepsTheHandle) {
    for (uint32_t kind : {0u, 1u}) {
        LogCapture log;
        const std::string name = "vanished" + std::to_string(kind) + ".txt";
        int32_t handle = OpenWorkingCopy("kept", name);
        // The same call is made twice for each kind, first with the working copy gone and then
        // with it restored.
        const auto writeBack = [&]() {
            return manager
                .WriteBackDistant(handle, C_ConversionSteps::OfKind(kind),
                                  Poco::URI(http->Url("/")))
                .Code();
        };
        // OpenWorkingCopy has just raised the counter, so its current value names the copy opened
        // in this round: copy-1 for kind 0, copy-2 for kind 1.
        const std::string copy = work / ("copy-" + std::to_string(copies));
        // An open working copy is read-only, which on Windows stops its removal.
        Poco::File(copy).setWriteable(true);
        Poco::File(copy).remove();
        EXPECT_EQ(writeBack(), 0) << kind;
        EXPECT_TRUE(IsOpen(handle)) << kind;
        EXPECT_FALSE(zortest::Exists(HttpFile(name))) << kind;
        EXPECT_FALSE(zortest::Exists(HttpFile(name + ".zip"))) << kind;
        EXPECT_NE(log.Text().find(copy), std::string::npos) << kind << log.Text();

        // The handle still refers to this path, so putting a file back there is enough for the
        // second close to succeed.
        zortest::WriteFile(copy, "back again");
        EXPECT_EQ(writeBack(), 1) << kind;
        EXPECT_FALSE(IsOpen(handle)) << kind;
    }
}

TEST_F(DistantConversions, WriteBackDistantStoresPlainAndZippedFiles) {
    int32_t plain = OpenWorkingCopy("plain back", "wb/a.txt");
    EXPECT_EQ(
        manager.WriteBackDistant(plain, C_ConversionSteps::OfKind(0), Poco::URI(http->Url("/")))
            .Code(),
        1);
    EXPECT_FALSE(IsOpen(plain));
    // No folder wb was made beforehand: over HTTP the write-back succeeds without one, whereas the
    // FTP part below has to create its folder first.
    EXPECT_EQ(zortest::ReadFile(HttpFile("wb/a.txt")), "plain back");

    Poco::File(FtpFile(*ftp, "wbzip")).createDirectories();
    int32_t zipped = OpenWorkingCopy("zipped back", "a.txt");
    EXPECT_EQ(manager.WriteBackDistant(zipped, C_ConversionSteps::OfKind(1), FtpLocation("/wbzip/"))
                  .Code(),
              1);
    EXPECT_FALSE(IsOpen(zipped));
    // The record's name a.txt gives both names: the archive is a.txt.zip and its single entry is
    // a.txt.
    EXPECT_EQ(zortest::ZipEntries(FtpFile(*ftp, "wbzip/a.txt.zip")),
              std::vector<std::string>{"a.txt"});
    EXPECT_EQ(zortest::ZipEntry(FtpFile(*ftp, "wbzip/a.txt.zip"), "a.txt"), "zipped back");

    // And it reads back through the distant zip read.
    std::string again = work / "again";
    zortest::WriteFile(again, "");
    EXPECT_EQ(manager.ReadDistantZip(FtpLocation("/wbzip/"), "a.txt", again).Code(), 1);
    EXPECT_EQ(zortest::ReadFile(again), "zipped back");
}

// A file stored on an FTP server under a name beyond ASCII is read back and
// deleted under the same name.
TEST_F(DistantConversions, FtpFileOfALatin1NameReadsBackAndIsDeleted) {
    // In a sub-folder the server does not have yet, made on the way.
    const std::string utf8 = "d\xc3\xa9j\xc3\xa0/\xc3\xa9t\xc3\xa9.txt";
    const std::string& name = utf8;
    // Only the last missing folder can be made during a store, as the RefusedTwice case shows.
    // Without latin in place two levels would be missing and the store would be refused.
    Poco::File(FtpFile(*ftp, "latin")).createDirectories();
    std::string source = work / "source";
    zortest::WriteFile(source, "accented");
    // The zipped store comes first and meets the missing sub-folder, so it is the one that has to
    // create it. The plain store then finds the folder there.
    ASSERT_EQ(manager
                  .StoreDistant(Poco::Path(source), FtpLocation("/latin/"), name,
                                C_ConversionSteps::OfKind(1))
                  .Code(),
              1);
    ASSERT_EQ(manager
                  .StoreDistant(Poco::Path(source), FtpLocation("/latin/"), name,
                                C_ConversionSteps::OfKind(0))
                  .Code(),
              1);
    // The files are looked up on disk by their UTF-8 bytes, so a name stored in another encoding
    // would not be found here.
    EXPECT_TRUE(zortest::Exists(FtpFile(*ftp, "latin/" + utf8 + ".zip")));
    EXPECT_TRUE(zortest::Exists(FtpFile(*ftp, "latin/" + utf8)));
    std::string again = work / "again";
    zortest::WriteFile(again, "");
    EXPECT_EQ(manager.ReadDistantZip(FtpLocation("/latin/"), name, again).Code(), 1);
    EXPECT_EQ(zortest::ReadFile(again), "accented");
    std::string plain;
    // ReadDistantFile wants the URI of the file itself, so ReadTarget first joins the location and
    // the name. ReadDistantZip takes the two apart.
    EXPECT_EQ(manager.ReadDistantFile(
                  C_DistantFileAccessor::ReadTarget(FtpLocation("/latin/"), name), plain),
              1);
    EXPECT_EQ(plain, "accented");
    // The same name is deleted twice: kind 1 removes the ".zip" file and kind 0 the plain one, so
    // neither call may touch the other's file.
    for (uint32_t kind : {1u, 0u}) {
        EXPECT_EQ(
            manager.DeleteDistant(FtpLocation("/latin/"), name, C_ConversionSteps::OfKind(kind))
                .Code(),
            1)
            << kind;
    }
    EXPECT_FALSE(zortest::Exists(FtpFile(*ftp, "latin/" + utf8 + ".zip")));
    EXPECT_FALSE(zortest::Exists(FtpFile(*ftp, "latin/" + utf8)));
}

TEST_F(DistantConversions, UriRuleWithACipherIsNotWrittenBackAndNothingIsAsked) {
    // A listener that is never answered tells whether a request was made.
    Poco::Net::ServerSocket listener(Poco::Net::SocketAddress("127.0.0.1", 0));
    std::string url = "http://127.0.0.1:" + std::to_string(listener.address().port()) + "/";
    // These kinds are turned down with 0 before a connection is made, and the handle stays open
    // with its working copy.
    for (uint32_t kind : {2u, 3u, 4u}) {
        int32_t handle = OpenWorkingCopy("secret", "a.txt");
        EXPECT_EQ(manager.WriteBackDistant(handle, C_ConversionSteps::OfKind(kind), Poco::URI(url))
                      .Code(),
                  0)
            << kind;
        EXPECT_TRUE(IsOpen(handle));
    }
    // The system completes a connection to a listening socket even if nobody accepts it, and the
    // listener then becomes readable. Nothing readable within 200000 microseconds, a fifth of a
    // second, means that no connection was tried.
    EXPECT_FALSE(listener.poll(Poco::Timespan(0, 200000), Poco::Net::Socket::SELECT_READ));
}

// ---- Storing and creating --------------------------------------------------------

TEST_F(DistantConversions, StoreDistantCreatesTheMissingFtpFolder) {
    // Larger than one block of the upload, so that the repeated upload must
    // start over from the beginning of the file.
    std::string large(3 * (1 << 20) + 5, '\0');
    // The pattern repeats every 251 bytes, which does not divide a block of 1048576 bytes: the
    // second block starts with 1048576 % 251 = 149 and not with 0. An upload repeated from the
    // wrong block therefore gives a different content, which a constant fill would hide.
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i % 251);
    zortest::WriteFile(work / "large.bin", large);
    // A server that takes "\" for a separator refuses the upload into the
    // missing folder sub; the folder is made and the upload repeated.
    EXPECT_EQ(manager
                  .StoreDistant(Poco::Path(work / "large.bin"), backslashFtp->Location("/"),
                                "sub\\a.txt", C_ConversionSteps::OfKind(0))
                  .Code(),
              1);
    EXPECT_TRUE(zortest::ReadFile(FtpFile(*backslashFtp, "sub/a.txt")) == large);
    zortest::WriteFile(work / "source.txt", "stored");
    // The same with "/" on a plain server, zipped.
    EXPECT_EQ(manager
                  .StoreDistant(Poco::Path(work / "source.txt"), FtpLocation("/"), "zsub/a.txt",
                                C_ConversionSteps::OfKind(1))
                  .Code(),
              1);
    // The folder part of the name goes into the server path only; the entry in the archive is
    // plain a.txt.
    EXPECT_EQ(zortest::ZipEntry(FtpFile(*ftp, "zsub/a.txt.zip"), "a.txt"), "stored");
}

struct StoreDistantCase {
    const char* label;
    bool sourceExists;
    // Replaces the path of the location, so that a location with no path at all can be tried.
    const char* uriPath;
    const char* name;
    uint32_t kind;
    int32_t code;
};

class StoreDistant : public DistantConversions,
                     public ::testing::WithParamInterface<StoreDistantCase> {};

TEST_P(StoreDistant, MapsTheAnswers) {
    const StoreDistantCase& c = GetParam();
    std::string source = work / "source.txt";
    if (c.sourceExists) zortest::WriteFile(source, "content");
    Poco::URI location = FtpLocation("/");
    // Set after the location is built, which changes the path alone and leaves host and login as
    // they were.
    location.setPath(c.uriPath);
    EXPECT_EQ(
        manager
            .StoreDistant(Poco::Path(source), location, c.name, C_ConversionSteps::OfKind(c.kind))
            .Code(),
        c.code);
}

// The failures keep separate codes: 7 for a source file that is missing, 13 for a location without
// a path, 14 for an upload the server refuses even after the attempt to make the folder, and 0 for
// an empty name or a cipher kind.
INSTANTIATE_TEST_SUITE_P(
    Table, StoreDistant,
    ::testing::Values(StoreDistantCase{"Stored", true, "/", "plain.txt", 0, 1},
                      StoreDistantCase{"SourceMissing", false, "/", "plain.txt", 0, 7},
                      StoreDistantCase{"EmptyUriPath", true, "", "plain.txt", 0, 13},
                      StoreDistantCase{"EmptyName", true, "/", "", 0, 0},
                      StoreDistantCase{"CipherKindIsNotStored", true, "/", "plain.txt", 2, 0},
                      // Creating the folder cannot help when its parent is missing.
                      StoreDistantCase{"RefusedTwice", true, "/", "x/y/a.txt", 0, 14}),
    [](const ::testing::TestParamInfo<StoreDistantCase>& info) { return info.param.label; });

TEST_F(DistantConversions, CreateDistantMakesEmptyFiles) {
    std::string empty = work / "empty";
    zortest::WriteFile(empty, "");
    // The caller supplies the empty local file that is sent as the content. The folder new does
    // not exist yet and is made on the way, as in StoreDistant.
    EXPECT_EQ(manager
                  .CreateDistant(FtpLocation("/"), Poco::Path(empty), "new/a.txt",
                                 C_ConversionSteps::OfKind(0))
                  .Code(),
              1);
    EXPECT_TRUE(zortest::Exists(FtpFile(*ftp, "new/a.txt")));
    EXPECT_EQ(zortest::ReadFile(FtpFile(*ftp, "new/a.txt")), "");
    EXPECT_EQ(manager
                  .CreateDistant(Poco::URI(http->Url("/")), Poco::Path(empty), "new/b.txt",
                                 C_ConversionSteps::OfKind(1))
                  .Code(),
              1);
    // For the zip kind the empty file is an archive holding an empty b.txt, not a file of no
    // bytes.
    EXPECT_EQ(zortest::ZipEntry(HttpFile("new/b.txt.zip"), "b.txt"), "");
    // A location without a path gives 0 here, although StoreDistant answers 13 for the same
    // location.
    Poco::URI noPath = FtpLocation("/");
    noPath.setPath("");
    EXPECT_EQ(
        manager.CreateDistant(noPath, Poco::Path(empty), "c.txt", C_ConversionSteps::OfKind(0))
            .Code(),
        0);
}

// ---- Deleting -----------------------------------------------------------------

struct DeleteDistantCase {
    const char* label;
    uint32_t kind;
    // May differ from the name the kind leads to, in which case the deletion must fail and leave
    // this file alone.
    const char* stored;  // the file the server holds
    int32_t code;
};

class DeleteDistant : public DistantConversions,
                      public ::testing::WithParamInterface<DeleteDistantCase> {};

TEST_P(DeleteDistant, DeletesTheNameOfTheKind) {
    const DeleteDistantCase& c = GetParam();
    std::string folder = std::string("del-") + c.label;
    std::string stored = FtpFile(*ftp, folder + "/" + c.stored);
    zortest::WriteFile(stored, "x");
    EXPECT_EQ(manager
                  .DeleteDistant(FtpLocation("/" + folder + "/"), "a.txt",
                                 C_ConversionSteps::OfKind(c.kind))
                  .Code(),
              c.code);
    // The file must be gone exactly when the answer is 1. In ZipLeavesThePlainName kind 1 looks
    // for a.txt.zip, gets 14, and a.txt must still be there.
    EXPECT_EQ(zortest::Exists(stored), c.code != 1);
}

// Cipher kind 2 deletes under the plain name, although storing and writing back with that kind are
// refused.
INSTANTIATE_TEST_SUITE_P(
    Table, DeleteDistant,
    ::testing::Values(DeleteDistantCase{"Plain", 0, "a.txt", 1},
                      DeleteDistantCase{"Zip", 1, "a.txt.zip", 1},
                      DeleteDistantCase{"CipherUsesThePlainName", 2, "a.txt", 1},
                      DeleteDistantCase{"ZipLeavesThePlainName", 1, "a.txt", 14},
                      DeleteDistantCase{"Missing", 0, "other.txt", 14}),
    [](const ::testing::TestParamInfo<DeleteDistantCase>& info) { return info.param.label; });

// ---- Listing ----------------------------------------------------------------------

using Names = std::vector<std::pair<std::string, bool>>;

struct ListDistantCase {
    const char* label;
    uint32_t kind;
    std::vector<const char*> files;  // names in the FTP folder; "x/" is a folder
    int32_t code;
    Names names;  // in any order
};

class ListDistant : public DistantConversions,
                    public ::testing::WithParamInterface<ListDistantCase> {};

TEST_P(ListDistant, ListsTheVirtualNames) {
    const ListDistantCase& c = GetParam();
    std::string folder = std::string("list-") + c.label;
    Poco::File(FtpFile(*ftp, folder)).createDirectories();
    for (const char* file : c.files) {
        std::string path = FtpFile(*ftp, folder + "/" + file);
        // The ending "/" of a table entry such as "c/" is still the last character of the joined
        // path, and it marks a folder to create instead of a file.
        if (path.back() == '/') {
            Poco::File(path).createDirectories();
        } else {
            zortest::WriteFile(path, "x");
        }
    }
    // The list starts with an old entry to show that a listing replaces the contents. If it only
    // appended, "stale" would turn up among the names compared below.
    C_FileManager::EntryList list = {{"stale", false}};
    EXPECT_EQ(manager
                  .ListDistant(FtpLocation("/"), "/" + folder, "Unix", list,
                               C_ConversionSteps::OfKind(c.kind))
                  .Code(),
              c.code);
    if (c.code != 1) return;
    Names names(list.begin(), list.end());
    // Both sides are sorted because the order in which the server lists its files is not part of
    // what is checked.
    std::sort(names.begin(), names.end());
    Names expected = c.names;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

// Kind 1 shows a.txt.zip as a.txt and leaves out b.txt and B.ZIP. The other kinds show names as
// stored, with true marking a folder. An empty folder is answered with 12 and not with success and
// an empty list.
INSTANTIATE_TEST_SUITE_P(
    Table, ListDistant,
    ::testing::Values(
        ListDistantCase{"Zip", 1, {"a.txt.zip", "b.txt", "B.ZIP"}, 1, {{"a.txt", false}}},
        ListDistantCase{"Plain",
                        0,
                        {"a.txt.zip", "b.txt", "c/"},
                        1,
                        {{"a.txt.zip", false}, {"b.txt", false}, {"c", true}}},
        ListDistantCase{"CipherListsStoredNames",
                        2,
                        {"a.txt", "b.kik"},
                        1,
                        {{"a.txt", false}, {"b.kik", false}}},
        ListDistantCase{"EmptyFolder", 0, {}, 12, {}}),
    [](const ::testing::TestParamInfo<ListDistantCase>& info) { return info.param.label; });

TEST_F(DistantConversions, ListDistantOfAnHttpLocationIs0) {
    C_FileManager::EntryList list = {{"stale", false}};
    EXPECT_EQ(
        manager
            .ListDistant(Poco::URI(http->Url("/")), "/", "Unix", list, C_ConversionSteps::OfKind(0))
            .Code(),
        0);
    // The old entry must be gone even though the call fails, so a caller cannot take it for a
    // result.
    EXPECT_TRUE(list.empty());
}

// ---- Distant archives of the same name at the same time ---------------------------

TEST(ConcurrentDistantZip, SameNamedArchivesOfDifferentFoldersKeepTheirContents) {
    NginxServer http;
    ASSERT_TRUE(http.Start()) << http.Error();
    const int kThreads = 4;
    const int kRounds = 10;
    // The archives share their name and entry name and differ only in content, "folder 0" to
    // "folder 3". If two reads shared a temporary file, a thread would find another folder's text
    // in its copy.
    for (int t = 0; t < kThreads; ++t) {
        zortest::WriteFile(http.RootDir() + "/f" + std::to_string(t) + "/a.txt.zip",
                           zortest::ZipBytes("a.txt", "folder " + std::to_string(t)));
    }
    TestFolder work;
    C_FileManager manager;
    // Each thread counts in its own element, so no lock is needed, and the counts are read only
    // after the joins.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The number t is captured by value because the loop changes it while the threads run. The
        // rest is captured by reference and outlives the threads, which are joined before the test
        // ends.
        threads.emplace_back([&, t]() {
            Poco::URI location(http.Url("/f" + std::to_string(t) + "/"));
            for (int round = 0; round < kRounds; ++round) {
                std::string copy =
                    work / ("copy-" + std::to_string(t) + "-" + std::to_string(round));
                zortest::WriteFile(copy, "");
                if (manager.ReadDistantZip(location, "a.txt", copy).Code() != 1 ||
                    zortest::ReadFile(copy) != "folder " + std::to_string(t)) {
                    ++failures[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

// ---- The table while a write-back waits for a server ------------------------------

TEST(ConcurrentWriteBack, TheTableStaysUsableWhileAStoreWaitsForTheServer) {
    // A server that takes the connection and never answers holds the store
    // until the time-out; the table must not be locked meanwhile.
    Poco::Net::ServerSocket silent(Poco::Net::SocketAddress("127.0.0.1", 0));
    std::string url = "http://127.0.0.1:" + std::to_string(silent.address().port()) + "/";
    // The time-out is a static setting shared with the other tests, so the old value is kept and
    // put back after the join.
    int previousTimeout = C_DistantFileAccessor::GetTimeout();
    C_DistantFileAccessor::SetTimeout(2);
    TestFolder work;
    zortest::WriteFile(work / "stored", "content");
    zortest::WriteFile(work / "other", "other");
    C_FileManager manager;
    int32_t handle = 0;
    ASSERT_EQ(manager.OpenLocalFile(Poco::Path(work / "stored"), handle).Code(), 1);
    OpenFileRecord record;
    record.ruleNumber = 0;
    record.repositoryName = "R";
    record.fileName = "a.txt";
    record.writeAccess = true;
    ASSERT_TRUE(manager.SetRecord(handle, record));

    // Atomic because the main thread reads it while the store is still running. The plain variable
    // code is read only after the join, which makes its value visible.
    std::atomic<bool> finished(false);
    int32_t code = -1;
    std::thread store([&]() {
        code =
            manager.WriteBackDistant(handle, C_ConversionSteps::OfKind(0), Poco::URI(url)).Code();
        finished = true;
    });
    // Once the connection waits at the server, the store is under way.
    bool connected = silent.poll(Poco::Timespan(10, 0), Poco::Net::Socket::SELECT_READ);
    int32_t other = 0;
    int32_t opened = manager.OpenLocalFile(Poco::Path(work / "other"), other).Code();
    // Taken right after the open and before the join. If the store held the table's lock,
    // OpenLocalFile would return only once the store had ended, and this would be false.
    bool storeStillWaiting = !finished;
    bool closed = manager.CloseHandle(other);
    // The join comes before the checks, and nothing between the start of the thread and here may
    // leave the test early: destroying a thread that is not joined ends the whole program.
    store.join();
    C_DistantFileAccessor::SetTimeout(previousTimeout);

    EXPECT_TRUE(connected);
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(storeStillWaiting);
    // A server that never answers gives 0, unlike the 14 of an FTP server that refuses the upload.
    EXPECT_EQ(code, 0);
    OpenFileRecord left;
    EXPECT_TRUE(manager.GetRecord(handle, left)) << "a failed store keeps the handle";
}

}  // namespace
