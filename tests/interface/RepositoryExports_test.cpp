// Adding, copying, moving, deleting, listing and writing content out through
// the exported C functions, against local folders and real FTP and HTTP
// servers on 127.0.0.1.

#include <gtest/gtest.h>

#include <Poco/File.h>

#include <fcntl.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/C_LogManager.h"
#include "storage/C_FileLock.h"
#include "storage/C_LocalFileAccessor.h"
#include "support/ConversionFixture.h"
#include "support/FtpServer.h"
#include "support/LockHolder.h"
#include "support/NginxServer.h"
#include "support/ScriptedHttpServer.h"
#include "support/ServerProcess.h"
#include "support/TestSystem.h"
#include "zor.h"

namespace {

// These go both into the options of the test's FTP server and into the rules built by FtpRule, so
// the two sides agree.
const char* const kUser = "zor";
const char* const kPassword = "secret";

// ---- Configuration ------------------------------------------------------------

std::string Operation(const std::string& name, const std::string& value) {
    return "<ExtraOperation name=\"" + name + "\">" + value + "</ExtraOperation>";
}

// The texts go into the XML without escaping, so a folder must not contain characters such as "&"
// or "<"; the operations are ready-made elements from Operation, joined in the order in which they
// apply.
std::string LocalRule(const std::string& folder, const std::string& operations = "") {
    return "<LocationRule><Address><Path>" + folder + "</Path></Address><ExtraOperations>" +
           operations + "</ExtraOperations></LocationRule>";
}

// The path is the folder part of the URI and is given with a slash at both ends. The listing
// format is stated as Unix, which the merged listings further down depend on.
std::string FtpRule(int port, const std::string& path, const std::string& operations = "") {
    return "<LocationRule><Address><Scheme>ftp</Scheme><Authority>127.0.0.1:" +
           std::to_string(port) + "</Authority><URIPath>" + path + "</URIPath><Login>" + kUser +
           "</Login><Password>" + kPassword +
           "</Password><ListFormat>Unix</ListFormat></Address><ExtraOperations>" + operations +
           "</ExtraOperations></LocationRule>";
}

std::string HttpRule(int port, const std::string& path, const std::string& operations = "") {
    return "<LocationRule><Address><Scheme>http</Scheme><Authority>127.0.0.1:" +
           std::to_string(port) + "</Authority><URIPath>" + path +
           "</URIPath></Address><ExtraOperations>" + operations +
           "</ExtraOperations></LocationRule>";
}

// The order of the rules is kept, and it carries meaning: it decides where a store is tried first
// and which rule is "LR number (1)" in the log lines the tests look for.
std::string Repository(const std::string& name, const std::vector<std::string>& rules) {
    std::string xml = "<VirtualRepository name=\"" + name + "\"><LocationRules>";
    for (const std::string& rule : rules) xml += rule;
    return xml + "</LocationRules></VirtualRepository>";
}

// ---- Files --------------------------------------------------------------------

bool IsFile(const std::string& path) {
    Poco::File file(path);
    return file.exists() && file.isFile();
}

// Names come in the file system's own order, so a test either expects a single entry or builds its
// expectation from this same call. Sub-folders are included.
std::vector<std::string> Children(const std::string& folder) {
    std::vector<std::string> names;
    Poco::File(folder).list(names);
    return names;
}

// The content of a virtual file, resolved again; "<code N>" on failure.
std::string ContentOf(const char* repository, const char* fileName) {
    // The buffer holds 65536 bytes, far more than the short texts compared through this helper;
    // larger contents need the block-wise exports. The string is built from the reported size, not
    // from a terminator. Callers recognise a failure by its first six characters, "<code ".
    std::vector<char> buffer(1 << 16);
    uint32_t size = 0;
    int32_t result = ZOR_GetContent(repository, fileName, buffer.data(),
                                    static_cast<uint32_t>(buffer.size()), &size, 1);
    if (result != ZOR_RESULT_SUCCESS) return "<code " + std::to_string(result) + ">";
    return std::string(buffer.data(), size);
}

// ---- Descriptors ----------------------------------------------------------------

// Descriptors of the C runtime: on Windows the one the library uses too
// (the tests link it into their own program), opened in binary mode as a
// host that writes content out must open them.
#if defined(_WIN32)
int MakePipe(int ends[2]) { return _pipe(ends, 1 << 16, _O_BINARY | _O_NOINHERIT); }
int OpenToAppend(const std::string& path) {
    return _open(path.c_str(), _O_WRONLY | _O_APPEND | _O_BINARY);
}
int ReadSome(int descriptor, char* buffer, unsigned size) {
    return _read(descriptor, buffer, size);
}
void CloseDescriptor(int descriptor) { _close(descriptor); }
#else
// As with the Windows call, ends[0] is the read end and ends[1] the write end, and the result is 0
// on success.
int MakePipe(int ends[2]) { return pipe(ends); }
int OpenToAppend(const std::string& path) { return open(path.c_str(), O_WRONLY | O_APPEND); }
// Zero means that the write end has been closed and all data was read, and a negative value is an
// error; the reading loops stop on both.
int ReadSome(int descriptor, char* buffer, unsigned size) {
    return static_cast<int>(read(descriptor, buffer, size));
}
void CloseDescriptor(int descriptor) { close(descriptor); }
#endif

// A write to a pipe whose reader has gone raises SIGPIPE on POSIX, which a
// host keeps away to see the failure; Windows only fails the write.
class IgnoredBrokenPipe {
  public:
#if defined(_WIN32)
    IgnoredBrokenPipe() {}
#else
    // The former handler is put back when the object goes out of scope, so it must be declared
    // before the failing write and live past it, and later tests see the normal behaviour again.
    IgnoredBrokenPipe() { previous = signal(SIGPIPE, SIG_IGN); }
    ~IgnoredBrokenPipe() { signal(SIGPIPE, previous); }

  private:
    void (*previous)(int);
#endif
};

// ---- Fixture ------------------------------------------------------------------

// Members are public: the tables of cases build their configurations
// through them.
class RepositoryExports : public ::testing::Test {
  public:
    // The scratch folder is stored without a trailing separator; whoever builds a path from it
    // adds the slash.
    void SetUp() override { work = ServerProcess::ScratchFolder("repository"); }
    void TearDown() override { ServerProcess::RemoveFolder(work); }

    // A new folder of the test, ending with a separator.
    std::string Folder(const std::string& name) {
        // Creating a folder that exists is no error, so a test can call this again just to get the
        // path. A nested name such as "local/sub" makes the missing parents too.
        std::string path = work + "/" + name + "/";
        Poco::File(path).createDirectories();
        return path;
    }
    std::string Put(const std::string& path, const std::string& content) {
        ServerProcess::WriteFile(path, content);
        return path;
    }
    // The source file the tests add: <work>/source/a.txt.
    std::string Source(const std::string& content = "alpha") {
        return Put(Folder("source") + "a.txt", content);
    }

    // An FTP server with its own root for this test.
    FtpServer& Ftp() {
        // The server starts on first use, so tests that never ask for it do not pay for one, and
        // later calls in the same test get the same port and root. ADD_FAILURE is used because a
        // function that returns a value cannot use the ASSERT_ macros; the test goes on with the
        // server as it is.
        if (!ftp) {
            FtpServer::Options options;
            options.user = kUser;
            options.password = kPassword;
            ftp.reset(new FtpServer(options));
            if (!ftp->Start()) ADD_FAILURE() << ftp->Error();
        }
        return *ftp;
    }
    std::string FtpRoot() { return Ftp().RootDir() + "/"; }

    // An HTTP server (GET, PUT, DELETE) with its own root for this test.
    NginxServer& Http() {
        // Started on demand and kept for the rest of the test in the same way as the FTP server.
        if (!http) {
            http.reset(new NginxServer());
            if (!http->Start()) ADD_FAILURE() << http->Error();
        }
        return *http;
    }

    // Writes ZOR.xml (log on, a DEFAULT repository unless given) into a fresh
    // working folder and initialises the library from it.
    void Init(const std::vector<std::string>& repositories) {
        // No key file is configured here, which is why tests of enciphered rules call UseTestKey
        // after this function. The log must be enabled, since most tests read their evidence from
        // it.
        std::string xml =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ZORConfiguration><ZOR>"
            "<Log Enabled=\"Yes\"><MaxSize>10 M</MaxSize></Log></ZOR><VirtualRepositories>";
        // A configuration without a DEFAULT repository makes ZOR_Init answer 5, so one with an
        // empty local folder is added when the test does not define it. The search relies on the
        // exact attribute text that Repository writes.
        bool hasDefault = false;
        for (const std::string& repository : repositories) {
            xml += repository;
            if (repository.find("name=\"DEFAULT\"") != std::string::npos) hasDefault = true;
        }
        if (!hasDefault) xml += Repository("DEFAULT", {LocalRule(Folder("default"))});
        xml += "</VirtualRepositories></ZORConfiguration>";
        // The counter gives work1, work2 and so on, so a test that initialises twice reads its
        // second configuration from a folder of its own.
        const std::string folder = Folder("work" + std::to_string(++inits));
        Put(folder + "ZOR.xml", xml);
        ASSERT_EQ(ZOR_Init(folder.c_str()), ZOR_RESULT_SUCCESS);
    }

    // The log's text, its lines ended by "\n" alone (Windows ends them with
    // "\r\n").
    std::string Log() {
        // The file is read again on each call, so a check sees all that was logged up to that
        // moment.
        std::string text = ServerProcess::ReadFile(C_LogManager::GetInstance()->CurrentFile());
        // The position is not advanced after an erase: removing "\r" from "a\r\nb" at index 1
        // leaves "\n" there, and the next search goes on from the same place.
        std::string::size_type at = 0;
        while ((at = text.find("\r\n", at)) != std::string::npos) text.erase(at, 1);
        return text;
    }
    bool Logged(const std::string& line) {
        // Framing both texts with line breaks makes this a match of a whole line: "ZOR_Move
        // result: 1" is not found in "ZOR_Move result: 17". The break put in front of the log lets
        // its first line match as well.
        return ("\n" + Log()).find("\n" + line + "\n") != std::string::npos;
    }
    // Used where a line holds a varying part such as a path, and for proving absence, where a
    // substring is the stricter test.
    bool LoggedPart(const std::string& text) { return Log().find(text) != std::string::npos; }

    std::string work;
    std::unique_ptr<FtpServer> ftp;
    std::unique_ptr<NginxServer> http;
    int inits = 0;
    // A file the case adds through the library once it is initialised.
    std::string pendingAdd;
};

// ---- Describing ---------------------------------------------------------------

// The record of a handle of a working copy names the file by its name in the
// repository, sub-folders included: the host gets that name's first 255
// Latin-1 characters, whatever its length in UTF-8 (each "\xE9" takes two
// bytes there).
TEST_F(RepositoryExports, FileInfoByHandleNamesTheFileInLatin1Characters) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows paths hold at most 259 bytes: no name long enough to be cut can be "
                    "stored or asked for there";
#endif
    const std::string folder = FtpRoot();
    // Each part is 100 characters in Latin-1 and 200 bytes in UTF-8. The name two folders deep has
    // 100+1+100+1+5 = 207 characters but 407 bytes, so it must come back whole although its UTF-8
    // form is over 255. The one three folders deep has 308 characters and is cut to 255.
    const std::string latin1Part(100, '\xE9');
    std::string utf8Part;
    for (int i = 0; i < 100; ++i) utf8Part += "\xC3\xA9";
    const std::string twoDeep = latin1Part + "/" + latin1Part + "/a.txt";
    const std::string threeDeep = latin1Part + "/" + latin1Part + "/" + latin1Part + "/a.txt";
    // On disk the folders carry the UTF-8 spelling, while the names handed to the library below
    // are Latin-1; the open only succeeds if the library converts between them.
    Poco::File(folder + utf8Part + "/" + utf8Part + "/" + utf8Part).createDirectories();
    Put(folder + utf8Part + "/" + utf8Part + "/a.txt", "two");
    Put(folder + utf8Part + "/" + utf8Part + "/" + utf8Part + "/a.txt", "three");
    Init({Repository("REPO", {FtpRule(Ftp().Port(), "/")})});
    const struct {
        std::string name;
        std::string described;
    } cases[] = {{twoDeep, twoDeep}, {threeDeep, threeDeep.substr(0, 255)}};
    for (const auto& c : cases) {
        int32_t handle = 0;
        // The rule is an FTP one, so the handle refers to a working copy and not to the stored
        // file; the name reported must still be that of the repository.
        ASSERT_EQ(ZOR_Open("REPO", c.name.c_str(), &handle, 0, 1), ZOR_RESULT_SUCCESS);
        ZOR_FileInfo info;
        ASSERT_EQ(ZOR_GetFileInfoByHandle(handle, &info), ZOR_RESULT_SUCCESS);
        EXPECT_EQ(std::string(info.fileName), c.described) << c.name.size();
        EXPECT_EQ(ZOR_Close(handle), ZOR_RESULT_SUCCESS);
    }
}

