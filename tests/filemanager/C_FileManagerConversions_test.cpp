/*
 * Checks on real folders how C_FileManager reads, writes back, stores, deletes and lists files
 * kept zipped, enciphered or both. Most tests are tables: Build lays out the stored files of a
 * row, the manager is called with the steps of the row's kind, and ExpectStored inspects the
 * outcome without going through the manager. The shared fixture sets the cipher key, supplies the
 * folders and can tell whether work files were left behind. Writing and storing tests also read
 * their successful results back through the manager. Results are compared as plain codes, where 1
 * is success.
 */
#include <Poco/File.h>
#include <Poco/Path.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "filemanager/C_FileManager.h"
#include "platform/C_LogManager.h"
#include "support/ConversionFixture.h"
#include "transform/C_FileEncrypter.h"

namespace {

using zortest::TestFolder;

// How a fixture file is stored, or how a stored file must look afterwards.
enum class Form {
    kPlain,     // the content itself
    kZip,       // an archive holding `entry` with the content
    kKik,       // the content enciphered
    kZipOfKik,  // an archive holding `entry` with the content enciphered
    kKikOfZip,  // an enciphered archive holding `entry` with the content
    kGarbage,   // bytes that are neither an archive nor enciphered
    kAbsent,    // (afterwards) the path must not exist
    kPresent,   // (afterwards) the path must exist
    kFolder,    // a folder
};

// A row serves as fixture or as expectation. `entry` is used by the three archive forms and is
// null for the others. `content` is ignored for garbage, folders and the two existence checks.
// `readOnly` is applied by Build but not verified by ExpectStored. The strings are borrowed, so
// they must outlive the row.
struct Stored {
    const char* path;
    Form form;
    const char* entry;
    const char* content;
    bool readOnly = false;
};

// The repository name also names the folder archive, "R.zip", and the optional prefix of its
// entries, "R/a.txt". Changing it means changing the tables too.
const char* const kRepository = "R";

// Builds the stored files of a row in `folder`; entries of one archive are
// gathered from several rows with the same path.
void Build(const TestFolder& folder, const std::vector<Stored>& files) {
    // MakeZip takes all the entries of an archive at once, so the rows are collected by path
    // first. Two rows for "R.zip" thus give one archive with two entries, in the order of the
    // rows.
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> archives;
    // Paths are noted here and protected at the very end, because an archive does not exist yet
    // while its rows are being read.
    std::vector<std::string> readOnly;
    for (const Stored& file : files) {
        std::string path = folder / file.path;
        if (file.readOnly) readOnly.push_back(path);
        switch (file.form) {
            case Form::kPlain:
                zortest::WriteFile(path, file.content);
                break;
            case Form::kZip:
                archives[path].emplace_back(file.entry, file.content);
                break;
            case Form::kKik:
                zortest::WriteFile(path, zortest::Enciphered(file.content));
                break;
            case Form::kZipOfKik:
                archives[path].emplace_back(file.entry, zortest::Enciphered(file.content));
                break;
            // Unlike the forms above that gather entries, this one writes the whole file at once:
            // the archive has to be complete before it can be enciphered. Such a file therefore
            // holds exactly one entry.
            case Form::kKikOfZip:
                zortest::WriteFile(
                    path, zortest::Enciphered(zortest::ZipBytes(file.entry, file.content)));
                break;
            case Form::kGarbage:
                zortest::WriteFile(path, "neither zip nor sealed");
                break;
            // These two describe an outcome, so there is nothing to build.
            case Form::kAbsent:
            case Form::kPresent:
                break;
            case Form::kFolder:
                Poco::File(path).createDirectories();
                break;
        }
    }
    // Archives first, protection second: MakeReadOnly needs the finished file.
    for (const auto& archive : archives) zortest::MakeZip(archive.first, archive.second);
    for (const std::string& path : readOnly) zortest::MakeReadOnly(path);
}

// Checks a stored file with the independent archive reader and the cipher.
void ExpectStored(const TestFolder& folder, const Stored& file) {
    std::string path = folder / file.path;
    // Adds the path to every failure message below. The ASSERT lines return from this function but
    // not from the calling test, so the caller still goes on to check its remaining files.
    SCOPED_TRACE(file.path);
    std::string plain;
    switch (file.form) {
        case Form::kPlain:
            EXPECT_EQ(zortest::ReadFile(path), file.content);
            break;
        case Form::kZip:
            // Looks up the named entry and says nothing about others in the same archive. A test
            // that needs an entry to be gone has to compare the whole entry list.
            EXPECT_EQ(zortest::ZipEntry(path, file.entry), file.content);
            break;
        case Form::kKik:
            ASSERT_TRUE(zortest::Deciphered(zortest::ReadFile(path), plain));
            EXPECT_EQ(plain, file.content);
            break;
        case Form::kZipOfKik:
            ASSERT_TRUE(zortest::Deciphered(zortest::ZipEntry(path, file.entry), plain));
            EXPECT_EQ(plain, file.content);
            break;
        // The archive reader works on a path, so the deciphered bytes go into a scratch file
        // first. Here the entry list is compared as a whole: exactly one entry is allowed, under
        // the expected name.
        case Form::kKikOfZip: {
            ASSERT_TRUE(zortest::Deciphered(zortest::ReadFile(path), plain));
            TestFolder scratch;
            zortest::WriteFile(scratch / "x.zip", plain);
            EXPECT_EQ(zortest::ZipEntries(scratch / "x.zip"), std::vector<std::string>{file.entry});
            EXPECT_EQ(zortest::ZipEntry(scratch / "x.zip", file.entry), file.content);
            break;
        }
        // Forms for fixtures; used as an expectation they would pass unchecked.
        case Form::kGarbage:
        case Form::kFolder:
            break;
        case Form::kAbsent:
            EXPECT_FALSE(zortest::Exists(path));
            break;
        case Form::kPresent:
            EXPECT_TRUE(zortest::Exists(path));
            break;
    }
}

// Every conversion test runs with a temporary folder of its own, so that it
// can tell that nothing was left behind there.
class Conversions : public ::testing::Test {
  protected:
    // The key belongs to the whole process, not to a manager, and one test below clears it.
    // Setting it before every test keeps the tests independent of their order.
    void SetUp() override { zortest::UseTestKey(); }
    // Comparing with an empty list, rather than checking a count, makes a failure print the names
    // of the files left behind.
    void ExpectNothingLeft() { EXPECT_EQ(temporary.WorkFiles(), std::vector<std::string>{}); }

