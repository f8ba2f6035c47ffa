// Resolution, opening and closing seen from the facade, where the exports
// cannot show the behaviour: rules that no configuration can produce, what the
// cache learns, and resolutions that overlap on several threads.

#include <gtest/gtest.h>

#include <Poco/File.h>
#include <Poco/Net/DialogSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Path.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "accessor/C_VirtualDataAccessor.h"
#include "support/ConversionFixture.h"
#include "support/FtpServer.h"
#include "support/InitTestSupport.h"
#include "support/NginxServer.h"

namespace {

using inittest::ConfigWithRepositories;
using inittest::LocalRuleXml;

C_LocationRule LocalRule(const std::string& folder) {
    C_LocationRule rule;
    rule.SetRuleType(1);
    rule.SetPath(Poco::Path(folder));
    return rule;
}

std::string ReadWhole(const std::string& path) {
    std::vector<std::string> lines = inittest::ReadLines(path);
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
    return text;
}

class VirtualFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Poco::File(work.File("data")).createDirectories();
        inittest::WriteFile(
            work.File("ZOR.xml"),
            ConfigWithRepositories({{"DEFAULT", LocalRuleXml(work.File("data/"))}}));
        facade = C_VirtualDataAccessor::GetInstance();
        ASSERT_EQ(facade->Init(work.Path()), 1);
    }

    inittest::TempFolder work;
    C_VirtualDataAccessor* facade = nullptr;
};

