#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/TestSystem.h"

// Helpers for tests of stored forms: folders of a test's own, archives made
// and read by an independent tool (Python's zipfile), and enciphered files.
namespace zortest {

// A fresh folder (path ending with the system's separator), removed with its
// content at the end.
class TestFolder {
  public:
    TestFolder();
    ~TestFolder();
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    const std::string& Path() const { return path; }
    // The path of a name inside the folder ("sub\a.txt" counts "\" as "/").
    std::string operator/(const std::string& name) const;

  private:
    std::string path;
};

// Points the system temporary folder of this process at a folder of
// the test's own, so a test can tell that a call left nothing behind there.
class PrivateTemporaryFolder {
  public:
    PrivateTemporaryFolder();
    ~PrivateTemporaryFolder();
    PrivateTemporaryFolder(const PrivateTemporaryFolder&) = delete;
    PrivateTemporaryFolder& operator=(const PrivateTemporaryFolder&) = delete;

    // Every file (not folder) below the library's work folder, relative.
    std::vector<std::string> WorkFiles() const;

  private:
    TestFolder root;
    std::unique_ptr<testsystem::TemporaryRootOverride> override;
};

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
void MakeReadOnly(const std::string& path);
bool IsWritable(const std::string& path);

// Archives through Python's zipfile: (entry name, content) pairs; an entry
// ending with "/" is a folder entry.
void MakeZip(const std::string& archive,
             const std::vector<std::pair<std::string, std::string>>& entries);
std::vector<std::string> ZipEntries(const std::string& archive);
std::string ZipEntry(const std::string& archive, const std::string& entry);
// The bytes of an archive holding one entry.
std::string ZipBytes(const std::string& entry, const std::string& content);

// Loads a key written by the test into the encrypter unless one is loaded.
void UseTestKey();
// Enciphered bytes of `plain`, and the plain bytes of enciphered ones (the
// second answers false when they cannot be deciphered).
std::string Enciphered(const std::string& plain);
bool Deciphered(const std::string& enciphered, std::string& plain);

}  // namespace zortest
