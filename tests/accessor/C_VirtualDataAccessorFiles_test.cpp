// Resolution, opening and closing seen from the facade, where the exports
// cannot show the behaviour: rules that no configuration can produce, what the
// cache learns, and resolutions that overlap on several threads.

#include <gtest/gtest.h>

#include <Poco/File.h>
#include <Poco/Path.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "accessor/C_VirtualDataAccessor.h"
#include "support/InitTestSupport.h"
#include "support/NginxServer.h"

namespace {

// A ZOR.xml with the log on and the given repositories (each a name and the
// inner XML of its LocationRules element).
std::string Configuration(const std::vector<std::pair<std::string, std::string>>& repositories) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZORConfiguration>\n"
        "<ZOR><Log Enabled=\"Yes\"><MaxSize>10 M</MaxSize></Log></ZOR>\n<VirtualRepositories>\n";
    for (const auto& repository : repositories) {
        xml += "<VirtualRepository name=\"" + repository.first + "\"><LocationRules>" +
               repository.second + "</LocationRules></VirtualRepository>\n";
    }
    return xml + "</VirtualRepositories>\n</ZORConfiguration>\n";
}

std::string LocalRuleXml(const std::string& folder, const std::string& operations = "") {
    return "<LocationRule><Address><Path>" + folder + "</Path></Address><ExtraOperations>" +
           operations + "</ExtraOperations></LocationRule>";
}

C_LocationRule LocalRule(const std::string& folder) {
    C_LocationRule rule;
    rule.SetRuleType(1);
    rule.SetPath(Poco::Path(folder));
    rule.SetPathLatin1(folder);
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
        inittest::WriteFile(work.File("ZOR.xml"),
                            Configuration({{"DEFAULT", LocalRuleXml(work.File("data/"))}}));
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
    EXPECT_EQ(facade->GetCurrentRule().GetPathLatin1(), work.File("data/"));
}

// A local rule without the file, then an HTTP rule that has it: the second
// rule finds it, into a new working copy, and the cache learns rule 1 and a
// write-access flag of false.
TEST(VirtualFilesHttpTest, FallbackAfterALocalMissMakesAWorkingCopy) {
    NginxServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    inittest::WriteFile(server.RootDir() + "/h.txt", "from the web");
    inittest::TempFolder work;
    Poco::File(work.File("data")).createDirectories();
    inittest::WriteFile(
        work.File("ZOR.xml"),
        Configuration({{"DEFAULT", LocalRuleXml(work.File("data/")) +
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
    EXPECT_EQ(facade->GetCurrentRule().GetRuleType(), 2u);
}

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
        Configuration({{"DEFAULT", LocalRuleXml(work.File("plain/"))},
                       {"COPYING", LocalRuleXml(work.File("copying/"),
                                                "<ExtraOperation name=\"CopyTo\">" +
                                                    work.File("copies/") + "</ExtraOperation>")}}));
    C_VirtualDataAccessor* facade = C_VirtualDataAccessor::GetInstance();
    ASSERT_EQ(facade->Init(work.Path()), 1);

    std::atomic<int> failures(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t]() {
            const bool copying = t % 2 == 0;
            for (int i = 0; i < 60; ++i) {
                std::string content;
                int32_t result = facade->GetContent(copying ? "COPYING" : "DEFAULT",
                                                    copying ? "x.txt" : "y.txt", content, 0);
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
