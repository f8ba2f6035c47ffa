// A creating open (ZOR_Open and ZOR_OpenByPath with create 1) creates a file
// only when no location holds it. A stored file that is there but cannot be
// read answers that read's failure, and nothing is written anywhere.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/ConversionFixture.h"
#include "support/InitTestSupport.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestSystem.h"
#include "zor.h"

namespace {

const char* const kKey = "00112233445566778899aabbccddeeff0123456789abcdeffedcba9876543210\n";

// Text that deflate cannot squeeze to nothing, so a flipped byte lands in the
// compressed data.
std::string Content() {
    std::string text;
    uint32_t state = 12345;
    for (int i = 0; i < 20000; ++i) {
        state = state * 1103515245u + 12345u;
        text.push_back(static_cast<char>('a' + (state >> 16) % 26));
    }
    return text;
}

std::string Flipped(std::string bytes) {
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5A);
    return bytes;
}

std::string Truncated(const std::string& bytes) { return bytes.substr(0, bytes.size() / 2); }

std::string ZipOf(const std::string& entry, const std::string& content) {
    return zortest::ZipBytes(entry, content);
}

struct DamagedCase {
    const char* label;
    const char* operations;  // of the second rule, in order
    const char* stored;      // the stored file, relative to the rule's folder
    // The stored bytes, made once the key is loaded.
    std::function<std::string()> bytes;
};

void PrintTo(const DamagedCase& c, std::ostream* out) { *out << c.label; }

class CreatingOpen : public ::testing::Test {
  protected:
    void SetUp() override {
        work = root.Path() + "/";
        std::filesystem::create_directories(work + "plain");
        std::filesystem::create_directories(work + "stored");
        inittest::WriteFile(work + "zor.key", kKey);
    }

    // DEFAULT: a plain folder first (where a creating open creates), then
    // the rule that stores the file.
    void Init(const std::string& secondRule) {
        inittest::WriteFile(work + "ZOR.xml",
                            "<ZORConfiguration><ZOR><Log Enabled=\"Yes\"><MaxSize>10 "
                            "M</MaxSize></Log><Cipher><KeyFile>zor.key</KeyFile></"
                            "Cipher><Network><Timeout>1</Timeout></Network></ZOR>"
                            "<VirtualRepositories><VirtualRepository "
                            "name=\"DEFAULT\"><LocationRules>" +
                                inittest::LocalRuleXml(work + "plain") + secondRule +
                                "</LocationRules></VirtualRepository></"
                                "VirtualRepositories></ZORConfiguration>");
        ASSERT_EQ(ZOR_Init(work.c_str()), 1);
    }

    std::vector<std::string> PlainFolder() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(work + "plain")) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    inittest::TempFolder root;
    std::string work;
};

class CreatingOpenDamaged : public CreatingOpen,
                            public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(CreatingOpenDamaged, AnswersTheReadFailureAndWritesNothing) {
    const DamagedCase& c = GetParam();
    Init(inittest::LocalRuleXml(work + "stored", c.operations));
    const std::string stored = work + "stored/" + c.stored;
    const std::string bytes = c.bytes();
    inittest::WriteFile(stored, bytes);

    // A store that declines to overwrite does not take the name.
    const std::string local = work + "local.txt";
    inittest::WriteFile(local, "local");
    EXPECT_EQ(ZOR_AddFileByPath(local.c_str(), "DEFAULT", 0, "report.txt"), ZOR_RESULT_FAILURE);
    EXPECT_EQ(PlainFolder(), std::vector<std::string>{});
    EXPECT_TRUE(zortest::ReadFile(stored) == bytes);

    int32_t handle = 0;
    EXPECT_EQ(ZOR_Open("DEFAULT", "report.txt", &handle, 1, 1), ZOR_RESULT_FAILURE);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(PlainFolder(), std::vector<std::string>{});
    EXPECT_TRUE(zortest::ReadFile(stored) == bytes);
    EXPECT_TRUE(inittest::HasLine(
        inittest::ReadLines(work + "ZOR0.log"),
        "'report.txt' in 'DEFAULT' repository exists but cannot be read: nothing is created."));

    // A damaged folder archive might hold any name: none is created. Beside
    // a damaged file of its own, a name no location holds still is, in the
    // first rule.
    if (std::string(c.stored) == "DEFAULT.zip") {
        EXPECT_EQ(ZOR_Open("DEFAULT", "new.txt", &handle, 1, 1), ZOR_RESULT_FAILURE);
        EXPECT_EQ(PlainFolder(), std::vector<std::string>{});
        return;
    }
    ASSERT_EQ(ZOR_Open("DEFAULT", "new.txt", &handle, 1, 1), 1);
    ASSERT_EQ(ZOR_AddContent(handle, "new", 3), 1);
    ASSERT_EQ(ZOR_Close(handle), 1);
    EXPECT_EQ(zortest::ReadFile(work + "plain/new.txt"), "new");
}

