#include "storage/C_LocalFileAccessor.h"

#include <Poco/Exception.h>
#include <Poco/TemporaryFile.h>
#include <Poco/Timestamp.h>

#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

#include "platform/C_LogManager.h"
#include "platform/C_Platform.h"
#include "storage/C_FileLock.h"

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

// The file a path (UTF-8) stands for: a symbolic link is followed, so that a
// replacement renamed over it replaces the file linked to, not the link.
std::string Followed(const std::string& path) {
    std::error_code code;
    std::filesystem::path native = std::filesystem::u8path(path);
    if (!std::filesystem::is_symlink(native, code)) return path;
    std::filesystem::path target = std::filesystem::canonical(native, code);
    return code ? path : target.u8string();
}

// A name for a new file beside `target` (UTF-8), named after it so that one
// left by a killed process tells where it comes from.
std::string NameBeside(const std::string& target) {
    return target + "." +
           Poco::Path(Poco::TemporaryFile::tempName(ParentFolder(target))).getFileName();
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
        file = Poco::File(path.toString());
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

C_LocalFileAccessor::Sent C_LocalFileAccessor::HandBlocks(
    const std::function<bool(const char*, std::size_t)>& take) const {
    try {
        std::ifstream input;
        if (!OpenForReading(file.path(), input)) return Sent::kReadFailed;
        std::vector<char> block(kReadBlock);
        for (;;) {
            input.read(block.data(), static_cast<std::streamsize>(block.size()));
            const std::size_t got = static_cast<std::size_t>(input.gcount());
            if (input.bad()) return Sent::kReadFailed;
            if (got > 0 && !take(block.data(), got)) return Sent::kWriteFailed;
            if (!input) return Sent::kDone;
        }
    } catch (const Poco::Exception&) {
    } catch (const std::exception&) {
    }
    return Sent::kReadFailed;
}

C_LocalFileAccessor::Sent C_LocalFileAccessor::SendTo(int descriptor, uint64_t& written) const {
    switch (C_Platform::SendFile(file.path(), descriptor, written)) {
        case C_Platform::SendResult::kSent:
            return Sent::kDone;
        case C_Platform::SendResult::kWriteFailed:
            return Sent::kWriteFailed;
        default:
            return Sent::kReadFailed;
    }
}

bool C_LocalFileAccessor::SetContent(const std::string& content, bool append) {
    C_FileLock lock(file.path());
    if (!lock.TryLock()) return false;
    bool madeWritable = false;
    try {
        file.setWriteable(true);
        madeWritable = true;
        bool written = append ? AppendInPlace(content) : ReplaceBeside(content);
        file.setWriteable(false);
        if (!written)
            C_LogManager::GetInstance()->Error("Cannot write file %s", file.path().c_str());
        return written;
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

bool C_LocalFileAccessor::AppendInPlace(const std::string& content) {
    // A failed append is cut back to the former end: the file keeps exactly
    // what it held.
    std::filesystem::path path = std::filesystem::u8path(file.path());
    std::error_code code;
    std::uintmax_t former = std::filesystem::file_size(path, code);
    if (code) return false;
    bool written = false;
    {
        std::ofstream output(path, std::ios::binary | std::ios::out | std::ios::app);
        if (output.is_open()) {
            output.write(content.data(), static_cast<std::streamsize>(content.size()));
            output.close();
            written = !output.fail();
        }
    }
    if (!written) std::filesystem::resize_file(path, former, code);
    return written;
}

bool C_LocalFileAccessor::ReplaceBeside(const std::string& content) {
    // The new content goes to a file beside this one, renamed over it once
    // complete: at every instant the file holds its old or its new content.
    const std::string target = Followed(file.path());
    std::FILE* out = nullptr;
    std::string temporary;
    for (int attempt = 0; attempt < 16 && out == nullptr; ++attempt) {
        temporary = NameBeside(target);
        out = C_Platform::OpenFile(temporary, "wbx");
    }
    if (out == nullptr) return false;
    bool written =
        content.empty() || std::fwrite(content.data(), 1, content.size(), out) == content.size();
    written = std::fflush(out) == 0 && written;
    written = std::fclose(out) == 0 && written;
    std::error_code code;
    std::filesystem::path temporaryPath = std::filesystem::u8path(temporary);
    if (written) {
        // The file keeps its permissions (it was just made writable).
        std::filesystem::permissions(
            temporaryPath,
            std::filesystem::status(std::filesystem::u8path(target), code).permissions(),
            std::filesystem::perm_options::replace, code);
        written = C_Platform::RenameOver(temporary, target);
    }
    if (!written) std::filesystem::remove(temporaryPath, code);
    return written;
}

bool C_LocalFileAccessor::Remove() {
    C_FileLock lock(file.path());
    if (!lock.TryLock()) return false;
    try {
        if (file.isDirectory()) return false;
        // Files written through this layer are left read-only, which Windows
        // would not delete.
        return C_Platform::RemoveFile(file.path());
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
    C_FileLock lock(file.path());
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
    C_FileLock lock(file.path());
    if (!lock.TryLock()) return false;
    try {
        if (record.writeAccess) file.setWriteable(true);
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

bool C_LocalFileAccessor::GetFileInfo(FileDescription& info) const {
    try {
        info.name = LastComponent(file.path());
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
    path = PathFromText(file.path());
    return true;
}

bool C_LocalFileAccessor::CopyTo(const Poco::Path& folder, const std::string& fileName) const {
    try {
        std::string destination = C_Platform::JoinPath(folder.toString(), fileName);
        if (destination.empty()) return false;
        CreateFolders(ParentFolder(destination));
        // Copying a file onto itself would truncate it: it is already there.
        if (C_Platform::SameFile(file.path(), destination)) return true;
        // As every write of a stored file, under the file's lock: a second
        // writer of the destination fails at once instead of racing this one.
        C_FileLock lock(destination);
        if (!lock.TryLock()) return false;
        // The system's own copy: a copy through a small buffer followed by a
        // flush to disk runs at a fraction of what the disk can do. It goes
        // to a file beside the destination, renamed over it once complete, so
        // that a failed copy leaves a file already there as it was.
        destination = Followed(destination);
        std::string temporary = NameBeside(destination);
        std::filesystem::path temporaryPath = std::filesystem::u8path(temporary);
        std::filesystem::path destinationPath = std::filesystem::u8path(destination);
        std::error_code code;
        bool copied = C_Platform::CopyContents(file.path(), temporary);
        if (copied) {
            // A replaced file keeps its permissions.
            std::filesystem::file_status former = std::filesystem::status(destinationPath, code);
            if (!code && std::filesystem::exists(former)) {
                std::filesystem::permissions(temporaryPath, former.permissions(),
                                             std::filesystem::perm_options::replace, code);
            }
            copied = C_Platform::RenameOver(temporary, destination);
        }
        if (!copied) std::filesystem::remove(temporaryPath, code);
        return copied;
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

std::string C_LocalFileAccessor::LockName() const { return C_FileLock::NameOf(file.path()); }

Poco::Path C_LocalFileAccessor::PathFromText(const std::string& text) {
    if (!text.empty() && text[0] == '~') return Poco::Path("./" + text);
    return Poco::Path(text);
}

C_Status C_LocalFileAccessor::ParsePath(const std::string& text, Poco::Path& path) {
    try {
        path = Poco::Path(text);
    } catch (const Poco::Exception& error) {
        C_LogManager::GetInstance()->Error("%s", error.displayText().c_str());
        return C_Status(ZOR_RESULT_PATH_ERROR);
    }
    return C_Status::Ok();
}
