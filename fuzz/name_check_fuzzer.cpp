// The name check on any bytes, against a model of what it promises.
//
// Input: two bytes giving the path limit (0: none), then the name. A file
// name that is accepted is relative (no leading separator, no drive), does
// not end with a separator, and splits at "\" and "/" into components that
// are neither empty, "." nor "..", each at most 255 bytes (names are UTF-8),
// the whole at most the limit in bytes. A folder name is accepted exactly
// when it, or it without one trailing separator, is an accepted file name. Every refusal has its
// code (7 or 12) and a reason.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzScratch.h"
#include "config/C_NameCheck.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::vector<std::string> Components(const std::string& name) {
    std::vector<std::string> parts(1);
    for (char c : name) {
        if (IsSeparator(c)) {
            parts.emplace_back();
        } else {
            parts.back().push_back(c);
        }
    }
    return parts;
}

bool SafeFileName(const std::string& name, std::size_t limit) {
    if (name.empty() || IsSeparator(name.front()) || IsSeparator(name.back())) return false;
    const bool letter = (name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z');
    if (name.size() >= 2 && letter && name[1] == ':') return false;
    if (limit > 0 && name.size() > limit) return false;
    for (const std::string& part : Components(name)) {
        if (part.empty() || part == "." || part == ".." ||
            part.size() > C_NameCheck::kMaxComponentBytes) {
            return false;
        }
    }
    return true;
}

void CheckVerdict(C_NameCheck::Verdict verdict) {
    const bool accepted = verdict == C_NameCheck::Verdict::kAccepted;
    const int code = C_NameCheck::Code(verdict);
    FUZZ_CHECK(accepted ? code == 1 : (code == 7 || code == 12));
    FUZZ_CHECK(accepted == (C_NameCheck::Reason(verdict)[0] == '\0'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const std::size_t limit = (static_cast<std::size_t>(data[0]) | (data[1] << 8)) % 4097;
    const std::string name(reinterpret_cast<const char*>(data + 2), size - 2);

    const C_NameCheck::Verdict file = C_NameCheck::CheckFileName(name, limit);
    const C_NameCheck::Verdict folder = C_NameCheck::CheckFolderName(name, limit);
    CheckVerdict(file);
    CheckVerdict(folder);
    if (file == C_NameCheck::Verdict::kAccepted) FUZZ_CHECK(SafeFileName(name, limit));

    const bool trailing = !name.empty() && IsSeparator(name.back());
    const std::string stem = trailing ? name.substr(0, name.size() - 1) : name;
    const bool folderAccepted = folder == C_NameCheck::Verdict::kAccepted;
    if (folderAccepted) {
        FUZZ_CHECK(C_NameCheck::CheckFileName(stem, limit) == C_NameCheck::Verdict::kAccepted);
    }
    if (!trailing) FUZZ_CHECK(folderAccepted == (file == C_NameCheck::Verdict::kAccepted));
    return 0;
}
