/*
 * Checks which spellings a location rule takes for its text settings and how a repository holds
 * its rules. The table sends one string through three setters of a fresh rule, so a spelling
 * accepted for one property is also shown to leave the other two unset. The later tests keep one
 * rule across several calls, because there the order of calls matters.
 */
#include <gtest/gtest.h>

#include <Poco/Path.h>

#include <string>

#include "config/C_LocationRule.h"
#include "config/C_VirtualRepository.h"

namespace {

// The filtering setters accept only the exact spellings.
TEST(LocationRuleSetters, FilterTheirText) {
    struct {
        const char* value;
        bool compression;
        bool cipher;
        const char* listFormat;
    } const cases[] = {
        {"zip", true, false, ""},
        {"ZIP", true, false, ""},
        {"Zip", false, false, ""},
        {"AES", false, true, ""},
        {"aes", false, true, ""},
        {"Aes", false, false, ""},
        {"Unix", false, false, "Unix"},
        {"unix", false, false, ""},
        {"Ms-dos", false, false, "Ms-dos"},
        {"Mac", false, false, "Mac"},
        {"Os2", false, false, "Os2"},
        {"OS2", false, false, ""},
        {"", false, false, ""},
    };
    for (const auto& c : cases) {
        C_LocationRule rule;
        rule.SetCompression(c.value);
        rule.SetCipher(c.value);
        rule.SetListFormat(c.value);
        EXPECT_EQ(c.compression, rule.IsCompressed()) << c.value;
        EXPECT_EQ(c.cipher, rule.IsCiphered()) << c.value;
        EXPECT_EQ(c.listFormat, rule.GetListFormat()) << c.value;
    }
    // A rejected value leaves an accepted one in place.
    C_LocationRule rule;
    rule.SetListFormat("Mac");
    rule.SetListFormat("mac");
    EXPECT_EQ("Mac", rule.GetListFormat());
}

// The order set first is kept back: with neither property the type is 0, with AES alone it is 2,
// and once zip joins, the stored 3 comes through without being set again.
TEST(LocationRuleSetters, ConversionOrderCountsOnlyWithBoth) {
    C_LocationRule rule;
    rule.SetConversionOrder(3);
    EXPECT_EQ(0u, rule.GetConversionType());
    rule.SetCipher("AES");
    EXPECT_EQ(2u, rule.GetConversionType());
    rule.SetCompression("zip");
    EXPECT_EQ(3u, rule.GetConversionType());
}

TEST(VirtualRepository, RulesAreCopiesAndPastTheEndIsEmpty) {
    C_LocationRule local;
    local.SetRuleType(1);
    local.SetPath(Poco::Path("/srv/a/"));
    C_VirtualRepository repository("DEFAULT");
    repository.SetRules({local});
    // Changed after SetRules, so a repository that shared this rule would report /changed/ below.
    local.SetPath(Poco::Path("/changed/"));
    ASSERT_EQ(1u, repository.GetRuleCount());
    EXPECT_EQ("DEFAULT", repository.GetName());
    EXPECT_EQ(Poco::Path("/srv/a/").toString(), repository.GetRule(0).GetPath().toString());
    // With one rule, index 1 is just past the end. Type 0 differs from the stored type 1, so an
    // index clamped to the last rule would fail here.
    EXPECT_EQ(0u, repository.GetRule(1).GetRuleType());
    EXPECT_EQ(0u, C_VirtualRepository().GetRuleCount());
}

}  // namespace