TEST_F(VirtualFilesTest, CreateAndOpenUsesTheFirstLocalOrUriRule) {
    Poco::File(work.File("second")).createDirectories();
    struct Row {
        const char* name;
        std::vector<C_LocationRule> rules;
        int32_t code;
        int32_t ruleNumber;
    };
    const std::vector<Row> rows = {
        {"SKIPS", {C_LocationRule(), LocalRule(work.File("second/"))}, 1, 1},
        {"NOTHING", {C_LocationRule()}, 0, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        C_VirtualRepository repository(row.name);
        repository.SetRules(row.rules);
        facade->AddRepository(repository);
        int32_t handle = 0;
        const std::string fileName = std::string(row.name) + ".txt";
        ASSERT_EQ(facade->CreateAndOpen(row.name, fileName, handle), row.code);
        if (row.code != 1) continue;
        EXPECT_TRUE(inittest::Exists(work.File("second/" + fileName)));
        OpenFileRecord record;
        ASSERT_TRUE(facade->GetFileManager().GetRecord(handle, record));
        EXPECT_EQ(record.ruleNumber, row.ruleNumber);
        EXPECT_EQ(record.repositoryName, row.name);
        EXPECT_TRUE(record.writeAccess);
        EXPECT_EQ(facade->Close(handle), 1);
    }
    int32_t handle = 0;
    EXPECT_EQ(facade->CreateAndOpen("UNKNOWN", "x.txt", handle), 17);
}

TEST_F(VirtualFilesTest, PlainLocalHitLeavesNothingInTheCache) {
    inittest::WriteFile(work.File("data/p.txt"), "plain");
    std::string path;
    ASSERT_EQ(facade->GetValidPath("DEFAULT", "", "p.txt", path), 1);
    EXPECT_EQ(path, work.File("data/p.txt"));
    C_CacheManager& cache = facade->GetCacheManager();
    std::string cached;
    uint32_t description = 0;
    bool flag = false;
    EXPECT_FALSE(cache.GetCachedFile("DEFAULT", "p.txt", cached));
    EXPECT_FALSE(cache.GetDescription("DEFAULT", "p.txt", description));
    EXPECT_FALSE(cache.GetWriteAccess("DEFAULT", "p.txt", flag));
    // Found through the first rule, whose folder holds the stored file.
    EXPECT_EQ(path,
              facade->GetRepositories().at("DEFAULT").GetRule(0).GetPath().toString() + "p.txt");
}

// A local rule without the file, then an HTTP rule that has it: the second
// rule finds it, into a new working copy, and the cache learns rule 1 and a
// write-access flag of false.
// Windows keeps a process's current folder from being removed.
#ifndef _WIN32
// A rule's folder is absolute: the process's current folder, even one
// removed, has no part in finding a file there.
TEST_F(VirtualFilesTest, APlainFileIsFoundWhileTheCurrentFolderIsGone) {
    inittest::WriteFile(work.File("data/a.txt"), "alpha");
    const std::string gone = work.File("gone");
    Poco::File(gone).createDirectories();
    struct BackToTheStart {
        std::string folder = Poco::Path::current();
        ~BackToTheStart() { EXPECT_EQ(::chdir(folder.c_str()), 0); }
    } restore;
    ASSERT_EQ(::chdir(gone.c_str()), 0);
    Poco::File(gone).remove();
    std::string path;
    EXPECT_EQ(facade->GetValidPath("DEFAULT", "", "a.txt", path), 1);
    EXPECT_EQ(path, work.File("data/a.txt"));
}
#endif

TEST(VirtualFilesHttpTest, FallbackAfterALocalMissMakesAWorkingCopy) {
    NginxServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    inittest::WriteFile(server.RootDir() + "/h.txt", "from the web");
    inittest::TempFolder work;
    Poco::File(work.File("data")).createDirectories();
    inittest::WriteFile(
        work.File("ZOR.xml"),
        ConfigWithRepositories(
            {{"DEFAULT", LocalRuleXml(work.File("data/")) +
                             "<LocationRule><Address><Scheme>http</Scheme><Authority>"
                             "127.0.0.1:" +
                             std::to_string(server.Port()) +
                             "</Authority><URIPath>/</URIPath></Address>"
                             "</LocationRule>"}}));
    C_VirtualDataAccessor* facade = C_VirtualDataAccessor::GetInstance();
    ASSERT_EQ(facade->Init(work.Path()), 1);

    std::string path;
    ASSERT_EQ(facade->GetValidPath("DEFAULT", "", "h.txt", path), 1);
    EXPECT_EQ(path.find(work.Path()), std::string::npos) << path;
    EXPECT_EQ(ReadWhole(path), "from the web");
    C_CacheManager& cache = facade->GetCacheManager();
    std::string cached;
    uint32_t description = 99;
    bool flag = true;
    ASSERT_TRUE(cache.GetCachedFile("DEFAULT", "h.txt", cached));
    EXPECT_EQ(cached, path);
    ASSERT_TRUE(cache.GetDescription("DEFAULT", "h.txt", description));
    EXPECT_EQ(description, 1u);
    ASSERT_TRUE(cache.GetWriteAccess("DEFAULT", "h.txt", flag));
    EXPECT_FALSE(flag);
    // The rule the cache learnt is the distant one.
    EXPECT_EQ(facade->GetRepositories().at("DEFAULT").GetRule(description).GetRuleType(), 2u);
}

std::string FtpRuleXml(int port, const std::string& user, const std::string& password) {
    return "<LocationRule><Address><Scheme>ftp</Scheme><Authority>127.0.0.1:" +
           std::to_string(port) + "</Authority><URIPath>/</URIPath><Login>" + user +
           "</Login><Password>" + password + "</Password><ListFormat>Unix</ListFormat></Address>" +
           "</LocationRule>";
}

// Bytes that differ from block to block, so that a lost, doubled or
// reordered block shows.
std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 4093) % 251);
    return bytes;
}