// ---- Adding -------------------------------------------------------------------

TEST_F(RepositoryExports, AddStoresZippedInTheFirstRuleAndLeavesTheServerAlone) {
    const std::string zipped = Folder("zipped");
    Init({Repository("DEFAULT", {LocalRule(zipped, Operation("Compression", "zip")),
                                 FtpRule(Ftp().Port(), "/")})});
    const std::string source = Source("alpha");

    EXPECT_EQ(ZOR_AddFileByPath(source.c_str(), "DEFAULT", 0, nullptr), ZOR_RESULT_SUCCESS);

    // A rule with compression stores "a.txt" as "a.txt.zip", with an entry under the original
    // name.
    EXPECT_EQ(zortest::ZipEntry(zipped + "a.txt.zip", "a.txt"), "alpha");
    // A store ends at the first rule that succeeds, so the second rule's server receives nothing.
    EXPECT_TRUE(Children(FtpRoot()).empty());
    EXPECT_TRUE(
        Logged("AddFile: a.txt successfully added to DEFAULT repository in LR number (1)."));
    EXPECT_TRUE(Logged("ZOR_AddFileByPath result: 1"));
    EXPECT_EQ(ContentOf("DEFAULT", "a.txt"), "alpha");
}

TEST_F(RepositoryExports, AddLogsTheFailingFirstRuleAndUsesTheSecond) {
    // A regular file where the first rule's folder should be: nothing can be
    // stored under it.
    const std::string blocker = Put(work + "/blocker", "not a folder");
    // The blocker's path with a slash appended names a folder that cannot exist, so rule 1 fails
    // on any store while its configuration is still valid.
    Init({Repository("DEFAULT", {LocalRule(blocker + "/"), FtpRule(Ftp().Port(), "/")})});
    const std::string source = Source("alpha");

    // A null repository stands for DEFAULT, and a null new name keeps the name of the source file.
    // The failed first rule leaves no trace in the result code, only in the log.
    EXPECT_EQ(ZOR_AddFileByPath(source.c_str(), nullptr, 1, nullptr), ZOR_RESULT_SUCCESS);

    EXPECT_TRUE(Logged("AddFile: Unable to add a.txt to DEFAULT repository in LR number (1)."));
    EXPECT_TRUE(
        Logged("AddFile: a.txt successfully added to DEFAULT repository in LR number (2)."));
    EXPECT_EQ(ServerProcess::ReadFile(FtpRoot() + "a.txt"), "alpha");
}

// What decides is whether the new name "b.txt" is taken; the source's own name being present in
// the repository must not matter.
struct NewNameCase {
    const char* name;
    const char* alreadyStored;  // name already in the repository, or nullptr
    int32_t expected;
};

void PrintTo(const NewNameCase& c, std::ostream* out) { *out << c.name; }

class RepositoryAddNewName : public RepositoryExports,
                             public ::testing::WithParamInterface<NewNameCase> {};

