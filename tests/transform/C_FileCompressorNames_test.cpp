#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/TestSystem.h"
#include "support/TransformTestFiles.h"
#include "transform/C_FileCompressor.h"

namespace {

using transform_test::MakeArchive;
using transform_test::ReadFile;
using transform_test::ScratchFolder;
using transform_test::WriteFile;

const char kLatin1[] = "\xe9t\xe9.txt";        // "été.txt" as older archives hold it
const char kUtf8[] = "\xc3\xa9t\xc3\xa9.txt";  // as callers name it, on disk and in archives

// Output of a Python snippet run with `archive` as its argument (UTF-8).
std::string Python(const std::string& snippet, const std::filesystem::path& archive) {
    std::string command = "PYTHONIOENCODING=utf-8 python3 -c \"import sys,zipfile\n" + snippet +
                          "\" " + testsystem::QuotedShellPath(archive.u8string()) + " 2>&1";
    std::string output;
    if (testsystem::RunShell(command, &output) == -1) return "<no python>";
    return output;
}

// Names as Python's zipfile reads them, one per line, each followed by "+"
// when the entry carries the UTF-8 flag.
std::string PythonNames(const std::filesystem::path& archive) {
    return Python(
        "for i in zipfile.ZipFile(sys.argv[1]).infolist():"
        " print(i.filename + ('+' if i.flag_bits & 0x800 else ''))",
        archive);
}

// Writes `archive` with Python's zipfile: each entry holds its own name.
void PythonArchive(const std::filesystem::path& archive, const std::string& namesLiteral) {
    Python(
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "  [z.writestr(n, n) for n in " +
            namesLiteral + "]",
        archive);
}

// ---- Finding, reading, replacing and listing non-ASCII names ----------------

struct NameCase {
    const char* label;
    // Written by Python's zipfile (UTF-8 names), with raw Latin-1 names as
    // the library wrote them before, or so by Info-ZIP with zip64 records
    // (rewritten through the zip library).
    enum Maker { kPython, kRaw, kRawZip64 } maker;
    bool fileArchive;  // the file's own archive rather than the folder archive
};

class CompressorNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(CompressorNames, FoundReadReplacedAndListedUnderOneName) {
    const NameCase& c = GetParam();
    ScratchFolder dir;
    std::filesystem::path archive =
        dir.Path() / std::filesystem::u8path(c.fileArchive ? std::string(kUtf8) + ".zip" : "X.zip");
    if (c.maker == NameCase::kRawZip64) {
        std::string command =
            "cd " + testsystem::QuotedShellPath(dir.Text()) +
            " && mkdir Q && printf '\\303\\251t\\303\\251.txt' > "
            "\"Q/$(printf '\\351t\\351.txt')\" && printf b.txt > Q/b.txt && "
            "cd Q && LC_ALL=C zip -q -fz ../X.zip \"$(printf '\\351t\\351.txt')\" b.txt && "
            "cd .. && rm -r Q";
        ASSERT_EQ(testsystem::RunShell(command), 0) << command;
    } else if (c.maker == NameCase::kPython) {
        PythonArchive(archive, c.fileArchive ? "['\\u00e9t\\u00e9.txt']"
                                             : "['\\u00e9t\\u00e9.txt', 'b.txt']");
        ASSERT_EQ(transform_test::EntryContent(archive, kUtf8), kUtf8);
    } else {
        // As the library wrote them before: the Latin-1 bytes, no flag.
        std::vector<std::pair<std::string, std::string>> entries = {{kLatin1, kUtf8}};
        if (!c.fileArchive) entries.emplace_back("b.txt", "b.txt");
        MakeArchive(archive, entries);
    }
    C_FileCompressor compressor;
    std::string entry;
    int kind = 0;
    ASSERT_TRUE(compressor.LocateEntry(Poco::Path(dir.Text()), "X", kUtf8, entry, kind));
    EXPECT_EQ(kind, c.fileArchive ? 2 : 1);
    EXPECT_EQ(entry, kUtf8);

    std::string base = c.fileArchive ? "" : "X";
    bool writable = false;
    ASSERT_TRUE(
        compressor.ExtractEntry(Poco::Path(dir.Text()), base, entry, dir.Text() + "out", writable));
    EXPECT_EQ(ReadFile(dir.Path() / "out"), kUtf8);

    if (!c.fileArchive) {
        EntryList list;
        ASSERT_TRUE(compressor.ListEntries(Poco::Path(dir.Text()), "X", list));
        EXPECT_EQ(list, (EntryList{{"b.txt", false}, {kUtf8, false}}));
    }

