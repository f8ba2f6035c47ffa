// The two FTP listings of a folder turned into entries, without a server
// (the layouts against a real server are in the distant accessor's tests).

#include <gtest/gtest.h>

#include <string>

#include "storage/C_FtpListing.h"

namespace {

// One row of the table: two listings of the same folder as the server sends them, and the entries
// they must give together. Nothing here needs a connection.
struct ListingTextCase {
    const char* label;
    const char* names;
    const char* full;
    const char* format;
    // Each entry pairs a name with a flag that is true for a folder, as for sub, whose full line
    // begins with d.
    C_FtpListing::EntryList expected;
};

class FtpListingText : public ::testing::TestWithParam<ListingTextCase> {};

TEST_P(FtpListingText, GivesOneEntryPerListedName) {
    const ListingTextCase& c = GetParam();
    C_FtpListing::EntryList list;
    C_FtpListing::Parse(c.names, c.full, c.format, list);
    EXPECT_EQ(list, c.expected);
}

const char* const kUnixFull =
    "-rw-r--r-- 1 zor zor 5 Jan 1 00:00 a.txt\r\n"
    "drwxr-xr-x 2 zor zor 4096 Jan 1 00:00 sub\r\n";

// A blank name line is skipped and does not end the list. In the last row sub has a full line but
// no name line, so only a.txt is kept.
INSTANTIATE_TEST_SUITE_P(
    Table, FtpListingText,
    ::testing::Values(
        ListingTextCase{
            "Unix", "a.txt\r\nsub\r\n", kUnixFull, "Unix", {{"a.txt", false}, {"sub", true}}},
        ListingTextCase{"BlankNameLineHidesNothing",
                        "\r\na.txt\r\nsub\r\n",
                        kUnixFull,
                        "Unix",
                        {{"a.txt", false}, {"sub", true}}},
        ListingTextCase{
            "LineWithoutAListedNameIsLeftOut", "a.txt\n", kUnixFull, "Unix", {{"a.txt", false}}}),
    [](const ::testing::TestParamInfo<ListingTextCase>& info) { return info.param.label; });

}  // namespace
