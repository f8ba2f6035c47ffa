#pragma once

#include <string>

// Text utilities shared by the whole library: bounded printf-style formatting
// and the Latin-1 / UTF-8 conversions used at the library's edges (the
// exports, and the peers that take Latin-1); inside, text is UTF-8.
class Helpers {
  public:
    virtual ~Helpers() = default;

    // printf-style formatting; the result holds at most 1023 characters (longer
    // output is cut, never overrun).
    static std::string FormatString(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 1, 2)))
#endif
        ;

    // Conversion stops at the first character Latin-1 cannot hold. An empty
    // input leaves `out` unchanged. `in` is taken by value so in and out may be
    // the same text.
    static void Utf8ToLatin1(std::string in, std::string& out);
    static void Latin1ToUtf8(std::string in, std::string& out);

    // True when `utf8` is well-formed UTF-8 whose every character Latin-1
    // holds, so that Utf8ToLatin1 converts it whole.
    static bool IsLatin1AsUtf8(const std::string& utf8);

    // A size in bytes written as digits, optionally followed (after spaces)
    // by K, M or G for KiB, MiB or GiB; spaces around it are allowed. False
    // for anything else, for 0 and for a size beyond 64 bits.
    static bool ParseByteSize(const std::string& text, unsigned long long& bytes);

    // Convenience forms that return the converted text (empty stays empty).
    static std::string ToLatin1(const std::string& utf8);
    static std::string ToUtf8(const std::string& latin1);
};
