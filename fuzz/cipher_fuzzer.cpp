// The cipher library on any bytes: deciphering fails cleanly unless the
// input is exactly what was enciphered with that key.
//
// Input: one selector byte, a 32-byte key, then
//   - selector bit 0 clear: bytes taken as an enciphered file. They never
//     decipher (forging a tag is out of reach), in memory or from a file, and
//     a failed file decipherment leaves no output behind;
//   - selector bit 0 set: a 2-byte offset, a mask byte and a plain text. The
//     text is enciphered (chunks of 1 to 4 KiB after selector bits 2-3); with
//     a mask of 0 it must decipher to itself, otherwise the enciphered bytes
//     are changed at the offset (bit 1 clear: the byte there is XORed with
//     the mask; set: the file is cut there) and deciphering must fail.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "FuzzScratch.h"
#include "sealwrap.h"

namespace {

const std::size_t kKeySize = 32;
const int32_t kLargestUnit = 4;  // KiB; every unit the target enciphers with

const FuzzScratch& Scratch() {
    static FuzzScratch scratch("cipher");
    return scratch;
}

// Deciphers in memory and from a file; both must agree. True with the plain
// text in `plain` when the bytes deciphered.
bool Decipher(const std::string& sealed, const unsigned char* key, int32_t unit,
              std::string& plain) {
    const FuzzScratch& scratch = Scratch();
    unsigned char* buffer = nullptr;
    int32_t length = -1;
    int32_t inMemory =
        decryptBuffer(reinterpret_cast<const unsigned char*>(sealed.data()),
                      static_cast<int32_t>(sealed.size()), key, unit, &buffer, &length);
    std::string fromMemory;
    if (inMemory == SEALWRAP_OK) {
        FUZZ_CHECK(buffer != nullptr && length >= 0);
        fromMemory.assign(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
        FUZZ_CHECK(clearDecryptBuffer(&buffer) == SEALWRAP_OK && buffer == nullptr);
    } else {
        FUZZ_CHECK(buffer == nullptr && length == 0);
    }

    scratch.Write("sealed", sealed.data(), sealed.size());
    const std::string sealedPath = (scratch.Path() / "sealed").string();
    const std::string outputPath = (scratch.Path() / "plain.out").string();
    int32_t fromFile = decryptFile(sealedPath.c_str(), key, unit, outputPath.c_str());
    FUZZ_CHECK((inMemory == SEALWRAP_OK) == (fromFile == SEALWRAP_OK));
    std::error_code code;
    if (fromFile == SEALWRAP_OK) {
        FUZZ_CHECK(scratch.Read("plain.out") == fromMemory);
        plain = fromMemory;
    } else {
        // Nothing half deciphered is left, neither the output nor its
        // temporary file.
        FUZZ_CHECK(!std::filesystem::exists(outputPath, code));
    }
    scratch.Clear();
    FUZZ_CHECK(std::filesystem::is_empty(scratch.Path(), code));
    return inMemory == SEALWRAP_OK;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool opened = openSealwrap() == SEALWRAP_OK;
    FUZZ_CHECK(opened);
    if (size < 1 + kKeySize) return 0;
    const uint8_t selector = data[0];
    const unsigned char* key = data + 1;
    const uint8_t* rest = data + 1 + kKeySize;
    const std::size_t restSize = size - 1 - kKeySize;
    std::string plain;

    if ((selector & 1) == 0) {
        const std::string sealed(reinterpret_cast<const char*>(rest), restSize);
        FUZZ_CHECK(!Decipher(sealed, key, 1 + (selector >> 1) % kLargestUnit, plain));
        return 0;
    }

    if (restSize < 3) return 0;
    const std::size_t offset = static_cast<std::size_t>(rest[0]) | (rest[1] << 8);
    const uint8_t mask = rest[2];
    const bool cut = (selector & 2) != 0;
    const int32_t unit = 1 + (selector >> 2) % kLargestUnit;
    const std::string text(reinterpret_cast<const char*>(rest + 3), restSize - 3);

    const FuzzScratch& scratch = Scratch();
    scratch.Write("text", text.data(), text.size());
    const std::string textPath = (scratch.Path() / "text").string();
    const std::string sealedPath = (scratch.Path() / "text.sealed").string();
    FUZZ_CHECK(encryptFile(textPath.c_str(), key, unit, sealedPath.c_str()) == SEALWRAP_OK);
    std::string sealed = scratch.Read("text.sealed");
    scratch.Clear();

    if (mask != 0) {
        const std::size_t at = offset % sealed.size();
        if (cut) {
            sealed.resize(at);
        } else {
            sealed[at] = static_cast<char>(sealed[at] ^ mask);
        }
    }
    const bool deciphered = Decipher(sealed, key, kLargestUnit, plain);
    if (mask == 0) {
        FUZZ_CHECK(deciphered && plain == text);
    } else {
        FUZZ_CHECK(!deciphered);
    }
    return 0;
}