TEST_P(RepositoryAddNewName, ChecksAndStoresTheNewNameAndNamesTheSourceInMessages) {
    const NewNameCase& c = GetParam();
    const std::string blocker = Put(work + "/blocker", "not a folder");
    const std::string folder = Folder("store");
    if (c.alreadyStored != nullptr) Put(folder + c.alreadyStored, "old");
    // Rule 1 is blocked in each case, so a successful add logs both the failure and the success
    // line. Both lines name "a.txt", the source, although the stored file is "b.txt".
    Init({Repository("DEFAULT", {LocalRule(blocker + "/"), LocalRule(folder)})});
    const std::string source = Source("alpha");

    EXPECT_EQ(ZOR_AddFileByPath(source.c_str(), "DEFAULT", 0, "b.txt"), c.expected);

    if (c.expected == ZOR_RESULT_SUCCESS) {
        EXPECT_EQ(ServerProcess::ReadFile(folder + "b.txt"), "alpha");
        EXPECT_TRUE(Logged("AddFile: Unable to add a.txt to DEFAULT repository in LR number (1)."));
        EXPECT_TRUE(
            Logged("AddFile: a.txt successfully added to DEFAULT repository in LR number (2)."));
    } else {
        EXPECT_EQ(ServerProcess::ReadFile(folder + "b.txt"), "old");
        // The name is checked before any rule is tried, so a refusal leaves no line at all about
        // storing, not even for the blocked rule.
        EXPECT_FALSE(LoggedPart("AddFile: "));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepositoryAddNewName,
    ::testing::Values(NewNameCase{"NothingThere", nullptr, ZOR_RESULT_SUCCESS},
                      NewNameCase{"SourceNameThere", "a.txt", ZOR_RESULT_SUCCESS},
                      NewNameCase{"NewNameThere", "b.txt", ZOR_RESULT_ALREADY_EXISTS}),
    [](const ::testing::TestParamInfo<NewNameCase>& info) { return info.param.name; });

// ---- Existing names -------------------------------------------------------------

struct ExistingNameCase {
    // One table serves both exports, since they share the overwrite rule but not the message: only
    // the add logs that the name already exists.
    const char* name;
    bool copy;  // else add
    uint8_t overwrite;
    int32_t expected;
    bool message;  // the add's "already exists" message
};

void PrintTo(const ExistingNameCase& c, std::ostream* out) { *out << c.name; }

class RepositoryExistingName : public RepositoryExports,
                               public ::testing::WithParamInterface<ExistingNameCase> {};

TEST_P(RepositoryExistingName, IsKeptWithoutOverwriteAndReplacedWithIt) {
    const ExistingNameCase& c = GetParam();
    const std::string from = Folder("from");
    const std::string target = Folder("target");
    Put(from + "a.txt", "new");
    Put(target + "a.txt", "old");
    Init({Repository("FROM", {LocalRule(from)}), Repository("TARGET", {LocalRule(target)})});

    int32_t result =
        c.copy ? ZOR_Copy("FROM", "TARGET", "a.txt", c.overwrite, nullptr)
               : ZOR_AddFileByPath((from + "a.txt").c_str(), "TARGET", c.overwrite, nullptr);

    EXPECT_EQ(result, c.expected);
    // The content proves what the code claims: a refusal must leave "old" in place, and a success
    // must have replaced it.
    EXPECT_EQ(ServerProcess::ReadFile(target + "a.txt"),
              c.expected == ZOR_RESULT_SUCCESS ? "new" : "old");
    EXPECT_EQ(Logged("Impossible to add this file : a file with the same name already exists "
                     "into the virtual repository!"),
              c.message);
    // A refused overwrite is neither a success nor a failed rule, so neither kind of line may
    // appear.
    if (c.expected == ZOR_RESULT_ALREADY_EXISTS) {
        EXPECT_FALSE(LoggedPart("successfully"));
        EXPECT_FALSE(LoggedPart("Unable to"));
    } else {
        EXPECT_TRUE(Logged(c.copy ? "CopyFile: a.txt successfully copied to TARGET repository in "
                                    "LR number (1)."
                                  : "AddFile: a.txt successfully added to TARGET repository in "
                                    "LR number (1)."));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepositoryExistingName,
    ::testing::Values(
        ExistingNameCase{"CopyWithoutOverwrite", true, 0, ZOR_RESULT_ALREADY_EXISTS, false},
        ExistingNameCase{"CopyWithOverwrite", true, 1, ZOR_RESULT_SUCCESS, false},
        // Only exactly 1 means true.
        ExistingNameCase{"CopyWithOverwriteTwo", true, 2, ZOR_RESULT_ALREADY_EXISTS, false},
        ExistingNameCase{"AddWithoutOverwrite", false, 0, ZOR_RESULT_ALREADY_EXISTS, true},
        ExistingNameCase{"AddWithOverwrite", false, 1, ZOR_RESULT_SUCCESS, false}),
    [](const ::testing::TestParamInfo<ExistingNameCase>& info) { return info.param.name; });

TEST_F(RepositoryExports, CopyFromNullSourceRepositoryReadsDefault) {
    const std::string defaults = Folder("defaults");
    const std::string other = Folder("other");
    Put(defaults + "a.txt", "from default");
    Init({Repository("DEFAULT", {LocalRule(defaults)}), Repository("OTHER", {LocalRule(other)})});

    EXPECT_EQ(ZOR_Copy(nullptr, "OTHER", "a.txt", 0, nullptr), ZOR_RESULT_SUCCESS);
    // An empty source repository means DEFAULT just as a null one does. The two calls store under
    // different names, so each leaves its own proof.
    EXPECT_EQ(ZOR_Copy("", "OTHER", "a.txt", 1, "b.txt"), ZOR_RESULT_SUCCESS);

    EXPECT_EQ(ServerProcess::ReadFile(other + "a.txt"), "from default");
    EXPECT_EQ(ServerProcess::ReadFile(other + "b.txt"), "from default");
    EXPECT_EQ(ServerProcess::ReadFile(defaults + "a.txt"), "from default");
    // The log gives the resolved name DEFAULT although the call passed null.
    EXPECT_TRUE(Logged("Copy a.txt from DEFAULT repository to OTHER repository required."));
    EXPECT_TRUE(
        Logged("CopyFile: a.txt successfully copied to OTHER repository in LR number (1)."));
}

// ---- Moving ---------------------------------------------------------------------

TEST_F(RepositoryExports, MoveDeletesTheSourceFromEveryLocation) {
    const std::string local = Folder("local");
    const std::string target = Folder("target");
    Put(local + "a.txt", "local copy");
    Put(FtpRoot() + "a.txt", "distant copy");
    // The two copies differ in content, which shows that the first rule's copy is the one moved.
    Init({Repository("SRC", {LocalRule(local), FtpRule(Ftp().Port(), "/")}),
          Repository("TARGET", {LocalRule(target)})});

    EXPECT_EQ(ZOR_Move("SRC", "TARGET", "a.txt", 0, nullptr), ZOR_RESULT_SUCCESS);

    EXPECT_EQ(ServerProcess::ReadFile(target + "a.txt"), "local copy");
    // Both locations lose the file, the second one too although it was not the copy that was read.
    // Otherwise the name would still be found in the source repository after the move.
    EXPECT_FALSE(IsFile(local + "a.txt"));
    EXPECT_FALSE(IsFile(FtpRoot() + "a.txt"));
    EXPECT_TRUE(Logged("Move file from SRC repository to TARGET repository required."));
    EXPECT_TRUE(
        Logged("MoveFile: a.txt successfully moved to TARGET repository in LR number (1)."));
    EXPECT_TRUE(Logged("ZOR_Move result: 1"));
}

TEST_F(RepositoryExports, MoveWhoseSourceCannotBeDeletedIsUndone) {
    const std::string from = Folder("from");
    const std::string target = Folder("target");
    Put(from + "a.txt", "keep me");
    Init({Repository("SRC", {LocalRule(from)}), Repository("TARGET", {LocalRule(target)})});
    // The lock is named after the source file. While it is held elsewhere the source can still be
    // read, so the move gets as far as storing the target and fails only when it deletes the
    // source.
    testsystem::LockHolder holder(C_FileLock::NameOf(from + "a.txt"));
    ASSERT_TRUE(holder.Held());

    EXPECT_EQ(ZOR_Move("SRC", "TARGET", "a.txt", 0, "b.txt"), ZOR_RESULT_FAILURE);

    // The new file is removed again, so a failed move leaves one copy and not two. The log still
    // holds the success line of the store, followed by the failed deletion.
    EXPECT_FALSE(IsFile(target + "b.txt"));
    EXPECT_EQ(ServerProcess::ReadFile(from + "a.txt"), "keep me");
    EXPECT_TRUE(
        Logged("MoveFile: a.txt successfully moved to TARGET repository in LR number (1)."));
    EXPECT_TRUE(Logged("MoveFile failed: Unable to delete a.txt from (SRC)."));
    EXPECT_TRUE(Logged("ZOR_Move result: 0"));
}

// A move with overwrite onto a file the target already holds, whose source
// then cannot be deleted: the undo gives the target its former content back,
// in its stored form, instead of deleting it.
struct FormerTargetCase {
    // A case varies how the target stores the file and whether anything was there before. The
    // functions take the fixture so that they can start servers and reach its folders, which do
    // not exist yet when the table is built.
    const char* name;
    // Builds the target's rules.
    std::function<std::string(RepositoryExports&)> rules;
    // The target then gets "former" as a.txt through the library itself.
    bool seeded;
    // What the target holds as a.txt after the undo (nullptr: nothing), and
    // whether it was the store's location that got its content back.
    const char* after;
    // False where the location that took the store was empty before: the undo then deletes what
    // was stored. True where its former content has to be put back.
    bool restored;
    // Checks the stored form after the undo.
    std::function<void(RepositoryExports&)> check;
};

void PrintTo(const FormerTargetCase& c, std::ostream* out) { *out << c.name; }

// The second part of the parameter chooses between the direct call and the background task, which
// must undo in the same way.
class RepositoryMoveUndo
    : public RepositoryExports,
      public ::testing::WithParamInterface<std::tuple<FormerTargetCase, bool>> {};

// The status of a background task once it has left the running state.
int32_t FinishedStatus(int32_t threadHandle) {
    // The task is polled until it has left both the created and the running state, for at most 60
    // seconds. After that the unfinished status is returned, which makes the comparison fail
    // instead of blocking the run.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int32_t status = ZOR_GetStatusByThreadHandle(threadHandle);
    while ((status == ZOR_RESULT_TASK_CREATED || status == ZOR_RESULT_TASK_RUNNING) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        status = ZOR_GetStatusByThreadHandle(threadHandle);
    }
    return status;
}

TEST_P(RepositoryMoveUndo, GivesTheTargetItsFormerContentBack) {
    const FormerTargetCase& c = std::get<0>(GetParam());
    const bool background = std::get<1>(GetParam());
    const std::string from = Folder("from");
    Put(from + "a.txt", "moved");
    // Made before the rules are built, because they name this folder by its path and one case puts
    // an archive into it.
    Folder("target");
    Init({Repository("SRC", {LocalRule(from)}), Repository("TARGET", {c.rules(*this)})});
    // The configuration written by Init has no key, so this has to follow it; the enciphered case
    // needs the key both for seeding and for reading back.
    zortest::UseTestKey();
    // Seeding goes through the library so that "former" lies there in exactly the form the rule
    // produces, zipped, enciphered or on a server. The read afterwards makes sure that there is
    // something to restore.
    if (c.seeded) {
        const std::string seed = Put(Folder("seed") + "a.txt", "former");
        ASSERT_EQ(ZOR_AddFileByPath(seed.c_str(), "TARGET", 1, nullptr), ZOR_RESULT_SUCCESS);
        ASSERT_EQ(ContentOf("TARGET", "a.txt"), "former");
    }
    // Named locks live under the temporary folder too: the child that holds
    // the source's lock must use the same one.
    zortest::PrivateTemporaryFolder temporary;
    // Only the source is locked, so reading it and replacing the target both succeed, and the move
    // fails at its last step with the old target already overwritten.
    testsystem::LockHolder holder(C_FileLock::NameOf(from + "a.txt"));
    ASSERT_TRUE(holder.Held());

    if (background) {
        int32_t handle = 0;
        // The background call itself only reports that the task was started; the failure arrives
        // as the status of the task.
        ASSERT_EQ(ZOR_Move_Async("SRC", "TARGET", "a.txt", 1, nullptr, &handle),
                  ZOR_RESULT_TASK_RUNNING);
        EXPECT_EQ(FinishedStatus(handle), ZOR_RESULT_FAILURE);
    } else {
        EXPECT_EQ(ZOR_Move("SRC", "TARGET", "a.txt", 1, nullptr), ZOR_RESULT_FAILURE);
        EXPECT_TRUE(Logged("ZOR_Move result: 0"));
    }

    // Whatever the move set aside for the undo must be gone once it is finished.
    EXPECT_EQ(temporary.WorkFiles(), std::vector<std::string>());
    EXPECT_TRUE(
        Logged("MoveFile: a.txt successfully moved to TARGET repository in LR number (1)."));
    EXPECT_TRUE(Logged("MoveFile failed: Unable to delete a.txt from (SRC)."));
    EXPECT_EQ(ServerProcess::ReadFile(from + "a.txt"), "moved");
    if (c.after != nullptr) {
        EXPECT_EQ(ContentOf("TARGET", "a.txt"), c.after);
    } else {
        EXPECT_EQ(ContentOf("TARGET", "a.txt").compare(0, 6, "<code "), 0);
    }
    EXPECT_EQ(
        Logged("MoveFile: former content of a.txt restored in TARGET repository in LR number (1)."),
        c.restored);
    // The undo takes one of two ways, putting the old content back or deleting the stored file, so
    // this line appears exactly when the restoring one does not.
    EXPECT_EQ(LoggedPart("Delete file in TARGET repository required."), !c.restored);
    c.check(*this);
}

// Nine stored forms are combined with both ways of calling, which gives 18 tests; the background
// ones get the suffix "Background" in their names.
INSTANTIATE_TEST_SUITE_P(
    Cases, RepositoryMoveUndo,
    ::testing::Combine(
        ::testing::Values(
            FormerTargetCase{
                "PlainFolder", [](RepositoryExports& t) { return LocalRule(t.work + "/target/"); },
                true, "former", true,
                [](RepositoryExports& t) {
                    EXPECT_EQ(ServerProcess::ReadFile(t.work + "/target/a.txt"), "former");
                    EXPECT_EQ(Children(t.work + "/target/"), std::vector<std::string>{"a.txt"});
                }},
            FormerTargetCase{
                "NothingThereBefore",
                [](RepositoryExports& t) { return LocalRule(t.work + "/target/"); }, false, nullptr,
                false,
                [](RepositoryExports& t) { EXPECT_TRUE(Children(t.work + "/target/").empty()); }},
            // The store goes to the first rule, which held nothing; the file
            // of the second rule was never touched and stays.
            FormerTargetCase{"HeldByALaterRuleOnly",
                             [](RepositoryExports& t) {
                                 t.Put(t.Folder("later") + "a.txt", "former");
                                 return LocalRule(t.work + "/target/") +
                                        LocalRule(t.work + "/later/");
                             },
                             false, "former", false,
                             [](RepositoryExports& t) {
                                 EXPECT_TRUE(Children(t.work + "/target/").empty());
                                 EXPECT_EQ(ServerProcess::ReadFile(t.work + "/later/a.txt"),
                                           "former");
                             }},
            FormerTargetCase{
                "FolderArchive",
                [](RepositoryExports& t) {
                    // An archive named after the repository holds the files of the whole folder.
                    // The unrelated entry "b.txt" is there to show that neither the store nor the
                    // undo loses its neighbours.
                    zortest::MakeZip(t.work + "/target/TARGET.zip", {{"b.txt", "other"}});
                    return LocalRule(t.work + "/target/", Operation("Compression", "zip"));
                },
                true, "former", true,
                [](RepositoryExports& t) {
                    const std::string archive = t.work + "/target/TARGET.zip";
                    EXPECT_EQ(zortest::ZipEntry(archive, "a.txt"), "former");
                    EXPECT_EQ(zortest::ZipEntry(archive, "b.txt"), "other");
                    EXPECT_EQ(Children(t.work + "/target/"),
                              std::vector<std::string>{"TARGET.zip"});
                }},
            FormerTargetCase{
                "FileArchive",
                [](RepositoryExports& t) {
                    // Without an archive named after the repository, the file gets one of its own,
                    // "a.txt.zip", and the undo must leave that single file and nothing beside it.
                    return LocalRule(t.work + "/target/", Operation("Compression", "zip"));
                },
                true, "former", true,
                [](RepositoryExports& t) {
                    EXPECT_EQ(zortest::ZipEntry(t.work + "/target/a.txt.zip", "a.txt"), "former");
                    EXPECT_EQ(Children(t.work + "/target/"), std::vector<std::string>{"a.txt.zip"});
                }},
            FormerTargetCase{"Enciphered",
                             [](RepositoryExports& t) {
                                 return LocalRule(t.work + "/target/", Operation("Cipher", "AES"));
                             },
                             true, "former", true,
                             [](RepositoryExports& t) {
                                 std::string plain;
                                 // The stored bytes are deciphered here instead of being compared,
                                 // so the check covers what they hold and also proves that the
                                 // restored file is still enciphered.
                                 EXPECT_TRUE(zortest::Deciphered(
                                     ServerProcess::ReadFile(t.work + "/target/a.txt.kik"), plain));
                                 EXPECT_EQ(plain, "former");
                             }},
            FormerTargetCase{"FtpFolder",
                             [](RepositoryExports& t) { return FtpRule(t.Ftp().Port(), "/"); },
                             true, "former", true,
                             [](RepositoryExports& t) {
                                 EXPECT_EQ(ServerProcess::ReadFile(t.FtpRoot() + "a.txt"),
                                           "former");
                             }},
            FormerTargetCase{
                "HttpFolder", [](RepositoryExports& t) { return HttpRule(t.Http().Port(), "/"); },
                true, "former", true,
                [](RepositoryExports& t) {
                    EXPECT_EQ(ServerProcess::ReadFile(t.Http().RootDir() + "/a.txt"), "former");
                }},
            FormerTargetCase{"FtpZipped",
                             [](RepositoryExports& t) {
                                 return FtpRule(t.Ftp().Port(), "/",
                                                Operation("Compression", "zip"));
                             },
                             true, "former", true,
                             [](RepositoryExports& t) {
                                 // The former archive has to be back on the server under its
                                 // zipped name, and no plain "a.txt" may have been left next to it
                                 // by the undo.
                                 EXPECT_EQ(zortest::ZipEntry(t.FtpRoot() + "a.txt.zip", "a.txt"),
                                           "former");
                                 EXPECT_FALSE(IsFile(t.FtpRoot() + "a.txt"));
                             }}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<FormerTargetCase, bool>>& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "Background" : "");
    });

TEST_F(RepositoryExports, MoveIntoALocationTheSourceRepositoryAlsoHasKeepsTheMovedFile) {
    const std::string first = Folder("first");
    const std::string shared = Folder("shared");
    Put(first + "a.txt", "moved");
    // The shared folder is the second location of SRC and the only one of TARGET, so the move
    // stores into a place that its own clean-up would normally empty.
    Init({Repository("SRC", {LocalRule(first), LocalRule(shared)}),
          Repository("TARGET", {LocalRule(shared)})});

    EXPECT_EQ(ZOR_Move("SRC", "TARGET", "a.txt", 1, nullptr), ZOR_RESULT_SUCCESS);

    // The first location is cleared as in any move, but the one that just received the file is
    // spared; deleting from both would lose the only copy.
    EXPECT_FALSE(IsFile(first + "a.txt"));
    EXPECT_EQ(ServerProcess::ReadFile(shared + "a.txt"), "moved");
    EXPECT_EQ(ContentOf("TARGET", "a.txt"), "moved");
}

// A copy or a move onto the source's own stored file: the file stays whole
// and readable through the target, and the move deletes nothing.
struct OwnFileCase {
    // The setup function adds the repositories to the list it is given and returns the path of the
    // stored file, because for archives this is not the path of "a.txt" itself.
    const char* name;
    // Builds the configuration; answers the stored file to check.
    std::function<std::string(RepositoryExports&, std::vector<std::string>&)> setUp;
    const char* sourceRepository;
    const char* targetRepository;
    bool throughLink = false;  // the case needs a symbolic link
};

void PrintTo(const OwnFileCase& c, std::ostream* out) { *out << c.name; }

class RepositoryOntoOwnFile : public RepositoryExports,
                              public ::testing::WithParamInterface<std::tuple<OwnFileCase, bool>> {
  public:
    // These helpers are static and get the fixture as an argument, so that the table can hold
    // pointers to them before any fixture exists.
    static std::string SameRepositoryPlain(RepositoryExports& test,
                                           std::vector<std::string>& repositories) {
        const std::string folder = test.Folder("plain");
        repositories.push_back(Repository("DEFAULT", {LocalRule(folder)}));
        return test.Put(folder + "a.txt", "whole");
    }
    static std::string SameRepositoryFileArchive(RepositoryExports& test,
                                                 std::vector<std::string>& repositories) {
        const std::string folder = test.Folder("zipped");
        repositories.push_back(
            Repository("DEFAULT", {LocalRule(folder, Operation("Compression", "zip"))}));
        const std::string source = test.Put(test.Folder("source") + "a.txt", "whole");
        // The archive is made by the library itself, after Init.
        test.pendingAdd = source;
        return folder + "a.txt.zip";
    }
    static std::string SameRepositoryFolderArchive(RepositoryExports& test,
                                                   std::vector<std::string>& repositories) {
        const std::string folder = test.Folder("archived");
        repositories.push_back(
            Repository("DEFAULT", {LocalRule(folder, Operation("Compression", "zip"))}));
        zortest::MakeZip(folder + "DEFAULT.zip", {{"a.txt", "whole"}});
        return folder + "DEFAULT.zip";
    }
    static std::string SharedFolder(RepositoryExports& test,
                                    std::vector<std::string>& repositories) {
        const std::string folder = test.Folder("shared");
        repositories.push_back(Repository("ONE", {LocalRule(folder)}));
        repositories.push_back(Repository("TWO", {LocalRule(folder)}));
        return test.Put(folder + "a.txt", "whole");
    }
    static std::string SharedFolderThroughLink(RepositoryExports& test,
                                               std::vector<std::string>& repositories) {
        const std::string folder = test.Folder("shared");
        const std::string link = test.work + "/link";
#if !defined(_WIN32)  // the case skips on Windows before this runs
        // The link gives the same folder a second path, so comparing path texts would miss that
        // source and target are one file. EXPECT_ is used because the function returns a value.
        EXPECT_EQ(symlink(folder.c_str(), link.c_str()), 0);
#endif
        repositories.push_back(Repository("ONE", {LocalRule(folder)}));
        repositories.push_back(Repository("TWO", {LocalRule(link + "/")}));
        return test.Put(folder + "a.txt", "whole");
    }
    // Both repositories point at the same folder of the same server, so here the identity has to
    // be recognised from the address and not from a local file.
    static std::string SharedFtpFolder(RepositoryExports& test,
                                       std::vector<std::string>& repositories) {
        const int port = test.Ftp().Port();
        Poco::File(test.FtpRoot() + "shared").createDirectories();
        repositories.push_back(Repository("ONE", {FtpRule(port, "/shared/")}));
        repositories.push_back(Repository("TWO", {FtpRule(port, "/shared/")}));
        return test.Put(test.FtpRoot() + "shared/a.txt", "whole");
    }
};

TEST_P(RepositoryOntoOwnFile, LeavesTheFileWholeAndReadable) {
    const OwnFileCase& c = std::get<0>(GetParam());
    const bool move = std::get<1>(GetParam());
#if defined(_WIN32)
    if (c.throughLink) {
        GTEST_SKIP() << "symbolic links are POSIX's: a Windows user's folders do not hold them "
                        "(making one needs a privilege wine does not grant)";
    }
#endif
    std::vector<std::string> repositories;
    // This runs before Init, because the configuration is made of the repositories it collects. A
    // file that the library has to store itself can therefore only be added afterwards.
    const std::string stored = c.setUp(*this, repositories);
    Init(repositories);
    if (!pendingAdd.empty()) {
        ASSERT_EQ(ZOR_AddFileByPath(pendingAdd.c_str(), c.sourceRepository, 1, nullptr),
                  ZOR_RESULT_SUCCESS);
    }
    ASSERT_TRUE(IsFile(stored));
    // The stored file is compared byte for byte, archive included, so an archive left damaged or
    // rewritten differently would be noticed even if its entry could still be read.
    const std::string before = ServerProcess::ReadFile(stored);

    // Overwrite is on, so the call cannot end with "already exists" and has to deal with a source
    // and a target that are the same file.
    int32_t result = move ? ZOR_Move(c.sourceRepository, c.targetRepository, "a.txt", 1, nullptr)
                          : ZOR_Copy(c.sourceRepository, c.targetRepository, "a.txt", 1, nullptr);

    EXPECT_EQ(result, ZOR_RESULT_SUCCESS);
    ASSERT_TRUE(IsFile(stored));
    EXPECT_EQ(ServerProcess::ReadFile(stored), before);
    EXPECT_EQ(ContentOf(c.targetRepository, "a.txt"), "whole");
    EXPECT_EQ(ContentOf(c.sourceRepository, "a.txt"), "whole");
    // For the move this is the essential check: deleting the source would delete the target along
    // with it.
    EXPECT_FALSE(LoggedPart("Delete file in "));
}

// Six layouts are each run as a copy and as a move, 12 tests in all.
INSTANTIATE_TEST_SUITE_P(
    Cases, RepositoryOntoOwnFile,
    ::testing::Combine(
        ::testing::Values(
            OwnFileCase{"SameRepositoryAndName", &RepositoryOntoOwnFile::SameRepositoryPlain,
                        "DEFAULT", "DEFAULT"},
            OwnFileCase{"SameRepositoryFileArchive",
                        &RepositoryOntoOwnFile::SameRepositoryFileArchive, "DEFAULT", "DEFAULT"},
            OwnFileCase{"SameRepositoryFolderArchive",
                        &RepositoryOntoOwnFile::SameRepositoryFolderArchive, "DEFAULT", "DEFAULT"},
            OwnFileCase{"TwoRepositoriesSharingAFolder", &RepositoryOntoOwnFile::SharedFolder,
                        "ONE", "TWO"},
            OwnFileCase{"SharingAFolderThroughALink",
                        &RepositoryOntoOwnFile::SharedFolderThroughLink, "ONE", "TWO", true},
            OwnFileCase{"SharingAnFtpFolder", &RepositoryOntoOwnFile::SharedFtpFolder, "ONE",
                        "TWO"}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<OwnFileCase, bool>>& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "Move" : "Copy");
    });

TEST_F(RepositoryExports, MoveUnderANewNameInOneFolderArchiveDeletesOnlyTheOldEntry) {
    const std::string folder = Folder("archived");
    zortest::MakeZip(folder + "DEFAULT.zip", {{"a.txt", "renamed"}});
    Init({Repository("DEFAULT", {LocalRule(folder, Operation("Compression", "zip"))})});

    // Source and target are two entries of one archive, so they share the stored file but not the
    // name. Treating them as the same file would keep the old entry, and deleting the stored file
    // would lose the new one.
    EXPECT_EQ(ZOR_Move("DEFAULT", "DEFAULT", "a.txt", 1, "b.txt"), ZOR_RESULT_SUCCESS);

    EXPECT_EQ(ContentOf("DEFAULT", "b.txt"), "renamed");
    EXPECT_EQ(ContentOf("DEFAULT", "a.txt").compare(0, 6, "<code "), 0);
    EXPECT_EQ(zortest::ZipEntry(folder + "DEFAULT.zip", "a.txt"), "<no entry>");
}

// ---- Deleting -------------------------------------------------------------------

struct DeleteCase {
    // A case sets the order of the two rules separately from where the file is, because the order
    // decides the answer when nobody has the file.
    const char* name;
    bool ftpFirst;  // else the local folder comes first
    bool inLocal;
    bool inFtp;
    int32_t expected;
};

void PrintTo(const DeleteCase& c, std::ostream* out) { *out << c.name; }

class RepositoryDelete : public RepositoryExports,
                         public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(RepositoryDelete, EveryLocation) {
    const DeleteCase& c = GetParam();
    const std::string local = Folder("local");
    if (c.inLocal) Put(local + "a.txt", "local");
    if (c.inFtp) Put(FtpRoot() + "a.txt", "distant");
    const std::string localRule = LocalRule(local);
    const std::string ftpRule = FtpRule(Ftp().Port(), "/");
    Init({Repository("REPO", c.ftpFirst ? std::vector<std::string>{ftpRule, localRule}
                                        : std::vector<std::string>{localRule, ftpRule})});

    EXPECT_EQ(ZOR_Delete("REPO", "a.txt", 1), c.expected);

    // The file must be gone from both places whatever the code. The log lines below show that each
    // location is asked, even after an earlier one has already deleted its copy.
    EXPECT_FALSE(IsFile(local + "a.txt"));
    EXPECT_FALSE(IsFile(FtpRoot() + "a.txt"));
    EXPECT_TRUE(Logged("Delete file in REPO repository required."));
    EXPECT_TRUE(Logged("Delete file from " + testsystem::NativePath(local) + " required."));
    EXPECT_TRUE(Logged("Delete file from / URI required."));
    EXPECT_TRUE(Logged("ZOR_Delete result: " + std::to_string(c.expected)));
}

// One successful deletion is enough for success, wherever it happens: with the server first and
// the file only there, the local rule's later "not found" does not count. With no file at all, the
// code is that of the rule asked last, so swapping the rules changes it.
INSTANTIATE_TEST_SUITE_P(
    Cases, RepositoryDelete,
    ::testing::Values(DeleteCase{"FromBoth", false, true, true, ZOR_RESULT_SUCCESS},
                      DeleteCase{"OnlyInTheSecond", false, false, true, ZOR_RESULT_SUCCESS},
                      DeleteCase{"OnlyInTheFirst", true, false, true, ZOR_RESULT_SUCCESS},
                      // Nowhere: the answer of the last location.
                      DeleteCase{"NowhereLastFtp", false, false, false,
                                 ZOR_RESULT_DISTANT_STORE_ERROR},
                      DeleteCase{"NowhereLastLocal", true, false, false, ZOR_RESULT_NOT_FOUND}),
    [](const ::testing::TestParamInfo<DeleteCase>& info) { return info.param.name; });

class RepositoryDeleteUnknown : public RepositoryExports,
                                public ::testing::WithParamInterface<uint8_t> {};

TEST_P(RepositoryDeleteUnknown, DropsTheCachedCopyUnlessKept) {
    const uint8_t keep = GetParam();
    const std::string zipped = Folder("zipped");
    Init({Repository("GONE", {LocalRule(zipped, Operation("Compression", "zip"))})});
    ASSERT_EQ(ZOR_AddFileByPath(Source("cached").c_str(), "GONE", 1, nullptr), ZOR_RESULT_SUCCESS);
    char path[1024] = {0};
    // The stored file is zipped, so asking for a path makes the library unpack it into its cache.
    // The path returned is that of the cached copy, whose fate is checked after the deletion.
    ASSERT_EQ(ZOR_GetPath("GONE", "a.txt", path, sizeof path, 1), ZOR_RESULT_SUCCESS);
    ASSERT_TRUE(IsFile(path));
    Init({});  // the repository is gone, the cache stays

    EXPECT_EQ(ZOR_Delete("GONE", "a.txt", keep), ZOR_RESULT_UNKNOWN_REPOSITORY);

    // Only the cached copy depends on the argument: 0 removes it, 1 keeps it. The repository is no
    // longer configured, so its stored archive cannot be reached and stays in both cases.
    EXPECT_EQ(IsFile(path), keep == 1);
    EXPECT_TRUE(Logged("Unknown repository (GONE)."));
    EXPECT_TRUE(IsFile(zipped + "a.txt.zip"));
}

INSTANTIATE_TEST_SUITE_P(Keep, RepositoryDeleteUnknown, ::testing::Values(0, 1));

// ---- RepositoryListing --------------------------------------------------------------------

class RepositoryListing : public RepositoryExports {
  protected:
    // RepositoryCalls the export with an array of `capacity` entries filled with a
    // marker byte and a count set to 777, so that untouched memory shows.
    int32_t List(const char* repository, const char* subFolder, uint32_t capacity) {
        // One entry more than the capacity told to the library serves as a guard against writing
        // too far. It also keeps the pointer valid for a capacity of 0, since a null array would
        // be refused with another code.
        entries.assign(capacity + 1, ZOR_FileListEntry());
        std::memset(entries.data(), 0xAB, entries.size() * sizeof(ZOR_FileListEntry));
        count = 777;
        return ZOR_GetListOfFiles(repository, subFolder, entries.data(), capacity, &count);
    }
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        // The second bound matters when the call failed: the count is then still 777, far beyond
        // the entries that exist.
        for (uint32_t i = 0; i < count && i < entries.size(); ++i) {
            names.emplace_back(entries[i].entryName);
        }
        return names;
    }
    bool Untouched() {
        // Looks at each byte, the guard entry included, so even a partly filled record or a
        // changed count is noticed.
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(entries.data());
        for (size_t i = 0; i < entries.size() * sizeof(ZOR_FileListEntry); ++i) {
            if (bytes[i] != 0xAB) return false;
        }
        return count == 777;
    }
    // A port where nothing listens: its listing fails.
    std::string DeadFtpRule() { return FtpRule(ServerProcess::FreePort(), "/"); }

    std::vector<ZOR_FileListEntry> entries;
    uint32_t count = 0;
};

TEST_F(RepositoryListing, MergesLocalAndFtpNamesOnceInFirstSeenOrder) {
    const std::string local = Folder("local");
    Put(local + "a.txt", "1");
    Put(local + "b.txt", "2");
    Put(FtpRoot() + "a.txt", "3");
    Put(FtpRoot() + "c.txt", "4");
    Init({Repository("REPO", {LocalRule(local), FtpRule(Ftp().Port(), "/")})});

    ASSERT_EQ(List("REPO", nullptr, 10), ZOR_RESULT_SUCCESS);

    // The folder's own order first, then what only the server has.
    std::vector<std::string> expected = Children(local);
    expected.push_back("c.txt");
    EXPECT_EQ(Names(), expected);
    ASSERT_EQ(count, 3u);
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(entries[i].isDirectory, 0);
        // The rest of the name field is zero, whatever the array held.
        const char* field = entries[i].entryName;
        // The array was filled with 0xAB beforehand, so zeros after the name can only have been
        // written by the call.
        EXPECT_TRUE(std::all_of(field + std::strlen(field), field + sizeof entries[i].entryName,
                                [](char c) { return c == 0; }));
    }
    EXPECT_TRUE(Logged("Get list of files in REPO repository required."));
    EXPECT_TRUE(Logged("Listing of location rule number 1 of REPO repository succeeded."));
    EXPECT_TRUE(Logged("Listing of location rule number 2 of REPO repository succeeded."));
    EXPECT_TRUE(Logged("ZOR_GetListOfFiles result: 1"));
}

