#pragma once

#include <string>

// Conversions between the library's Latin-1 texts, the UTF-8 of a command
// line and the forms JSON output needs.
namespace Text {

// Every byte is a Latin-1 character; the result is valid UTF-8.
std::string Latin1ToUtf8(const std::string& latin1);
// Appends the UTF-8 form of `size` Latin-1 bytes to `out`.
void AppendLatin1AsUtf8(std::string& out, const char* latin1, size_t size);

// True when `text` is well-formed UTF-8 (shortest forms only, no surrogates).
bool IsUtf8(const std::string& text);

// Converts well-formed UTF-8 to Latin-1. False when a character lies beyond
// U+00FF, which Latin-1 cannot hold; `latin1` is then left unchanged.
bool Utf8ToLatin1(const std::string& utf8, std::string& latin1);

// A JSON string literal, quotes included, of UTF-8 text.
std::string JsonString(const std::string& utf8);

// Standard base64 with padding.
std::string Base64(const std::string& bytes);
// Appends the base64 of `size` bytes to `out`; only the last part of a
// content split into parts may have a size that is not a multiple of 3.
void AppendBase64(std::string& out, const char* bytes, size_t size);

}  // namespace Text
