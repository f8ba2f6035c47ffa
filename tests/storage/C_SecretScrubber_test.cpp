/*
 * Checks that user names and passwords are taken out of texts and URIs before they are shown. The
 * table runs Scrub on messages against one URI whose credentials hold characters that need
 * encoding, and a separate test covers UriText, which writes a URI without them.
 */
#include "storage/C_SecretScrubber.h"

#include <gtest/gtest.h>

#include "support/TestUris.h"

namespace {

struct ScrubCase {
    const char* text;
    const char* expected;
};

// Lets GoogleTest print the message of a failing case in place of the raw bytes of the struct.
void PrintTo(const ScrubCase& c, std::ostream* out) { *out << c.text; }

class SecretScrubber : public ::testing::TestWithParam<ScrubCase> {};

// Texts as the network layer writes them, with the user information of the
// URI "u s:p@ss:w%rd x" in its stored and its encoded spellings.
TEST_P(SecretScrubber, RemovesUserInformationAndPassword) {
    Poco::URI uri = LocationUri("http", 8080, "/d/", "u s", "p@ss:w%rd x");
    EXPECT_EQ(C_SecretScrubber::Scrub(GetParam().text, uri), GetParam().expected);
}

// Inside a URI the user information goes together with its @; a password standing alone becomes
// ***. Text without credentials comes back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, SecretScrubber,
    ::testing::Values(
        ScrubCase{"HTTP Exception: Not Found: http://u s:p@ss:w%rd x@127.0.0.1:8080/d/a",
                  "HTTP Exception: Not Found: http://127.0.0.1:8080/d/a"},
        ScrubCase{"Unknown URI scheme: sftp://u%20s:p%40ss%3Aw%25rd%20x@h/a",
                  "Unknown URI scheme: sftp://h/a"},
        ScrubCase{"login p@ss:w%rd x refused, p%40ss:w%25rd%20x too", "login *** refused, *** too"},
        ScrubCase{"FTP Exception: STOR command failed: 550 No such file or directory.",
                  "FTP Exception: STOR command failed: 550 No such file or directory."}));

TEST(SecretScrubberUri, UriTextHasNoUserInformation) {
    Poco::URI uri = LocationUri("ftp", 2121, "/store/a.txt", "user", "p@ss:w%rd x");
    EXPECT_EQ(C_SecretScrubber::UriText(uri), "ftp://127.0.0.1:2121/store/a.txt");
    EXPECT_EQ(C_SecretScrubber::UriText(LocationUri("http", 8080, "/x")),
              "http://127.0.0.1:8080/x");
}

}  // namespace
