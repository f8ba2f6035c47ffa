// Reads through distant rules from servers that misbehave, and reads of
// content too large for the interface's 32-bit sizes: each ends with a clear
// code and log line, in bounded time, with no working copy left behind.
#include <Poco/File.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "platform/C_Platform.h"
#include "support/FtpServer.h"
#include "support/InitTestSupport.h"
#include "support/ScriptedHttpServer.h"
#include "zor.h"

using inittest::ConfigWithRules;
using inittest::ReadLines;
using inittest::TempFolder;
using inittest::WriteFile;

namespace {

const int kTimeout = 1;

std::string LogText(const TempFolder& work) {
    std::string text;
    for (const std::string& line : ReadLines(work.File("ZOR0.log"))) text += line + "\n";
    return text;
}

// Files of this process under the library's working folder: working copies
// and scratch folders are named "tmp", the process id and letters, which
// keeps other test processes sharing the folder out of the count.
std::vector<std::string> OwnWorkingFiles() {
    std::vector<std::string> found;
    const std::filesystem::path folder = C_Platform::PrivateFolder("work");
    const std::regex own("tmp" + std::to_string(getpid()) + "[a-z]+");
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file()) continue;
        for (const std::filesystem::path& part : it->path().lexically_relative(folder)) {
            if (std::regex_match(part.string(), own)) {
                found.push_back(it->path().string());
                break;
            }
        }
    }
    return found;
}

std::string DistantRule(const std::string& scheme, int port, const std::string& login,
                        const std::string& operations = "") {
    return "<LocationRule><Address><Scheme>" + scheme +
           "</Scheme><Authority>127.0.0.1:" + std::to_string(port) +
           "</Authority><URIPath>/</URIPath>" + login + "</Address><ExtraOperations>" + operations +
           "</ExtraOperations></LocationRule>";
}

struct FaultCase {
    const char* label;
    std::string raw;  // what the server sends first
    ScriptedHttpServer::Then then;
    bool silent;        // takes the connection and never answers
    std::string zip;    // "zip": the rule has Compression, so an archive is fetched
    std::string limit;  // Network/MaxDownloadSize; empty: the default
    std::string reason;
};

const std::string kOk = "HTTP/1.1 200 OK\r\n";

const FaultCase kHttpFaults[] = {
    {"Garbage", "SSH-2.0-not-a-web-server\r\n\r\n", ScriptedHttpServer::Then::kClose, false, "", "",
     "Invalid HTTP version string"},
    {"NeverAnswers", "", ScriptedHttpServer::Then::kClose, true, "", "", "Timeout"},
    {"DropsMidTransfer", kOk + "Content-Length: 1000000\r\n\r\n" + std::string(100000, 'a'),
     ScriptedHttpServer::Then::kClose, false, "", "", "Incomplete content"},
    {"ResetMidTransfer", kOk + "Connection: close\r\n\r\n" + std::string(100000, 'a'),
     ScriptedHttpServer::Then::kReset, false, "", "", "Connection reset by peer"},
    {"TricklesWithLength", kOk + "Content-Length: 1000000\r\n\r\n",
     ScriptedHttpServer::Then::kTrickle, false, "", "", "Download stalled"},
    {"TricklesToTheEnd", kOk + "Connection: close\r\n\r\n", ScriptedHttpServer::Then::kTrickle,
     false, "", "", "Download stalled"},
    {"ChunkedTrickles", kOk + "Transfer-Encoding: chunked\r\n\r\n100000\r\n",
     ScriptedHttpServer::Then::kTrickle, false, "", "", "Download stalled"},
    {"ChunkedNeverEnds", kOk + "Transfer-Encoding: chunked\r\n\r\n800000\r\n",
     ScriptedHttpServer::Then::kEndless, false, "", "1M", "more than the limit of 1048576 bytes"},
    {"BodyNeverEnds", kOk + "Connection: close\r\n\r\n", ScriptedHttpServer::Then::kEndless, false,
     "", "1M", "more than the limit of 1048576 bytes"},
    {"ArchiveNeverEnds", kOk + "Connection: close\r\n\r\n", ScriptedHttpServer::Then::kEndless,
     false, "zip", "1M", "more than the limit of 1048576 bytes"},
    {"Announces6GiB", kOk + "Content-Length: 6442450944\r\n\r\n",
     ScriptedHttpServer::Then::kEndless, false, "", "",
     "announces 6442450944 bytes, more than the limit of 4294967295"},
    {"MoreThanAnnounced", kOk + "Content-Length: 10\r\n\r\n" + std::string(100, 'b'),
     ScriptedHttpServer::Then::kClose, false, "", "", "more than the 10 bytes it announced"},
};

