/*
 * Writes small ZOR.xml files, runs ZOR_Init on them and checks what the library then holds: the
 * rules of the DEFAULT repository, the cipher key file, the network timeout, the download limit
 * and the lines of ZOR0.log. The fixture does the set-up and the lookup, and two tables feed it
 * one configuration per case. The settings are reached through GetInstance and shared by the whole
 * process, so a value has to be read before the next Build replaces it.
 */
#include <gtest/gtest.h>

#include <Poco/Path.h>

#include <string>
#include <vector>

#include "accessor/C_VirtualDataAccessor.h"
#include "platform/C_Platform.h"
#include "storage/C_DistantFileAccessor.h"
#include "support/InitTestSupport.h"
#include "support/TestSystem.h"
#include "zor.h"

using inittest::ConfigWithRules;
using inittest::HasLine;
using inittest::ReadLines;
using inittest::TempFolder;
using inittest::WriteFile;

namespace {

using testsystem::NativePath;
using testsystem::Sep;

// Sets the library up from `config` in a fresh folder and hands back the
// DEFAULT repository and the log of that Init.
class RulesFixture : public testing::Test {
  protected:
    // The checks are EXPECT and not ASSERT because a method that returns a value cannot hold a
    // fatal gtest assertion. After a failed Init the test therefore runs on with whatever
    // repository it got.
    C_VirtualRepository Build(const std::string& config, int32_t expected = 1) {
        WriteFile(folder.File("ZOR.xml"), config);
        EXPECT_EQ(expected, ZOR_Init(folder.Path().c_str()));
        C_VirtualRepository repository;
        EXPECT_TRUE(C_VirtualDataAccessor::GetInstance()->FindRepository("DEFAULT", repository));
        return repository;
    }
    // The count check does not stop the test, so GetRule(0) also runs on an empty repository.
    C_LocationRule OnlyRule(const std::string& rules) {
        C_VirtualRepository repository = Build(ConfigWithRules(rules));
        EXPECT_EQ(1u, repository.GetRuleCount());
        return repository.GetRule(0);
    }
    std::vector<std::string> Log() const { return ReadLines(folder.File("ZOR0.log")); }

    // gtest builds a new fixture object for each test, so no test sees the files of another. Two
    // Builds within one test do share this folder.
    TempFolder folder;
};

// The ExtraOperations element is written even when `operations` is empty. The text goes in
// unescaped, so callers pass strings that are already valid XML.
std::string LocalRule(const std::string& path, const std::string& operations = "") {
    return "<LocationRule><Address><Path>" + path + "</Path></Address><ExtraOperations>" +
           operations + "</ExtraOperations></LocationRule>";
}

// Results are joined with + to declare several operations, and the order of joining is the order
// in the file.
std::string Operation(const std::string& name, const std::string& value) {
    return "<ExtraOperation name=\"" + name + "\">" + value + "</ExtraOperation>";
}

struct ConversionCase {
    const char* label;
    std::string operations;
    // 0 is no conversion, 1 compression alone, 2 cipher alone, 3 cipher then compression, 4
    // compression then cipher.
    uint32_t expectedType;
    // Kept apart from the type because the two can differ: the Gzip case expects type 0 and the
    // log line as well.
    bool activationLine;
};

class RulesConversion : public RulesFixture, public testing::WithParamInterface<ConversionCase> {};

TEST_P(RulesConversion, KindFollowsTheDeclaredOrder) {
    const ConversionCase& c = GetParam();
    C_LocationRule rule = OnlyRule(LocalRule("/srv/zor", c.operations));
    EXPECT_EQ(c.expectedType, rule.GetConversionType());
    EXPECT_EQ(c.activationLine,
              HasLine(Log(),
                      "Initializing DEFAULT virtual repository. Compression zip activated "
                      "for rule number 1 "));
}

// Values match in either case (ZIP, aes) but operation names do not, so "compression" yields 0. An
// unknown cipher is passed over, which leaves compression alone, 1. In LaterDeclarationWins the
// second zip moves compression behind the cipher: zip, AES, zip counts as cipher then compression,
// 3 and not 4.
const ConversionCase kConversionCases[] = {
    {"CipherThenCompression", Operation("Cipher", "AES") + Operation("Compression", "zip"), 3,
     true},
    {"CompressionThenCipher", Operation("Compression", "ZIP") + Operation("Cipher", "aes"), 4,
     true},
    {"CompressionAlone", Operation("Compression", "zip"), 1, true},
    {"CipherAlone", Operation("Cipher", "AES"), 2, false},
    {"Gzip", Operation("Compression", "gzip"), 0, true},
    {"LowerCaseName", Operation("compression", "zip"), 0, false},
    {"UnknownCipher", Operation("Cipher", "DES") + Operation("Compression", "zip"), 1, true},
    {"EmptyValue", Operation("Compression", ""), 0, false},
    {"LaterDeclarationWins",
     Operation("Compression", "zip") + Operation("Cipher", "AES") + Operation("Compression", "zip"),
     3, true},
};

// The label takes the place of the index in the test name, so labels must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, RulesConversion, testing::ValuesIn(kConversionCases),
                         [](const testing::TestParamInfo<ConversionCase>& info) {
                             return std::string(info.param.label);
                         });