    // Members are built in this order and destroyed in reverse, so the temporary folder is there
    // before the manager is created and outlives it.
    zortest::PrivateTemporaryFolder temporary;
    TestFolder location;
    TestFolder work;
    C_FileManager manager;
};

// ---- Reading ---------------------------------------------------------------

struct ReadCase {
    // Becomes part of the test's name, so it must be unique in its table and hold letters, digits
    // or underscores.
    const char* label;
    uint32_t kind;
    std::vector<Stored> files;
    const char* name;
    // 1 when the plain file was produced, 7 when the stored form is not there, 0 when the
    // conversion cannot be carried out.
    int32_t code;
    const char* content;  // of the working copy after a success
    // Looked at only after a success; the value in the failing rows has no effect.
    bool writable;
};

class ReadThroughConversions : public Conversions,
                               public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadThroughConversions, GivesThePlainFile) {
    const ReadCase& c = GetParam();
    Build(location, c.files);
    std::string workingPath = work / "copy";
    zortest::WriteFile(workingPath, "");
    // Starts as the opposite of what is expected, so a call that succeeds without setting the flag
    // is caught.
    bool writable = !c.writable;
    int32_t code =
        manager.ReadThroughConversions(kRepository, Poco::Path(location.Path()), c.name,
                                       C_ConversionSteps::OfKind(c.kind), workingPath, writable);
    EXPECT_EQ(code, c.code);
    if (c.code == 1) {
        // The path is passed by reference and may be redirected by the variant that does not
        // decipher. This one must leave it alone and fill the file it was given.
        EXPECT_EQ(workingPath, work / "copy");
        EXPECT_EQ(zortest::ReadFile(workingPath), c.content);
        EXPECT_EQ(writable, c.writable);
    }
    // Checked after failures as well: a conversion that stops halfway must still remove its
    // intermediate files.
    ExpectNothingLeft();
}

const char* const kText = "plain text\n\x01\x00 with a NUL";

// The rows cover where a stored form is looked for. For a zip kind that is an entry "R/a.txt" or
// "a.txt" in the folder archive "R.zip", or an archive of the file's own such as "a.txt.zip". A
// plain "a.txt" beside it never stands in and gives 7. A stored file that is found but cannot be
// undone gives 0, even when just the inner step fails, as in "ZipCipherNotAnArchive". The writable
// flag follows the protection of the stored file or archive.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadThroughConversions,
    ::testing::Values(
        ReadCase{"ZipFolderArchivePrefixed",
                 1,
                 {{"R.zip", Form::kZip, "R/a.txt", "one"}},
                 "a.txt",
                 1,
                 "one",
                 true},
        ReadCase{"ZipFolderArchivePlainEntry",
                 1,
                 {{"R.zip", Form::kZip, "a.txt", "two", true}},
                 "a.txt",
                 1,
                 "two",
                 false},
        ReadCase{"ZipFolderArchiveSubFolder",
                 1,
                 {{"R.zip", Form::kZip, "sub/a.txt", "sub"}, {"R.zip", Form::kZip, "a.txt", "top"}},
                 "sub\\a.txt",
                 1,
                 "sub",
                 true},
        ReadCase{"ZipFileArchive",
                 1,
                 {{"a.txt.zip", Form::kZip, "a.txt", "three", true}},
                 "a.txt",
                 1,
                 "three",
                 false},
        ReadCase{
            "ZipFolderArchiveWithoutEntry",
            1,
            {{"R.zip", Form::kZip, "b.txt", "other"}, {"a.txt", Form::kPlain, nullptr, "plain"}},
            "a.txt",
            7,
            nullptr,
            false},
        ReadCase{"ZipNoArchive",
                 1,
                 {{"a.txt", Form::kPlain, nullptr, "plain"}},
                 "a.txt",
                 7,
                 nullptr,
                 false},
        ReadCase{
            "CipherKik", 2, {{"a.txt.kik", Form::kKik, nullptr, kText}}, "a.txt", 1, kText, true},
        ReadCase{"CipherKikReadOnly",
                 2,
                 {{"a.txt.kik", Form::kKik, nullptr, "ro", true}},
                 "a.txt",
                 1,
                 "ro",
                 false},
        ReadCase{"CipherSubFolder",
                 2,
                 {{"sub/a.txt.kik", Form::kKik, nullptr, "deep"}},
                 "sub\\a.txt",
                 1,
                 "deep",
                 true},
        ReadCase{"CipherWithoutKik",
                 2,
                 {{"a.txt", Form::kKik, nullptr, "bare"}},
                 "a.txt",
                 7,
                 nullptr,
                 false},
        ReadCase{"CipherNotDecipherable",
                 2,
                 {{"a.txt.kik", Form::kGarbage, nullptr, ""}},
                 "a.txt",
                 0,
                 nullptr,
                 false},
        ReadCase{"CipherZipFileArchive",
                 3,
                 {{"a.txt.kik.zip", Form::kZipOfKik, "a.txt.kik", "four", true}},
                 "a.txt",
                 1,
                 "four",
                 false},
        ReadCase{"CipherZipFolderArchive",
                 3,
                 {{"R.zip", Form::kZipOfKik, "a.txt.kik", "five"}},
                 "a.txt",
                 1,
                 "five",
                 true},
        ReadCase{"CipherZipNothing",
                 3,
                 {{"a.txt", Form::kPlain, nullptr, "x"}},
                 "a.txt",
                 7,
                 nullptr,
                 false},
        ReadCase{"CipherZipEntryNotDecipherable",
                 3,
                 {{"a.txt.kik.zip", Form::kZip, "a.txt.kik", "not sealed"}},
                 "a.txt",
                 0,
                 nullptr,
                 false},
        ReadCase{"ZipCipher",
                 4,
                 {{"a.txt.zip.kik", Form::kKikOfZip, "a.txt", kText}},
                 "a.txt",
                 1,
                 kText,
                 true},
        ReadCase{"ZipCipherReadOnly",
                 4,
                 {{"a.txt.zip.kik", Form::kKikOfZip, "a.txt", "ro", true}},
                 "a.txt",
                 1,
                 "ro",
                 false},
        ReadCase{"ZipCipherSubFolder",
                 4,
                 {{"sub/a.txt.zip.kik", Form::kKikOfZip, "a.txt", "six"}},
                 "sub\\a.txt",
                 1,
                 "six",
                 true},
        ReadCase{"ZipCipherMissing",
                 4,
                 {{"a.txt.zip", Form::kZip, "a.txt", "x"}},
                 "a.txt",
                 7,
                 nullptr,
                 false},
        ReadCase{"ZipCipherNotAnArchive",
                 4,
                 {{"a.txt.zip.kik", Form::kKik, nullptr, "not an archive"}},
                 "a.txt",
                 0,
                 nullptr,
                 false},
        // Names beyond ASCII are UTF-8 inside and on the file system alike.
        ReadCase{"CipherAccentedName",
                 2,
                 {{"\xc3\xa9t\xc3\xa9.txt.kik", Form::kKik, nullptr, "latin"}},
                 "\xc3\xa9t\xc3\xa9.txt",
                 1,
                 "latin",
                 true},
        ReadCase{"PlainKindIsNotConverted",
                 0,
                 {{"a.txt", Form::kPlain, nullptr, "x"}},
                 "a.txt",
                 0,
                 nullptr,
                 false}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.label; });

