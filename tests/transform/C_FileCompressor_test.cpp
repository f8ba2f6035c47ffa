/*
 * Runs C_FileCompressor against real zip archives on disk and checks both its answers and what is
 * left in the folder. A test builds a scratch folder, writes an archive and source files into it,
 * calls the compressor, and reads the result back with helpers such as EntryContent, EntryNames
 * and TreeOf. Cases that differ only in data are rows of a struct, fed to one parameterised body
 * and named by their label. Later parts have archives made by command line tools, so python3, zip
 * and unzip must be installed. The last part kills a writing process again and again, and holds
 * the archive's lock from another process or thread, to see that the archive stays whole.
 */
#include "transform/C_FileCompressor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <thread>

#include "storage/C_FileLock.h"
#include "support/HelperProcess.h"
#include "support/LockHolder.h"
#include "support/TestSystem.h"
#include "support/TransformTestFiles.h"

namespace {

using transform_test::ArchiveOpens;
using transform_test::EntryContent;
using transform_test::EntryNames;
using transform_test::MakeArchive;
using transform_test::ReadFile;
using transform_test::ScratchFolder;
using transform_test::TreeOf;
using transform_test::WriteFile;
using Entries = std::vector<std::pair<std::string, std::string>>;

// ---- LocateEntry ------------------------------------------------------------

struct LocateCase {
    // Becomes the end of the test's name, so gtest needs it to be unique in the table and made of
    // letters, digits and underscores.
    const char* label;
    Entries folderArchive;    // X.zip, absent when empty
    const char* fileArchive;  // path of the file archive, or ""
    Entries fileEntries;
    const char* name;
    // True does not mean found: kinds 3 and 4 also come with true. False stands for an archive
    // that is there but cannot serve the request.
    bool answer;
    // As the table shows: 1 is an entry of the folder archive, 2 an entry of the file archive, 3 a
    // folder archive that lacks the entry with no file archive beside it, 4 no archive at all, and
    // 0 goes with a false answer.
    int kind;
    // Compared only when the answer is true; the row that fails holds an empty string as a filler.
    const char* entry;
};

class CompressorLocate : public ::testing::TestWithParam<LocateCase> {};

TEST_P(CompressorLocate, DecidesKindAndEntry) {
    const LocateCase& c = GetParam();
    ScratchFolder dir;
    // An empty list makes no X.zip at all, so this table cannot describe an archive that exists
    // without entries.
    if (!c.folderArchive.empty()) MakeArchive(dir.Path() / "X.zip", c.folderArchive);
    if (*c.fileArchive != '\0') {
        // For "sub/a.txt.zip" the folder sub must exist before the archive can be written; for
        // "a.txt.zip" the parent is the scratch folder itself and nothing happens.
        std::filesystem::create_directories((dir.Path() / c.fileArchive).parent_path());
        MakeArchive(dir.Path() / c.fileArchive, c.fileEntries);
    }
    C_FileCompressor compressor;
    std::string entry;
    int kind = 0;
    EXPECT_EQ(compressor.LocateEntry(Poco::Path(dir.Text()), "X", c.name, entry, kind), c.answer);
    // Checked for false answers as well: a failed search must end with kind 0 and not with the
    // kind of a half-finished one.
    EXPECT_EQ(kind, c.kind);
    if (c.answer) {
        EXPECT_EQ(entry, c.entry);
    }
}

// The rows fix the search order. SubPrefixFirst holds both "X/sub/a.txt" and "sub/a.txt", and the
// prefixed one wins; a folder archive without the entry gives way to a file archive. The returned
// entry differs too: a prefixed hit comes back as "X/sub/a.txt" with forward slashes, while a
// plain hit on "sub/a.txt" comes back as it was asked for, "sub\a.txt".
INSTANTIATE_TEST_SUITE_P(
    Table, CompressorLocate,
    ::testing::Values(
        LocateCase{"FolderPrefix", {{"X/a.txt", "1"}}, "", {}, "a.txt", true, 1, "X/a.txt"},
        LocateCase{"FolderPlain", {{"a.txt", "1"}}, "", {}, "a.txt", true, 1, "a.txt"},
        LocateCase{"FolderWithout", {{"b.txt", "1"}}, "", {}, "a.txt", true, 3, "a.txt"},
        LocateCase{"FolderWithoutFileArchive",
                   {{"b.txt", "1"}},
                   "a.txt.zip",
                   {{"a.txt", "2"}},
                   "a.txt",
                   true,
                   2,
                   "a.txt"},
        LocateCase{"FileArchiveFullName",
                   {},
                   "sub/a.txt.zip",
                   {{"sub\\a.txt", "2"}},
                   "sub\\a.txt",
                   true,
                   2,
                   "sub\\a.txt"},
        LocateCase{"FileArchiveLastComponent",
                   {},
                   "sub/a.txt.zip",
                   {{"a.txt", "2"}},
                   "sub\\a.txt",
                   true,
                   2,
                   "sub\\a.txt"},
        LocateCase{"NoArchive", {}, "", {}, "a.txt", true, 4, "a.txt"},
        LocateCase{
            "FileArchiveWithoutEntry", {}, "a.txt.zip", {{"b.txt", "2"}}, "a.txt", false, 0, ""},
        LocateCase{"SubPrefixFirst",
                   {{"X/sub/a.txt", "1"}, {"sub/a.txt", "1"}},
                   "",
                   {},
                   "sub\\a.txt",
                   true,
                   1,
                   "X/sub/a.txt"},
        LocateCase{"SubPlain", {{"sub/a.txt", "1"}}, "", {}, "sub\\a.txt", true, 1, "sub\\a.txt"},
        LocateCase{"SubFileArchive",
                   {{"b.txt", "1"}},
                   "sub/a.txt.zip",
                   {{"a.txt", "2"}},
                   "sub\\a.txt",
                   true,
                   2,
                   "sub\\a.txt"}),
    [](const ::testing::TestParamInfo<LocateCase>& info) { return info.param.label; });

// A file named X.zip that is no zip gives false and kind 0, whereas a missing X.zip gives true and
// kind 4. A caller can therefore tell a broken archive from an absent one.
TEST(Compressor, DamagedFolderArchiveIsAnError) {
    ScratchFolder dir;
    WriteFile(dir.Path() / "X.zip", "this is no archive at all, not even a short one");
    C_FileCompressor compressor;
    std::string entry;
    int kind = 0;
    EXPECT_FALSE(compressor.LocateEntry(Poco::Path(dir.Text()), "X", "a.txt", entry, kind));
    EXPECT_EQ(kind, 0);
}

// A folder archive whose one entry, "ab.txt", is renamed to `name` (same
// length) and flagged as UTF-8: names that do not read as UTF-8 make the zip
// library refuse the archive, and the archive is then an error whichever way
// its names are read.
struct FlaggedNameCase {
    const char* label;
    // Keeping the length at six leaves the name lengths and offsets recorded in the archive
    // correct, so the bytes of the name are the one thing that can make it unreadable.
    const char* name;  // six bytes
    bool readable;
};

class CompressorFlaggedName : public ::testing::TestWithParam<FlaggedNameCase> {};

// Asks for "other.txt", which the archive does not hold. An archive that can be read then answers
// true with kind 3, and a refused one false with kind 0, so the outcome depends on the renamed
// entry alone.
TEST_P(CompressorFlaggedName, LocatedOnlyWhenTheNameReadsAsUtf8) {
    const FlaggedNameCase& c = GetParam();
    ScratchFolder dir;
    MakeArchive(dir.Path() / "X.zip", {{"ab.txt", "content"}}, true);
    std::string bytes = ReadFile(dir.Path() / "X.zip");
    // The name stands in the local header and again in the central directory, and both are
    // replaced. The search goes on from at + 1 because the "Ascii" row puts the same name back:
    // starting at the same position would find it for ever.
    for (std::string::size_type at = bytes.find("ab.txt"); at != std::string::npos;
         at = bytes.find("ab.txt", at + 1)) {
        bytes.replace(at, 6, c.name, 6);
    }
    // Signature of a central directory header. With a single entry in the archive, the first match
    // is the header wanted.
    std::string::size_type central = bytes.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(central, std::string::npos);
    // The flags are a two-byte little-endian field at offset 8 of the central header, so bit
    // 0x0800 is bit 0x08 of the byte at offset 9. The local header keeps its old flags.
    bytes[central + 9] = static_cast<char>(bytes[central + 9] | 0x08);  // flag 0x0800
    WriteFile(dir.Path() / "X.zip", bytes);

    C_FileCompressor compressor;
    std::string entry;
    int kind = 0;
    EXPECT_EQ(compressor.LocateEntry(Poco::Path(dir.Text()), "X", "other.txt", entry, kind),
              c.readable);
    EXPECT_EQ(kind, c.readable ? 3 : 0);
}

// "\xc3\xa9" is one character in two bytes, which with ".txt" makes six. A lone \x80 continues
// nothing, and a final \xc3 starts a character whose second byte never comes. Control characters
// are refused although they are valid UTF-8, except the tab.
INSTANTIATE_TEST_SUITE_P(
    Table, CompressorFlaggedName,
    ::testing::Values(FlaggedNameCase{"Ascii", "ab.txt", true},
                      FlaggedNameCase{"TwoByteCharacter", "\xc3\xa9.txt", true},
                      FlaggedNameCase{"TabKept", "a\t.txt", true},
                      FlaggedNameCase{"ControlCharacter", "a\x01.txt", false},
                      FlaggedNameCase{"LoneContinuationByte", "a\x80.txt", false},
                      FlaggedNameCase{"SequenceCutByTheEnd", "ab.tx\xc3", false}),
    [](const ::testing::TestParamInfo<FlaggedNameCase>& info) { return info.param.label; });

// ---- ExtractEntry ---------------------------------------------------------------

TEST(Compressor, ExtractAppendsAndRefusesDirectories) {
    ScratchFolder dir;
    std::string big = transform_test::RandomBytes(3 << 20, 7);
    MakeArchive(dir.Path() / "X.zip", {{"sub/", ""}, {"sub/big.bin", big}});
    // The output file already has content, and the entry is added behind it. A caller who wants
    // the entry alone has to remove the file first, as later tests here do.
    WriteFile(dir.Path() / "out", "head");
    C_FileCompressor compressor;
    bool writable = false;
    EXPECT_TRUE(compressor.ExtractEntry(Poco::Path(dir.Text()), "X", "sub\\big.bin",
                                        dir.Text() + "out", writable));
    EXPECT_TRUE(writable);
    EXPECT_EQ(ReadFile(dir.Path() / "out"), "head" + big);
    // "sub/" is a folder entry: asking for it fails, and no output file is created for it.
    EXPECT_FALSE(
        compressor.ExtractEntry(Poco::Path(dir.Text()), "X", "sub/", dir.Text() + "dir", writable));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "dir"));
}