TEST_F(RulesFixture, CopyToCacheAndCopyTo) {
    C_LocationRule rule = OnlyRule(LocalRule(
        "/srv/zor", Operation("CopyToCache", "Yes") + Operation("CopyTo", "/srv/copies/")));
    EXPECT_TRUE(rule.IsCopyToCache());
    ASSERT_TRUE(rule.HasCopyToPath());
    EXPECT_EQ(NativePath("/srv/copies/"), rule.GetCopyToPath().toString());
    EXPECT_TRUE(HasLine(Log(),
                        "Initializing DEFAULT virtual repository. Cache enabled for rule "
                        "number 1."));

    // The value is matched exactly: "yes" does not switch the cache on as "Yes" did. It is still a
    // declared operation, so the rule does not count as one without any.
    C_LocationRule plain = OnlyRule(LocalRule("/srv/zor", Operation("CopyToCache", "yes")));
    EXPECT_FALSE(plain.IsCopyToCache());
    EXPECT_FALSE(plain.HasCopyToPath());
    // The text must equal the library's message letter for letter, since a mismatch in an
    // EXPECT_FALSE would pass unnoticed.
    EXPECT_FALSE(HasLine(Log(),
                         "Initializing virtual repository DEFAULT.  no extra operations fo "
                         "rule number 1."));
}

TEST_F(RulesFixture, RuleWithoutOperationsIsKept) {
    C_LocationRule rule = OnlyRule(LocalRule("/srv/zor"));
    // Type 1 is a rule with a local path, 2 one with a distant address, and 0 is what an index
    // without a rule gives.
    EXPECT_EQ(1u, rule.GetRuleType());
    EXPECT_TRUE(HasLine(Log(),
                        "Initializing virtual repository DEFAULT.  no extra operations fo "
                        "rule number 1."));
}

TEST_F(RulesFixture, ApplicationDirStandsInPathAndCopyTo) {
    const std::string appDir = C_Platform::ExecutableDirectory();
    ASSERT_FALSE(appDir.empty());
    C_LocationRule rule = OnlyRule(
        LocalRule("${application.dir}data", Operation("CopyTo", "${application.dir}copies/")));
    // The variable is replaced as plain text. The rule's path then becomes a directory, hence the
    // closing separator that the configuration lacks.
    EXPECT_EQ(appDir + NativePath("data/"), rule.GetPath().toString());
    EXPECT_EQ(appDir + NativePath("copies/"), rule.GetCopyToPath().toString());
    EXPECT_EQ(appDir, C_VirtualDataAccessor::GetInstance()->GetApplicationDir());

    // The variable is also replaced in the middle of a path. Joining can leave a doubled separator
    // there, so the expected text goes through Poco::Path to get the same normal form.
    C_LocationRule inside = OnlyRule(LocalRule("/srv/x/${application.dir}"));
    EXPECT_EQ(Poco::Path("/srv/x/" + appDir).toString(), inside.GetPath().toString());
}

// A filled Path makes the rule local and leaves its URI empty, whatever Scheme and Authority say.
// An empty Path does not count, as the first rule of DistantRules shows.
TEST_F(RulesFixture, PathWinsOverScheme) {
    C_LocationRule rule = OnlyRule(
        "<LocationRule><Address><Path>/srv/zor</Path><Scheme>ftp</Scheme>"
        "<Authority>127.0.0.1</Authority></Address></LocationRule>");
    EXPECT_EQ(1u, rule.GetRuleType());
    EXPECT_EQ(NativePath("/srv/zor/"), rule.GetPath().toString());
    EXPECT_TRUE(rule.GetURI().getScheme().empty());
}

