/*
 * Gives tests scratch folders, plain file access, zip archives made and read through zip_tool.py,
 * and content passed through C_FileEncrypter. The archive and cipher helpers work on real files:
 * where they need intermediate ones, they write them in a TestFolder, run the tool or the
 * encrypter, and copy the result into a string before the folder goes. Calls of the tool pass
 * through Run, which turns a nonzero status into an exception; ZipEntry turns that into a marker
 * text, while MakeZip and ZipEntries let it reach the test. Enciphered and Deciphered call
 * UseTestKey first, since both directions need the same key.
 */
#include "support/ConversionFixture.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "platform/C_Platform.h"
#include "support/LocalStorageTestSupport.h"
#include "transform/C_FileEncrypter.h"

namespace zortest {

namespace {

std::string ZipTool() {
    return "python3 " +
           testsystem::QuotedShellPath(std::string(ZOR_TEST_SUPPORT_DIR) + "/zip_tool.py");
}

std::string Run(const std::string& command) {
    std::string out;
    if (testsystem::RunShell(command, &out) != 0) throw std::runtime_error("failed: " + command);
    return out;
}

// Walks the tree depth first, carrying the relative path in `prefix`: with prefix "w/", a file
// "b.txt" in subfolder "a" is added as "w/a/b.txt". An empty folder adds nothing.
void CollectFiles(const std::string& folder, const std::string& prefix,
                  std::vector<std::string>& out) {
    Poco::File dir(folder);
    if (!dir.exists()) return;
    std::vector<std::string> names;
    dir.list(names);
    for (const std::string& name : names) {
        Poco::File child(folder + "/" + name);
        if (child.isDirectory()) {
            CollectFiles(folder + "/" + name, prefix + name + "/", out);
        } else {
            out.push_back(prefix + name);
        }
    }
}

}  // namespace

TestFolder::TestFolder() {
    std::string base = Poco::Path::temp();
    // The closing separator lets callers append a name directly to Path().
    path = testsystem::MakeTemporaryFolder(base + "zor-test-") + testsystem::Sep();
}

TestFolder::~TestFolder() {
    // Read-only files and folders made by a test must not stop the cleanup.
    testsystem::RemoveTree(path);
}

std::string TestFolder::operator/(const std::string& name) const {
    return C_Platform::JoinPath(path, name);
}

PrivateTemporaryFolder::PrivateTemporaryFolder() {
    std::string folder = root.Path();
    // Drops the closing separator of Path(), so the override gets the bare folder name.
    folder.pop_back();
    override.reset(new testsystem::TemporaryRootOverride(folder));
}

// Members go in reverse order of declaration: the override ends first, and then `root` removes the
// folder it pointed at.
PrivateTemporaryFolder::~PrivateTemporaryFolder() = default;

std::vector<std::string> PrivateTemporaryFolder::WorkFiles() const {
    std::vector<std::string> files;
    std::vector<std::string> names;
    Poco::File(root.Path()).list(names);
    for (const std::string& name : names) {
        // rfind with position 0 can match at the start alone, so this is a prefix test. The
        // folder's own name goes into the prefix, which keeps files of two work folders apart.
        if (name.rfind("zor-work-", 0) == 0) CollectFiles(root.Path() + name, name + "/", files);
    }
    return files;
}

void WriteFile(const std::string& path, const std::string& content) {
    Poco::File(Poco::Path(path).parent()).createDirectories();
    std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // A failed open ends here too, because writing to a stream that is already failed leaves it
    // failed.
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    // The marker keeps a missing file apart from an empty one, which gives "".
    if (!in) return std::string("<missing>");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Paths are UTF-8 text, as the library takes them, on both systems (the
// narrow file calls of Windows would read them in the ANSI code page).
bool Exists(const std::string& path) {
    // With the error_code overload, a path that cannot be examined answers false instead of
    // throwing.
    std::error_code error;
    return std::filesystem::exists(std::filesystem::u8path(path), error);
}

void MakeReadOnly(const std::string& path) {
    using std::filesystem::perms;
    std::error_code error;
    // This replaces the whole permission set rather than clearing the write bits, so execute bits
    // go as well. A failure is not reported; IsWritable can confirm the result.
    std::filesystem::permissions(std::filesystem::u8path(path),
                                 perms::owner_read | perms::group_read | perms::others_read, error);
}

bool IsWritable(const std::string& path) { return localtest::OwnerCanWrite(path); }

void MakeZip(const std::string& archive,
             const std::vector<std::pair<std::string, std::string>>& entries) {
    // The command names files in this folder, so it has to outlive the Run call at the end.
    TestFolder sources;
    std::string command = ZipTool() + " make " + testsystem::QuotedShellPath(archive);
    int number = 0;
    for (const auto& entry : entries) {
        // Sources are named 0, 1, 2 and so on, so an entry name such as "a/b.txt" or "dir/" never
        // has to serve as a file name on disk.
        std::string source = sources.Path() + std::to_string(number++);
        WriteFile(source, entry.second);
        command += " " + testsystem::ShellQuoted(entry.first + "=" + testsystem::ShellPath(source));
    }
    Poco::File(Poco::Path(archive).parent()).createDirectories();
    Run(command);
}

std::vector<std::string> ZipEntries(const std::string& archive) {
    std::istringstream lines(
        Run(ZipTool() + " list " + testsystem::QuotedShellPath(archive) + " 2>/dev/null"));
    std::vector<std::string> names;
    std::string line;
    while (std::getline(lines, line)) names.push_back(line);
    return names;
}

std::string ZipEntry(const std::string& archive, const std::string& entry) {
    TestFolder out;
    std::string target = out.Path() + "entry";
    try {
        Run(ZipTool() + " cat " + testsystem::QuotedShellPath(archive) + " " +
            testsystem::ShellQuoted(entry) + " " + testsystem::QuotedShellPath(target) +
            " 2>/dev/null");
    } catch (const std::runtime_error&) {
        // Any failure of the tool lands here, an unreadable archive as well as an absent entry. A
        // tool that succeeds without writing the target gives "<missing>" from ReadFile instead.
        return "<no entry>";
    }
    return ReadFile(target);
}

std::string ZipBytes(const std::string& entry, const std::string& content) {
    TestFolder folder;
    MakeZip(folder.Path() + "one.zip", {{entry, content}});
    return ReadFile(folder.Path() + "one.zip");
}

void UseTestKey() {
    if (C_FileEncrypter::HasKey()) return;
    TestFolder keyFolder;
    std::string keyFile = keyFolder.Path() + "test.key";
    WriteFile(keyFile, "00112233445566778899aabbccddeeff0123456789abcdeffedcba9876543210\n");
    // ASSERT_TRUE needs a function returning void. On failure it records the error and leaves this
    // function alone; the caller carries on.
    ASSERT_TRUE(C_FileEncrypter::LoadKeyFile(keyFile));
}

std::string Enciphered(const std::string& plain) {
    UseTestKey();
    TestFolder folder;
    WriteFile(folder.Path() + "plain", plain);
    std::string destination = folder.Path();
    C_FileEncrypter encrypter;
    if (!encrypter.Encrypt(Poco::Path(folder.Path() + "plain"), "sealed", destination)) {
        throw std::runtime_error("cannot encipher");
    }
    // Encrypt is given the bare name "sealed", and the result is read under that name with ".kik"
    // added. Deciphered stores its input under the same name for Decrypt to find.
    return ReadFile(folder.Path() + "sealed.kik");
}

bool Deciphered(const std::string& enciphered, std::string& plain) {
    UseTestKey();
    TestFolder folder;
    WriteFile(folder.Path() + "sealed.kik", enciphered);
    C_FileEncrypter encrypter;
    if (!encrypter.Decrypt(Poco::Path(folder.Path()), "sealed", folder.Path() + "plain")) {
        // `plain` keeps its former value when deciphering fails.
        return false;
    }
    plain = ReadFile(folder.Path() + "plain");
    return true;
}

}  // namespace zortest