// Like ReadCase, but with the resulting path as part of the expectation, since this read may point
// the caller at the stored file instead of filling the working copy.
struct NoCipherCase {
    const char* label;
    uint32_t kind;
    std::vector<Stored> files;
    int32_t code;
    const char* workingPath;  // relative to the location; empty: the working copy
    const char* content;      // of the file at the working path
};

class ReadThroughConversionsNoCipher : public Conversions,
                                       public ::testing::WithParamInterface<NoCipherCase> {};

TEST_P(ReadThroughConversionsNoCipher, LeavesOnlyCipherOnlyFilesEnciphered) {
    const NoCipherCase& c = GetParam();
    Build(location, c.files);
    std::string workingPath = work / "copy";
    zortest::WriteFile(workingPath, "");
    // Starts false because the successful rows expect true, so the call has to set it.
    bool writable = false;
    int32_t code = manager.ReadThroughConversionsNoCipher(
        kRepository, Poco::Path(location.Path()), "a.txt", C_ConversionSteps::OfKind(c.kind),
        workingPath, writable);
    ASSERT_EQ(code, c.code);
    // Rows with another code end here; their null content is never compared.
    if (code != 1) return;
    // An empty string in the row stands for the working copy. Otherwise "a.txt.kik" becomes the
    // full path of the stored file in the location folder.
    std::string expectedPath = *c.workingPath ? location / c.workingPath : work / "copy";
    EXPECT_EQ(workingPath, expectedPath);
    EXPECT_EQ(zortest::ReadFile(workingPath), c.content);
    EXPECT_TRUE(writable);
    ExpectNothingLeft();
}

// Kind 2 hands out the stored file itself, still enciphered. Its fixture is deliberately plain
// text under the ".kik" name: an attempt to decipher it would fail, so a code of 1 with unchanged
// content shows that none was made. Kinds 1 and 4 involve an archive and give the plain content in
// the working copy.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadThroughConversionsNoCipher,
    ::testing::Values(
        NoCipherCase{"CipherGivesStoredFile",
                     2,
                     {{"a.txt.kik", Form::kPlain, nullptr, "stays sealed"}},
                     1,
                     "a.txt.kik",
                     "stays sealed"},
        NoCipherCase{"CipherMissing", 2, {{"a.txt", Form::kPlain, nullptr, "x"}}, 7, "", nullptr},
        NoCipherCase{
            "ZipDeciphersAsUsual", 1, {{"a.txt.zip", Form::kZip, "a.txt", "z"}}, 1, "", "z"},
        NoCipherCase{"ZipCipherDeciphersAsUsual",
                     4,
                     {{"a.txt.zip.kik", Form::kKikOfZip, "a.txt", "zk"}},
                     1,
                     "",
                     "zk"}),
    [](const ::testing::TestParamInfo<NoCipherCase>& info) { return info.param.label; });

// The parameter is the conversion kind, so the refusal is checked for each converting kind
// separately.
class FolderWithoutSeparator : public Conversions,
                               public ::testing::WithParamInterface<uint32_t> {};

TEST_P(FolderWithoutSeparator, IsRefusedByBothReads) {
    std::string folder = location.Path();
    // The folder's path ends in a separator. Without it Poco::Path takes the last part for a file
    // name, so the path no longer denotes a folder and both reads answer 13.
    folder.pop_back();
    // A readable file for kind 1 is in place, so the refusal there cannot be explained by a
    // missing file.
    zortest::WriteFile(location / "a.txt.zip", zortest::ZipBytes("a.txt", "x"));
    std::string workingPath = work / "copy";
    bool writable = false;
    EXPECT_EQ(manager.ReadThroughConversions(kRepository, Poco::Path(folder), "a.txt",
                                             C_ConversionSteps::OfKind(GetParam()), workingPath,
                                             writable),
              13);
    EXPECT_EQ(manager.ReadThroughConversionsNoCipher(kRepository, Poco::Path(folder), "a.txt",
                                                     C_ConversionSteps::OfKind(GetParam()),
                                                     workingPath, writable),
              13);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, FolderWithoutSeparator, ::testing::Values(1u, 2u, 3u, 4u));

// The flag after the path decides whether the bytes are deciphered, and nothing is inferred from
// the file name. The caller owns the buffer; the call fills it and reports the length in `total`.
TEST_F(Conversions, ReadContentDeciphersInMemoryOnlyWhenAsked) {
    zortest::WriteFile(location / "a.txt.kik", zortest::Enciphered(kText));
    zortest::WriteFile(location / "plain.txt", "not sealed");
    // Larger than either fixture. The unused tail keeps its old bytes, so comparisons take just
    // the first `total` characters: "not sealed" gives 10 and substr(0, 10).
    std::string buffer(64, '\0');
    std::size_t total = 0;
    EXPECT_EQ(manager.ReadContent(Poco::Path(location / "a.txt.kik"), true, &buffer[0],
                                  buffer.size(), total),
              1);
    EXPECT_EQ(buffer.substr(0, total), kText);
    EXPECT_EQ(manager.ReadContent(Poco::Path(location / "plain.txt"), false, &buffer[0],
                                  buffer.size(), total),
              1);
    EXPECT_EQ(buffer.substr(0, total), "not sealed");
    // Asking to decipher content that was never enciphered is a failure; the raw bytes are not
    // handed out as a fallback.
    EXPECT_EQ(manager.ReadContent(Poco::Path(location / "plain.txt"), true, &buffer[0],
                                  buffer.size(), total),
              0);
    EXPECT_EQ(manager.ReadContent(Poco::Path(location / "missing"), false, &buffer[0],
                                  buffer.size(), total),
              0);
    // Deciphered content beyond the buffer fails and tells how much there was.
    EXPECT_EQ(manager.ReadContent(Poco::Path(location / "a.txt.kik"), true, &buffer[0], 3, total),
              0);
    // The length reported goes beyond the 3 bytes offered, so a caller can tell a buffer that is
    // too small from other failures.
    EXPECT_GT(total, 3u);
}

// ---- Writing back ------------------------------------------------------------

struct WriteBackCase {
    // `before` and `after` list stored files in the location folder. `after` may also name a path
    // that must not exist, which is how a row shows that no second stored form was created.
    const char* label;
    uint32_t kind;
    std::vector<Stored> before;
    const char* name;
    int32_t code;
    std::vector<Stored> after;
};

class WriteBackLocal : public Conversions, public ::testing::WithParamInterface<WriteBackCase> {};

