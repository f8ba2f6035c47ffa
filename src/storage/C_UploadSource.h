#pragma once

#include <Poco/Net/StreamSocket.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// The bytes of one upload: their number, known before anything is sent (it
// goes into the request header), then the bytes themselves, sent in
// blocks. They come from a string in memory or from a local file read block
// by block, so that a large file never has to be held whole. A file whose
// size no longer matches the size it had when it was opened fails the upload
// before its last block leaves: what arrives is never a mixture passed off as
// the file.
class C_UploadSource {
  public:
    // No bytes until OpenFile succeeds.
    C_UploadSource();
    // The bytes of `content`, which must outlive the source.
    explicit C_UploadSource(const std::string& content);
    virtual ~C_UploadSource();

    C_UploadSource(const C_UploadSource&) = delete;
    C_UploadSource& operator=(const C_UploadSource&) = delete;

    // Opens the regular file at `utf8Path` and takes its size. False (with
    // the reason in `error`) when it is missing, not a regular file or
    // cannot be opened; nothing has been sent then.
    bool OpenFile(const std::string& utf8Path, std::string& error);

    uint64_t Size() const { return size; }

    // Sends every byte through `socket`. Raises the network layer's
    // exceptions, and Poco::ReadFileException when the file cannot be read
    // or changed size meanwhile. A source is sent once.
    void SendTo(Poco::Net::StreamSocket& socket);

  private:
    struct FileCloser {
        void operator()(std::FILE* file) const;
    };

    // The next bytes, at most one block; false when all were given.
    bool Next(const char*& data, size_t& length);
    // Raises when the file holds more than the size taken at opening.
    void CheckEnd();

    const char* memory = nullptr;
    std::unique_ptr<std::FILE, FileCloser> file;
    std::string path;
    std::vector<char> block;
    uint64_t size = 0;
    uint64_t given = 0;
};
