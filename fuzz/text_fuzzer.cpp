// The Latin-1 / UTF-8 conversions on any bytes.
//
// Latin-1 to UTF-8 and back gives the text again, up to its first NUL (the
// conversions stop there). UTF-8 to Latin-1 gives, for any bytes, the
// conversion of a prefix of the input: converted back to UTF-8 it is a
// prefix of what came in, so no byte sequence can turn into a character that
// was not written as that character (an overlong "/" must not become "/").
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzScratch.h"
#include "config/Helpers.h"

namespace {

std::string UpToNul(const std::string& text) { return text.substr(0, text.find('\0')); }

bool IsPrefix(const std::string& prefix, const std::string& text) {
    return prefix.size() <= text.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    // Latin-1 in.
    const std::string latin1 = UpToNul(input);
    const std::string utf8 = Helpers::ToUtf8(input);
    std::size_t high = 0;
    for (char c : latin1) high += static_cast<unsigned char>(c) >= 0x80 ? 1 : 0;
    FUZZ_CHECK(utf8.size() == latin1.size() + high);
    FUZZ_CHECK(Helpers::ToLatin1(utf8) == latin1);

    // UTF-8 in (or what claims to be).
    const std::string narrowed = Helpers::ToLatin1(input);
    FUZZ_CHECK(narrowed.size() <= input.size());
    FUZZ_CHECK(narrowed.find('\0') == std::string::npos);
    FUZZ_CHECK(IsPrefix(Helpers::ToUtf8(narrowed), input));

    // The in-place forms leave `out` alone for an empty input and may convert
    // a text into itself.
    std::string same = input;
    Helpers::Latin1ToUtf8(same, same);
    FUZZ_CHECK(input.empty() ? same.empty() : same == utf8);
    std::string kept = "kept";
    Helpers::Utf8ToLatin1(std::string(), kept);
    FUZZ_CHECK(kept == "kept");
    return 0;
}