// Follows the full life of an opened file: the working copy is registered for a handle, the record
// ties the handle to a repository and a virtual name, and the write-back finds both the copy and
// the target through that handle.
TEST_P(WriteBackLocal, StoresTheWorkingCopyAndReadsItBack) {
    const WriteBackCase& c = GetParam();
    Build(location, c.before);
    std::string workingPath = work / "copy";
    zortest::WriteFile(workingPath, "changed");
    int32_t handle = 0;
    // The working copy must exist by now, as the handle refers to it. An ASSERT is used because
    // the rest means nothing without a valid handle.
    ASSERT_EQ(manager.OpenLocalFile(Poco::Path(workingPath), handle).Code(), 1);
    OpenFileRecord record;
    record.ruleNumber = 0;
    record.repositoryName = kRepository;
    // The virtual name, without any suffix; the conversion steps passed to WriteBackLocal
    // determine the stored name.
    record.fileName = c.name;
    record.writeAccess = true;
    ASSERT_TRUE(manager.SetRecord(handle, record));

    EXPECT_EQ(
        manager
            .WriteBackLocal(handle, C_ConversionSteps::OfKind(c.kind), Poco::Path(location.Path()))
            .Code(),
        c.code);
    OpenFileRecord left;
    // A successful write-back gives up the handle, so its record is gone. After a failure the
    // record must remain, so that the caller can try again without losing the changes. GetRecord
    // is thus expected to succeed exactly when the code is not 1.
    EXPECT_EQ(manager.GetRecord(handle, left), c.code != 1) << "handle kept only after a failure";
    // Holds for both outcomes: the user's copy must not stay protected after the attempt.
    EXPECT_TRUE(zortest::IsWritable(workingPath));
    for (const Stored& file : c.after) ExpectStored(location, file);
    ExpectNothingLeft();
    // After a failure nothing new was stored, so there is nothing to read back.
    if (c.code != 1) return;

    // The stored form reads back through the same conversions.
    std::string again = work / "again";
    // The target is created empty, as the other read tests do, so the content compared below can
    // have come only from the read.
    zortest::WriteFile(again, "");
    bool writable = false;
    EXPECT_EQ(manager.ReadThroughConversions(kRepository, Poco::Path(location.Path()), c.name,
                                             C_ConversionSteps::OfKind(c.kind), again, writable),
              1);
    EXPECT_EQ(zortest::ReadFile(again), "changed");
}

// An existing folder archive takes the file: an entry "R/a.txt" is replaced under that name, and a
// missing one is added as plain "a.txt", while "R/b.txt" or "b.txt" stays as it was. Without
// "R.zip" the file gets an archive of its own, and a missing sub-folder is created. The entry name
// then carries no folder: "sub\a.txt" is stored in "sub/a.txt.zip" as "a.txt". An own archive that
// lacks the expected entry is an error and stays unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, WriteBackLocal,
    ::testing::Values(WriteBackCase{"ZipIntoFolderArchiveEntry",
                                    1,
                                    {{"R.zip", Form::kZip, "R/a.txt", "old"},
                                     {"R.zip", Form::kZip, "R/b.txt", "other"}},
                                    "a.txt",
                                    1,
                                    {{"R.zip", Form::kZip, "R/a.txt", "changed"},
                                     {"R.zip", Form::kZip, "R/b.txt", "other"},
                                     {"a.txt.zip", Form::kAbsent, nullptr, nullptr}}},
                      WriteBackCase{"ZipIntoFolderArchiveWithoutEntry",
                                    1,
                                    {{"R.zip", Form::kZip, "b.txt", "other"}},
                                    "a.txt",
                                    1,
                                    {{"R.zip", Form::kZip, "a.txt", "changed"},
                                     {"R.zip", Form::kZip, "b.txt", "other"},
                                     {"a.txt.zip", Form::kAbsent, nullptr, nullptr}}},
                      WriteBackCase{"ZipIntoFileArchive",
                                    1,
                                    {{"a.txt.zip", Form::kZip, "a.txt", "old"}},
                                    "a.txt",
                                    1,
                                    {{"a.txt.zip", Form::kZip, "a.txt", "changed"}}},
                      WriteBackCase{"ZipNewFileArchive",
                                    1,
                                    {},
                                    "sub\\a.txt",
                                    1,
                                    {{"sub/a.txt.zip", Form::kZip, "a.txt", "changed"}}},
                      WriteBackCase{"Cipher",
                                    2,
                                    {{"a.txt.kik", Form::kKik, nullptr, "old"}},
                                    "a.txt",
                                    1,
                                    {{"a.txt.kik", Form::kKik, nullptr, "changed"}}},
                      WriteBackCase{"CipherZipFileArchive",
                                    3,
                                    {},
                                    "a.txt",
                                    1,
                                    {{"a.txt.kik.zip", Form::kZipOfKik, "a.txt.kik", "changed"}}},
                      WriteBackCase{"CipherZipFolderArchiveEntry",
                                    3,
                                    {{"R.zip", Form::kZipOfKik, "a.txt.kik", "old"},
                                     {"R.zip", Form::kZip, "b.txt", "other"}},
                                    "a.txt",
                                    1,
                                    {{"R.zip", Form::kZipOfKik, "a.txt.kik", "changed"},
                                     {"R.zip", Form::kZip, "b.txt", "other"},
                                     {"a.txt.kik.zip", Form::kAbsent, nullptr, nullptr}}},
                      WriteBackCase{"ZipCipher",
                                    4,
                                    {{"a.txt.zip.kik", Form::kKikOfZip, "a.txt", "old"}},
                                    "a.txt",
                                    1,
                                    {{"a.txt.zip.kik", Form::kKikOfZip, "a.txt", "changed"}}},
                      WriteBackCase{"ZipCipherSubFolder",
                                    4,
                                    {},
                                    "sub\\a.txt",
                                    1,
                                    {{"sub/a.txt.zip.kik", Form::kKikOfZip, "a.txt", "changed"}}},
                      WriteBackCase{"ZipFileArchiveWithoutEntryFails",
                                    1,
                                    {{"a.txt.zip", Form::kZip, "other.txt", "x"}},
                                    "a.txt",
                                    0,
                                    {{"a.txt.zip", Form::kZip, "other.txt", "x"}}},
                      WriteBackCase{"PlainKindIsNotWrittenBack",
                                    0,
                                    {{"a.txt", Form::kPlain, nullptr, "old"}},
                                    "a.txt",
                                    0,
                                    {{"a.txt", Form::kPlain, nullptr, "old"}}}),
    [](const ::testing::TestParamInfo<WriteBackCase>& info) { return info.param.label; });

