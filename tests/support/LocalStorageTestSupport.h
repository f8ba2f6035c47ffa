#pragma once

// Scratch folders, small file helpers and log capture for the tests of the
// local storage layer.

#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Path.h>
#include <Poco/StreamCopier.h>
#include <Poco/TemporaryFile.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/C_LogManager.h"
#include "support/TestSystem.h"

namespace localtest {

// Paths are UTF-8 text, as the library takes them, on both systems.

// A fresh folder under the system temporary folder, removed with all it holds
// (read-only files too, which the library leaves behind its writes). Made
// with a random name: process ids come back soon under wine, and a name made
// from them would meet the folder of an earlier process.
class ScratchFolder {
  public:
    ScratchFolder()
        : path(testsystem::MakeTemporaryFolder(Poco::Path::temp() + "zor-local-") +
               testsystem::Sep()) {}
    ~ScratchFolder() { testsystem::RemoveTree(path); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // Folder path ending with the system's separator; a name below it is
    // written with "/" and spelt with that separator, as the library spells
    // the paths it gives back.
    const std::string& Path() const { return path; }
    std::string operator/(const std::string& name) const {
        return path + testsystem::NativePath(name);
    }

  private:
    std::string path;
};

inline void WriteFile(const std::string& path, const std::string& content) {
    Poco::File parent(Poco::Path(path).parent());
    parent.createDirectories();
    std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline bool Exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(
        std::filesystem::symlink_status(std::filesystem::u8path(path), error));
}

// The owner's write bit, which is what the library sets and clears (a root
// process may write a read-only file all the same).
inline bool OwnerCanWrite(const std::string& path) {
    std::error_code error;
    std::filesystem::file_status status =
        std::filesystem::status(std::filesystem::u8path(path), error);
    return !error && std::filesystem::exists(status) &&
           (status.permissions() & std::filesystem::perms::owner_write) !=
               std::filesystem::perms::none;
}

inline void SetOwnerWrite(const std::string& path, bool writable) {
    Poco::File(path).setWriteable(writable);
}

inline unsigned Mode(const std::string& path) {
    std::error_code error;
    std::filesystem::file_status status =
        std::filesystem::symlink_status(std::filesystem::u8path(path), error);
    if (error) return 0;
    return static_cast<unsigned>(status.permissions()) & 07777;
}

// Opens the library's log in a scratch folder and reads back what it got.
class LogCapture {
  public:
    LogCapture() { C_LogManager::GetInstance()->InitLog(folder.Path(), ""); }
    std::string Text() const {
        std::string file = C_LogManager::GetInstance()->CurrentFile();
        return file.empty() ? std::string() : ReadFile(file);
    }
    // A whole line of the log; the log of Windows ends its lines with "\r\n".
    bool HasLine(const std::string& line) const {
        std::string text = "\n" + Text();
        return text.find("\n" + line + "\n") != std::string::npos ||
               text.find("\n" + line + "\r\n") != std::string::npos;
    }
    bool Contains(const std::string& part) const { return Text().find(part) != std::string::npos; }

  private:
    ScratchFolder folder;
};

}  // namespace localtest
