#include "config/Helpers.h"

#include <libxml/encoding.h>

#include <cstdarg>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

namespace {

// Bytes 1 to 127 read the same in UTF-8 and in Latin-1: such a text needs no
// conversion (most names are of this kind).
bool IsPlainAscii(const std::string& text) {
    for (unsigned char c : text) {
        if (c == 0 || c >= 0x80) return false;
    }
    return true;
}

// The length of the longest start of `text` that is well-formed UTF-8 made
// of characters Latin-1 holds: ASCII, and C2 or C3 followed by one
// continuation byte. The converter of libxml2 also takes non-shortest forms
// (C0 AF, E0 80 AF for "/"), which would let bytes that never spelt a
// separator or a dot turn into one; conversion stops before them instead.
std::size_t Latin1Utf8Prefix(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c != 0xC2 && c != 0xC3) || i + 1 >= text.size()) break;
        unsigned char next = static_cast<unsigned char>(text[i + 1]);
        if ((next & 0xC0) != 0x80) break;
        i += 2;
    }
    return i;
}

}  // namespace

bool Helpers::IsLatin1AsUtf8(const std::string& utf8) {
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c == 0) return false;
        if (c < 0x80) continue;
        // Only C2 and C3 lead the two-byte forms of U+0080 to U+00FF.
        if ((c != 0xC2 && c != 0xC3) || i + 1 >= utf8.size()) return false;
        unsigned char next = static_cast<unsigned char>(utf8[++i]);
        if ((next & 0xC0) != 0x80) return false;
    }
    return true;
}

std::string Helpers::FormatString(const char* format, ...) {
    char buffer[1024] = {0};
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    return std::string(buffer);
}

void Helpers::Utf8ToLatin1(std::string in, std::string& out) {
    if (in.empty()) return;
    if (IsPlainAscii(in)) {
        out = std::move(in);
        return;
    }
    in.resize(Latin1Utf8Prefix(in));
    std::vector<unsigned char> buffer(in.size() + 1, 0);
    int outLength = static_cast<int>(in.size());
    int inLength = static_cast<int>(in.size());
    int written = UTF8Toisolat1(buffer.data(), &outLength,
                                reinterpret_cast<const unsigned char*>(in.data()), &inLength);
    // What is left converts whole; should the converter still fail, it has
    // written the part before the failure.
    size_t length = written >= 0 ? static_cast<size_t>(written) : static_cast<size_t>(outLength);
    if (length > in.size()) length = in.size();
    out.assign(reinterpret_cast<const char*>(buffer.data()), length);
    std::string::size_type nul = out.find('\0');
    if (nul != std::string::npos) out.resize(nul);
}

void Helpers::Latin1ToUtf8(std::string in, std::string& out) {
    if (in.empty()) return;
    if (IsPlainAscii(in)) {
        out = std::move(in);
        return;
    }
    std::vector<unsigned char> buffer(4 * in.size() + 1, 0);
    int outLength = static_cast<int>(4 * in.size());
    int inLength = static_cast<int>(in.size());
    int written = isolat1ToUTF8(buffer.data(), &outLength,
                                reinterpret_cast<const unsigned char*>(in.data()), &inLength);
    size_t length = written >= 0 ? static_cast<size_t>(outLength) : 0;
    out.assign(reinterpret_cast<const char*>(buffer.data()), length);
    std::string::size_type nul = out.find('\0');
    if (nul != std::string::npos) out.resize(nul);
}

std::string Helpers::ToLatin1(const std::string& utf8) {
    std::string out;
    Utf8ToLatin1(utf8, out);
    return out;
}

std::string Helpers::ToUtf8(const std::string& latin1) {
    std::string out;
    Latin1ToUtf8(latin1, out);
    return out;
}

bool Helpers::ParseByteSize(const std::string& text, unsigned long long& bytes) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::string::size_type at = 0;
    while (at < text.size() && isSpace(text[at])) ++at;
    const unsigned long long kMax = std::numeric_limits<unsigned long long>::max();
    unsigned long long value = 0;
    std::string::size_type digits = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
        unsigned digit = static_cast<unsigned>(text[at] - '0');
        if (value > (kMax - digit) / 10) return false;
        value = value * 10 + digit;
    }
    if (digits == 0) return false;
    while (at < text.size() && isSpace(text[at])) ++at;
    int shift = 0;
    if (at < text.size()) {
        switch (text[at]) {
            case 'K':
                shift = 10;
                break;
            case 'M':
                shift = 20;
                break;
            case 'G':
                shift = 30;
                break;
            default:
                return false;
        }
        ++at;
    }
    while (at < text.size() && isSpace(text[at])) ++at;
    if (at != text.size() || value == 0) return false;
    if (value > (kMax >> shift)) return false;
    bytes = value << shift;
    return true;
}
