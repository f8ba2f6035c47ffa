/*
 * Pins the verdicts on relative file and folder names, from tables of names and from direct calls
 * with different length limits. File and folder checks agree on parents, absolute names and empty
 * components, but differ on one final separator. Where a name breaks several rules, the expected
 * verdict also fixes which one is reported.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/C_NameCheck.h"

namespace {

using Verdict = C_NameCheck::Verdict;

// Far above the longest table entry, 304 bytes, so a length verdict in the tables comes from a
// component and not from the whole name.
const std::size_t kLimit = 4095;

// Repeats multi-byte text, which the fill constructor of std::string can't do because it repeats a
// single char. A count of zero or less gives an empty string.
std::string Repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

TEST(NameCheck, FileNamesStayInsideTheFolder) {
    struct {
        std::string name;
        Verdict verdict;
    } const cases[] = {
        {"a.txt", Verdict::kAccepted},
        {"sub/a.txt", Verdict::kAccepted},
        {"sub\\deeper/a.txt", Verdict::kAccepted},
        {"..a", Verdict::kAccepted},
        {"a..", Verdict::kAccepted},
        {"...", Verdict::kAccepted},
        {".hidden", Verdict::kAccepted},
        {"report copy.txt", Verdict::kAccepted},
        {"line\nfeed", Verdict::kAccepted},
        {"12:30.txt", Verdict::kAccepted},
        {"\xC3\xA9t\xC3\xA9.txt", Verdict::kAccepted},
        {"", Verdict::kEmpty},
        {"..", Verdict::kParent},
        {"../ZOR.xml", Verdict::kParent},
        {"..\\ZOR.xml", Verdict::kParent},
        {"sub/../../x", Verdict::kParent},
        {"sub\\..", Verdict::kParent},
        {".", Verdict::kCurrent},
        {"./a", Verdict::kCurrent},
        {"sub/./a", Verdict::kCurrent},
        {"/etc/passwd", Verdict::kAbsolute},
        {"\\a", Verdict::kAbsolute},
        {"\\\\server\\share\\a", Verdict::kAbsolute},
        {"C:", Verdict::kAbsolute},
        {"C:a.txt", Verdict::kAbsolute},
        {"c:\\a.txt", Verdict::kAbsolute},
        {"sub//a", Verdict::kEmptyComponent},
        {"sub\\/a", Verdict::kEmptyComponent},
        {"sub/", Verdict::kTrailingSeparator},
        {"sub\\", Verdict::kTrailingSeparator},
        {std::string(255, 'n'), Verdict::kAccepted},
        {std::string(256, 'n'), Verdict::kComponentTooLong},
        {"sub/" + std::string(300, 'n'), Verdict::kComponentTooLong},
        // Lengths are UTF-8 bytes: 128 characters from 0x80 take 256.
        {Repeated("\xC3\xA9", 128), Verdict::kComponentTooLong},
        {Repeated("\xC3\xA9", 127), Verdict::kAccepted},
    };
    for (const auto& c : cases) {
        // The name in the message tells which row failed, since the rows share this check.
        EXPECT_EQ(C_NameCheck::CheckFileName(c.name, kLimit), c.verdict) << c.name;
    }
}

TEST(NameCheck, TheWholeNameIsBoundedByThePathLimit) {
    // 2500 components of one character: each short, the whole too long.
    std::string name;
    // 2500 times two bytes plus the final b gives 5001 bytes, above the limit of 4095.
    for (int i = 0; i < 2500; ++i) name += "a/";
    name += "b";
    EXPECT_EQ(C_NameCheck::CheckFileName(name, kLimit), Verdict::kNameTooLong);
    // A limit of 0 turns the check of the whole length off: the same 5001 bytes pass.
    EXPECT_EQ(C_NameCheck::CheckFileName(name, 0), Verdict::kAccepted);
    // The limit is inclusive, so three bytes fit into 3.
    EXPECT_EQ(C_NameCheck::CheckFileName("abc", 3), Verdict::kAccepted);
    // Four characters but five bytes: counting characters would let this name pass at 4.
    EXPECT_EQ(C_NameCheck::CheckFileName("abc\xC3\xA9", 4), Verdict::kNameTooLong);
}

// One final separator of either kind is tolerated, but a second one makes an empty component. The
// other rules still hold with it: ../ is a parent and / is absolute.
TEST(NameCheck, FolderNamesMayEndWithOneSeparator) {
    struct {
        const char* name;
        Verdict verdict;
    } const cases[] = {
        {"sub", Verdict::kAccepted},
        {"sub/", Verdict::kAccepted},
        {"sub\\deeper\\", Verdict::kAccepted},
        {"sub//", Verdict::kEmptyComponent},
        {"/", Verdict::kAbsolute},
        {"../", Verdict::kParent},
        {"sub/../..", Verdict::kParent},
        {"", Verdict::kEmpty},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(C_NameCheck::CheckFolderName(c.name, kLimit), c.verdict) << c.name;
    }
}

}  // namespace