// An FTP rule whose file is larger than several blocks of the transfer: the
// working copy holds it whole, and only it is left in the work folder.
TEST(VirtualFilesFtpTest, MultiBlockFileIsReadWholeIntoTheWorkingCopy) {
    zortest::PrivateTemporaryFolder temporary;
    FtpServer::Options options;
    options.user = "zor";
    options.password = "secret";
    FtpServer server(options);
    ASSERT_TRUE(server.Start()) << server.Error();
    const std::string content = Pattern((5u << 20) + 4321);
    inittest::WriteFile(server.RootDir() + "/big.bin", content);
    inittest::TempFolder work;
    inittest::WriteFile(
        work.File("ZOR.xml"),
        ConfigWithRepositories({{"DEFAULT", FtpRuleXml(server.Port(), "zor", "secret")}}));
    C_VirtualDataAccessor* facade = C_VirtualDataAccessor::GetInstance();
    ASSERT_EQ(facade->Init(work.Path()), 1);

    std::string path;
    ASSERT_EQ(facade->GetValidPath("DEFAULT", "", "big.bin", path), 1);
    EXPECT_TRUE(zortest::ReadFile(path) == content);
    EXPECT_EQ(temporary.WorkFiles().size(), 1u);
}

// How a scripted FTP server ends a RETR after sending the first part of the
// file (or all of it, for the one case that must succeed).
enum class FtpEnding { Complete, AbortReply, ControlDropped, DataReset };

struct BrokenTransferCase {
    const char* label;
    FtpEnding ending;
};

void PrintTo(const BrokenTransferCase& c, std::ostream* out) { *out << c.label; }

// Logs anyone in, announces `content`'s size and serves one RETR of it over a
// passive data connection, ended as `ending` says; one session, then it
// stops.
class ScriptedFtp {
  public:
    ScriptedFtp(std::string content, FtpEnding ending)
        : listener(Poco::Net::SocketAddress("127.0.0.1", 0)),
          content(std::move(content)),
          ending(ending),
          worker([this]() { Serve(); }) {}
    ~ScriptedFtp() {
        // A session that never came (a failed test) must not hold the join.
        if (!served) {
            try {
                Poco::Net::StreamSocket wake(listener.address());
            } catch (...) {
            }
        }
        worker.join();
    }
    int Port() const { return listener.address().port(); }

  private:
    void Serve() {
        try {
            Poco::Net::DialogSocket control(listener.acceptConnection());
            served = true;
            control.setReceiveTimeout(Poco::Timespan(10, 0));
            control.sendMessage("220 scripted");
            Poco::Net::ServerSocket passive(Poco::Net::SocketAddress("127.0.0.1", 0));
            std::string line;
            while (control.receiveMessage(line)) {
                const std::string verb = line.substr(0, line.find(' '));
                if (verb == "USER") {
                    control.sendMessage("331 password");
                } else if (verb == "PASS") {
                    control.sendMessage("230 in");
                } else if (verb == "TYPE") {
                    control.sendMessage("200 type set");
                } else if (verb == "SIZE") {
                    control.sendMessage("213 " + std::to_string(content.size()));
                } else if (verb == "PASV") {
                    int port = passive.address().port();
                    control.sendMessage("227 Entering Passive Mode (127,0,0,1," +
                                        std::to_string(port / 256) + "," +
                                        std::to_string(port % 256) + ")");
                } else if (verb == "RETR") {
                    control.sendMessage("150 sending");
                    Poco::Net::StreamSocket data = passive.acceptConnection();
                    const size_t count =
                        ending == FtpEnding::Complete ? content.size() : content.size() / 2;
                    data.sendBytes(content.data(), static_cast<int>(count));
                    if (ending == FtpEnding::DataReset) data.setLinger(true, 0);
                    data.close();
                    if (ending == FtpEnding::ControlDropped) return;
                    control.sendMessage(ending == FtpEnding::Complete
                                            ? "226 Transfer complete."
                                            : "426 Connection closed; transfer aborted.");
                } else if (verb == "QUIT") {
                    control.sendMessage("221 bye");
                    return;
                } else {
                    control.sendMessage("502 not here");
                }
            }
        } catch (...) {
        }
    }

    Poco::Net::ServerSocket listener;
    std::string content;
    FtpEnding ending;
    std::atomic<bool> served{false};
    std::thread worker;
};

class VirtualFilesFtpBreak : public ::testing::TestWithParam<BrokenTransferCase> {};

