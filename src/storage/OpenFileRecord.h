#pragma once

#include <cstdint>
#include <string>

// What a handle stands for: where the file was found, so that closing it can
// store it back. Copied in and out by value.
struct OpenFileRecord {
    // Zero-based position of the location rule that found the file; -1 when
    // there is none (a file opened by path).
    int32_t ruleNumber = -1;
    // Repository of the virtual file; empty for a file opened by path.
    std::string repositoryName;
    // Name of the virtual file relative to its location.
    std::string fileName;
    // True when closing must store the file back and writes are permitted.
    bool writeAccess = false;
};