// A checksum can be judged only after the last byte, yet a failed extraction must show no trace:
// an existing output keeps its old content, and one that was not there is not left behind.
TEST(Compressor, ExtractWithBadCrcLeavesOutputAsItWas) {
    ScratchFolder dir;
    std::string content(200000, 'a');
    MakeArchive(dir.Path() / "X.zip", {{"a.txt", content}}, true);
    // Corrupt one stored byte: the CRC no longer matches.
    std::string bytes = ReadFile(dir.Path() / "X.zip");
    // This run can be found only if the entry lies in the archive uncompressed; the assertion
    // stops the test when it does not.
    std::string::size_type at = bytes.find(std::string(1000, 'a'));
    ASSERT_NE(at, std::string::npos);
    // Position 500 of the run is well inside the data, so headers and recorded sizes stay correct
    // and only the checksum disagrees.
    bytes[at + 500] = 'b';
    WriteFile(dir.Path() / "X.zip", bytes);
    WriteFile(dir.Path() / "out", "before");
    C_FileCompressor compressor;
    bool writable = false;
    EXPECT_FALSE(compressor.ExtractEntry(Poco::Path(dir.Text()), "X", "a.txt", dir.Text() + "out",
                                         writable));
    EXPECT_EQ(ReadFile(dir.Path() / "out"), "before");
    EXPECT_FALSE(compressor.ExtractEntry(Poco::Path(dir.Text()), "X", "a.txt", dir.Text() + "new",
                                         writable));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "new"));
}

