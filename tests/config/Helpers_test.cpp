#include <gtest/gtest.h>

#include <string>

#include "config/Helpers.h"

namespace {

// UTF-8 to Latin-1 stops at the first byte that does not start a Latin-1
// character in its one shortest form; nothing after it is converted.
TEST(HelpersUtf8ToLatin1, StopsAtTheFirstSequenceThatIsNoLatin1Character) {
    struct {
        const char* why;
        std::string utf8;
        std::string latin1;
    } const cases[] = {
        {"ASCII", "a/b.txt", "a/b.txt"},
        {"two-byte forms", "\xc3\xa9t\xc3\xa9 \xc2\xa0", "\xe9t\xe9 \xa0"},
        {"beyond Latin-1", "a\xe2\x82\xac-z", "a"},
        {"overlong slash", "..\xc0\xaf..\xc0\xaf/x", ".."},
        {"overlong dot", "\xc0\xae\xc0\xae/x", ""},
        {"overlong NUL", "a\xc0\x80-z", "a"},
        {"three-byte overlong slash", "a\xe0\x80\xaf-z", "a"},
        {"four-byte overlong slash", "a\xf0\x80\x80\xaf-z", "a"},
        {"cut at the end", "ab\xc3", "ab"},
        {"lone continuation byte", "a\x80-z", "a"},
        {"lead without continuation", "a\xc3-z", "a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.latin1, Helpers::ToLatin1(c.utf8)) << c.why;
    }
}

}  // namespace