// 42 was never handed out by this manager. Both write-backs must report that, the distant one too
// although its URI is well formed. The URI names the local machine, so the test depends on no
// outside server.
TEST_F(Conversions, WriteBackOfAnUnknownHandleIs10) {
    EXPECT_EQ(manager.WriteBackLocal(42, C_ConversionSteps::OfKind(1), Poco::Path(location.Path()))
                  .Code(),
              10);
    EXPECT_EQ(
        manager.WriteBackDistant(42, C_ConversionSteps::OfKind(0), Poco::URI("ftp://127.0.0.1:1/"))
            .Code(),
        10);
}

// ---- Storing -----------------------------------------------------------------

struct StoreCase {
    // Same layout as WriteBackCase, but without a handle: the source is an ordinary file given by
    // path.
    const char* label;
    uint32_t kind;
    std::vector<Stored> before;
    const char* name;
    int32_t code;
    std::vector<Stored> after;
};

class StoreLocal : public Conversions, public ::testing::WithParamInterface<StoreCase> {};

// Storing shares its target rules with writing back but needs no open file, so the source path,
// the folder and the virtual name are given directly.
TEST_P(StoreLocal, StoresAFileUnderTheStoredNameOfTheKind) {
    const StoreCase& c = GetParam();
    Build(location, c.before);
    zortest::WriteFile(work / "source.txt", "new content");
    EXPECT_EQ(manager
                  .StoreLocal(Poco::Path(work / "source.txt"), Poco::Path(location.Path()),
                              kRepository, c.name, C_ConversionSteps::OfKind(c.kind))
                  .Code(),
              c.code);
    for (const Stored& file : c.after) ExpectStored(location, file);
    // The source is still the caller's: storing copies it and must neither move nor convert it in
    // place.
    EXPECT_EQ(zortest::ReadFile(work / "source.txt"), "new content");
    ExpectNothingLeft();
    // Kind 0 is left out of the read-back because ReadThroughConversions answers 0 for it, as the
    // row "PlainKindIsNotConverted" shows. Its content was already compared by ExpectStored.
    if (c.code != 1 || c.kind == 0) return;
    std::string again = work / "again";
    zortest::WriteFile(again, "");
    bool writable = false;
    EXPECT_EQ(manager.ReadThroughConversions(kRepository, Poco::Path(location.Path()), c.name,
                                             C_ConversionSteps::OfKind(c.kind), again, writable),
              1);
    EXPECT_EQ(zortest::ReadFile(again), "new content");
}

// "PlainReplaces" shows that an existing file is overwritten, and the folder archive is preferred
// just as when writing back. The accented rows check the stored path for existence alone; their
// content is covered by the read-back in the test. For the unknown kind 5 the absent "a.txt"
// matters most: falling back to a plain copy would expose a file meant to be converted.
INSTANTIATE_TEST_SUITE_P(
    Table, StoreLocal,
    ::testing::Values(
        StoreCase{"PlainNew",
                  0,
                  {},
                  "sub\\a.txt",
                  1,
                  {{"sub/a.txt", Form::kPlain, nullptr, "new content"}}},
        StoreCase{"PlainReplaces",
                  0,
                  {{"a.txt", Form::kPlain, nullptr, "old"}},
                  "a.txt",
                  1,
                  {{"a.txt", Form::kPlain, nullptr, "new content"}}},
        StoreCase{"ZipFolderArchive",
                  1,
                  {{"R.zip", Form::kZip, "R/a.txt", "old"}},
                  "a.txt",
                  1,
                  {{"R.zip", Form::kZip, "R/a.txt", "new content"}}},
        StoreCase{"ZipNewFileArchive",
                  1,
                  {},
                  "a.txt",
                  1,
                  {{"a.txt.zip", Form::kZip, "a.txt", "new content"}}},
        StoreCase{"Cipher",
                  2,
                  {},
                  "sub\\a.txt",
                  1,
                  {{"sub/a.txt.kik", Form::kKik, nullptr, "new content"}}},
        StoreCase{"CipherZipFolderArchive",
                  3,
                  {{"R.zip", Form::kZip, "b.txt", "other"}},
                  "a.txt",
                  1,
                  {{"R.zip", Form::kZipOfKik, "a.txt.kik", "new content"},
                   {"R.zip", Form::kZip, "b.txt", "other"}}},
        StoreCase{"CipherZipFileArchive",
                  3,
                  {},
                  "a.txt",
                  1,
                  {{"a.txt.kik.zip", Form::kZipOfKik, "a.txt.kik", "new content"}}},
        StoreCase{"ZipCipher",
                  4,
                  {},
                  "a.txt",
                  1,
                  {{"a.txt.zip.kik", Form::kKikOfZip, "a.txt", "new content"}}},
        // Names beyond ASCII reach the file system as they are and read back.
        StoreCase{"ZipAccentedName",
                  1,
                  {},
                  "\xc3\xa9t\xc3\xa9.txt",
                  1,
                  {{"\xc3\xa9t\xc3\xa9.txt.zip", Form::kPresent, nullptr, nullptr}}},
        StoreCase{"CipherZipAccentedName",
                  3,
                  {},
                  "\xc3\xa9t\xc3\xa9.txt",
                  1,
                  {{"\xc3\xa9t\xc3\xa9.txt.kik.zip", Form::kPresent, nullptr, nullptr}}},
        StoreCase{"ZipCipherAccentedName",
                  4,
                  {},
                  "\xc3\xa9t\xc3\xa9.txt",
                  1,
                  {{"\xc3\xa9t\xc3\xa9.txt.zip.kik", Form::kPresent, nullptr, nullptr}}},
        StoreCase{"UnknownKind", 5, {}, "a.txt", 0, {{"a.txt", Form::kAbsent, nullptr, nullptr}}}),
    [](const ::testing::TestParamInfo<StoreCase>& info) { return info.param.label; });

TEST_F(Conversions, StoreLocalNeverCopiesAFileOntoItself) {
#if defined(_WIN32)
    GTEST_SKIP() << "symbolic links need a privilege that Windows users rarely hold (and wine "
                    "makes none); the same-file check itself is SameFile's, tested by identity";
#else
    // A plain copy usually truncates its target before it reads the source. If both are one file,
    // the content is lost, so the manager has to notice this and leave the file alone. It still
    // answers 1, as the file is already where it belongs.
    zortest::WriteFile(location / "a.txt", "precious");
    // The folder spelt through a link still holds the source itself.
    std::string alias = work.Path() + "alias";
    ASSERT_EQ(symlink(location.Path().c_str(), alias.c_str()), 0);
    EXPECT_EQ(manager
                  .StoreLocal(Poco::Path(location / "a.txt"), Poco::Path(alias + "/"), kRepository,
                              "a.txt", C_ConversionSteps::OfKind(0))
                  .Code(),
              1);
    EXPECT_EQ(zortest::ReadFile(location / "a.txt"), "precious");
    // The same case without the link, where the two paths are equal as text.
    EXPECT_EQ(manager
                  .StoreLocal(Poco::Path(location / "a.txt"), Poco::Path(location.Path()),
                              kRepository, "a.txt", C_ConversionSteps::OfKind(0))
                  .Code(),
              1);
    EXPECT_EQ(zortest::ReadFile(location / "a.txt"), "precious");
    // A source whose text is the folder's own is refused.
    EXPECT_EQ(manager
                  .StoreLocal(Poco::Path(location.Path()), Poco::Path(location.Path()), kRepository,
                              "a.txt", C_ConversionSteps::OfKind(0))
                  .Code(),
              8);
#endif
}