// Entries of every method an archive may hold: those the zip library alone
// reads (bzip2) come out whole as well, damaged data (a byte changed in the
// compressed stream) leaves the output as it was, and the CRC, not the
// recorded plain size, tells whether the content is whole.
struct MethodCase {
    const char* label;
    const char* method;  // Python zipfile's constant
    int damage;          // 0 none, 1 a byte of the data, 2 the central size
    bool extracted;
};

class CompressorExtractMethods : public ::testing::TestWithParam<MethodCase> {};

// Python writes the archive here because its zipfile lets each row choose the compression method.
// The damage is then done to the finished bytes, before the compressor sees them.
TEST_P(CompressorExtractMethods, WholeOrNothing) {
    const MethodCase& c = GetParam();
    ScratchFolder dir;
    std::string content;
    // Gives lines with changing numbers, which compress but not to almost nothing: i = 1 gives
    // 7919, and i = 2 gives 15838 % 10007 = 5831. The text comes to 197796 bytes.
    for (int i = 0; i < 20000; ++i) content += "line " + std::to_string(i * 7919 % 10007) + "\n";
    WriteFile(dir.Path() / "content", content);
    // The shell reads the program inside double quotes, which is why the Python strings use single
    // ones. The ZipFile is not closed by name; it writes its central directory when the object is
    // dropped at the end of the statement.
    std::string command = "cd " + testsystem::QuotedShellPath(dir.Path().string()) +
                          " && python3 -c \"import zipfile\n"
                          "zipfile.ZipFile('X.zip', 'w', zipfile." +
                          c.method + ").write('content', 'a.txt')\"";
    ASSERT_EQ(testsystem::RunShell(command), 0) << command;
    std::string bytes = ReadFile(dir.Path() / "X.zip");
    std::string::size_type central = bytes.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(central, std::string::npos);
    // Everything before the central directory is one short local header and the entry's data, so
    // the middle of it falls in the data. XOR with a non-zero value changes the byte whatever it
    // was.
    if (c.damage == 1) bytes[central / 2] = static_cast<char>(bytes[central / 2] ^ 0x55);
    // The plain size is a four-byte little-endian field at offset 24, so one less at offset 25
    // takes 256 off: 197796 is recorded as 197540. The data and the CRC stay right, and the entry
    // must still come out whole.
    if (c.damage == 2) bytes[central + 25] = static_cast<char>(bytes[central + 25] - 1);
    WriteFile(dir.Path() / "X.zip", bytes);
    WriteFile(dir.Path() / "out", "before");
    C_FileCompressor compressor;
    bool writable = false;
    EXPECT_EQ(
        compressor.ExtractEntry(Poco::Path(dir.Text()), "X", "a.txt", dir.Text() + "out", writable),
        c.extracted);
    EXPECT_EQ(ReadFile(dir.Path() / "out"), c.extracted ? "before" + content : "before");
}

INSTANTIATE_TEST_SUITE_P(
    Table, CompressorExtractMethods,
    ::testing::Values(MethodCase{"Deflated", "ZIP_DEFLATED", 0, true},
                      MethodCase{"DeflatedDamagedData", "ZIP_DEFLATED", 1, false},
                      MethodCase{"DeflatedSizeRecordedWrong", "ZIP_DEFLATED", 2, true},
                      MethodCase{"Stored", "ZIP_STORED", 0, true},
                      MethodCase{"Bzip2", "ZIP_BZIP2", 0, true},
                      MethodCase{"Bzip2DamagedData", "ZIP_BZIP2", 1, false}),
    [](const ::testing::TestParamInfo<MethodCase>& info) { return info.param.label; });

