#include "storage/C_LocalFileAccessor.h"

#include <Poco/Exception.h>
#include <Poco/FileStream.h>
#include <Poco/Timestamp.h>

#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

#include "config/Helpers.h"
#include "interface/C_LogManager.h"
#include "platform/C_NamedLock.h"
#include "platform/C_Platform.h"

namespace {

// Both the platform's separator and "/" end a component of a stored path.
std::string::size_type LastSeparator(const std::string& path) {
    const char separators[] = {C_Platform::Separator(), '/', '\0'};
    return path.find_last_of(separators);
}

std::string LastComponent(const std::string& path) {
    std::string::size_type separator = LastSeparator(path);
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string ParentFolder(const std::string& path) {
    std::string::size_type separator = LastSeparator(path);
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

// Seconds since 1970, rounded down also before 1970.
int64_t EpochSeconds(const Poco::Timestamp& time) {
    Poco::Timestamp::TimeVal micro = time.epochMicroseconds();
    int64_t seconds = micro / Poco::Timestamp::resolution();
    if (micro % Poco::Timestamp::resolution() < 0) --seconds;
    return seconds;
}

// Large reads of an unbuffered stream go straight from the file into the
// destination, one system call per block.
const std::size_t kReadBlock = 1u << 20;

bool OpenForReading(const std::string& utf8Path, std::ifstream& input) {
    input.rdbuf()->pubsetbuf(nullptr, 0);
    input.open(std::filesystem::u8path(utf8Path), std::ios::in | std::ios::binary);
    return input.is_open();
}

// Reads up to `capacity` bytes into `buffer`, in blocks; with a `scratch`
// block the bytes are read into it and only counted. Answers the count.
std::size_t ReadFully(std::ifstream& input, char* buffer, std::size_t capacity,
                      char* scratch = nullptr) {
    std::size_t done = 0;
    while (done < capacity) {
        std::size_t want = capacity - done < kReadBlock ? capacity - done : kReadBlock;
        char* target = scratch != nullptr ? scratch : buffer + done;
        input.read(target, static_cast<std::streamsize>(want));
        std::size_t got = static_cast<std::size_t>(input.gcount());
        done += got;
        if (got < want) break;
    }
    return done;
}

void CreateFolders(const std::string& folder) {
    if (folder.empty()) return;
    Poco::File parent(folder);
    if (!parent.exists()) parent.createDirectories();
}

}  // namespace

C_LocalFileAccessor::C_LocalFileAccessor(const Poco::Path& path) {
    try {
        record.fileName = path.getFileName();
        file = Poco::File(Helpers::ToUtf8(path.toString()));
    } catch (const Poco::Exception&) {
        file = Poco::File();
    }
}

bool C_LocalFileAccessor::IsFile() const {
    try {
        return !file.path().empty() && file.exists() && file.isFile();
    } catch (const Poco::Exception&) {
        return false;
    }
}

bool C_LocalFileAccessor::GetSize(uint32_t& size) const {
    try {
        Poco::File::FileSize full = file.getSize();
        size = static_cast<uint32_t>(full & 0xFFFFFFFFu);
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

bool C_LocalFileAccessor::GetContent(std::string& content) const {
    const std::string::size_type start = content.size();
    try {
        std::ifstream input;
        if (!OpenForReading(file.path(), input)) return false;
        // Reserved, not sized: the content is written once, by the reads,
        // instead of being zero-filled first. A file that grows meanwhile is
        // read on to its end.
        Poco::File::FileSize expected = file.getSize();
        if (expected > content.max_size() - start) return false;
        content.reserve(start + static_cast<std::string::size_type>(expected));
        std::vector<char> block(kReadBlock);
        while (input.read(block.data(), static_cast<std::streamsize>(kReadBlock)) ||
               input.gcount() > 0) {
            content.append(block.data(), static_cast<std::string::size_type>(input.gcount()));
        }
        if (input.bad()) {
            content.resize(start);
            return false;
        }
        return true;
    } catch (const Poco::Exception&) {
    } catch (const std::exception&) {
    }
    content.resize(start);
    return false;
}

bool C_LocalFileAccessor::ReadInto(char* buffer, std::size_t capacity, std::size_t& total) const {
    total = 0;
    try {
        std::ifstream input;
        if (!OpenForReading(file.path(), input)) return false;
        total = ReadFully(input, buffer, capacity);
        if (total == capacity && !input.bad()) {
            // What does not fit is read too, so that the length is the
            // file's as a whole read finds it.
            std::vector<char> block(kReadBlock);
            total +=
                ReadFully(input, nullptr, std::numeric_limits<std::size_t>::max(), block.data());
        }
        return !input.bad();
    } catch (const Poco::Exception&) {
    } catch (const std::exception&) {
    }
    return false;
}

bool C_LocalFileAccessor::SetContent(const std::string& content, bool append) {
    C_NamedLock lock(LockName());
    if (!lock.TryLock()) return false;
    bool madeWritable = false;
    try {
        file.setWriteable(true);
        madeWritable = true;
        Poco::FileOutputStream output(
            file.path(), append ? std::ios::out | std::ios::app : std::ios::out | std::ios::trunc);
        output.write(content.data(), static_cast<std::streamsize>(content.size()));
        output.close();
        if (!output.good()) throw Poco::WriteFileException(file.path());
        file.setWriteable(false);
        return true;
    } catch (const Poco::Exception& error) {
        C_LogManager::GetInstance()->Error("%s", error.displayText().c_str());
        // A failed write must not leave the file open to other writers.
        if (madeWritable) {
            try {
                file.setWriteable(false);
            } catch (const Poco::Exception&) {
            }
        }
        return false;
    }
}

bool C_LocalFileAccessor::Remove() {
    C_NamedLock lock(LockName());
    if (!lock.TryLock()) return false;
    try {
        if (file.isDirectory()) return false;
        file.remove(false);
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

bool C_LocalFileAccessor::Create() {
    try {
        if (file.path().empty()) return false;
        CreateFolders(ParentFolder(file.path()));
        return file.createFile();
    } catch (const Poco::Exception&) {
        return false;
    }
}

bool C_LocalFileAccessor::AcquireWriteAccess() {
    C_NamedLock lock(LockName());
    record.writeAccess = false;
    if (!lock.TryLock()) return false;
    try {
        if (file.canWrite()) {
            file.setWriteable(false);
            record.writeAccess = true;
        }
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

bool C_LocalFileAccessor::ReleaseWriteAccess() {
    C_NamedLock lock(LockName());
    if (!lock.TryLock()) return false;
    try {
        if (record.writeAccess) file.setWriteable(true);
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

bool C_LocalFileAccessor::GetFileInfo(ZOR_FileInfo& info) const {
    info.padding = 0;
    try {
        CopyName(Helpers::ToLatin1(LastComponent(file.path())), info);
        info.canExecute = file.canExecute() ? 1 : 0;
        info.canRead = file.canRead() ? 1 : 0;
        info.canWrite = file.canWrite() ? 1 : 0;
        info.size = static_cast<double>(static_cast<uint64_t>(file.getSize()));
        info.created = EpochSeconds(file.created());
        info.modified = EpochSeconds(file.getLastModified());
        return true;
    } catch (const Poco::Exception& error) {
        C_LogManager::GetInstance()->Error("%s", error.displayText().c_str());
        return false;
    }
}

bool C_LocalFileAccessor::GetPath(Poco::Path& path) const {
    path = PathFromText(Helpers::ToLatin1(file.path()));
    return true;
}

bool C_LocalFileAccessor::CopyTo(const Poco::Path& folder, const std::string& fileName) const {
    try {
        std::string destination =
            Helpers::ToUtf8(C_Platform::JoinPath(folder.toString(), fileName));
        if (destination.empty()) return false;
        CreateFolders(ParentFolder(destination));
        // Copying a file onto itself would truncate it: it is already there.
        if (C_Platform::SameFile(file.path(), destination)) return true;
        // The system's own copy: a copy through a small buffer followed by a
        // flush to disk runs at a fraction of what the disk can do.
        return C_Platform::CopyContents(file.path(), destination);
    } catch (const Poco::Exception&) {
        return false;
    }
}

bool C_LocalFileAccessor::GetOpenFileRecord(OpenFileRecord& out) const {
    out = record;
    return true;
}

bool C_LocalFileAccessor::SetOpenFileRecord(OpenFileRecord in) {
    record = std::move(in);
    return true;
}

std::string C_LocalFileAccessor::LockName() const { return LockNameOf(file.path()); }

std::string C_LocalFileAccessor::LockNameOf(const std::string& utf8Path) {
    std::string name = utf8Path;
    for (char& c : name) {
        if (c == '\\') c = '_';
    }
    return name;
}

Poco::Path C_LocalFileAccessor::PathFromText(const std::string& text) {
    if (!text.empty() && text[0] == '~') return Poco::Path("./" + text);
    return Poco::Path(text);
}

void C_LocalFileAccessor::CopyName(const std::string& latin1Name, ZOR_FileInfo& info) {
    std::memset(info.fileName, 0, sizeof info.fileName);
    std::size_t length = latin1Name.size();
    if (length > sizeof info.fileName - 1) length = sizeof info.fileName - 1;
    std::memcpy(info.fileName, latin1Name.data(), length);
}