// A rule folder may hold characters Latin-1 lacks (U+03A9 here); the path of
// a file there cannot be handed to a host, and is never handed over cut short
// (as "/.../data", another folder's name).
TEST_F(RepositoryListing, APathLatin1CannotSpellIsRefusedNotCut) {
    const std::string folder = Folder("data\xCE\xA9more");
    Put(folder + "a.txt", "1");
    Init({Repository("REPO", {LocalRule(folder)})});
    char path[512];
    std::memset(path, 'x', sizeof path);
    EXPECT_EQ(ZOR_GetPath("REPO", "a.txt", path, sizeof path, 1), ZOR_RESULT_FAILURE);
    // The first byte still holds its filler, so the host's buffer was not touched at all, not even
    // with an empty string.
    EXPECT_EQ(path[0], 'x');
    // The whole path is named; Windows gives it with its drive ("Z:").
    const std::string wanted = testsystem::NativePath(folder) + "a.txt has no Latin-1 form.";
    // The line is taken out of the log and compared as a whole, because the path in it may start
    // with a drive. The two characters before the path are removed only if the second is a colon.
    const std::string log = "\n" + Log();
    const std::string::size_type at = log.find("\nZOR_GetPath failed: ");
    ASSERT_NE(at, std::string::npos) << log;
    std::string line = log.substr(at + 1, log.find('\n', at + 1) - at - 1);
    line.erase(0, std::strlen("ZOR_GetPath failed: "));
    if (line.size() > 2 && line[1] == ':') line.erase(0, 2);
    EXPECT_EQ(line, wanted);
    EXPECT_TRUE(Logged("ZOR_GetPath result: 0"));
}