// ---- StoreEntry, RemoveEntry, ListEntries ------------------------------------------

TEST(Compressor, StoreKeepsOtherEntriesByteIdentical) {
    ScratchFolder dir;
    MakeArchive(dir.Path() / "X.zip", {{"a.txt", std::string(5000, 'a')},
                                       {"b.txt", "old b"},
                                       {"sub/", ""},
                                       {"sub/c.bin", transform_test::RandomBytes(70000, 3)}});
    // Holds the two untouched entries as they lie in the archive, still compressed. Comparing them
    // after the stores shows that they were carried over as they were and not packed anew.
    std::map<std::string, std::string> before;
    for (const char* name : {"a.txt", "sub/c.bin"}) {
        before[name] = EntryContent(dir.Path() / "X.zip", name, true);
    }
    WriteFile(dir.Path() / "src", "new b content");
    C_FileCompressor compressor;
    // Replaces an existing entry: b.txt keeps its second place in the order of names checked
    // below.
    ASSERT_TRUE(compressor.StoreEntry(Poco::Path(dir.Text() + "src"), "X", "b.txt", dir.Text()));
    // Adds a new entry in a folder the archive does not have. The backslash becomes a forward
    // slash, and "new/" is added as an entry of its own ahead of "new/d.txt".
    ASSERT_TRUE(
        compressor.StoreEntry(Poco::Path(dir.Text() + "src"), "X", "new\\d.txt", dir.Text()));
    for (const auto& entry : before) {
        EXPECT_EQ(EntryContent(dir.Path() / "X.zip", entry.first, true), entry.second)
            << entry.first;
    }
    EXPECT_EQ(EntryContent(dir.Path() / "X.zip", "b.txt"), "new b content");
    EXPECT_EQ(EntryContent(dir.Path() / "X.zip", "new/d.txt"), "new b content");
    EXPECT_EQ(
        EntryNames(dir.Path() / "X.zip"),
        (std::vector<std::string>{"a.txt", "b.txt", "sub/", "sub/c.bin", "new/", "new/d.txt"}));
    // No backup, work folder or temporary file stays behind.
    EXPECT_EQ(TreeOf(dir.Path()), (std::vector<std::string>{"X.zip", "src"}));
}

// An empty archive name selects the file archive, found at the folder plus the entry's path plus
// ".zip": "sub\a.txt" leads to sub/a.txt.zip. Its single entry carries just the last part of the
// path, and a store drops whatever else was in it, here b.txt.
TEST(Compressor, FileArchiveHoldsExactlyOneEntry) {
    ScratchFolder dir;
    std::filesystem::create_directories(dir.Path() / "sub");
    MakeArchive(dir.Path() / "sub" / "a.txt.zip", {{"a.txt", "old"}, {"b.txt", "other"}});
    WriteFile(dir.Path() / "src", "fresh");
    C_FileCompressor compressor;
    ASSERT_TRUE(
        compressor.StoreEntry(Poco::Path(dir.Text() + "src"), "", "sub\\a.txt", dir.Text()));
    EXPECT_EQ(EntryNames(dir.Path() / "sub" / "a.txt.zip"), (std::vector<std::string>{"a.txt"}));
    EXPECT_EQ(EntryContent(dir.Path() / "sub" / "a.txt.zip", "a.txt"), "fresh");
    // A new file archive, with its folder made on the way.
    ASSERT_TRUE(
        compressor.StoreEntry(Poco::Path(dir.Text() + "src"), "", "n\\m\\e.txt", dir.Text()));
    EXPECT_EQ(EntryNames(dir.Path() / "n" / "m" / "e.txt.zip"),
              (std::vector<std::string>{"e.txt"}));
}

// A store whose source is missing must change nothing in either kind of archive. The tree at the
// end also shows that no Y.zip, backup or temporary file was left.
TEST(Compressor, FailedStoreLeavesArchiveByteIdentical) {
    ScratchFolder dir;
    MakeArchive(dir.Path() / "X.zip", {{"a.txt", "a"}, {"b.txt", "b"}});
    MakeArchive(dir.Path() / "f.txt.zip", {{"f.txt", "f"}});
    std::string folderBefore = ReadFile(dir.Path() / "X.zip");
    std::string fileBefore = ReadFile(dir.Path() / "f.txt.zip");
    C_FileCompressor compressor;
    EXPECT_FALSE(
        compressor.StoreEntry(Poco::Path(dir.Text() + "missing"), "X", "a.txt", dir.Text()));
    EXPECT_FALSE(
        compressor.StoreEntry(Poco::Path(dir.Text() + "missing"), "", "f.txt", dir.Text()));
    // A folder archive is never created by a store.
    EXPECT_FALSE(compressor.StoreEntry(Poco::Path(dir.Text() + "X.zip"), "Y", "a.txt", dir.Text()));
    EXPECT_EQ(ReadFile(dir.Path() / "X.zip"), folderBefore);
    EXPECT_EQ(ReadFile(dir.Path() / "f.txt.zip"), fileBefore);
    EXPECT_EQ(TreeOf(dir.Path()), (std::vector<std::string>{"X.zip", "f.txt.zip"}));
}