const char* const kZip = "<ExtraOperation name=\"Compression\">zip</ExtraOperation>";
const char* const kCipher = "<ExtraOperation name=\"Cipher\">AES</ExtraOperation>";
const char* const kCipherZip =
    "<ExtraOperation name=\"Cipher\">AES</ExtraOperation>"
    "<ExtraOperation name=\"Compression\">zip</ExtraOperation>";
const char* const kZipCipher =
    "<ExtraOperation name=\"Compression\">zip</ExtraOperation>"
    "<ExtraOperation name=\"Cipher\">AES</ExtraOperation>";

INSTANTIATE_TEST_SUITE_P(
    Table, CreatingOpenDamaged,
    ::testing::Values(
        DamagedCase{"ZipFlipped", kZip, "report.txt.zip",
                    [] { return Flipped(ZipOf("report.txt", Content())); }},
        DamagedCase{"ZipTruncated", kZip, "report.txt.zip",
                    [] { return Truncated(ZipOf("report.txt", Content())); }},
        DamagedCase{"FolderArchiveTruncated", kZip, "DEFAULT.zip",
                    [] { return Truncated(ZipOf("report.txt", Content())); }},
        DamagedCase{"CipherFlipped", kCipher, "report.txt.kik",
                    [] { return Flipped(zortest::Enciphered(Content())); }},
        DamagedCase{"CipherTruncated", kCipher, "report.txt.kik",
                    [] { return Truncated(zortest::Enciphered(Content())); }},
        DamagedCase{
            "CipherZipEntryFlipped", kCipherZip, "report.txt.kik.zip",
            [] { return ZipOf("report.txt.kik", Flipped(zortest::Enciphered(Content()))); }},
        DamagedCase{
            "CipherZipTruncated", kCipherZip, "report.txt.kik.zip",
            [] { return Truncated(ZipOf("report.txt.kik", zortest::Enciphered(Content()))); }},
        DamagedCase{"ZipCipherFlipped", kZipCipher, "report.txt.zip.kik",
                    [] { return Flipped(zortest::Enciphered(ZipOf("report.txt", Content()))); }},
        DamagedCase{"ZipCipherNotAnArchive", kZipCipher, "report.txt.zip.kik",
                    [] { return zortest::Enciphered(Content()); }}),
    [](const ::testing::TestParamInfo<DamagedCase>& info) { return info.param.label; });

// Without the permission to read it the stored file is there all the same.
TEST_F(CreatingOpen, UnreadableStoredFileIsNotReplaced) {
    if (testsystem::IsSuperuser()) GTEST_SKIP() << "root reads files without read permission";
    Init(inittest::LocalRuleXml(work + "stored", kZip));
    const std::string stored = work + "stored/report.txt.zip";
    inittest::WriteFile(stored, ZipOf("report.txt", "kept"));
    std::filesystem::permissions(stored, std::filesystem::perms::none);
    int32_t handle = 0;
    EXPECT_EQ(ZOR_Open("DEFAULT", "report.txt", &handle, 1, 1), ZOR_RESULT_FAILURE);
    std::filesystem::permissions(stored, std::filesystem::perms::owner_read);
    EXPECT_EQ(PlainFolder(), std::vector<std::string>{});
    EXPECT_EQ(zortest::ZipEntry(stored, "report.txt"), "kept");
}

// A server that fails the read (an error status, or no answer within the
// time-out) may hold the file: nothing is created, nothing is sent to it. One
// that answers "not found" holds none, and the file is created.
TEST_F(CreatingOpen, DistantReadFailureIsNoAbsence) {
    ScriptedHttpServer server;
    ASSERT_TRUE(server.Start());
    Init("<LocationRule><Address><Scheme>http</Scheme><Authority>127.0.0.1:" +
         std::to_string(server.Port()) +
         "</Authority><URIPath>/d/</URIPath></Address></LocationRule>");
    struct {
        int status;
        bool silent;
        int32_t code;
    } const cases[] = {{500, false, ZOR_RESULT_DISTANT_READ_ERROR},
                       {0, true, ZOR_RESULT_DISTANT_READ_ERROR},
                       {404, false, ZOR_RESULT_SUCCESS}};
    for (const auto& c : cases) {
        server.ClearRequests();
        server.SetSilent(c.silent);
        if (!c.silent) server.Reply(c.status, "Scripted");
        int32_t handle = 0;
        EXPECT_EQ(ZOR_Open("DEFAULT", "report.txt", &handle, 1, 1), c.code) << c.status;
        if (c.code != ZOR_RESULT_SUCCESS) {
            EXPECT_EQ(handle, 0);
            EXPECT_EQ(PlainFolder(), std::vector<std::string>{}) << c.status;
            for (const auto& request : server.Requests()) {
                EXPECT_EQ(request.requestLine.rfind("GET ", 0), 0u) << request.requestLine;
            }
        } else {
            EXPECT_EQ(ZOR_Close(handle), 1);
            EXPECT_EQ(PlainFolder(), std::vector<std::string>{"report.txt"});
        }
    }
}

}  // namespace