// Names are UTF-8 inside the library and Latin-1 at the interface: a name
// Latin-1 holds is listed in Latin-1; one it cannot hold ("\xE2\x82\xAC",
// the euro sign), from a folder or from a folder archive, is left out with a
// line naming it, never cut short into a name of another file.
TEST_F(RepositoryListing, NamesComeInLatin1AndThoseItCannotHoldAreLeftOut) {
    const std::string local = Folder("local");
    const std::string zipped = Folder("zipped");
    Put(local + "caf\xC3\xA9.txt", "1");
    Put(local +
            "caf\xC3\xA9\xE2\x82\xAC"
            "1.txt",
        "2");
    // The archive is named after the repository, so its entries are listed as files of the rule.
    // This lets one listing cover both sources of names.
    zortest::MakeZip(zipped + "REPO.zip", {{"\xC3\xA9t\xC3\xA9.txt", "3"},
                                           {"caf\xC3\xA9\xE2\x82\xAC"
                                            "2.txt",
                                            "4"}});
    Init({Repository("REPO",
                     {LocalRule(local), LocalRule(zipped, Operation("Compression", "zip"))})});

    ASSERT_EQ(List("REPO", nullptr, 10), ZOR_RESULT_SUCCESS);

    std::vector<std::string> names = Names();
    // Sorting removes the dependence on the folder's order. Characters are compared as unsigned
    // bytes, so "c" comes before "\xE9".
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"caf\xE9.txt", "\xE9t\xE9.txt"}));
    // Only a part is searched for here, because the line for a file in a folder goes on with the
    // folder's path, while the one for an archive entry can be compared whole.
    EXPECT_TRUE(
        LoggedPart("'caf\xC3\xA9\xE2\x82\xAC"
                   "1.txt' in "));
    EXPECT_TRUE(
        Logged("'caf\xC3\xA9\xE2\x82\xAC"
               "2.txt' of REPO repository left out of the "
               "listing: its name has no Latin-1 form."));
    EXPECT_TRUE(Logged("ZOR_GetListOfFiles result: 1"));
}

TEST_F(RepositoryListing, NamesDifferingInCaseAreBothListed) {
    const std::string local = Folder("local");
    Put(local + "A.TXT", "1");
    Put(FtpRoot() + "a.txt", "2");
    Init({Repository("REPO", {LocalRule(local), FtpRule(Ftp().Port(), "/")})});

    ASSERT_EQ(List("REPO", "", 10), ZOR_RESULT_SUCCESS);

    // Names are merged by exact comparison. Folding the case would drop the server's "a.txt" and
    // make that file unreachable for a host that works from the listing.
    EXPECT_EQ(Names(), (std::vector<std::string>{"A.TXT", "a.txt"}));
}

struct ResultCase {
    const char* name;
    bool firstWorks;
    bool secondWorks;
    int32_t expected;
};

void PrintTo(const ResultCase& c, std::ostream* out) { *out << c.name; }

class RepositoryListingResult : public RepositoryListing,
                                public ::testing::WithParamInterface<ResultCase> {};

