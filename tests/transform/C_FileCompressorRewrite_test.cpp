#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>

#include "support/TestSystem.h"
#include "support/TransformTestFiles.h"
#include "transform/C_FileCompressor.h"

namespace {

using transform_test::EntryContent;
using transform_test::EntryNames;
using transform_test::ReadFile;
using transform_test::ScratchFolder;
using transform_test::WriteFile;

// Archive forms a rewrite meets: each is replaced into, added to and taken
// from, and must come out whole with the untouched entries as they were.
struct FormCase {
    const char* label;
    const char* command;  // run in the scratch folder; makes X.zip from folder X
};

class CompressorRewriteForms : public ::testing::TestWithParam<FormCase> {};

// The archive comment, as Python's zipfile reads it.
std::string Comment(const std::filesystem::path& archive) {
    std::string command =
        "python3 -c \"import zipfile,sys; sys.stdout.buffer.write("
        "zipfile.ZipFile(sys.argv[1]).comment)\" " +
        testsystem::QuotedShellPath(archive.string());
    std::string comment;
    if (testsystem::RunShell(command, &comment) != 0) return "<unreadable>";
    return comment;
}

TEST_P(CompressorRewriteForms, ReplaceAddAndRemoveKeepTheRestWhole) {
    const FormCase& c = GetParam();
    ScratchFolder dir;
    std::map<std::string, std::string> files = {
        {"a.txt", std::string(30000, 'x') + "end"},
        {"sub/b.bin", transform_test::RandomBytes(200000, 5)},
        {"sub/c.txt", "small"},
        {"z.txt", "last"}};
    for (const auto& file : files) WriteFile(dir.Path() / "X" / file.first, file.second);
    std::string command = "cd " + testsystem::QuotedShellPath(dir.Path().string()) + " && ( " +
                          c.command + " ) >/dev/null 2>&1";
    ASSERT_EQ(testsystem::RunShell(command), 0) << command;
    std::filesystem::remove_all(dir.Path() / "X");
    std::filesystem::path archive = dir.Path() / "X.zip";
    std::string comment = Comment(archive);
    std::map<std::string, std::string> before;
    for (const auto& file : files) {
        before[file.first] = EntryContent(archive, "X/" + file.first, true);
    }

    C_FileCompressor compressor;
    WriteFile(dir.Path() / "src", transform_test::RandomBytes(5000, 9));
    std::string fresh = ReadFile(dir.Path() / "src");
    ASSERT_TRUE(
        compressor.StoreEntry(Poco::Path(dir.Text() + "src"), "X", "X/sub/c.txt", dir.Text()));
    ASSERT_TRUE(
        compressor.StoreEntry(Poco::Path(dir.Text() + "src"), "X", "X/new\\d.txt", dir.Text()));
    ASSERT_TRUE(compressor.RemoveEntry(Poco::Path(dir.Text()), "X", "X/a.txt"));

    std::string test =
        "unzip -tq " + testsystem::QuotedShellPath(archive.string()) + " >/dev/null 2>&1";
    EXPECT_EQ(testsystem::RunShell(test), 0);
    EXPECT_EQ(EntryContent(archive, "X/sub/c.txt"), fresh);
    EXPECT_EQ(EntryContent(archive, "X/new/d.txt"), fresh);
    EXPECT_EQ(EntryContent(archive, "X/a.txt"), "<no entry>");
    for (const char* name : {"sub/b.bin", "z.txt"}) {
        EXPECT_EQ(EntryContent(archive, std::string("X/") + name, true), before[name]) << name;
        EXPECT_EQ(EntryContent(archive, std::string("X/") + name), files[name]) << name;
    }
    std::vector<std::string> names = EntryNames(archive);
    EXPECT_EQ(std::count(names.begin(), names.end(), "X/new/"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "X/sub/c.txt"), 1);
    EXPECT_EQ(Comment(archive), comment);
    // No backup or temporary file stays behind.
    EXPECT_EQ(transform_test::TreeOf(dir.Path()), (std::vector<std::string>{"X.zip", "src"}));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, CompressorRewriteForms,
    ::testing::Values(
        FormCase{"Deflated", "zip -qr X.zip X"}, FormCase{"Stored", "zip -qr0 X.zip X"},
        FormCase{"Commented", "zip -qr X.zip X && echo 'the comment' | zip -qz X.zip"},
        // Bytes before the first entry, offsets counted from the file's start.
        FormCase{"LeadingBytes",
                 "zip -qr x.zip X && printf 'a stub of 40 bytes, not zip data at all' > X.zip"
                 " && cat x.zip >> X.zip && rm x.zip && zip -qA X.zip"},
        // Data descriptors after each entry's data.
        FormCase{"Streamed", "zip -qr - X | cat > X.zip"},
        // Zip64 records: left to the zip library.
        FormCase{"Zip64", "zip -qr -fz X.zip X"},
        // Entries in another order in the directory than in the file.
        FormCase{"DirectoryOrderDiffers",
                 "python3 -c \"import zipfile\n"
                 "src = zipfile.ZipFile('t.zip', 'w', zipfile.ZIP_DEFLATED)\n"
                 "names = ['X/a.txt', 'X/sub/b.bin', 'X/sub/c.txt', 'X/z.txt']\n"
                 "[src.write(n) for n in names]\n"
                 "src.close()\n"
                 "data = open('t.zip', 'rb').read()\n"
                 "end = data.rfind(b'PK\\x05\\x06')\n"
                 "import struct\n"
                 "count, size, start = struct.unpack('<HII', data[end + 10:end + 20])\n"
                 "records, at = [], start\n"
                 "while at < start + size:\n"
                 "  n, e, c = struct.unpack('<HHH', data[at + 28:at + 34])\n"
                 "  records.append(data[at:at + 46 + n + e + c]); at += 46 + n + e + c\n"
                 "open('X.zip', 'wb').write(data[:start] + b''.join(reversed(records)) +"
                 " data[start + size:])\" && rm t.zip"}),
    [](const ::testing::TestParamInfo<FormCase>& info) { return info.param.label; });

// Archives that the zip library reads otherwise than their bytes spell out
// plainly: an entry replaced through the listed name must read back, through
// the zip library, as what was stored, and be listed once.
struct ReadingCase {
    const char* label;
    const char* script;  // Python run in the scratch folder; makes X.zip
    const char* listed;  // the name of the entry as the zip library lists it
};

void PrintTo(const ReadingCase& c, std::ostream* out) { *out << c.label; }

class CompressorRewriteReading : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(CompressorRewriteReading, ReplacedEntryReadsBackAsStored) {
    const ReadingCase& c = GetParam();
    ScratchFolder dir;
    std::string command = "cd " + testsystem::QuotedShellPath(dir.Path().string()) +
                          " && python3 -c \"import struct, zipfile, zlib\n" + c.script + "\"";
    ASSERT_EQ(testsystem::RunShell(command), 0) << command;
    C_FileCompressor compressor;
    EntryList listed;
    ASSERT_TRUE(compressor.ListEntries(Poco::Path(dir.Text()), "X", listed));
    ASSERT_EQ(listed, (EntryList{{c.listed, false}}));