// Provokes the failure by clearing the key, then checks three things: the code, that no half-made
// stored file exists, and that the log names the source. Kind 3 enciphers before it zips, so the
// failure comes in the first step and no archive may appear.
TEST_F(Conversions, StoreLocalReportsAFailedEncipherment) {
    TestFolder logFolder;
    // The log manager is one object for the whole process; pointing it at a fresh folder keeps the
    // messages of other tests out of the text searched below.
    C_LogManager::GetInstance()->InitLog(logFolder.Path(), "1 M");
    zortest::WriteFile(work / "source.txt", "content");
    C_FileEncrypter::ClearKey();
    int32_t code = manager
                       .StoreLocal(Poco::Path(work / "source.txt"), Poco::Path(location.Path()),
                                   kRepository, "a.txt", C_ConversionSteps::OfKind(3))
                       .Code();
    // Restored right after the call, ahead of the checks, because a failing ASSERT would leave the
    // test early and keep the key cleared.
    zortest::UseTestKey();
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(zortest::Exists(location / "a.txt.kik.zip"));
    std::string log = zortest::ReadFile(C_LogManager::GetInstance()->CurrentFile());
    // The slash binds tighter than the plus, so the full source path is formed first and then
    // placed between the two texts. The target is not compared, as the encipherment writes to an
    // intermediate file.
    std::string start = "Encryption of " + work / "source.txt" + " file to ";
    std::string::size_type at = log.find(start);
    ASSERT_NE(at, std::string::npos) << log;
    // The search begins at the message found above, so an earlier failure in the log cannot
    // satisfy it.
    EXPECT_NE(log.find(" file failed!", at), std::string::npos) << log;
    ExpectNothingLeft();
}

// ---- Deleting ----------------------------------------------------------------

struct DeleteCase {
    // The virtual name is not part of the row: the test deletes "a.txt" throughout.
    const char* label;
    uint32_t kind;
    std::vector<Stored> before;
    int32_t code;
    std::vector<Stored> after;
};

class DeleteLocal : public Conversions, public ::testing::WithParamInterface<DeleteCase> {};

// The call gets the virtual name and has to find the stored form itself. The files in `after` show
// both that this form is gone and that its neighbours were left alone.
TEST_P(DeleteLocal, RemovesTheStoredForm) {
    const DeleteCase& c = GetParam();
    Build(location, c.before);
    EXPECT_EQ(manager
                  .DeleteLocal(kRepository, Poco::Path(location.Path()), "a.txt",
                               C_ConversionSteps::OfKind(c.kind))
                  .Code(),
              c.code);
    for (const Stored& file : c.after) ExpectStored(location, file);
}

// Deleting from "R.zip" removes one entry and keeps the archive with the rest, while an archive of
// the file's own disappears as a whole. The answers for a missing file differ by kind: 7 for the
// plain, cipher and zip-then-cipher kinds, but 0 for the zip kind. A plain "a.txt" survives when
// the kind asks for a stored form, so a wrong kind cannot remove it.
INSTANTIATE_TEST_SUITE_P(
    Table, DeleteLocal,
    ::testing::Values(DeleteCase{"Plain",
                                 0,
                                 {{"a.txt", Form::kPlain, nullptr, "x"}},
                                 1,
                                 {{"a.txt", Form::kAbsent, nullptr, nullptr}}},
                      DeleteCase{"PlainMissing", 0, {}, 7, {}},
                      DeleteCase{"ZipFolderArchiveRebuilt",
                                 1,
                                 {{"R.zip", Form::kZip, "R/a.txt", "x"},
                                  {"R.zip", Form::kZip, "R/b.txt", "other"}},
                                 1,
                                 {{"R.zip", Form::kZip, "R/b.txt", "other"}}},
                      DeleteCase{"ZipFileArchive",
                                 1,
                                 {{"a.txt.zip", Form::kZip, "a.txt", "x"}},
                                 1,
                                 {{"a.txt.zip", Form::kAbsent, nullptr, nullptr}}},
                      DeleteCase{"ZipNothingStored",
                                 1,
                                 {{"a.txt", Form::kPlain, nullptr, "x"}},
                                 0,
                                 {{"a.txt", Form::kPlain, nullptr, "x"}}},
                      DeleteCase{"Cipher",
                                 2,
                                 {{"a.txt.kik", Form::kKik, nullptr, "x"}},
                                 1,
                                 {{"a.txt.kik", Form::kAbsent, nullptr, nullptr}}},
                      DeleteCase{"CipherMissing",
                                 2,
                                 {{"a.txt", Form::kPlain, nullptr, "x"}},
                                 7,
                                 {{"a.txt", Form::kPlain, nullptr, "x"}}},
                      DeleteCase{"CipherZipFolderArchiveRebuilt",
                                 3,
                                 {{"R.zip", Form::kZipOfKik, "a.txt.kik", "x"},
                                  {"R.zip", Form::kZip, "b.txt", "other"}},
                                 1,
                                 {{"R.zip", Form::kZip, "b.txt", "other"}}},
                      DeleteCase{"CipherZipFileArchive",
                                 3,
                                 {{"a.txt.kik.zip", Form::kZipOfKik, "a.txt.kik", "x"}},
                                 1,
                                 {{"a.txt.kik.zip", Form::kAbsent, nullptr, nullptr}}},
                      DeleteCase{"ZipCipher",
                                 4,
                                 {{"a.txt.zip.kik", Form::kKikOfZip, "a.txt", "x"}},
                                 1,
                                 {{"a.txt.zip.kik", Form::kAbsent, nullptr, nullptr}}},
                      DeleteCase{"ZipCipherMissing", 4, {}, 7, {}}),
    [](const ::testing::TestParamInfo<DeleteCase>& info) { return info.param.label; });