// The Network settings of a fault case: the tests' time-out, and a size
// limit when the case gives one.
std::string NetworkSettings(const std::string& limit) {
    std::string settings = "<Network><Timeout>" + std::to_string(kTimeout) + "</Timeout>";
    if (!limit.empty()) settings += "<MaxDownloadSize>" + limit + "</MaxDownloadSize>";
    return settings + "</Network>";
}

// A read of a faulty distant file answers 11, and well within a few
// time-outs: a stall ends within two time-outs of the last progress, so the
// bound is generous and only catches a read that does not end.
void ExpectReadFailsInTime(const std::string& name) {
    const auto start = std::chrono::steady_clock::now();
    void* content = nullptr;
    uint32_t bufferSize = 0;
    uint32_t contentSize = 0;
    EXPECT_EQ(ZOR_GetContentEx("", name.c_str(), &content, &bufferSize, &contentSize),
              ZOR_RESULT_DISTANT_READ_ERROR);
    ZOR_ReleaseBuffer(&content);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 4.0 * kTimeout + 4.0);
}

class HttpFault : public testing::TestWithParam<FaultCase> {
  protected:
    static void SetUpTestSuite() {
        server = std::make_unique<ScriptedHttpServer>();
        started = server->Start();
    }
    static void TearDownTestSuite() { server.reset(); }
    static std::unique_ptr<ScriptedHttpServer> server;
    static bool started;
};
std::unique_ptr<ScriptedHttpServer> HttpFault::server;
bool HttpFault::started = false;

// Every fault gives code 11 with its reason in the log, well within a few
// time-outs, and leaves no working copy.
TEST_P(HttpFault, ReadFailsClearlyAndLeavesNothing) {
    const FaultCase& c = GetParam();
    ASSERT_TRUE(started);
    server->SetSilent(c.silent);
    server->ReplyRaw(c.raw, c.then, std::chrono::milliseconds(300));
    TempFolder work;
    const std::string settings = NetworkSettings(c.limit);
    const std::string operations =
        c.zip.empty() ? "" : "<ExtraOperation name=\"Compression\">zip</ExtraOperation>";
    WriteFile(work.File("ZOR.xml"),
              ConfigWithRules(DistantRule("http", server->Port(), "", operations), settings));
    ASSERT_EQ(ZOR_Init(work.Path().c_str()), ZOR_RESULT_SUCCESS);

    ExpectReadFailsInTime("a.txt");
    const std::string log = LogText(work);
    EXPECT_NE(log.find(c.reason), std::string::npos) << log;
    EXPECT_EQ(OwnWorkingFiles(), std::vector<std::string>());
    server->SetSilent(false);
    server->Reply(200, "OK");
}

INSTANTIATE_TEST_SUITE_P(Table, HttpFault, testing::ValuesIn(kHttpFaults),
                         [](const testing::TestParamInfo<FaultCase>& info) {
                             return std::string(info.param.label);
                         });

struct FtpFaultCase {
    const char* name;  // a faulty file of ftp_fault_server.py
    std::string limit;
    std::string reason;
};

const FtpFaultCase kFtpFaults[] = {
    {"endless.bin", "1M", "more than the limit of 1048576 bytes"},
    {"trickle.bin", "", "Download stalled"},
    {"cut.bin", "", "426"},
    {"liar.bin", "", "more than the 10 bytes it announced"},
    {"huge.bin", "", "announces 6442450944 bytes, more than the limit of 4294967295"},
    {"garbage.bin", "", "RETR command failed"},
};

class FtpFault : public testing::TestWithParam<FtpFaultCase> {
  protected:
    static void SetUpTestSuite() {
        FtpServer::Options options;
        options.faultyFiles = true;
        server = std::make_unique<FtpServer>(options);
        if (server->Start()) {
            for (const FtpFaultCase& c : kFtpFaults) {
                WriteFile(server->RootDir() + "/" + c.name, "stored");
            }
        }
    }
    static void TearDownTestSuite() { server.reset(); }
    static std::unique_ptr<FtpServer> server;
};
std::unique_ptr<FtpServer> FtpFault::server;

