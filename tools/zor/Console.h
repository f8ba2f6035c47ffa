#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

// The few things the command-line host needs from the operating system; the
// rest of the tool is portable.
class Console {
  public:
    // Standard input and output carry bytes unchanged.
    static void UseBinaryStreams();
    static bool StderrIsTerminal();
    // The descriptor of standard output, for the library's writes to it.
    static int StdoutDescriptor();
    // A closed standard output becomes a write error that zor reports, not a
    // signal that ends the process.
    static void ReportBrokenPipes();
    // Names the system's time zone for the process when nothing names it: the
    // C library then reads it once instead of looking at the zone file again
    // at every local-time conversion (the zip library makes one per entry of
    // an archive it opens). Call before any thread starts.
    static void SettleTimeZone();
    // Asks for large pages in a large block that will be written through, so
    // that filling it takes few page faults. Nothing happens where the
    // system has no such advice.
    static void PreferLargePages(void* memory, std::size_t size);
    static bool ChangeDirectory(const std::string& path, std::string& error);
    // Whether command lines and terminals of this system speak UTF-8 (the
    // library speaks Latin-1); false where they use the 8-bit code page.
    static bool NamesAreUtf8();
    // Splits seconds since 1970-01-01 00:00 UTC into UTC calendar fields.
    static bool UtcTime(int64_t seconds, std::tm& parts);
    // Creates a new file readable and writable by its owner only; false when it
    // exists already (never replaced, never followed through a link) or cannot
    // be made, with the reason in `error`.
    static bool WriteNewPrivateFile(const std::string& path, const unsigned char* data,
                                    std::size_t size, std::string& error);
};