TEST_F(RulesFixture, DistantRules) {
    C_LocationRule anonymous = OnlyRule(
        "<LocationRule><Address><Path></Path><Scheme>ftp</Scheme><Authority>127.0.0.1:2121"
        "</Authority><URIPath>/pub/data</URIPath><ListFormat>unix</ListFormat></Address>"
        "</LocationRule>");
    EXPECT_EQ(2u, anonymous.GetRuleType());
    EXPECT_EQ("ftp", anonymous.GetURI().getScheme());
    EXPECT_EQ("127.0.0.1", anonymous.GetURI().getHost());
    EXPECT_EQ(2121, anonymous.GetURI().getPort());
    EXPECT_EQ("/pub/data", anonymous.GetURI().getPath());
    // Without Login and Password the user info is still the two joined by a colon, both empty.
    EXPECT_EQ(":", anonymous.GetURI().getUserInfo());
    // "unix" is not stored and leaves the format empty, whereas "Ms-dos" below is kept.
    EXPECT_EQ("", anonymous.GetListFormat());

    C_LocationRule account = OnlyRule(
        "<LocationRule><Address><Scheme>http</Scheme><Authority>127.0.0.1:8080</Authority>"
        "<URIPath>/files</URIPath><Login>user</Login><Password>secret</Password>"
        "<ListFormat>Ms-dos</ListFormat></Address></LocationRule>");
    EXPECT_EQ(2u, account.GetRuleType());
    EXPECT_EQ("user:secret", account.GetURI().getUserInfo());
    EXPECT_EQ("Ms-dos", account.GetListFormat());

    // Credentials arrive as written, also with characters URIs give a meaning to.
    C_LocationRule special = OnlyRule(
        "<LocationRule><Address><Scheme>ftp</Scheme><Authority>127.0.0.1</Authority>"
        "<Login>us er</Login><Password>p%41:@ %zz</Password></Address></LocationRule>");
    EXPECT_EQ(2u, special.GetRuleType());
    // One decoding too many would show here: %41 would become A, and %zz is no valid escape.
    EXPECT_EQ("us er:p%41:@ %zz", special.GetURI().getUserInfo());
}

// The first rule has an empty address and the second a port that is not a number. The log numbers
// rules from 1 as declared, while GetRule counts the kept ones from 0, so the third declared rule
// is found at index 0.
TEST_F(RulesFixture, RuleWithoutAddressIsDropped) {
    C_VirtualRepository repository = Build(ConfigWithRules(
        "<LocationRule><Address/>" + std::string("<ExtraOperations>") +
        Operation("Compression", "zip") + "</ExtraOperations></LocationRule>" +
        "<LocationRule><Address><Scheme>ftp</Scheme><Authority>host:notaport</Authority>"
        "</Address></LocationRule>" +
        LocalRule("/srv/third")));
    ASSERT_EQ(1u, repository.GetRuleCount());
    EXPECT_EQ(NativePath("/srv/third/"), repository.GetRule(0).GetPath().toString());
    // An index past the last rule gives a rule of type 0 instead of failing.
    EXPECT_EQ(0u, repository.GetRule(1).GetRuleType());
    std::vector<std::string> log = Log();
    EXPECT_TRUE(HasLine(log,
                        "Initializing virtual repository DEFAULT. Error while retrieving the "
                        "address of rule number 1."));
    EXPECT_TRUE(HasLine(log,
                        "Initializing virtual repository DEFAULT. Error while retrieving the "
                        "address of rule number 2."));

    // A repository whose every rule is dropped still exists, without rules.
    C_VirtualRepository empty = Build(ConfigWithRules("<LocationRule><Address/></LocationRule>"));
    EXPECT_EQ(0u, empty.GetRuleCount());
}

// A rule keeps one spelling of its folder: the UTF-8 of ZOR.xml.
TEST_F(RulesFixture, Latin1PathKeptInUtf8) {
    // The literal is split because a hex escape takes in all hex digits that follow: "\xA9es"
    // would read the e as part of the escape.
    C_LocationRule rule =
        OnlyRule(LocalRule("/srv/Donn\xC3\xA9"
                           "es"));
    EXPECT_EQ(NativePath("/srv/Donn\xC3\xA9"
                         "es/"),
              rule.GetPath().toString());
}

TEST_F(RulesFixture, CharacterOutsideLatin1IsKept) {
    // U+03A9, which Latin-1 cannot hold.
    C_LocationRule rule = OnlyRule(LocalRule("/srv/data\xCE\xA9more"));
    EXPECT_EQ(NativePath("/srv/data\xCE\xA9more/"), rule.GetPath().toString());
}

// Repository names are case-sensitive, so "default" does not find DEFAULT.
TEST_F(RulesFixture, UnknownRepositoryIsLogged) {
    Build(ConfigWithRules(LocalRule("/srv/zor")));
    C_VirtualRepository repository;
    EXPECT_FALSE(C_VirtualDataAccessor::GetInstance()->FindRepository("default", repository));
    EXPECT_TRUE(HasLine(Log(), "Unknown repository (default)."));
}

struct SettingsCase {
    const char* label;
    std::string settings;
    std::string keyFile;  // relative to the working folder unless it starts with '/'
    int timeout;
    // Rows that leave this out expect the built-in limit, either because none was set or because
    // the value was refused.
    unsigned long long maxDownload = C_DistantFileAccessor::kDefaultMaxDownloadSize;
};

class ExtraSettings : public RulesFixture, public testing::WithParamInterface<SettingsCase> {};

