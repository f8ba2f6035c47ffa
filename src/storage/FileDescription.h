#pragma once

#include <cstdint>
#include <string>

// What a file's description tells a host, with the name whole and in UTF-8:
// the exports turn it into a ZOR_FileInfo, where the name becomes Latin-1 and
// at most 255 characters of it fit.
struct FileDescription {
    std::string name;
    double size = 0;
    // Seconds since 1970-01-01 00:00 UTC.
    int64_t modified = 0;
    int64_t created = 0;
    int32_t canExecute = 0;
    int32_t canRead = 0;
    int32_t canWrite = 0;
};