// The table above can confirm that "R/b.txt" is still there but not that "R/a.txt" is gone, as
// ExpectStored looks up single entries. Here the complete entry list is compared.
TEST_F(Conversions, DeleteLocalOfAFolderArchiveEntryLeavesOnlyTheOthers) {
    Build(location,
          {{"R.zip", Form::kZip, "R/a.txt", "x"}, {"R.zip", Form::kZip, "R/b.txt", "other"}});
    ASSERT_EQ(manager
                  .DeleteLocal(kRepository, Poco::Path(location.Path()), "a.txt",
                               C_ConversionSteps::OfKind(1))
                  .Code(),
              1);
    std::vector<std::string> entries = zortest::ZipEntries(location / "R.zip");
    EXPECT_EQ(entries, std::vector<std::string>{"R/b.txt"});
}

// ---- Listing -----------------------------------------------------------------

using Names = std::vector<std::pair<std::string, bool>>;

using EntryList = C_FileManager::EntryList;

// The tables use vectors of pairs, where the flag says whether the name is a folder. Converting at
// the edge keeps the tables, the sorting and the comparisons independent of the container behind
// EntryList.
EntryList ToEntries(const Names& names) { return EntryList(names.begin(), names.end()); }

Names FromEntries(const EntryList& list) { return Names(list.begin(), list.end()); }

// Takes its argument by value, so the caller's list or the constant table row is not reordered.
Names Sorted(Names names) {
    std::sort(names.begin(), names.end());
    return names;
}

struct FilterCase {
    const char* label;
    uint32_t kind;
    Names in;
    Names out;
};

// Filtering works on names alone, so this suite needs neither the key nor any folder.
class FilterStoredNames : public ::testing::TestWithParam<FilterCase> {};

// The list is filtered in place, and the result is compared in order: names that are kept must not
// change places.
TEST_P(FilterStoredNames, KeepsStoredNamesAsVirtualNames) {
    const FilterCase& c = GetParam();
    EntryList list = ToEntries(c.in);
    C_FileManager manager;
    manager.FilterStoredNames(list, C_ConversionSteps::OfKind(c.kind));
    EXPECT_EQ(FromEntries(list), c.out);
}

// Suffixes are compared with their case, so "B.ZIP" and "a.KIK" are dropped. The whole suffix of
// the kind has to stand at the end, once: "x.kik.zip.zip" ends in ".zip.zip", not ".kik.zip", and
// is left out. ".zip" alone would give an empty name. Kind 0 has no suffix and keeps everything,
// whereas the unknown kind 7 keeps nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, FilterStoredNames,
    ::testing::Values(
        FilterCase{
            "PlainKeepsAll", 0, {{"a.txt", false}, {"c", true}}, {{"a.txt", false}, {"c", true}}},
        FilterCase{"Zip",
                   1,
                   {{"a.txt.zip", false},
                    {"B.ZIP", false},
                    {"c.zip", false},
                    {"d.txt", false},
                    {"e.zip", true},
                    {"f.zipx", false}},
                   {{"a.txt", false}, {"c", false}, {"e", true}}},
        FilterCase{"Cipher", 2, {{"a.kik", false}, {"a.KIK", false}, {"a", false}}, {{"a", false}}},
        FilterCase{"CipherZip",
                   3,
                   {{"a.txt.kik.zip", false},
                    {"b.txt.zip", false},
                    {"x.kik.zip.zip", false},
                    {"y.KIK.zip", false}},
                   {{"a.txt", false}}},
        FilterCase{"ZipCipher",
                   4,
                   {{"a.txt.zip.kik", false}, {"b.kik", false}, {"x.zip.kik.kik", false}},
                   {{"a.txt", false}}},
        FilterCase{"SuffixAloneNamesNothing", 1, {{".zip", false}}, {}},
        FilterCase{"UnknownKindKeepsNothing", 7, {{"a.txt", false}}, {}}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return info.param.label; });

struct ListCase {
    const char* label;
    uint32_t kind;
    std::vector<Stored> files;
    Names names;  // in any order
};

class ListLocal : public Conversions, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ListLocal, ListsTheVirtualNames) {
    const ListCase& c = GetParam();
    Build(location, c.files);
    // A leftover from an earlier listing. As no row expects "stale", a call that merely appends to
    // the list fails.
    EntryList list = ToEntries({{"stale", false}});
    EXPECT_EQ(manager
                  .ListLocal(Poco::Path(location.Path()), kRepository, list,
                             C_ConversionSteps::OfKind(c.kind))
                  .Code(),
              1);
    // The order in which a file system returns names is unspecified, so both sides are sorted.
    // Duplicates still show, because the lists are compared with their lengths.
    EXPECT_EQ(Sorted(FromEntries(list)), Sorted(c.names));
}

// Shared by three rows, so the same folder can be seen through kinds 0, 1 and 2: three names, one
// name and none.
const std::vector<Stored> kMixedFolder = {{"a.txt", Form::kPlain, nullptr, "x"},
                                          {"b.txt.zip", Form::kZip, "b.txt", "x"},
                                          {"c", Form::kFolder, nullptr, nullptr}};

// Without a folder archive the names come from the folder and are filtered by suffix, so the
// folder "c" shows up for kind 0 only. With "R.zip" present its entries are listed instead:
// "c.txt.zip" beside it is not shown, and "sub/b.txt" keeps its path. Entries are filtered as
// well, so for kind 3 "a.txt.kik" becomes "a.txt" and "b.txt" is dropped. "CipherOnce" makes sure
// that a plain twin does not produce the name a second time.
INSTANTIATE_TEST_SUITE_P(
    Table, ListLocal,
    ::testing::Values(
        ListCase{
            "PlainFolder", 0, kMixedFolder, {{"a.txt", false}, {"b.txt.zip", false}, {"c", true}}},
        ListCase{"ZipFolder", 1, kMixedFolder, {{"b.txt", false}}},
        ListCase{"CipherFolder", 2, kMixedFolder, {}},
        ListCase{"CipherOnce",
                 2,
                 {{"a.txt.kik", Form::kKik, nullptr, "x"}, {"a.txt", Form::kPlain, nullptr, "x"}},
                 {{"a.txt", false}}},
        ListCase{"CipherZipFolder",
                 3,
                 {{"a.txt.kik.zip", Form::kZipOfKik, "a.txt.kik", "x"},
                  {"b.txt.zip", Form::kZip, "b.txt", "x"}},
                 {{"a.txt", false}}},
        ListCase{
            "CipherZipFolderArchive",
            3,
            {{"R.zip", Form::kZipOfKik, "a.txt.kik", "x"}, {"R.zip", Form::kZip, "b.txt", "x"}},
            {{"a.txt", false}}},
        ListCase{
            "ZipCipherFolder",
            4,
            {{"a.txt.zip.kik", Form::kKikOfZip, "a.txt", "x"}, {"b.kik", Form::kKik, nullptr, "x"}},
            {{"a.txt", false}}},
        ListCase{"ZipFolderArchiveEntries",
                 1,
                 {{"R.zip", Form::kZip, "a.txt", "x"},
                  {"R.zip", Form::kZip, "sub/b.txt", "x"},
                  {"c.txt.zip", Form::kZip, "c.txt", "x"}},
                 {{"a.txt", false}, {"sub/b.txt", false}}},
        ListCase{"UpperCaseSuffixIsNoStoredName", 1, {{"B.ZIP", Form::kZip, "B", "x"}}, {}}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return info.param.label; });