TEST_P(FtpFault, ReadFailsClearlyAndLeavesNothing) {
    const FtpFaultCase& c = GetParam();
    ASSERT_TRUE(server->Running()) << server->Error();
    TempFolder work;
    const std::string settings = NetworkSettings(c.limit);
    const std::string login = "<Login>" + server->Settings().user + "</Login><Password>" +
                              server->Settings().password + "</Password>";
    WriteFile(work.File("ZOR.xml"),
              ConfigWithRules(DistantRule("ftp", server->Port(), login), settings));
    ASSERT_EQ(ZOR_Init(work.Path().c_str()), ZOR_RESULT_SUCCESS);

    ExpectReadFailsInTime(c.name);
    const std::string log = LogText(work);
    EXPECT_NE(log.find(c.reason), std::string::npos) << log;
    EXPECT_EQ(log.find(server->Settings().password), std::string::npos) << log;
    EXPECT_EQ(OwnWorkingFiles(), std::vector<std::string>());
    EXPECT_EQ(ServerProcess::ReadFile(server->RootDir() + "/" + c.name), "stored");
}

INSTANTIATE_TEST_SUITE_P(Table, FtpFault, testing::ValuesIn(kFtpFaults),
                         [](const testing::TestParamInfo<FtpFaultCase>& info) {
                             std::string name = info.param.name;
                             return name.substr(0, name.find('.'));
                         });

// A file of 4 GiB and one byte (sparse: it takes no disk) is more than any
// content export can hand over: each refuses it with 15 and a line saying
// so, before reading it, and the size is not cut to its low 32 bits.
TEST(ContentSize, BeyondThirtyTwoBitsIsRefusedBeforeReading) {
    TempFolder work;
    Poco::File(work.File("data")).createDirectories();
    const std::string big = work.File("data/big.bin");
    WriteFile(big, "");
    std::filesystem::resize_file(big, (1ull << 32) + 1);
    WriteFile(work.File("ZOR.xml"), ConfigWithRules(inittest::LocalRuleXml(work.File("data/"))));
    ASSERT_EQ(ZOR_Init(work.Path().c_str()), ZOR_RESULT_SUCCESS);

    void* content = nullptr;
    uint32_t bufferSize = 0;
    uint32_t contentSize = 0;
    EXPECT_EQ(ZOR_GetContentEx("", "big.bin", &content, &bufferSize, &contentSize),
              ZOR_RESULT_BUFFER_TOO_SMALL);
    ZOR_ReleaseBuffer(&content);
    std::vector<char> buffer(64);
    EXPECT_EQ(ZOR_GetContent("", "big.bin", buffer.data(), 64, &contentSize, 0),
              ZOR_RESULT_BUFFER_TOO_SMALL);
    EXPECT_EQ(ZOR_GetContentByPath(big.c_str(), buffer.data(), 64, &contentSize),
              ZOR_RESULT_BUFFER_TOO_SMALL);
    int32_t handle = 0;
    ASSERT_EQ(ZOR_Open("", "big.bin", &handle, 0, 0), ZOR_RESULT_SUCCESS);
    uint32_t size = 7;
    EXPECT_EQ(ZOR_GetFileSize(handle, &size), ZOR_RESULT_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(ZOR_GetContentByHandle(handle, buffer.data(), 64, &contentSize),
              ZOR_RESULT_BUFFER_TOO_SMALL);
    EXPECT_EQ(ZOR_Close(handle), ZOR_RESULT_SUCCESS);
    const std::string log = LogText(work);
    const std::string tooLarge = " is 4294967297 bytes, more than the ";
    const std::string handleName = "file (handle " + std::to_string(handle) + ")";
    for (const std::string& what : {std::string("file 'big.bin' in 'DEFAULT' repository"),
                                    "file '" + big + "'", handleName}) {
        EXPECT_NE(log.find("Content of " + what + tooLarge), std::string::npos) << what << "\n"
                                                                                << log;
    }
}

}  // namespace