    WriteFile(dir.Path() / "src", "fresh content");
    ASSERT_TRUE(compressor.StoreEntry(Poco::Path(dir.Text() + "src"), "X", c.listed, dir.Text()));
    bool writable = false;
    ASSERT_TRUE(compressor.ExtractEntry(Poco::Path(dir.Text()), "X", c.listed, dir.Text() + "out",
                                        writable));
    EXPECT_EQ(ReadFile(dir.Path() / "out"), "fresh content");
    listed.clear();
    ASSERT_TRUE(compressor.ListEntries(Poco::Path(dir.Text()), "X", listed));
    EXPECT_EQ(listed, (EntryList{{c.listed, false}}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CompressorRewriteReading,
    ::testing::Values(
        // The zip library reads a NUL in a name as a space.
        ReadingCase{"NulInName",
                    "z = zipfile.ZipFile('X.zip', 'w')\n"
                    "z.writestr('a_b.txt', 'old')\n"
                    "z.close()\n"
                    "data = open('X.zip', 'rb').read().replace(b'a_b.txt', b'a\\x00b.txt')\n"
                    "open('X.zip', 'wb').write(data)",
                    "a b.txt"},
        // A Unicode path field names the entry in place of its raw name.
        ReadingCase{"UnicodePathField",
                    "info = zipfile.ZipInfo('raw.txt')\n"
                    "info.extra = struct.pack('<HHBI', 0x7075, 14, 1, zlib.crc32(b'raw.txt'))"
                    " + b'shown.txt'\n"
                    "z = zipfile.ZipFile('X.zip', 'w')\n"
                    "z.writestr(info, 'old')\n"
                    "z.close()",
                    "shown.txt"}),
    [](const ::testing::TestParamInfo<ReadingCase>& info) { return info.param.label; });

// A name with a control character and a character beyond ASCII, written into
// an archive by copying, leaves the archive readable with every entry.
TEST(CompressorRewriteNames, ControlCharacterInANameKeepsTheArchiveReadable) {
    ScratchFolder dir;
    std::string command = "cd " + testsystem::QuotedShellPath(dir.Path().string()) +
                          " && python3 -c \"import zipfile\n"
                          "zipfile.ZipFile('X.zip', 'w').writestr('X/a.txt', 'kept')\"";
    ASSERT_EQ(testsystem::RunShell(command), 0) << command;
    WriteFile(dir.Path() / "src", "fresh content");
    const std::string name = "X/\xc3\xa9t\xc3\xa9\x01.txt";
    C_FileCompressor compressor;
    ASSERT_TRUE(compressor.StoreEntry(Poco::Path(dir.Text() + "src"), "X", name, dir.Text()));

    EntryList listed;
    ASSERT_TRUE(compressor.ListEntries(Poco::Path(dir.Text()), "X", listed));
    EXPECT_EQ(listed, (EntryList{{"X/", true}, {"X/a.txt", false}, {name, false}}));
    for (const auto& entry : {std::make_pair(std::string("X/a.txt"), std::string("kept")),
                              std::make_pair(name, std::string("fresh content"))}) {
        bool writable = false;
        std::filesystem::remove(dir.Path() / "out");
        ASSERT_TRUE(compressor.ExtractEntry(Poco::Path(dir.Text()), "X", entry.first,
                                            dir.Text() + "out", writable));
        EXPECT_EQ(ReadFile(dir.Path() / "out"), entry.second);
    }
}

}  // namespace