// A failed listing must leave the caller's list as it was, in contrast to a successful one, which
// replaces it.
TEST_F(Conversions, ListLocalOfAMissingFolderIs12AndKeepsTheList) {
    TestFolder logFolder;
    C_LogManager::GetInstance()->InitLog(logFolder.Path(), "1 M");
    // The closing separator makes this a folder path for Poco, so the answer comes from the folder
    // being absent and not from the form of the path.
    std::string missing = location.Path() + "missing" + testsystem::Sep();
    EntryList list = ToEntries({{"kept", false}});
    EXPECT_EQ(
        manager.ListLocal(Poco::Path(missing), kRepository, list, C_ConversionSteps::OfKind(0))
            .Code(),
        12);
    EXPECT_EQ(FromEntries(list), (Names{{"kept", false}}));
    std::string log = zortest::ReadFile(C_LogManager::GetInstance()->CurrentFile());
    EXPECT_NE(log.find("List files contained in " + missing), std::string::npos) << log;
    // The open parenthesis is where the cause begins. Its text is not compared, as it can vary
    // with the system.
    EXPECT_NE(log.find("List files of path " + missing + " failed ("), std::string::npos) << log;
}

// Three files go in and one name comes out. The accented letter C3 A9 has the Latin-1 form E9, but
// the euro sign E2 82 AC has none, so those two names are left out and reported in the log.
TEST_F(Conversions, ListLocalLeavesOutNamesLatin1CannotHoldInsteadOfCuttingThem) {
    TestFolder logFolder;
    C_LogManager::GetInstance()->InitLog(logFolder.Path(), "1 M");
    // On disk in UTF-8: "café€1.txt", "café€2.txt" and "café.txt". Cut at the
    // euro sign, the first two once became one entry "café" that named no file.
    zortest::WriteFile(location /
                           "caf\xC3\xA9\xE2\x82\xAC"
                           "1.txt",
                       "1");
    // The literal is split before the digit because a hexadecimal escape takes in every hex digit
    // that follows: "\xAC2" would be read as one oversized value.
    zortest::WriteFile(location /
                           "caf\xC3\xA9\xE2\x82\xAC"
                           "2.txt",
                       "2");
    // No split is needed here, as the dot ends the escape.
    zortest::WriteFile(location / "caf\xC3\xA9.txt", "3");
    EntryList list;
    EXPECT_EQ(
        manager
            .ListLocal(Poco::Path(location.Path()), kRepository, list, C_ConversionSteps::OfKind(0))
            .Code(),
        1);
    // The name that is kept comes back in UTF-8, not in Latin-1: the narrower form decides whether
    // it is listed, not how it is spelt.
    EXPECT_EQ(FromEntries(list), (Names{{"caf\xC3\xA9.txt", false}}));
    std::string log = zortest::ReadFile(C_LogManager::GetInstance()->CurrentFile());
    // The message must show the name past the euro sign; a log entry cut at that point would not
    // tell the two files apart.
    EXPECT_NE(log.find("\xE2\x82\xAC"
                       "1.txt' in "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("left out of the listing: its name has no Latin-1 form."), std::string::npos)
        << log;
}

// An archive that is present but cannot be read is an error. Listing the loose files instead would
// present an incomplete folder as a complete one.
TEST_F(Conversions, ListLocalOfAnUnreadableFolderArchiveIs0) {
    zortest::WriteFile(location / "R.zip", "not an archive");
    EntryList list;
    EXPECT_EQ(
        manager
            .ListLocal(Poco::Path(location.Path()), kRepository, list, C_ConversionSteps::OfKind(1))
            .Code(),
        0);
}

// ---- Calls on files of the same name at the same time ------------------------

TEST(ConcurrentConversions, SameNamedFilesInDifferentFoldersKeepTheirContents) {
    // This is a plain TEST without the fixture, so it sets the key itself, before any thread
    // starts.
    zortest::UseTestKey();
    // Four threads of 12 rounds with two reads and one store each make 96 reads and 48 stores, all
    // on one manager.
    const int kThreads = 4;
    const int kRounds = 12;
    // Held by pointer, so a growing vector moves pointers and never the folders themselves.
    std::vector<std::unique_ptr<TestFolder>> folders;
    for (int t = 0; t < kThreads; ++t) {
        folders.push_back(std::make_unique<TestFolder>());
        std::string content = "content of folder " + std::to_string(t);
        // Each folder has different content under the same file names, so any mix-up between
        // threads shows as wrong text. The rows borrow `content`, which lives until Build has
        // returned.
        Build(*folders.back(), {{"a.txt.zip.kik", Form::kKikOfZip, "a.txt", content.c_str()},
                                {"a.txt.kik.zip", Form::kZipOfKik, "a.txt.kik", content.c_str()}});
    }
    C_FileManager manager;
    // One slot per thread, so counting needs no lock. The slots are distinct int objects; a vector
    // of bool would pack them together and make the threads race.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop changes it while threads start. The rest is
        // captured by reference and stays alive until the threads are joined below.
        threads.emplace_back([&, t]() {
            const TestFolder& folder = *folders[t];
            std::string expected = "content of folder " + std::to_string(t);
            for (int round = 0; round < kRounds; ++round) {
                // Both kinds take two steps and so have an intermediate form between them. As
                // every folder asks for "a.txt", an intermediate file named after it alone would
                // be shared between threads.
                for (uint32_t kind : {4u, 3u}) {
                    std::string copy =
                        folder / ("copy" + std::to_string(round) + "-" + std::to_string(kind));
                    zortest::WriteFile(copy, "");
                    bool writable = false;
                    int32_t code = manager.ReadThroughConversions(
                        kRepository, Poco::Path(folder.Path()), "a.txt",
                        C_ConversionSteps::OfKind(kind), copy, writable);
                    if (code != 1 || zortest::ReadFile(copy) != expected) ++failures[t];
                }
                // Writing back through the intermediate archive at the same time.
                std::string source = folder / "source";
                // Stores the same text that was there before, so the reads of the following rounds
                // still expect the same content.
                zortest::WriteFile(source, expected);
                if (manager
                        .StoreLocal(Poco::Path(source), Poco::Path(folder.Path()), kRepository,
                                    "a.txt", C_ConversionSteps::OfKind(4))
                        .Code() != 1) {
                    ++failures[t];
                }
            }
        });
    }
    // Joined before the counts are read, which makes the threads' increments visible here and
    // keeps the folders and the manager alive until the last call has ended.
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
