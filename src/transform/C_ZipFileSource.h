#pragma once

#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// An archive file as the zip library reads and rewrites it, with large
// buffers on both sides (the library's own file source moves 4 KiB per system
// call). A rewrite goes to a new file beside the archive, renamed over it on
// commit; the archive's own file is never written.
class C_ZipFileSource {
  public:
    // A source on the archive at `pathUtf8`; null when it cannot be made. The
    // source owns this object from then on.
    static zip_source_t* Create(const std::string& pathUtf8, zip_error_t* error);
    virtual ~C_ZipFileSource();

  private:
    explicit C_ZipFileSource(const std::string& pathUtf8);
    static zip_int64_t Callback(void* state, void* data, zip_uint64_t length,
                                zip_source_cmd_t command);
    zip_int64_t Handle(void* data, zip_uint64_t length, zip_source_cmd_t command);
    zip_int64_t Fail(int code);
    void CloseWrite(bool keep);

    std::string path;
    std::string temporary;
    std::FILE* in = nullptr;
    std::FILE* out = nullptr;
    // Reads go through a buffer of our own, so that the library's many seeks
    // and position queries cost no system call.
    std::vector<char> inBuffer;
    uint64_t bufferStart = 0;
    uint64_t bufferEnd = 0;
    uint64_t position = 0;
    std::vector<char> outBuffer;
    uint64_t writePosition = 0;
    uint64_t writeEnd = 0;
    bool exists = false;
    uint64_t size = 0;
    time_t mtime = 0;
    zip_error_t error;
};
