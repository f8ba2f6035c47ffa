#pragma once

#include <string>

// The few things the command-line host needs from the operating system.
class Console {
  public:
    // Standard input and output carry bytes unchanged.
    static void UseBinaryStreams();
    static bool StderrIsTerminal();
    static bool ChangeDirectory(const std::string& path);
    // Creates a new file readable and writable by its owner only; false when it
    // exists already or cannot be made.
    static bool WriteNewPrivateFile(const std::string& path, const unsigned char* data, size_t size,
                                    std::string& error);
};