TEST_P(RepositoryListingResult, FollowsTheSequenceOfRuleResults) {
    const ResultCase& c = GetParam();
    const std::string first = Folder("first");
    const std::string second = Folder("second");
    Put(first + "one.txt", "1");
    Put(second + "two.txt", "2");
    // A dead FTP rule stands for a location that fails to list; each rule that works holds a file
    // of its own, so the names tell which one was used.
    Init({Repository("REPO", {c.firstWorks ? LocalRule(first) : DeadFtpRule(),
                              c.secondWorks ? LocalRule(second) : DeadFtpRule()})});

    EXPECT_EQ(List("REPO", nullptr, 10), c.expected);

    if (c.expected == ZOR_RESULT_SUCCESS) {
        EXPECT_EQ(Names(), (std::vector<std::string>{c.firstWorks ? "one.txt" : "two.txt"}));
    } else {
        // This covers the partial listing too: although the first rule delivered "one.txt",
        // neither the array nor the count is changed.
        EXPECT_TRUE(Untouched());
    }
    EXPECT_TRUE(Logged(std::string("Listing of location rule number 1 of REPO repository ") +
                       (c.firstWorks ? "succeeded." : "failed.")));
    EXPECT_TRUE(Logged(std::string("Listing of location rule number 2 of REPO repository ") +
                       (c.secondWorks ? "succeeded." : "failed.")));
    EXPECT_TRUE(Logged("ZOR_GetListOfFiles result: " + std::to_string(c.expected)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepositoryListingResult,
    ::testing::Values(ResultCase{"FailThenSucceed", false, true, ZOR_RESULT_SUCCESS},
                      ResultCase{"SucceedThenFail", true, false, ZOR_RESULT_PARTIAL_LISTING},
                      ResultCase{"BothFail", false, false, ZOR_RESULT_FAILURE}),
    [](const ::testing::TestParamInfo<ResultCase>& info) { return info.param.name; });

TEST_F(RepositoryListing, AnEncipheredUriRuleIsNotListed) {
    Put(FtpRoot() + "a.txt", "1");
    Init({Repository("REPO", {FtpRule(Ftp().Port(), "/", Operation("Cipher", "AES"))})});

    EXPECT_EQ(List("REPO", nullptr, 10), ZOR_RESULT_FAILURE);

    EXPECT_TRUE(Untouched());
    // The rule is passed over before it is asked, so there is no line about it. With no other rule
    // in the repository nothing succeeds, and the answer is a plain failure.
    EXPECT_FALSE(LoggedPart("Listing of location rule number"));
    EXPECT_TRUE(Logged("ZOR_GetListOfFiles result: 0"));
}

TEST_F(RepositoryListing, TooSmallAnArrayGivesTheCountThenASecondCallFillsIt) {
    const std::string local = Folder("local");
    Put(local + "a.txt", "1");
    Put(local + "b.txt", "2");
    Folder("local/sub");
    Init({Repository("REPO", {LocalRule(local)})});

    // With room for nothing the call answers 2 but still reports the number needed: "a.txt",
    // "b.txt" and the folder "sub" make 3. A host can size its array by this and call again.
    EXPECT_EQ(List("REPO", nullptr, 0), ZOR_RESULT_EMPTY_ARGUMENT);
    EXPECT_EQ(count, 3u);
    EXPECT_TRUE(
        Logged("ZOR_GetListOfFiles failed: input list of files size is smaller than real "
               "one."));
    EXPECT_FALSE(LoggedPart("ZOR_GetListOfFiles result"));

    ASSERT_EQ(List("REPO", nullptr, 3), ZOR_RESULT_SUCCESS);
    ASSERT_EQ(count, 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        const std::string name = entries[i].entryName;
        EXPECT_EQ(entries[i].isDirectory, name == "sub" ? 1 : 0) << name;
        // The field is cleared behind the name up to its end, so no filler bytes of the caller's
        // array remain in it.
        for (size_t b = name.size(); b < sizeof entries[i].entryName; ++b) {
            ASSERT_EQ(entries[i].entryName[b], 0) << name;
        }
    }
    // Nothing beyond the caller's capacity is written.
    const unsigned char* after = reinterpret_cast<const unsigned char*>(&entries[3]);
    for (size_t b = 0; b < sizeof(ZOR_FileListEntry); ++b) ASSERT_EQ(after[b], 0xAB);
}

TEST_F(RepositoryListing, ASubFolderIsListedInsideEveryLocalRule) {
    const std::string local = Folder("local");
    Put(Folder("local/sub") + "inner.txt", "1");
    Put(local + "outer.txt", "2");
    Init({Repository("REPO", {LocalRule(local)})});

    // The sub-folder is given without a trailing separator. The names returned are relative to it,
    // and "outer.txt" one level up does not appear.
    ASSERT_EQ(List("REPO", "sub", 10), ZOR_RESULT_SUCCESS);

    EXPECT_EQ(Names(), (std::vector<std::string>{"inner.txt"}));
}

// ---- Content written out in blocks ---------------------------------------------

// Blocks a writer receives; it stops after `stopAfter` blocks when set.
struct Collected {
    // The counters let a test check how the content was cut into blocks as well as what arrived. A
    // stopAfter of 0 means that the writer never refuses.
    std::string content;
    size_t blocks = 0;
    size_t largest = 0;
    size_t stopAfter = 0;
};

int32_t ZOR_CALL Collect(void* context, const char* block, uint32_t size) {
    Collected& collected = *static_cast<Collected*>(context);
    // The check comes before the block is taken, so a refused block is neither stored nor counted.
    // With stopAfter 1 the first block is accepted and the second call answers 0, which leaves
    // blocks at 1.
    if (collected.stopAfter != 0 && collected.blocks == collected.stopAfter) return 0;
    collected.content.append(block, size);
    collected.largest = std::max<size_t>(collected.largest, size);
    ++collected.blocks;
    return 1;
}

// A content of a few blocks that no conversion shrinks.
std::string SeveralBlocks() {
    // The size is 2.5 MiB plus 3 bytes: in blocks of 1 MiB that gives two full ones and a last one
    // of 524291 bytes, so the uneven end is covered as well.
    std::string content(2621443, '\0');
    uint32_t state = 12345;
    for (char& c : content) {
        // Unsigned arithmetic wraps at 32 bits, so the sequence is the same on each platform and
        // in each run. The top byte is used because the low bits of such a generator repeat after
        // short periods.
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    return content;
}

struct StreamCase {
    const char* name;
    std::function<std::string(RepositoryExports&)> rule;
};

void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }

class RepositoryStream : public RepositoryExports,
                         public ::testing::WithParamInterface<StreamCase> {};

TEST_P(RepositoryStream, WritesThePlainContentToAWriterAndToADescriptor) {
    // The rule is built from the running fixture, because the server cases have to start their
    // server to learn its port.
    Init({Repository("REPO", {GetParam().rule(*this)})});
    zortest::UseTestKey();
    const std::string content = SeveralBlocks();
    const std::string source = Put(Folder("source") + "big.bin", content);
    ASSERT_EQ(ZOR_AddFileByPath(source.c_str(), "REPO", 1, nullptr), ZOR_RESULT_SUCCESS);

    Collected collected;
    uint64_t written = 0;
    // The first read asks for the stored content and not for a cached copy, so the bytes really
    // pass through the rule's conversions.
    ASSERT_EQ(ZOR_WriteContentToCallback("REPO", "big.bin", Collect, &collected, 1, &written),
              ZOR_RESULT_SUCCESS);
    // Compared with EXPECT_TRUE and not with EXPECT_EQ, which would print megabytes of binary
    // content on a mismatch.
    EXPECT_TRUE(collected.content == content);
    EXPECT_EQ(written, content.size());
    EXPECT_GT(collected.blocks, 1u);
    // A block never exceeds 1 MiB, and together with the check above this shows that the content
    // was not gathered and handed over in one piece.
    EXPECT_LE(collected.largest, 1u << 20);
    EXPECT_TRUE(Logged("ZOR_WriteContentToCallback result: 1"));

    // Into a file, after what it holds already.
    const std::string out = Put(Folder("out") + "out.bin", "head:");
    // The descriptor is opened for appending, so the "head:" already in the file must survive: the
    // library writes where the descriptor stands and does not start the file anew.
    const int descriptor = OpenToAppend(out);
    ASSERT_GE(descriptor, 0);
    written = 0;
    EXPECT_EQ(ZOR_WriteContentToDescriptor("REPO", "big.bin", descriptor, 0, &written),
              ZOR_RESULT_SUCCESS);
    CloseDescriptor(descriptor);
    EXPECT_EQ(written, content.size());
    EXPECT_TRUE(ServerProcess::ReadFile(out) == "head:" + content);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RepositoryStream,
    ::testing::Values(
        StreamCase{"Plain", [](RepositoryExports& t) { return LocalRule(t.Folder("stored")); }},
        StreamCase{"Zipped",
                   [](RepositoryExports& t) {
                       return LocalRule(t.Folder("stored"), Operation("Compression", "zip"));
                   }},
        StreamCase{"Enciphered",
                   [](RepositoryExports& t) {
                       return LocalRule(t.Folder("stored"), Operation("Cipher", "AES"));
                   }},
        StreamCase{"EncipheredThenZipped",
                   [](RepositoryExports& t) {
                       return LocalRule(t.Folder("stored"), Operation("Cipher", "AES") +
                                                                Operation("Compression", "zip"));
                   }},
        StreamCase{"Http", [](RepositoryExports& t) { return HttpRule(t.Http().Port(), "/"); }},
        StreamCase{"Ftp", [](RepositoryExports& t) { return FtpRule(t.Ftp().Port(), "/"); }}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

// Everything that arrives at the read end of a pipe, read on a thread of its
// own until the write end is closed.
class PipeReader {
  public:
    // The thread has to read while the library writes. A pipe holds far less than the 2.5 MiB sent
    // through it, so a write without a reader at work would block for good.
    PipeReader() {
        if (MakePipe(ends) != 0) ends[0] = ends[1] = -1;
        reader = std::thread([this] {
            char block[65536];
            int got;
            // The loop ends once the write end is closed and the pipe is empty. If the pipe could
            // not be made, both ends are -1 and the thread finishes at once.
            while (ends[0] >= 0 && (got = ReadSome(ends[0], block, sizeof block)) > 0) {
                received.append(block, static_cast<size_t>(got));
            }
        });
    }
    ~PipeReader() {
        // The write end is closed first, because the thread waits for the end of the data and the
        // join would otherwise never return. The read end is closed last, when nobody reads from
        // it any more.
        CloseWriteEnd();
        if (reader.joinable()) reader.join();
        if (ends[0] >= 0) CloseDescriptor(ends[0]);
    }
    int WriteEnd() const { return ends[1]; }
    // Closes the write end and answers all that was read.
    const std::string& Received() {
        // The text may only be looked at after the join, since the thread appends to it until
        // then. A second call finds the pipe closed and the thread joined, and just returns the
        // same text.
        CloseWriteEnd();
        if (reader.joinable()) reader.join();
        return received;
    }

  private:
    void CloseWriteEnd() {
        if (ends[1] >= 0) CloseDescriptor(ends[1]);
        // Marked as closed so that the destructor does not close the same number again, which by
        // then could belong to another file.
        ends[1] = -1;
    }
    int ends[2];
    std::string received;
    std::thread reader;
};

// A plain file of a server goes out as it arrives: to a pipe, a file or a
// writer, without a working copy, unless the rule asks for copies. (The
// first read of each case refreshes: the cache outlives ZOR_Init.)
class RepositoryDistantStream : public RepositoryExports,
                                public ::testing::WithParamInterface<const char*> {
  protected:
    bool OverFtp() const { return std::string(GetParam()) == "Ftp"; }
    std::string Rule(const std::string& operations = "") {
        return OverFtp() ? FtpRule(Ftp().Port(), "/", operations)
                         : HttpRule(Http().Port(), "/", operations);
    }
    // The file is put straight into the server's root folder, so the library has not seen it
    // before the first read and cannot have a copy of it.
    std::string Serve(const std::string& content) {
        return Put((OverFtp() ? FtpRoot() : Http().RootDir() + "/") + "big.bin", content);
    }
};

TEST_P(RepositoryDistantStream, GoesOutWithoutAWorkingCopy) {
    const std::string content = SeveralBlocks();
    Serve(content);
    Init({Repository("REPO", {Rule()})});
    uint64_t written = 0;
    {
        PipeReader reader;
        // The second last argument is 1 only in this first call; the two reads after it would be
        // free to use a working copy, and the log shows that there was none.
        EXPECT_EQ(ZOR_WriteContentToDescriptor("REPO", "big.bin", reader.WriteEnd(), 1, &written),
                  ZOR_RESULT_SUCCESS);
        EXPECT_TRUE(reader.Received() == content);
        EXPECT_EQ(written, content.size());
    }
    const std::string out = Put(Folder("out") + "out.bin", "head:");
    const int descriptor = OpenToAppend(out);
    ASSERT_GE(descriptor, 0);
    EXPECT_EQ(ZOR_WriteContentToDescriptor("REPO", "big.bin", descriptor, 0, &written),
              ZOR_RESULT_SUCCESS);
    CloseDescriptor(descriptor);
    EXPECT_TRUE(ServerProcess::ReadFile(out) == "head:" + content);
    Collected collected;
    EXPECT_EQ(ZOR_WriteContentToCallback("REPO", "big.bin", Collect, &collected, 0, &written),
              ZOR_RESULT_SUCCESS);
    EXPECT_TRUE(collected.content == content);
    EXPECT_LE(collected.largest, 1u << 20);

    // The two log checks belong together: the bytes came from the server, and no cached file was
    // made on the way.
    EXPECT_FALSE(LoggedPart("File created to cache")) << Log();
    EXPECT_TRUE(LoggedPart("Content of file successfully read at URI")) << Log();
    EXPECT_TRUE(Logged("ZOR_WriteContentToDescriptor result: 1"));
}

TEST_P(RepositoryDistantStream, CopiesTheRuleAsksForAreMadeFromTheSameBytes) {
    const std::string content = SeveralBlocks();
    Serve(content);
    const std::string copies = Folder("copies");
    // CopyToCache keeps a working copy and CopyTo puts another one into the given folder. Both
    // have to be made from the one download that also feeds the pipe.
    Init({Repository("REPO",
                     {Rule(Operation("CopyToCache", "Yes") + Operation("CopyTo", copies))})});
    uint64_t written = 0;
    PipeReader reader;
    ASSERT_EQ(ZOR_WriteContentToDescriptor("REPO", "big.bin", reader.WriteEnd(), 1, &written),
              ZOR_RESULT_SUCCESS);
    EXPECT_TRUE(reader.Received() == content);
    EXPECT_TRUE(ServerProcess::ReadFile(copies + "big.bin") == content);
    // The next query is answered by the working copy, with the server's
    // file gone.
    Poco::File(Serve("")).remove();
    char path[4096] = {0};
    // With refresh off the answer may come from the cache. The server's file was removed just
    // before, so equal content can only be that of the working copy made during the first read.
    ASSERT_EQ(ZOR_GetPath("REPO", "big.bin", path, sizeof path, 0), ZOR_RESULT_SUCCESS);
    EXPECT_TRUE(ServerProcess::ReadFile(path) == content);
}

TEST_P(RepositoryDistantStream, AnOutputThatTakesNoMoreEndsTheTransfer) {
    const std::string content = SeveralBlocks();
    Serve(content);
    Init({Repository("REPO", {Rule()})});
    IgnoredBrokenPipe ignored;
    int ends[2];
    ASSERT_EQ(MakePipe(ends), 0);
    // Closing the only read end before the call makes the very first write fail, which is why 0
    // bytes are reported below.
    CloseDescriptor(ends[0]);
    uint64_t written = 0;
    EXPECT_EQ(ZOR_WriteContentToDescriptor("REPO", "big.bin", ends[1], 1, &written),
              ZOR_RESULT_WRITE_NOT_ALLOWED);
    CloseDescriptor(ends[1]);
    EXPECT_EQ(written, 0u);
    Collected collected;
    collected.stopAfter = 1;
    EXPECT_EQ(ZOR_WriteContentToCallback("REPO", "big.bin", Collect, &collected, 0, &written),
              ZOR_RESULT_WRITE_NOT_ALLOWED);
    EXPECT_EQ(collected.blocks, 1u);
    // Only blocks that the writer accepted are counted; the one it refused is missing from both
    // the content and the number.
    EXPECT_EQ(written, collected.content.size());
    EXPECT_TRUE(collected.content == content.substr(0, collected.content.size()));
    EXPECT_TRUE(Logged("ZOR_WriteContentToCallback result: 9"));
}

// The allocating read of a server's file lands in the host's buffer
// directly: no working copy is written on the way.
TEST_P(RepositoryDistantStream, GetContentExDownloadsIntoTheHostsBuffer) {
    const std::string content = SeveralBlocks();
    Serve(content);
    Init({Repository("REPO", {Rule()})});
    void* buffer = nullptr;
    uint32_t bufferSize = 0;
    uint32_t contentSize = 0;
    ASSERT_EQ(ZOR_GetContentEx("REPO", "big.bin", &buffer, &bufferSize, &contentSize),
              ZOR_RESULT_SUCCESS);
    EXPECT_EQ(contentSize, content.size());
    // The buffer is one byte larger than the content to make room for the terminating zero checked
    // below. The content size does not include it.
    EXPECT_EQ(bufferSize, content.size() + 1);
    EXPECT_TRUE(std::string(static_cast<char*>(buffer), contentSize) == content);
    EXPECT_EQ(static_cast<char*>(buffer)[contentSize], '\0');
    ZOR_ReleaseBuffer(&buffer);
    // Shows that the download went to memory without a cached file in between.
    EXPECT_FALSE(LoggedPart("File created to cache")) << Log();
    EXPECT_TRUE(Logged("ZOR_GetContentEx result: 1"));
}

// A "%" is a character of a name on its way to a server, for reads as for
// writes: "a%41.txt" is not "aA.txt", and "100%.txt" is not a broken escape.
TEST_P(RepositoryDistantStream, NamesWithPercentSignsReadBackWhatWasStored) {
    Init({Repository("REPO", {Rule()})});
    const std::string folder = Folder("percent");
    // The names are chosen to collide if one is decoded or encoded once too often: "%41" is the
    // escape of "A", so "a%41.txt" would then become "aA.txt". Their contents differ, so a mix-up
    // shows at once.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"100%.txt", "hundred"}, {"a%41.txt", "escaped"}, {"aA.txt", "plain"}};
    for (const auto& file : files) {
        const std::string source = Put(folder + "source.txt", file.second);
        ASSERT_EQ(ZOR_AddFileByPath(source.c_str(), "REPO", 1, file.first.c_str()),
                  ZOR_RESULT_SUCCESS)
            << file.first;
    }
    const auto read = [](const std::string& name) {
        char buffer[64] = {0};
        uint32_t size = 0;
        const int32_t code = ZOR_GetContent("REPO", name.c_str(), buffer, sizeof buffer, &size, 1);
        return code == ZOR_RESULT_SUCCESS ? std::string(buffer, size)
                                          : "code " + std::to_string(code);
    };
    for (const auto& file : files) EXPECT_EQ(read(file.first), file.second) << file.first;
    // Two names, two stored files: copying one onto the other is a copy.
    ASSERT_EQ(ZOR_Copy("REPO", "REPO", "a%41.txt", 1, "aA.txt"), ZOR_RESULT_SUCCESS);
    EXPECT_FALSE(LoggedPart("is already stored in")) << Log();
    EXPECT_EQ(read("aA.txt"), "escaped");
}

INSTANTIATE_TEST_SUITE_P(Schemes, RepositoryDistantStream, ::testing::Values("Http", "Ftp"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

// Bytes that went out cannot be taken back: a download that breaks off after
// its first part answers 11, and no later rule writes its copy after it.
TEST_F(RepositoryExports, ADownloadThatBreaksOffAfterItsFirstBytesEndsTheRead) {
    ScriptedHttpServer server;
    ASSERT_TRUE(server.Start());
    const std::string part(40000, 'p');
    // The header announces 100000 bytes but only 40000 follow, so the transfer breaks off with
    // part of the content already passed on.
    server.ReplyRaw("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + part);
    const std::string local = Folder("local");
    Put(local + "big.bin", "the local copy");
    Init({Repository("REPO", {HttpRule(server.Port(), "/"), LocalRule(local)})});
    uint64_t written = 0;
    {
        PipeReader reader;
        // The local rule has the file too, but it must not be used: its text after the 40000 bytes
        // would give the host a mixture of two files. The count reports exactly what went out.
        EXPECT_EQ(ZOR_WriteContentToDescriptor("REPO", "big.bin", reader.WriteEnd(), 1, &written),
                  ZOR_RESULT_DISTANT_READ_ERROR);
        EXPECT_TRUE(reader.Received() == part);
        EXPECT_EQ(written, part.size());
    }
    Collected collected;
    EXPECT_EQ(ZOR_WriteContentToCallback("REPO", "big.bin", Collect, &collected, 0, &written),
              ZOR_RESULT_DISTANT_READ_ERROR);
    EXPECT_TRUE(collected.content == part);
    EXPECT_TRUE(LoggedPart("Incomplete content")) << Log();
    // Nothing was out when the server has no such file: the next rule serves it.
    server.Reply(404, "Not Found");
    // After a 404 no byte has been handed over, so moving on to the local rule is harmless here
    // and the call succeeds.
    Collected fromLocal;
    EXPECT_EQ(ZOR_WriteContentToCallback("REPO", "big.bin", Collect, &fromLocal, 0, &written),
              ZOR_RESULT_SUCCESS);
    EXPECT_EQ(fromLocal.content, "the local copy");
}

// What lands in memory can be taken back: a download that breaks off leaves
// the next rule to answer, and a length beyond what the interface can hand
// over is refused as soon as the server announces it.
TEST_F(RepositoryExports, GetContentExOfAFaultyDownload) {
    ScriptedHttpServer server;
    ASSERT_TRUE(server.Start());
    const std::string local = Folder("local");
    Put(local + "big.bin", "the local copy");
    // The local rule comes second and holds a short text, so the content shows whether the library
    // fell back to it.
    Init({Repository("REPO", {HttpRule(server.Port(), "/"), LocalRule(local)})});
    struct Case {
        const char* name;
        std::string answer;
        int32_t code;
        const char* content;
        const char* line;
    };
    // The largest content is 4294967294 bytes, because its size plus the terminating zero must
    // still fit into 32 bits: 4294967294 + 1 = 4294967295. The last two cases announce one byte
    // more. If no data follows, it is an incomplete answer and the next rule is used; if data does
    // arrive, the size is refused and the read ends there.
    const Case cases[] = {
        {"breaks off",
         "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(40000, 'p'),
         ZOR_RESULT_SUCCESS, "the local copy", "Incomplete content"},
        {"too large, then nothing", "HTTP/1.1 200 OK\r\nContent-Length: 4294967295\r\n\r\n",
         ZOR_RESULT_SUCCESS, "the local copy", "Incomplete content"},
        {"too large", "HTTP/1.1 200 OK\r\nContent-Length: 4294967295\r\n\r\nxyz",
         ZOR_RESULT_BUFFER_TOO_SMALL, nullptr,
         "Content of file 'big.bin' in 'REPO' repository is 4294967295 bytes, more than the "
         "4294967294 bytes a content buffer of the interface can hold."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.ReplyRaw(c.answer);
        void* buffer = nullptr;
        uint32_t bufferSize = 0;
        uint32_t contentSize = 0;
        EXPECT_EQ(ZOR_GetContentEx("REPO", "big.bin", &buffer, &bufferSize, &contentSize), c.code);
        if (c.content != nullptr) {
            EXPECT_EQ(std::string(static_cast<char*>(buffer), contentSize), c.content);
        } else {
            EXPECT_EQ(contentSize, 0u);
        }
        // Run for the failing case as well, where the buffer may be null, so each round starts
        // from nothing.
        ZOR_ReleaseBuffer(&buffer);
        EXPECT_TRUE(LoggedPart(c.line)) << Log();
    }
}

TEST_F(RepositoryExports, EncipheredContentIsDecipheredOnTheWayOut) {
    const std::string stored = Folder("stored");
    Init({Repository("REPO", {LocalRule(stored, Operation("Cipher", "AES"))})});
    // Must follow Init, whose configuration names no key, and come before the add that enciphers
    // the file.
    zortest::UseTestKey();
    const std::string content = SeveralBlocks();
    ASSERT_EQ(
        ZOR_AddFileByPath(Put(Folder("source") + "big.bin", content).c_str(), "REPO", 1, nullptr),
        ZOR_RESULT_SUCCESS);
    Collected first;
    uint64_t written = 0;
    ASSERT_EQ(ZOR_WriteContentToCallback("REPO", "big.bin", Collect, &first, 0, &written),
              ZOR_RESULT_SUCCESS);
    EXPECT_TRUE(first.content == content);

    // No plain copy was left to answer the next read from: a stored file
    // changed in its last chunk fails, after the authentic chunks before it.
    std::string sealed = ServerProcess::ReadFile(stored + "big.bin.kik");
    // One bit is changed 20 bytes before the end, which lies in the last chunk and leaves the
    // chunks before it intact.
    sealed[sealed.size() - 20] ^= 1;
    Put(stored + "big.bin.kik", sealed);
    Collected second;
    EXPECT_EQ(ZOR_WriteContentToCallback("REPO", "big.bin", Collect, &second, 0, &written),
              ZOR_RESULT_FAILURE);
    // The content is made of two full chunks of 1 MiB and a rest of 524291 bytes. The changed rest
    // fails its check and is never handed over, so exactly 2097152 bytes have gone out, all of
    // them equal to the original.
    EXPECT_EQ(second.content.size(), 2u << 20);
    EXPECT_TRUE(second.content == content.substr(0, second.content.size()));
    EXPECT_EQ(written, second.content.size());
}

TEST_F(RepositoryExports, StreamThroughAPipeAndItsFailures) {
    const std::string stored = Folder("stored");
    const std::string content = SeveralBlocks();
    Put(stored + "big.bin", content);
    Init({Repository("REPO", {LocalRule(stored)})});

    // A reader at the other end of a pipe gets every byte.
    int ends[2];
    ASSERT_EQ(MakePipe(ends), 0);
    std::string received;
    // Reading runs on a thread of its own, because the content is much larger than a pipe can hold
    // and the export would otherwise wait for ever. The thread closes its end itself when the data
    // is over.
    std::thread reader([&] {
        char block[65536];
        int got;
        while ((got = ReadSome(ends[0], block, sizeof block)) > 0) received.append(block, got);
        CloseDescriptor(ends[0]);
    });
    uint64_t written = 0;
    EXPECT_EQ(ZOR_WriteContentToDescriptor("REPO", "big.bin", ends[1], 0, &written),
              ZOR_RESULT_SUCCESS);
    // The host still owns the descriptor after the export and has to close it. This must happen
    // before the join, as the reader only stops when the write end is gone.
    CloseDescriptor(ends[1]);
    reader.join();
    EXPECT_TRUE(received == content);
    EXPECT_EQ(written, content.size());

    // A pipe whose reader has gone is a write failure (the host keeps the
    // signal such a write raises away), with what was written counted.
    IgnoredBrokenPipe ignored;
    ASSERT_EQ(MakePipe(ends), 0);
    CloseDescriptor(ends[0]);
    EXPECT_EQ(ZOR_WriteContentToDescriptor("REPO", "big.bin", ends[1], 0, &written),
              ZOR_RESULT_WRITE_NOT_ALLOWED);
    CloseDescriptor(ends[1]);
    EXPECT_EQ(written, 0u);
    EXPECT_TRUE(Logged("ZOR_WriteContentToDescriptor result: 9"));

    // A writer that stops is obeyed at once.
    Collected collected;
    collected.stopAfter = 1;
    // The answer is that of a failed write: the library does not distinguish a writer that refuses
    // from a descriptor that fails.
    EXPECT_EQ(ZOR_WriteContentToCallback("REPO", "big.bin", Collect, &collected, 0, &written),
              ZOR_RESULT_WRITE_NOT_ALLOWED);
    EXPECT_EQ(collected.blocks, 1u);
    EXPECT_EQ(written, collected.content.size());
    EXPECT_TRUE(collected.content == content.substr(0, collected.content.size()));

    // Arguments and names.
    Collected none;
    struct ArgumentCase {
        const char* name;
        std::function<int32_t(uint64_t*)> call;
        int32_t expected;
    };
    // The calls are wrapped so that both exports fit into one table. The descriptor 1 in the first
    // entry is never written to, because the missing name is refused first.
    const ArgumentCase cases[] = {
        {"no name",
         [](uint64_t* w) { return ZOR_WriteContentToDescriptor("REPO", nullptr, 1, 0, w); },
         ZOR_RESULT_NULL_ARGUMENT},
        {"no writer",
         [](uint64_t* w) {
             return ZOR_WriteContentToCallback("REPO", "big.bin", nullptr, nullptr, 0, w);
         },
         ZOR_RESULT_NULL_ARGUMENT},
        {"negative descriptor",
         [](uint64_t* w) { return ZOR_WriteContentToDescriptor("REPO", "big.bin", -1, 0, w); },
         ZOR_RESULT_INVALID_HANDLE},
        {"unknown repository",
         [&](uint64_t* w) {
             return ZOR_WriteContentToCallback("NOPE", "big.bin", Collect, &none, 0, w);
         },
         ZOR_RESULT_UNKNOWN_REPOSITORY},
        {"missing file",
         [&](uint64_t* w) {
             return ZOR_WriteContentToCallback("REPO", "none.bin", Collect, &none, 0, w);
         },
         ZOR_RESULT_NOT_FOUND},
    };
    for (const ArgumentCase& c : cases) {
        // The count is preset to 77 so that the check below shows it being set to 0 by each
        // failing call, even one whose arguments are refused at once.
        written = 77;
        EXPECT_EQ(c.call(&written), c.expected) << c.name;
        EXPECT_EQ(written, 0u) << c.name;
    }
    EXPECT_EQ(none.blocks, 0u);
}

// ---- Argument checks and result codes -------------------------------------------

struct CallCase {
    // The call is a function so that it runs inside the test, after the library has been
    // initialised, and not while the table is built.
    const char* name;
    std::function<int32_t()> call;
    int32_t expected;
    const char* message;  // a line the call logs, or nullptr
    const char* absent;   // a text the log must not hold, or nullptr
};

void PrintTo(const CallCase& c, std::ostream* out) { *out << c.name; }

class RepositoryCalls : public RepositoryExports, public ::testing::WithParamInterface<CallCase> {};

TEST_P(RepositoryCalls, AnswerTheirCodeAndMessage) {
    const CallCase& c = GetParam();
    const std::string other = Folder("other");
    // This is the folder that Init gives to the DEFAULT repository it adds by itself, so calls
    // with a null source repository find "a.txt" there.
    Put(Folder("default") + "a.txt", "1");
    // EMPTY's only rule has no address: it is left out, the repository stays.
    Init({Repository("OTHER", {LocalRule(other)}),
          Repository("EMPTY", {"<LocationRule><Address/></LocationRule>"})});
    Folder("folder");

    // The calls name the repositories directly: OTHER and EMPTY come from this configuration,
    // while NOPE is in none.
    EXPECT_EQ(c.call(), c.expected);

    if (c.message != nullptr) {
        EXPECT_TRUE(Logged(c.message)) << Log();
    }
    if (c.absent != nullptr) {
        EXPECT_FALSE(LoggedPart(c.absent)) << Log();
    }
}

// Kept outside the table because its lambdas capture nothing and run long after the table was
// built, so the memory they write to has to outlive both.
ZOR_FileListEntry listEntries[4];
uint32_t listCount = 0;

// The codes follow the kind of mistake: 16 for a null argument, 2 for an empty one, 17 for an
// unknown repository, 7 for a missing file. Refused arguments end the call before its "result"
// line, which is what several of the absent texts check. The two moves that fail also prove that
// no deletion was started.
INSTANTIATE_TEST_SUITE_P(
    Cases, RepositoryCalls,
    ::testing::Values(
        CallCase{"AddNullPath", [] { return ZOR_AddFileByPath(nullptr, "OTHER", 0, nullptr); }, 16,
                 "ZOR_AddFileByPath failed: NULL input path parameter.",
                 "ZOR_AddFileByPath result"},
        CallCase{"AddEmptyPath", [] { return ZOR_AddFileByPath("", "OTHER", 0, nullptr); }, 2,
                 "ZOR_AddFileByPath failed:  empty input path parameter.", "Add  file"},
        CallCase{"AddFolderPath",
                 [] { return ZOR_AddFileByPath("/some/folder/", "OTHER", 0, nullptr); }, 0,
                 "ZOR_AddFileByPath result: 0", nullptr},
        CallCase{"AddToUnknown", [] { return ZOR_AddFileByPath("/x/a.txt", "NOPE", 0, ""); }, 17,
                 "Unknown repository (NOPE).", nullptr},
        CallCase{"CopyNullTarget", [] { return ZOR_Copy("DEFAULT", nullptr, "a.txt", 0, ""); }, 16,
                 "ZOR_Copy failed: NULL input parameter", "ZOR_Copy result"},
        CallCase{"CopyNullName", [] { return ZOR_Copy("DEFAULT", "OTHER", nullptr, 0, ""); }, 16,
                 "ZOR_Copy failed: NULL input parameter", nullptr},
        CallCase{"CopyEmptyTarget", [] { return ZOR_Copy("DEFAULT", "", "a.txt", 0, ""); }, 2,
                 "ZOR_Copy failed: Empty input parameter.", "ZOR_Copy result"},
        CallCase{"CopyEmptyName", [] { return ZOR_Copy(nullptr, "OTHER", "", 0, nullptr); }, 2,
                 "ZOR_Copy failed: Empty input parameter.", nullptr},
        CallCase{"CopyToUnknown", [] { return ZOR_Copy(nullptr, "NOPE", "a.txt", 0, nullptr); }, 17,
                 "Unknown repository (NOPE).", nullptr},
        CallCase{"CopyFromUnknown", [] { return ZOR_Copy("NOPE", "OTHER", "a.txt", 0, nullptr); },
                 17, "Unknown repository (NOPE).", nullptr},
        CallCase{"CopyOfMissingFile",
                 [] { return ZOR_Copy(nullptr, "OTHER", "missing.txt", 0, nullptr); }, 7,
                 "ZOR_Copy result: 7", nullptr},
        CallCase{"MoveNullTarget", [] { return ZOR_Move(nullptr, nullptr, "a.txt", 0, ""); }, 16,
                 "ZOR_Move failed: NULL input parameter.", "ZOR_Move result"},
        CallCase{"MoveEmptyName", [] { return ZOR_Move(nullptr, "OTHER", "", 0, ""); }, 2,
                 "ZOR_Move failed: Empty input parameter.", "ZOR_Move result"},
        CallCase{"MoveOfMissingFile",
                 [] { return ZOR_Move(nullptr, "OTHER", "missing.txt", 0, nullptr); }, 7,
                 "ZOR_Move result: 7", "Delete file in"},
        CallCase{"CopyIntoARepositoryWithoutRules",
                 [] { return ZOR_Copy(nullptr, "EMPTY", "a.txt", 1, nullptr); }, 0,
                 "ZOR_Copy result: 0", "successfully"},
        CallCase{"MoveIntoARepositoryWithoutRulesKeepsTheSource",
                 [] { return ZOR_Move(nullptr, "EMPTY", "a.txt", 1, nullptr); }, 0,
                 "ZOR_Move result: 0", "Delete file in"},
        CallCase{"DeleteNullName", [] { return ZOR_Delete("OTHER", nullptr, 0); }, 16,
                 "ZOR_Delete failed: NULL input file name.", "ZOR_Delete result"},
        CallCase{"DeleteEmptyName", [] { return ZOR_Delete("OTHER", "", 0); }, 2,
                 "ZOR_Delete failed: Empty input file name.", "ZOR_Delete result"},
        CallCase{"DeleteInUnknown", [] { return ZOR_Delete("NOPE", "a.txt", 1); }, 17,
                 "Unknown repository (NOPE).", nullptr},
        CallCase{"ListNullCount",
                 [] { return ZOR_GetListOfFiles(nullptr, nullptr, listEntries, 4, nullptr); }, 16,
                 "ZOR_GetListOfFiles failed: NULL input List.", "Get list of files"},
        CallCase{"ListNullEntries",
                 [] { return ZOR_GetListOfFiles(nullptr, nullptr, nullptr, 4, &listCount); }, 16,
                 "ZOR_GetListOfFiles failed: NULL input List.", "Get list of files"},
        CallCase{"ListUnknown",
                 [] { return ZOR_GetListOfFiles("NOPE", nullptr, listEntries, 4, &listCount); }, 17,
                 "Unknown repository (NOPE).", nullptr},
        CallCase{"ListNullRepositoryIsDefault",
                 [] { return ZOR_GetListOfFiles(nullptr, nullptr, listEntries, 4, &listCount); }, 1,
                 "Get list of files in DEFAULT repository required.", nullptr}),
    [](const ::testing::TestParamInfo<CallCase>& info) { return info.param.name; });

TEST_F(RepositoryExports, OperationsOfAnUninitialisedLibraryAnswerFour) {
    Init({});
    // A working folder without ZOR.xml leaves the library uninitialised; the
    // log stays where it was.
    const std::string empty = Folder("empty");
    // The result is not looked at here; what counts is the cleared flag. It follows a successful
    // Init so that the log is already open and can be read below.
    ZOR_Init(empty.c_str());
    const std::string source = Source();
    uint32_t found = 0;

    EXPECT_EQ(ZOR_AddFileByPath(source.c_str(), nullptr, 0, nullptr), 4);
    EXPECT_EQ(ZOR_Copy(nullptr, "DEFAULT", "a.txt", 0, nullptr), 4);
    EXPECT_EQ(ZOR_Move(nullptr, "DEFAULT", "a.txt", 0, nullptr), 4);
    EXPECT_EQ(ZOR_Delete(nullptr, "a.txt", 0), 4);
    EXPECT_EQ(ZOR_GetListOfFiles(nullptr, nullptr, listEntries, 4, &found), 4);

    EXPECT_TRUE(Logged("ZOR has not been initialized yet. Impossible to perform the operation."));
    // The request is logged before the state of the library is checked, and with DEFAULT in place
    // of the null repository.
    EXPECT_TRUE(Logged("Add " + source + " file to DEFAULT repository required."));
    EXPECT_TRUE(Logged("ZOR_GetListOfFiles result: 4"));
    // The library is one per process, so it is initialised again to keep later tests from starting
    // with it switched off.
    Init({});
}

}  // namespace
