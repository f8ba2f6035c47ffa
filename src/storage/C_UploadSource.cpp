#include "storage/C_UploadSource.h"

#include <Poco/Exception.h>
#include <Poco/File.h>

#include "platform/C_Platform.h"

namespace {
// A block small enough to stay in the processor's cache between its read
// from the file and its copy into the socket: with 1 MiB blocks the kernel's
// two copies of a 256 MiB upload took three times the system time.
const size_t kBlock = 1 << 16;
}  // namespace

void C_UploadSource::FileCloser::operator()(std::FILE* opened) const {
    if (opened) std::fclose(opened);
}

C_UploadSource::C_UploadSource() = default;

C_UploadSource::C_UploadSource(const std::string& content)
    : memory(content.data()), size(content.size()) {}

C_UploadSource::~C_UploadSource() = default;

bool C_UploadSource::OpenFile(const std::string& utf8Path, std::string& error) {
    memory = nullptr;
    file.reset();
    size = 0;
    given = 0;
    path = utf8Path;
    try {
        Poco::File entry(utf8Path);
        if (!entry.exists() || !entry.isFile()) {
            error = "File not found: " + utf8Path;
            return false;
        }
    } catch (const Poco::Exception& failure) {
        error = failure.displayText();
        return false;
    }
    file.reset(C_Platform::OpenFile(utf8Path, "rb"));
    if (!file) {
        error = "Cannot open file: " + utf8Path + ": " + C_Platform::LastErrorText();
        return false;
    }
    // No read buffer of the C stream (set before any other use of it): blocks
    // go from the file straight to ours.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    // The size of the file just opened, not of whatever the name means later.
    int64_t end = -1;
    if (C_Platform::SeekFile(file.get(), 0, SEEK_END)) end = C_Platform::TellFile(file.get());
    if (end < 0 || !C_Platform::SeekFile(file.get(), 0, SEEK_SET)) {
        error = "Cannot size file: " + utf8Path;
        file.reset();
        return false;
    }
    size = static_cast<uint64_t>(end);
    return true;
}

void C_UploadSource::CheckEnd() {
    if (std::fgetc(file.get()) != EOF) {
        throw Poco::ReadFileException("File changed size during the upload", path);
    }
    if (std::ferror(file.get())) throw Poco::ReadFileException(path);
}

bool C_UploadSource::Next(const char*& data, size_t& length) {
    if (given >= size) {
        // An empty file is checked here; others with their last block.
        if (file && given == 0 && size == 0) CheckEnd();
        return false;
    }
    uint64_t left = size - given;
    size_t want = left < kBlock ? static_cast<size_t>(left) : kBlock;
    if (!file) {
        data = memory + given;
        length = want;
        given += want;
        return true;
    }
    if (block.size() < kBlock) block.resize(kBlock);
    size_t got = std::fread(block.data(), 1, want, file.get());
    if (got != want) {
        if (std::ferror(file.get())) throw Poco::ReadFileException(path);
        throw Poco::ReadFileException("File changed size during the upload", path);
    }
    given += got;
    if (given == size) CheckEnd();
    data = block.data();
    length = got;
    return true;
}

void C_UploadSource::SendTo(Poco::Net::StreamSocket& socket) {
    const char* data = nullptr;
    size_t length = 0;
    while (Next(data, length)) {
        while (length > 0) {
            int sent = socket.sendBytes(data, static_cast<int>(length));
            if (sent <= 0) throw Poco::IOException("Upload interrupted");
            data += sent;
            length -= static_cast<size_t>(sent);
        }
    }
}