// A transfer that stops short is a failed read, whatever the server does
// after it, and the part already written leaves no working copy behind.
TEST_P(VirtualFilesFtpBreak, EndsInFailureWithoutAWorkingCopy) {
    const BrokenTransferCase& c = GetParam();
    zortest::PrivateTemporaryFolder temporary;
    const std::string content = Pattern((3u << 20) + 77);
    ScriptedFtp server(content, c.ending);
    inittest::TempFolder work;
    inittest::WriteFile(
        work.File("ZOR.xml"),
        ConfigWithRepositories({{"DEFAULT", FtpRuleXml(server.Port(), "zor", "secret")}}));
    C_VirtualDataAccessor* facade = C_VirtualDataAccessor::GetInstance();
    ASSERT_EQ(facade->Init(work.Path()), 1);

    // A name of the case's own: the facade's cache outlives each test.
    const std::string name = std::string(c.label) + ".bin";
    std::string path;
    const int32_t result = facade->GetValidPath("DEFAULT", "", name, path);
    std::string cached;
    if (c.ending == FtpEnding::Complete) {
        ASSERT_EQ(result, 1);
        EXPECT_TRUE(zortest::ReadFile(path) == content);
        EXPECT_EQ(temporary.WorkFiles().size(), 1u);
        EXPECT_TRUE(facade->GetCacheManager().GetCachedFile("DEFAULT", name, cached));
    } else {
        EXPECT_EQ(result, 11);
        EXPECT_EQ(temporary.WorkFiles(), std::vector<std::string>{});
        EXPECT_FALSE(facade->GetCacheManager().GetCachedFile("DEFAULT", name, cached));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, VirtualFilesFtpBreak,
    ::testing::Values(BrokenTransferCase{"Complete", FtpEnding::Complete},
                      BrokenTransferCase{"AbortReply", FtpEnding::AbortReply},
                      BrokenTransferCase{"ControlDropped", FtpEnding::ControlDropped},
                      BrokenTransferCase{"DataReset", FtpEnding::DataReset}),
    [](const ::testing::TestParamInfo<BrokenTransferCase>& info) { return info.param.label; });

// Two repositories resolve on several threads at once; the one whose rule
// copies its files to a second folder must be the only one whose files get
// there, whatever the other threads resolved in between.
TEST(VirtualFilesConcurrentTest, ExtraOperationsUseTheRuleOfTheirOwnResolution) {
    inittest::TempFolder work;
    for (const char* folder : {"copying", "plain", "copies"}) {
        Poco::File(work.File(folder)).createDirectories();
    }
    inittest::WriteFile(work.File("copying/x.txt"), "x");
    inittest::WriteFile(work.File("plain/y.txt"), "y");
    inittest::WriteFile(
        work.File("ZOR.xml"),
        ConfigWithRepositories(
            {{"DEFAULT", LocalRuleXml(work.File("plain/"))},
             {"COPYING", LocalRuleXml(work.File("copying/"), "<ExtraOperation name=\"CopyTo\">" +
                                                                 work.File("copies/") +
                                                                 "</ExtraOperation>")}}));
    C_VirtualDataAccessor* facade = C_VirtualDataAccessor::GetInstance();
    ASSERT_EQ(facade->Init(work.Path()), 1);

    std::atomic<int> failures(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t]() {
            const bool copying = t % 2 == 0;
            for (int i = 0; i < 60; ++i) {
                char buffer[8];
                std::size_t total = 0;
                int32_t result =
                    facade->GetContent(copying ? "COPYING" : "DEFAULT", copying ? "x.txt" : "y.txt",
                                       buffer, sizeof buffer, total, 0);
                const std::string content(buffer, total < sizeof buffer ? total : sizeof buffer);
                if (result != 1 || content != (copying ? "x" : "y")) ++failures;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(ReadWhole(work.File("copies/x.txt")), "x");
    EXPECT_FALSE(inittest::Exists(work.File("copies/y.txt")));
}

}  // namespace