    // Replaced, the entry keeps one name, in UTF-8 and flagged as such, and
    // the other entries are untouched.
    WriteFile(dir.Path() / "src", "new");
    ASSERT_TRUE(compressor.StoreEntry(Poco::Path(dir.Text() + "src"), base, entry, dir.Text()));
    EXPECT_EQ(PythonNames(archive), c.fileArchive ? std::string("\xc3\xa9t\xc3\xa9.txt+\n")
                                                  : std::string("\xc3\xa9t\xc3\xa9.txt+\nb.txt\n"));
    EXPECT_EQ(transform_test::EntryContent(archive, kUtf8), "new");
    if (!c.fileArchive) {
        EXPECT_EQ(transform_test::EntryContent(archive, "b.txt"), "b.txt");
    }
    std::string test =
        "unzip -tq " + testsystem::QuotedShellPath(archive.u8string()) + " >/dev/null 2>&1";
    EXPECT_EQ(testsystem::RunShell(test), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CompressorNames,
    ::testing::Values(NameCase{"PythonFolderArchive", NameCase::kPython, false},
                      NameCase{"PythonFileArchive", NameCase::kPython, true},
                      NameCase{"RawLatin1FolderArchive", NameCase::kRaw, false},
                      NameCase{"RawLatin1Zip64FolderArchive", NameCase::kRawZip64, false},
                      NameCase{"RawLatin1FileArchive", NameCase::kRaw, true}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.label; });

// ---- What the library writes ---------------------------------------------------

TEST(CompressorNameForms, WrittenNamesAreUtf8AndListBackAsTheyAre) {
    ScratchFolder dir;
    WriteFile(dir.Path() / "src", "content");
    C_FileCompressor compressor;
    // A new file archive, and new entries (in a new sub-folder) of a folder
    // archive.
    ASSERT_TRUE(compressor.StoreEntry(Poco::Path(dir.Text() + "src"), "", kUtf8, dir.Text()));
    EXPECT_EQ(PythonNames(dir.Path() / std::filesystem::u8path(std::string(kUtf8) + ".zip")),
              "\xc3\xa9t\xc3\xa9.txt+\n");
    MakeArchive(dir.Path() / "X.zip", {{"a.txt", "a"}});
    ASSERT_TRUE(compressor.StoreEntry(Poco::Path(dir.Text() + "src"), "X",
                                      "d\xc3\xa9j\xc3\xa0\\\xc3\xa9t\xc3\xa9.txt", dir.Text()));
    ASSERT_TRUE(
        compressor.StoreEntry(Poco::Path(dir.Text() + "src"), "X", "plain.txt", dir.Text()));
    EXPECT_EQ(
        PythonNames(dir.Path() / "X.zip"),
        "a.txt\nd\xc3\xa9j\xc3\xa0/+\nd\xc3\xa9j\xc3\xa0/\xc3\xa9t\xc3\xa9.txt+\nplain.txt\n");

    EntryList list;
    ASSERT_TRUE(compressor.ListEntries(Poco::Path(dir.Text()), "X", list));
    EXPECT_EQ(list, (EntryList{{"a.txt", false},
                               {"d\xc3\xa9j\xc3\xa0/", true},
                               {"d\xc3\xa9j\xc3\xa0/\xc3\xa9t\xc3\xa9.txt", false},
                               {"plain.txt", false}}));
    std::string entry;
    int kind = 0;
    ASSERT_TRUE(compressor.LocateEntry(Poco::Path(dir.Text()), "X",
                                       "d\xc3\xa9j\xc3\xa0\\\xc3\xa9t\xc3\xa9.txt", entry, kind));
    EXPECT_EQ(kind, 1);
    bool writable = false;
    ASSERT_TRUE(
        compressor.ExtractEntry(Poco::Path(dir.Text()), "X", entry, dir.Text() + "out", writable));
    EXPECT_EQ(ReadFile(dir.Path() / "out"), "content");
    ASSERT_TRUE(compressor.RemoveEntry(Poco::Path(dir.Text()), "X", entry));
    EXPECT_EQ(PythonNames(dir.Path() / "X.zip"), "a.txt\nd\xc3\xa9j\xc3\xa0/+\nplain.txt\n");

    ASSERT_TRUE(compressor.BuildFileArchive(dir.Text() + "src", kUtf8, dir.Text() + "one.zip"));
    EXPECT_EQ(PythonNames(dir.Path() / "one.zip"), "\xc3\xa9t\xc3\xa9.txt+\n");
}

TEST(CompressorNameForms, NamesLatin1CannotHoldAreListedAsTheyAre) {
    ScratchFolder dir;
    // "€.txt" and a name whose bytes are no UTF-8 at all.
    PythonArchive(dir.Path() / "X.zip", "['\\u20ac.txt']");
    C_FileCompressor compressor;
    EntryList list;
    ASSERT_TRUE(compressor.ListEntries(Poco::Path(dir.Text()), "X", list));
    EXPECT_EQ(list, (EntryList{{"\xe2\x82\xac.txt", false}}));
    MakeArchive(dir.Path() / "Y.zip", {{"\xff\xe9.txt", "x"}});
    list.clear();
    ASSERT_TRUE(compressor.ListEntries(Poco::Path(dir.Text()), "Y", list));
    // A name that is no UTF-8 is the raw Latin-1 of an older archive.
    EXPECT_EQ(list, (EntryList{{"\xc3\xbf\xc3\xa9.txt", false}}));
}

}  // namespace
