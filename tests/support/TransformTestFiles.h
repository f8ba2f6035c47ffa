#pragma once

#include <zip.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// Scratch folders, files and archives for the compressor and cipher tests.
namespace transform_test {

// A fresh folder under the system temporary folder, removed with its content.
class ScratchFolder {
  public:
    ScratchFolder();
    ~ScratchFolder();
    const std::filesystem::path& Path() const { return path; }
    // The folder as text ending with a separator.
    std::string Text() const { return path.string() + "/"; }

  private:
    std::filesystem::path path;
};

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& content);
// Pseudo-random bytes (NUL bytes included) of a given size.
std::string RandomBytes(std::size_t size, unsigned seed);

// Writes an archive holding (name, content) entries; a name ending with "/"
// is a directory. Level 9 deflate unless `stored`.
void MakeArchive(const std::filesystem::path& path,
                 const std::vector<std::pair<std::string, std::string>>& entries,
                 bool stored = false);
// Names of the entries, in the archive's order.
std::vector<std::string> EntryNames(const std::filesystem::path& path);
// Content of one entry (plain, or the compressed bytes as stored).
std::string EntryContent(const std::filesystem::path& path, const std::string& name,
                         bool compressed = false);
// True when the archive opens with its consistency checked and every entry
// reads back with a good CRC.
bool ArchiveOpens(const std::filesystem::path& path);
// Every file and folder below `root`, relative, sorted.
std::vector<std::string> TreeOf(const std::filesystem::path& root);

}  // namespace transform_test
