#pragma once

// The file-system side of sealwrap, in standard C++ only: naming files from
// the Latin-1 paths of the interface, and writing an output through a
// temporary file beside it that replaces the destination only when complete.

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

namespace sealwrap {

// The file-system path for a Latin-1 path string.
std::filesystem::path NativePath(const char* latin1);

class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file beside `destination`; it is readable by its
    // owner only while it is written.
    bool Open(const std::filesystem::path& destination);
    bool Write(const unsigned char* data, std::size_t size);
    // Closes the temporary file and renames it over the destination, which
    // keeps its former permissions (a new file gets those of a new file).
    bool Commit();

  private:
    std::filesystem::path destination;
    std::filesystem::path temporary;
    std::filesystem::perms finalPermissions = std::filesystem::perms::unknown;
    std::ofstream stream;
    bool open = false;
};

}  // namespace sealwrap
