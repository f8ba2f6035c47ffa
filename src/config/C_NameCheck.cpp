/*
 * Judges a relative name by its bytes alone and turns the verdict into a result code or a phrase
 * for the log. The file and folder checks share one scan and differ in whether a single trailing
 * separator is accepted. The first rule that fails decides the verdict, so the order of the tests
 * matters when a name breaks several.
 */
#include "config/C_NameCheck.h"

#include "zor.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

C_NameCheck::Verdict Check(const std::string& name, std::size_t maxPathBytes, bool folder) {
    using Verdict = C_NameCheck::Verdict;
    if (name.empty()) return Verdict::kEmpty;
    if (IsSeparator(name.front())) return Verdict::kAbsolute;
    // "C:x" is relative to the current folder of drive C on Windows, not to
    // the rule's folder; refused on every system so that names mean the same
    // everywhere.
    if (name.size() >= 2 && IsDriveLetter(name[0]) && name[1] == ':') return Verdict::kAbsolute;
    std::size_t end = name.size();
    if (IsSeparator(name.back())) {
        if (!folder) return Verdict::kTrailingSeparator;
        // The name has at least two bytes here, since a lone separator was refused as absolute, so
        // name[end - 1] exists. For "a/b/" end becomes 3 and the scan sees "a" and "b"; "a//" is
        // refused.
        --end;
        if (IsSeparator(name[end - 1])) return Verdict::kEmptyComponent;
    }
    // The length includes a trailing separator, and a name of exactly maxPathBytes passes. Being
    // tested before the components, an overlong name that also holds ".." gives kNameTooLong.
    if (maxPathBytes > 0 && name.size() > maxPathBytes) {
        return Verdict::kNameTooLong;
    }
    std::size_t start = 0;
    while (start <= end) {
        std::size_t stop = start;
        while (stop < end && !IsSeparator(name[stop])) ++stop;
        const std::size_t length = stop - start;
        // Two separators in a row would spell one file two ways (and so give
        // it two cache entries and two locks).
        if (length == 0) return Verdict::kEmptyComponent;
        // Only whole components of one or two dots are refused; "..." and ".hidden" pass.
        if (length == 2 && name[start] == '.' && name[start + 1] == '.') return Verdict::kParent;
        if (length == 1 && name[start] == '.') return Verdict::kCurrent;
        if (length > C_NameCheck::kMaxComponentBytes) {
            return Verdict::kComponentTooLong;
        }
        // The byte before end is not a separator, so the last component is never empty and the
        // loop leaves here.
        if (stop == end) break;
        start = stop + 1;
    }
    return Verdict::kAccepted;
}

}  // namespace

C_NameCheck::Verdict C_NameCheck::CheckFileName(const std::string& name, std::size_t maxPathBytes) {
    return Check(name, maxPathBytes, false);
}

C_NameCheck::Verdict C_NameCheck::CheckFolderName(const std::string& name,
                                                  std::size_t maxPathBytes) {
    return Check(name, maxPathBytes, true);
}

int C_NameCheck::Code(Verdict verdict) {
    switch (verdict) {
        case Verdict::kAccepted:
            return ZOR_RESULT_SUCCESS;
        case Verdict::kComponentTooLong:
        case Verdict::kNameTooLong:
            return ZOR_RESULT_PATH_ERROR;
        // A verdict added to the enumeration gets this code unless it is given a case above.
        default:
            return ZOR_RESULT_NOT_FOUND;
    }
}

const char* C_NameCheck::Reason(Verdict verdict) {
    switch (verdict) {
        case Verdict::kAccepted:
            return "";
        case Verdict::kEmpty:
            return "it is empty";
        case Verdict::kAbsolute:
            return "it is not relative to the location's folder";
        case Verdict::kParent:
            return "it holds a \"..\" component";
        case Verdict::kCurrent:
            return "it holds a \".\" component";
        case Verdict::kEmptyComponent:
            return "it holds an empty component";
        case Verdict::kTrailingSeparator:
            return "it ends with a separator";
        case Verdict::kComponentTooLong:
            return "a component is longer than 255 bytes";
        case Verdict::kNameTooLong:
            return "it is longer than the system's path limit";
    }
    return "";
}