TEST_P(ExtraSettings, KeyFileTimeoutAndDownloadLimit) {
    const SettingsCase& c = GetParam();
    Build(ConfigWithRules(LocalRule("/srv/zor"), c.settings));
    std::string expectedKey = c.keyFile;
    // An empty name stays empty and must not turn into the folder's own path.
    if (!expectedKey.empty() && expectedKey[0] != '/') expectedKey = folder.File(expectedKey);
    EXPECT_EQ(NativePath(expectedKey), C_VirtualDataAccessor::GetInstance()->GetCipherKeyFile());
    EXPECT_EQ(c.timeout, C_VirtualDataAccessor::GetInstance()->GetNetworkTimeout());
    // Read a second time from the distant accessor, which shows that Init passed the setting on.
    EXPECT_EQ(c.timeout, C_DistantFileAccessor::GetTimeout());
    EXPECT_EQ(c.maxDownload, C_DistantFileAccessor::GetMaxDownloadSize());
}

// Units are powers of 1024: 64K is 65536, 2M is 2097152, and 6G needs more than 32 bits, hence the
// ull. Blanks around number and unit are accepted, but "10 MB" has a letter too many. 17179869184G
// is 2^34 times 2^30, that is 2^64, one more than 64 bits can hold, so it falls back to the
// default instead of wrapping to 0.
const SettingsCase kSettingsCases[] = {
    {"Absent", "", "", 30},
    {"Relative", "<Cipher><KeyFile>keys/zor.key</KeyFile></Cipher>", "keys/zor.key", 30},
    {"Absolute", "<Cipher><KeyFile>/etc/zor/zor.key</KeyFile></Cipher>", "/etc/zor/zor.key", 30},
    {"Timeout", "<Network><Timeout>12</Timeout></Network>", "", 12},
    {"ZeroTimeout", "<Network><Timeout>0</Timeout></Network>", "", 30},
    {"NegativeTimeout", "<Network><Timeout>-5</Timeout></Network>", "", 30},
    {"TextTimeout", "<Network><Timeout>soon</Timeout></Network>", "", 30},
    {"LimitInBytes", "<Network><MaxDownloadSize>1000</MaxDownloadSize></Network>", "", 30, 1000},
    {"LimitInKiB", "<Network><MaxDownloadSize>64K</MaxDownloadSize></Network>", "", 30, 65536},
    {"LimitInMiBSpaced", "<Network><MaxDownloadSize> 2 M </MaxDownloadSize></Network>", "", 30,
     2u << 20},
    {"LimitInGiB", "<Network><MaxDownloadSize>6G</MaxDownloadSize></Network>", "", 30, 6ull << 30},
    {"ZeroLimit", "<Network><MaxDownloadSize>0</MaxDownloadSize></Network>", "", 30},
    {"UnknownUnit", "<Network><MaxDownloadSize>5T</MaxDownloadSize></Network>", "", 30},
    {"NegativeLimit", "<Network><MaxDownloadSize>-1</MaxDownloadSize></Network>", "", 30},
    {"LimitBeyond64Bits", "<Network><MaxDownloadSize>17179869184G</MaxDownloadSize></Network>", "",
     30},
    {"LimitWithTrailingText", "<Network><MaxDownloadSize>10 MB</MaxDownloadSize></Network>", "",
     30},
};

INSTANTIATE_TEST_SUITE_P(Table, ExtraSettings, testing::ValuesIn(kSettingsCases),
                         [](const testing::TestParamInfo<SettingsCase>& info) {
                             return std::string(info.param.label);
                         });

// A later Init without the settings falls back to their defaults.
TEST_F(RulesFixture, SettingsAreReadAgainAtEveryInit) {
    Build(ConfigWithRules(LocalRule("/srv/zor"),
                          "<Cipher><KeyFile>/k</KeyFile></Cipher><Network><Timeout>5</Timeout>"
                          "<MaxDownloadSize>1K</MaxDownloadSize></Network>"));
    // Shows that the settings took hold first. Otherwise the defaults expected after the second
    // Build would prove nothing.
    EXPECT_EQ(5, C_VirtualDataAccessor::GetInstance()->GetNetworkTimeout());
    EXPECT_EQ(1024u, C_DistantFileAccessor::GetMaxDownloadSize());
    Build(ConfigWithRules(LocalRule("/srv/zor")));
    EXPECT_EQ("", C_VirtualDataAccessor::GetInstance()->GetCipherKeyFile());
    EXPECT_EQ(30, C_VirtualDataAccessor::GetInstance()->GetNetworkTimeout());
    EXPECT_EQ(C_DistantFileAccessor::kDefaultMaxDownloadSize,
              C_DistantFileAccessor::GetMaxDownloadSize());
}

}  // namespace
