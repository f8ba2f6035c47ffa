/*
 * Drives ZOR_Init and ZOR_ReleaseBuffer through the C interface and then asks the one
 * C_VirtualDataAccessor of the process what the call left behind. A test writes a ZOR.xml into a
 * temporary folder, or none, initialises from that folder and compares the numeric code, the
 * initialised flag and the repositories that can be found. That accessor is shared by all tests
 * here, so those that need a clean start call ResetLibrary first. The table covers the codes, and
 * the single tests cover path forms, repeated calls and failed ones.
 */
#include <gtest/gtest.h>

#include <Poco/File.h>
#include <Poco/Path.h>

#include <cstdlib>
#include <string>

#include "accessor/C_VirtualDataAccessor.h"
#include "support/InitTestSupport.h"
#include "support/TestSystem.h"
#include "zor.h"

using inittest::ConfigWithRules;
using inittest::TempFolder;
using inittest::WriteFile;

namespace {

const char* const kLocalRule =
    "<LocationRule><Address><Path>/srv/zor/data</Path></Address></LocationRule>";

// Leaves the library uninitialised, whatever an earlier test in this process
// did: an Init without configuration fails and clears the flag.
void ResetLibrary() {
    // An ASSERT_ macro leaves the function it stands in, which is why this helper returns void;
    // after such a failure the calling test still goes on.
    TempFolder empty;
    ASSERT_EQ(3, ZOR_Init(empty.Path().c_str()));
    ASSERT_FALSE(C_VirtualDataAccessor::GetInstance()->IsInitialized());
}

struct InitCase {
    const char* label;
    bool nullPath;
    bool emptyPath;
    const char* config;  // nullptr: no ZOR.xml at all
    int32_t expected;
    bool initializedAfter;
};

std::string CaseName(const testing::TestParamInfo<InitCase>& info) { return info.param.label; }

// The table below keeps the c_str() of these strings, so they must stay defined above it: objects
// of one source file are initialised in the order they are written.
const std::string kSuccess = ConfigWithRules(kLocalRule);
const std::string kNoDefault =
    "<ZORConfiguration><VirtualRepositories><VirtualRepository name=\"Other\"><LocationRules>"
    "<LocationRule><Address><Path>/srv/x</Path></Address></LocationRule>"
    "</LocationRules></VirtualRepository></VirtualRepositories></ZORConfiguration>";
const std::string kNoRepository =
    "<ZORConfiguration><VirtualRepositories></VirtualRepositories></ZORConfiguration>";
const std::string kNoRules =
    "<ZORConfiguration><VirtualRepositories><VirtualRepository name=\"DEFAULT\">"
    "<LocationRules/></VirtualRepository></VirtualRepositories></ZORConfiguration>";

const InitCase kInitCases[] = {
    {"NullPath", true, false, nullptr, 16, false},
    {"EmptyPath", false, true, nullptr, 2, false},
    {"NoConfiguration", false, false, nullptr, 3, false},
    {"NotWellFormed", false, false, "<ZORConfiguration><ZOR></ZORConfiguration>", 3, false},
    {"DeclarationOnly", false, false, "<?xml version=\"1.0\"?>\n", 3, false},
    {"NoDefault", false, false, kNoDefault.c_str(), 5, false},
    {"NoRepository", false, false, kNoRepository.c_str(), 5, false},
    {"RepositoryWithoutRules", false, false, kNoRules.c_str(), 5, false},
    {"Success", false, false, kSuccess.c_str(), 1, true},
};

class ZorInitCodes : public testing::TestWithParam<InitCase> {};

TEST_P(ZorInitCodes, ReturnsItsCodeAndLeavesTheFlag) {
    const InitCase& c = GetParam();
    ResetLibrary();
    TempFolder folder;
    if (c.config != nullptr) WriteFile(folder.File("ZOR.xml"), c.config);
    // The null path wins over the empty one, and only a case with neither flag hands over the
    // folder. The folder is passed even without a ZOR.xml, which is what the cases expecting 3
    // with a null config rely on.
    int32_t result = ZOR_Init(c.nullPath ? nullptr : c.emptyPath ? "" : folder.Path().c_str());
    EXPECT_EQ(c.expected, result);
    EXPECT_EQ(c.initializedAfter, C_VirtualDataAccessor::GetInstance()->IsInitialized());
}

INSTANTIATE_TEST_SUITE_P(Table, ZorInitCodes, testing::ValuesIn(kInitCases), CaseName);

TEST(ZorInit, TrailingSeparatorReadsTheSameFile) {
    TempFolder folder;
    WriteFile(folder.File("ZOR.xml"), ConfigWithRules(kLocalRule));
    for (const std::string& path : {folder.Path(), folder.Path() + "/"}) {
        ResetLibrary();
        ASSERT_EQ(1, ZOR_Init(path.c_str())) << path;
        C_VirtualRepository repository;
        ASSERT_TRUE(C_VirtualDataAccessor::GetInstance()->FindRepository("DEFAULT", repository));
        EXPECT_EQ(Poco::Path("/srv/zor/data/").toString(),
                  repository.GetRule(0).GetPath().toString())
            << path;
    }
}

TEST(ZorInit, WorkingPathIsLatin1) {
    TempFolder parent;
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the
    // "e" of "es" would become part of "\xA9". The folder is made with the two UTF-8 bytes C3 A9
    // and asked for below with the single Latin-1 byte E9.
    const std::string utf8Folder = parent.File(
        "Donn\xC3\xA9"
        "es");
    ASSERT_TRUE(Poco::File(utf8Folder).createDirectory());
    WriteFile(utf8Folder + "/ZOR.xml", ConfigWithRules(kLocalRule));
    ResetLibrary();
    EXPECT_EQ(1, ZOR_Init((parent.Path() + "/Donn\xE9"
                                           "es")
                              .c_str()));
    EXPECT_TRUE(inittest::Exists(utf8Folder + "/ZOR0.log"));
}

TEST(ZorInit, SecondCallRebuildsTheRepositories) {
    TempFolder first;
    TempFolder second;
    WriteFile(first.File("ZOR.xml"), ConfigWithRules(kLocalRule));
    WriteFile(second.File("ZOR.xml"),
              ConfigWithRules("<LocationRule><Address><Path>/srv/other</Path></Address>"
                              "</LocationRule>"));
    ASSERT_EQ(1, ZOR_Init(first.Path().c_str()));
    ASSERT_EQ(1, ZOR_Init(second.Path().c_str()));
    C_VirtualRepository repository;
    ASSERT_TRUE(C_VirtualDataAccessor::GetInstance()->FindRepository("DEFAULT", repository));
    // Exactly one rule shows that the second call replaced the first folder's rule instead of
    // adding to it.
    ASSERT_EQ(1u, repository.GetRuleCount());
    EXPECT_EQ(Poco::Path("/srv/other/").toString(), repository.GetRule(0).GetPath().toString());
}

TEST(ZorInit, FailedRebuildKeepsAnInitialisedLibrary) {
    TempFolder good;
    TempFolder noDefault;
    WriteFile(good.File("ZOR.xml"), ConfigWithRules(kLocalRule));
    WriteFile(noDefault.File("ZOR.xml"), kNoDefault);
    ASSERT_EQ(1, ZOR_Init(good.Path().c_str()));
    // Code 5 comes after the repositories were rebuilt: DEFAULT is gone and Other is there, yet
    // the flag set by the first call stays.
    EXPECT_EQ(5, ZOR_Init(noDefault.Path().c_str()));
    EXPECT_TRUE(C_VirtualDataAccessor::GetInstance()->IsInitialized());
    C_VirtualRepository repository;
    EXPECT_FALSE(C_VirtualDataAccessor::GetInstance()->FindRepository("DEFAULT", repository));
    EXPECT_TRUE(C_VirtualDataAccessor::GetInstance()->FindRepository("Other", repository));
    // A configuration that cannot be read uninitialises it again.
    TempFolder broken;
    WriteFile(broken.File("ZOR.xml"), "<ZORConfiguration>");
    EXPECT_EQ(3, ZOR_Init(broken.Path().c_str()));
    EXPECT_FALSE(C_VirtualDataAccessor::GetInstance()->IsInitialized());
    EXPECT_FALSE(C_VirtualDataAccessor::GetInstance()->FindRepository("Other", repository));
}

TEST(ZorReleaseBuffer, FreesAndClearsTheBuffer) {
    void* buffer = std::malloc(64);
    ASSERT_NE(nullptr, buffer);
    EXPECT_EQ(1, ZOR_ReleaseBuffer(&buffer));
    EXPECT_EQ(nullptr, buffer);
    // Releasing again, or releasing through a NULL argument, touches nothing.
    EXPECT_EQ(1, ZOR_ReleaseBuffer(&buffer));
    EXPECT_EQ(nullptr, buffer);
    EXPECT_EQ(1, ZOR_ReleaseBuffer(nullptr));
}

}  // namespace