TEST(Compressor, DestructorRestoresPendingBackup) {
    ScratchFolder dir;
    MakeArchive(dir.Path() / "X.zip", {{"a.txt", "a"}});
    std::string before = ReadFile(dir.Path() / "X.zip");
    {
        C_FileCompressor compressor;
        // Called directly, without the rewrite that would normally follow, so the backup is still
        // pending when the compressor goes out of scope.
        compressor.MakeBackup(dir.Text() + "X.zip");
        EXPECT_TRUE(std::filesystem::exists(dir.Path() / "X.zip.bak"));
        // An interrupted rewrite: the archive was replaced by something else.
        std::filesystem::remove(dir.Path() / "X.zip");
        // The block ends after this line, and the destructor has to put the backup in place of
        // these bytes and leave no .bak file.
        WriteFile(dir.Path() / "X.zip", "half written");
    }
    EXPECT_EQ(ReadFile(dir.Path() / "X.zip"), before);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "X.zip.bak"));
}

TEST(Compressor, RemoveAndList) {
    ScratchFolder dir;
    // Listing archive X takes a leading "X.zip/" off a name but keeps a leading "X/". The second
    // value of a listed pair is true for a folder entry such as "d/".
    MakeArchive(dir.Path() / "X.zip",
                {{"X.zip/a.txt", "1"}, {"X/b.txt", "2"}, {"d/", ""}, {"c.txt", "3"}});
    C_FileCompressor compressor;
    EntryList list;
    ASSERT_TRUE(compressor.ListEntries(Poco::Path(dir.Text()), "X", list));
    // Sorted by entry name: "X.zip/a.txt" comes before "X/b.txt".
    EXPECT_EQ(list,
              (EntryList{{"a.txt", false}, {"X/b.txt", false}, {"c.txt", false}, {"d/", true}}));
    std::string before = ReadFile(dir.Path() / "X.zip");
    // Removing what is not there counts as success and leaves the archive byte for byte as it was.
    EXPECT_TRUE(compressor.RemoveEntry(Poco::Path(dir.Text()), "X", "absent.txt"));
    EXPECT_EQ(ReadFile(dir.Path() / "X.zip"), before);
    EXPECT_TRUE(compressor.RemoveEntry(Poco::Path(dir.Text()), "X", "c.txt"));
    EXPECT_EQ(EntryNames(dir.Path() / "X.zip"),
              (std::vector<std::string>{"X.zip/a.txt", "X/b.txt", "d/"}));
    // Taking the last entry out leaves an empty archive, not none.
    MakeArchive(dir.Path() / "Y.zip", {{"only.txt", "1"}});
    EXPECT_TRUE(compressor.RemoveEntry(Poco::Path(dir.Text()), "Y", "only.txt"));
    EXPECT_TRUE(ArchiveOpens(dir.Path() / "Y.zip"));
    EXPECT_TRUE(EntryNames(dir.Path() / "Y.zip").empty());
    // A missing archive, unlike a missing entry, is a failure, and neither call creates one.
    EXPECT_FALSE(compressor.RemoveEntry(Poco::Path(dir.Text()), "Z", "a.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "Z.zip"));
    EXPECT_FALSE(compressor.ListEntries(Poco::Path(dir.Text()), "Z", list));
}

// ---- Archives of other tools -----------------------------------------------------

struct ToolCase {
    const char* label;
    const char* command;  // run in the scratch folder; makes X.zip from folder X
    bool prefixed;        // entries carry the folder's name
};

class CompressorForeignArchive : public ::testing::TestWithParam<ToolCase> {};

// Lets another tool pack folder X, then reads each file through LocateEntry and ExtractEntry,
// replaces one entry, and checks the archive with unzip and the helpers. Tools differ in name
// prefixes and in how they record sizes, and a rewrite has to cope with both.
TEST_P(CompressorForeignArchive, ReadAndUpdatedWithoutDamage) {
    const ToolCase& c = GetParam();
    ScratchFolder dir;
    // One file that compresses well, one of random bytes that hardly does, and a small one that is
    // replaced later.
    std::map<std::string, std::string> files = {
        {"a.txt", std::string(20000, 'x') + "end"},
        {"sub/b.bin", transform_test::RandomBytes(100000, 11)},
        {"sub/c.txt", "small"}};
    for (const auto& file : files) WriteFile(dir.Path() / "X" / file.first, file.second);
    // The parentheses make the redirection cover the whole command, and the "cd X" some rows begin
    // with stays inside them.
    std::string command = "cd " + testsystem::QuotedShellPath(dir.Path().string()) + " && ( " +
                          c.command + " ) >/dev/null 2>&1";
    ASSERT_EQ(testsystem::RunShell(command), 0) << command;
    // With the source folder gone, what is read from here on can come only from the archive.
    std::filesystem::remove_all(dir.Path() / "X");
    std::string prefix = c.prefixed ? "X/" : "";
    std::map<std::string, std::string> before;
    for (const auto& file : files) {
        before[file.first] = EntryContent(dir.Path() / "X.zip", prefix + file.first, true);
    }

    C_FileCompressor compressor;
    for (const auto& file : files) {
        std::string entry;
        int kind = 0;
        // Asks without a prefix in both kinds of rows. The entry that comes back carries "X/"
        // where the tool wrote it, and goes to ExtractEntry unchanged.
        ASSERT_TRUE(compressor.LocateEntry(Poco::Path(dir.Text()), "X", file.first, entry, kind));
        ASSERT_EQ(kind, 1);
        bool writable = false;
        std::string out = dir.Text() + "out";
        // ExtractEntry appends, so without this the second file would end up behind the first.
        std::filesystem::remove(out);
        ASSERT_TRUE(compressor.ExtractEntry(Poco::Path(dir.Text()), "X", entry, out, writable));
        EXPECT_EQ(ReadFile(out), file.second) << file.first;
    }
    std::filesystem::remove(dir.Path() / "out");
    WriteFile(dir.Path() / "src", "replaced");
    // The full entry name is needed, prefix included, to hit the entry that is there:
    // "X/sub/c.txt" for InfoZip and "sub/c.txt" for the Python rows.
    ASSERT_TRUE(compressor.StoreEntry(Poco::Path(dir.Text() + "src"), "X", prefix + "sub/c.txt",
                                      dir.Text()));
    // unzip -t unpacks each entry in memory and compares its CRC, an opinion on the rewritten
    // archive that does not come from the compressor's own code.
    std::string test = "unzip -tq " + testsystem::QuotedShellPath((dir.Path() / "X.zip").string()) +
                       " >/dev/null 2>&1";
    EXPECT_EQ(testsystem::RunShell(test), 0);
    EXPECT_EQ(EntryContent(dir.Path() / "X.zip", prefix + "sub/c.txt"), "replaced");
    for (const char* name : {"a.txt", "sub/b.bin"}) {
        // The stored form must be unchanged, and on the next line the unpacked content too: equal
        // bytes under wrong header values would pass the first check alone.
        EXPECT_EQ(EntryContent(dir.Path() / "X.zip", prefix + name, true), before[name]) << name;
        EXPECT_EQ(EntryContent(dir.Path() / "X.zip", prefix + name), files[name]) << name;
    }
}

// InfoZipStreamed writes into a pipe, and the class W in the last row offers write and flush but
// no seek or tell. In both cases the tool cannot go back to fill in the local header, so CRC and
// sizes follow the data in a data descriptor.
INSTANTIATE_TEST_SUITE_P(
    Tools, CompressorForeignArchive,
    ::testing::Values(
        ToolCase{"InfoZip", "zip -qr X.zip X", true},
        ToolCase{"InfoZipStreamed", "zip -qr - X | cat > X.zip", true},
        ToolCase{"PythonZipfile",
                 "cd X && python3 -c \"import zipfile,os\n"
                 "with zipfile.ZipFile('../X.zip','w',zipfile.ZIP_DEFLATED) as z:\n"
                 "  [z.write(os.path.join(r,f), os.path.relpath(os.path.join(r,f)))"
                 " for r,_,fs in os.walk('.') for f in fs]\"",
                 false},
        ToolCase{"PythonDataDescriptors",
                 "cd X && python3 -c \"import zipfile,os,sys\n"
                 "class W:\n"
                 "  def __init__(s,f): s.f=f\n"
                 "  def write(s,b): return s.f.write(b)\n"
                 "  def flush(s): s.f.flush()\n"
                 "with open('../X.zip','wb') as o, zipfile.ZipFile(W(o),'w',zipfile.ZIP_DEFLATED)"
                 " as z:\n"
                 "  [z.write(os.path.join(r,f), os.path.relpath(os.path.join(r,f)))"
                 " for r,_,fs in os.walk('.') for f in fs]\"",
                 false}),
    [](const ::testing::TestParamInfo<ToolCase>& info) { return info.param.label; });

// ---- Zip slip ------------------------------------------------------------------

std::string OutsideName() { return "/tmp/zor-slip-" + std::to_string(testsystem::ProcessId()); }

// Three names that lead out of the folder, by the parent, by an absolute path and by climbing
// through sub, and one ordinary entry. The absolute name holds the process id, so that test runs
// side by side do not see each other's file.
Entries HostileEntries() {
    return {{"../x", "up"}, {OutsideName(), "abs"}, {"sub/../../x", "climb"}, {"a.txt", "ok"}};
}

TEST(Compressor, HostileEntryNamesWriteNothingOutside) {
    ScratchFolder root;
    // One level deeper than the scratch root, so that every escape the
    // entries try ("..", "../..") still lands inside it and shows in the tree.
    std::filesystem::path dir = root.Path() / "base" / "loc";
    std::filesystem::create_directories(dir);
    // The separator at the end matters, since file names are simply joined to this text below.
    std::string dirText = dir.string() + testsystem::Sep();
    MakeArchive(dir / "X.zip", HostileEntries());
    C_FileCompressor compressor;
    bool writable = false;
    // Extracting such an entry succeeds, because the content goes to the path the caller gives and
    // the entry's name is used only to find it.
    for (const std::string& name :
         {std::string("../x"), OutsideName(), std::string("sub/../../x")}) {
        std::filesystem::remove(dir / "out");
        EXPECT_TRUE(
            compressor.ExtractEntry(Poco::Path(dirText), "X", name, dirText + "out", writable));
    }
    WriteFile(dir / "src", "s");
    EXPECT_TRUE(compressor.StoreEntry(Poco::Path(dirText + "src"), "X", "a.txt", dirText));
    EXPECT_TRUE(compressor.RemoveEntry(Poco::Path(dirText), "X", "../x"));
    EntryList list;
    EXPECT_TRUE(compressor.ListEntries(Poco::Path(dirText), "X", list));
    std::vector<std::string> tree;
    for (const char* path :
         {"base", "base/loc", "base/loc/X.zip", "base/loc/out", "base/loc/src"}) {
        // TreeOf reports paths with the platform's separator, so the expected ones are converted
        // before the comparison.
        tree.push_back(testsystem::NativePath(path));
    }
    EXPECT_EQ(TreeOf(root.Path()), tree);
    EXPECT_FALSE(std::filesystem::exists(OutsideName()));
}

// An entry whose name would leave the folder, or that no file system holds,
// is left out of the listing: no host may ask for it.
TEST(Compressor, ListingLeavesOutEntriesThatWouldLeaveTheFolder) {
    ScratchFolder root;
    std::filesystem::path dir = root.Path() / "loc";
    std::filesystem::create_directories(dir);
    Entries entries = HostileEntries();
    entries.push_back({"sub/b.txt", "b"});
    // Stays inside the folder, yet is left out of the listing as well: a "." part is enough.
    entries.push_back({"./dot.txt", "d"});
    // Common file systems allow 255 bytes for one name, so 300 cannot be created there.
    entries.push_back({std::string(300, 'n'), "long"});
    MakeArchive(dir / "X.zip", entries);
    C_FileCompressor compressor;
    EntryList list;
    ASSERT_TRUE(compressor.ListEntries(Poco::Path(dir.string() + testsystem::Sep()), "X", list));
    EXPECT_EQ(list, (EntryList{{"a.txt", false}, {"sub/b.txt", false}}));
}

// A downloaded one-file archive gives only the entry asked for, whatever the
// others are called.
TEST(Compressor, UnpackedArchiveGivesOnlyTheWantedEntry) {
    ScratchFolder root;
    MakeArchive(root.Path() / "a.zip", HostileEntries());
    WriteFile(root.Path() / "junk.zip", "not an archive");
    const std::string archive = root.Text() + "a.zip";
    C_FileCompressor compressor;
    bool opened = false;
    ASSERT_TRUE(compressor.UnpackEntry(archive, "a.txt", root.Text() + "out", opened).IsOk());
    EXPECT_TRUE(opened);
    EXPECT_EQ(ReadFile(root.Path() / "out"), "ok");
    EXPECT_EQ(TreeOf(root.Path()), (std::vector<std::string>{"a.zip", "junk.zip", "out"}));
    EXPECT_FALSE(std::filesystem::exists(OutsideName()));

    struct Case {
        const char* archive;
        const char* name;
        int32_t code;
        // Separates two failures: an archive that opened but lacks the entry gives NOT_FOUND with
        // true, one that is unreadable or absent gives FAILURE with false.
        bool opened;
    };
    // "x" is the last part of two names in a.zip, "../x" and "sub/../../x", and still must not
    // match: the entry's whole name counts.
    for (const Case& c : {Case{"a.zip", "none.txt", ZOR_RESULT_NOT_FOUND, true},
                          Case{"a.zip", "x", ZOR_RESULT_NOT_FOUND, true},
                          Case{"junk.zip", "a.txt", ZOR_RESULT_FAILURE, false},
                          Case{"missing.zip", "a.txt", ZOR_RESULT_FAILURE, false}}) {
        SCOPED_TRACE(std::string(c.archive) + " " + c.name);
        EXPECT_EQ(
            compressor.UnpackEntry(root.Text() + c.archive, c.name, root.Text() + "more", opened)
                .Code(),
            c.code);
        EXPECT_EQ(opened, c.opened);
        EXPECT_FALSE(std::filesystem::exists(root.Path() / "more"));
    }
}

TEST(Compressor, BuiltFileArchiveHoldsOneEntry) {
    ScratchFolder dir;
    std::string content = transform_test::RandomBytes(100000, 5) + std::string(100000, 'z');
    WriteFile(dir.Path() / "src", content);
    // The target exists already and must be replaced, not added to.
    WriteFile(dir.Path() / "m.zip", "former bytes");
    C_FileCompressor compressor;
    ASSERT_TRUE(compressor.BuildFileArchive(dir.Text() + "src", "a.txt", dir.Text() + "m.zip"));
    EXPECT_EQ(EntryNames(dir.Path() / "m.zip"), (std::vector<std::string>{"a.txt"}));
    EXPECT_EQ(EntryContent(dir.Path() / "m.zip", "a.txt"), content);
    // With no source there is nothing to pack, and the tree below shows that no n.zip was begun.
    EXPECT_FALSE(
        compressor.BuildFileArchive(dir.Text() + "missing", "a.txt", dir.Text() + "n.zip"));
    EXPECT_EQ(TreeOf(dir.Path()), (std::vector<std::string>{"m.zip", "src"}));
}

// ---- Crash safety and locks ---------------------------------------------------------

// Run in another process: rewrites the entry "changing" of <folder>X.zip
// with the files one and two in turn until killed.
int RewriteForever(const std::string& folder, testsystem::HelperChannel& channel) {
    C_FileCompressor compressor;
    // The parent waits for this line, so its delay is counted from a running process and not from
    // the start of one.
    channel.Tell("started");
    for (int i = 0;; ++i) {
        // The result is ignored on purpose: the loop just goes on to the next store. The first
        // round, i = 0, writes "two".
        compressor.StoreEntry(Poco::Path(folder + (i % 2 ? "one" : "two")), "X", "changing",
                              folder);
    }
}
// Ties the name to the function before main runs. HelperProcess must be given the same name.
const testsystem::HelperRegistration rewriteForever("rewrite-forever", &RewriteForever);

// The 40 rounds share one folder that is never reset, so whatever a killed writer leaves behind is
// what the next one starts from.
TEST(Compressor, KilledRewritesNeverLeaveABrokenArchive) {
    ScratchFolder dir;
    Entries entries;
    for (int i = 0; i < 300; ++i) {
        entries.emplace_back("f" + std::to_string(i), transform_test::RandomBytes(4000, i));
    }
    MakeArchive(dir.Path() / "X.zip", entries);
    std::string first(300000, 'A');
    std::string second = transform_test::RandomBytes(600000, 99);
    WriteFile(dir.Path() / "one", first);
    WriteFile(dir.Path() / "two", second);
    // A fixed seed gives the same series of delays in each run, though the place where a kill
    // lands still varies.
    std::mt19937 random(12345);
    for (int round = 0; round < 40; ++round) {
        testsystem::HelperProcess writer("rewrite-forever", dir.Text());
        std::string started;
        ASSERT_TRUE(writer.NextLine(started));
        // Waits between 1000 and 40999 microseconds, so kills fall at different stages of a
        // rewrite.
        std::this_thread::sleep_for(std::chrono::microseconds(1000 + random() % 40000));
        writer.Kill();
        // Stops the test at the first archive that does not open, as the content checks below
        // would mean nothing then.
        ASSERT_TRUE(ArchiveOpens(dir.Path() / "X.zip")) << "round " << round;
        std::string changing = EntryContent(dir.Path() / "X.zip", "changing");
        // "<no entry>" is allowed because "changing" is not in the archive at first, and a kill
        // may come before the first store is complete. After that it must be one of the two
        // contents in full.
        EXPECT_TRUE(changing == "<no entry>" || changing == first || changing == second);
        EXPECT_EQ(EntryContent(dir.Path() / "X.zip", "f17"), entries[17].second);
    }
    // At least 300, because "changing" may have been added as one more.
    EXPECT_EQ(EntryNames(dir.Path() / "X.zip").size() >= 300u, true);
}

TEST(Compressor, SecondWriterInAnotherProcessFailsAtOnce) {
    ScratchFolder dir;
    MakeArchive(dir.Path() / "X.zip", {{"a.txt", "a"}});
    std::string before = ReadFile(dir.Path() / "X.zip");
    WriteFile(dir.Path() / "src", "new");
    // Another process takes the lock under the name C_FileLock derives from the archive's path.
    // The stores can fail below only if the compressor locks that same name.
    testsystem::LockHolder holder(C_FileLock::NameOf(dir.Text() + "X.zip"));
    ASSERT_TRUE(holder.Held());
    C_FileCompressor compressor;
    EXPECT_FALSE(compressor.StoreEntry(Poco::Path(dir.Text() + "src"), "X", "a.txt", dir.Text()));
    EXPECT_FALSE(compressor.RemoveEntry(Poco::Path(dir.Text()), "X", "a.txt"));
    EXPECT_EQ(ReadFile(dir.Path() / "X.zip"), before);
    // The lock ends with the process that held it, so a writer that died does not block the next
    // store.
    holder.Kill();
    EXPECT_TRUE(compressor.StoreEntry(Poco::Path(dir.Text() + "src"), "X", "a.txt", dir.Text()));
}

TEST(CompressorConcurrent, SecondWriterThreadFailsAndArchiveStaysWhole) {
    ScratchFolder dir;
    MakeArchive(dir.Path() / "X.zip", {{"a.txt", "a"}, {"b.txt", "b"}});
    WriteFile(dir.Path() / "one", std::string(100000, '1'));
    WriteFile(dir.Path() / "two", std::string(100000, '2'));
    {
        // Held by this thread while another one stores, which shows that the lock also works
        // between threads of one process. The thread is joined inside the block, so the lock
        // cannot be released too early.
        C_FileLock holder(dir.Text() + "X.zip");
        ASSERT_TRUE(holder.TryLock());
        std::thread other([&] {
            C_FileCompressor compressor;
            EXPECT_FALSE(
                compressor.StoreEntry(Poco::Path(dir.Text() + "one"), "X", "a.txt", dir.Text()));
        });
        other.join();
    }
    std::atomic<int> stored{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            C_FileCompressor compressor;
            for (int i = 0; i < 20; ++i) {
                // A store that finds the archive locked by another writer fails instead of
                // waiting. Of the 80 attempts only the successful ones are counted, and more than
                // none is all that can be expected.
                if (compressor.StoreEntry(Poco::Path(dir.Text() + (t % 2 ? "one" : "two")), "X",
                                          "a.txt", dir.Text())) {
                    ++stored;
                }
            }
        });
    }
    for (auto& writer : writers) writer.join();
    EXPECT_GT(stored.load(), 0);
    ASSERT_TRUE(ArchiveOpens(dir.Path() / "X.zip"));
    std::string a = EntryContent(dir.Path() / "X.zip", "a.txt");
    // The last successful store decides which digit it is; a mixture or a shorter text would mean
    // that two writers got into each other's way.
    EXPECT_TRUE(a == std::string(100000, '1') || a == std::string(100000, '2'));
    EXPECT_EQ(EntryContent(dir.Path() / "X.zip", "b.txt"), "b");
    EXPECT_EQ(TreeOf(dir.Path()), (std::vector<std::string>{"X.zip", "one", "two"}));
}

}  // namespace
