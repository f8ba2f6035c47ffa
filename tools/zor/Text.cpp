/*
 * Converts text between Latin-1 and UTF-8 and encodes it as JSON strings or base64. One strict
 * decoder serves both the UTF-8 check and the conversion to Latin-1, so they agree on what is well
 * formed. The Append functions add to a caller's string, which lets large outputs grow in place,
 * and the functions that return a string build on them. Nothing is shared between calls.
 */
#include "Text.h"

#include <cstdio>

namespace Text {

void AppendLatin1AsUtf8(std::string& out, const char* latin1, size_t size) {
    const char* end = latin1 + size;
    while (latin1 != end) {
        // Runs of ASCII go in one piece.
        const char* run = latin1;
        while (run != end && static_cast<unsigned char>(*run) < 0x80) ++run;
        out.append(latin1, run);
        if (run == end) break;
        const unsigned char c = static_cast<unsigned char>(*run);
        // Latin-1 values equal their code points, so two bytes are enough for the upper half. 0xE9
        // becomes 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
        latin1 = run + 1;
    }
}

std::string Latin1ToUtf8(const std::string& latin1) {
    std::string out;
    // Exact for pure ASCII; each character from 0x80 up needs one byte more.
    out.reserve(latin1.size());
    AppendLatin1AsUtf8(out, latin1.data(), latin1.size());
    return out;
}

namespace {

// Decodes the character at `i`; false on a malformed sequence.
bool NextCodePoint(const std::string& text, size_t& i, unsigned long& codePoint) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    // The smallest code point that needs the sequence's length; a lower result means an overlong
    // form.
    unsigned long minimum = 0;
    if (lead < 0x80) {
        codePoint = lead;
        ++i;
        return true;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        codePoint = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        codePoint = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        codePoint = lead & 0x07;
        minimum = 0x10000;
    } else {
        return false;
    }
    // Checked before the continuation bytes are read, so a sequence cut off at the end of the text
    // is refused.
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return false;
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // Refuses overlong forms, values past the end of Unicode and surrogates. The bytes C0 80, for
    // example, decode to 0, below the minimum of 0x80.
    if (codePoint < minimum || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return false;
    }
    // The position moves only on success, so a caller sees it unchanged after a malformed
    // sequence.
    i += length;
    return true;
}

}  // namespace

bool IsUtf8(const std::string& text) {
    unsigned long codePoint = 0;
    for (size_t i = 0; i < text.size();) {
        if (!NextCodePoint(text, i, codePoint)) return false;
    }
    return true;
}

bool Utf8ToLatin1(const std::string& utf8, std::string& latin1) {
    std::string out;
    out.reserve(utf8.size());
    unsigned long codePoint = 0;
    for (size_t i = 0; i < utf8.size();) {
        // Malformed input and a character above U+00FF give the same false; a caller that must
        // tell them apart checks IsUtf8 first.
        if (!NextCodePoint(utf8, i, codePoint) || codePoint > 0xFF) return false;
        out += static_cast<char>(static_cast<unsigned char>(codePoint));
    }
    // The result is handed over only when complete, so a failure halfway leaves the caller's
    // string as it was.
    latin1.swap(out);
    return true;
}

std::string JsonString(const std::string& utf8) {
    std::string out = "\"";
    // Unsigned bytes matter here: as signed characters, UTF-8 bytes from 0x80 up would compare
    // below 0x20 and be escaped. They pass through unchanged instead.
    for (unsigned char c : utf8) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

void AppendBase64(std::string& out, const char* bytes, size_t size) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Four characters for each started group of three: 4 bytes need (4 + 2) / 3 * 4 = 8.
    out.reserve(out.size() + (size + 2) / 3 * 4);
    size_t i = 0;
    // Written as an addition because size - 2 would wrap around for sizes 0 and 1.
    for (; i + 2 < size; i += 3) {
        const unsigned long group = (static_cast<unsigned char>(bytes[i]) << 16) |
                                    (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                                    static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(group >> 18) & 0x3F];
        out += alphabet[(group >> 12) & 0x3F];
        out += alphabet[(group >> 6) & 0x3F];
        out += alphabet[group & 0x3F];
    }
    const size_t rest = size - i;
    if (rest > 0) {
        // The missing bytes count as zero bits and their characters become padding. The single
        // byte "M" (0x4D) gives indexes 19 and 16, so "TQ==".
        unsigned long group = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += alphabet[(group >> 18) & 0x3F];
        out += alphabet[(group >> 12) & 0x3F];
        out += rest == 2 ? alphabet[(group >> 6) & 0x3F] : '=';
        out += '=';
    }
}

std::string Base64(const std::string& bytes) {
    std::string out;
    AppendBase64(out, bytes.data(), bytes.size());
    return out;
}

}  // namespace Text
