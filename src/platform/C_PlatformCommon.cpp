/*
 * Joins and normalises paths and copies byte ranges through the standard library, leaving the
 * separator and the 64-bit seek to the per-system Separator and SeekFile. The one-argument
 * PrivateFolder forwards to the per-system overload that also reports a reason.
 * CopyRangeThroughBuffer is what CopyFileRange falls back on when the kernel copies nothing or
 * stops early.
 */
#include "platform/C_Platform.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

// Shared by every platform: only the separator differs.
std::string C_Platform::JoinPath(const std::string& folder, const std::string& name) {
    const char separator = Separator();
    std::string result = folder;
    if (!result.empty() && result.back() != '/' && result.back() != separator) {
        result.push_back(separator);
    }
    std::string component;
    bool first = true;
    // Runs one step past the end so that the last component is added too: "/d" with "\sub//a.txt"
    // gives "/d/sub/a.txt" on POSIX.
    for (std::string::size_type i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/' || name[i] == '\\') {
            if (!component.empty()) {
                if (!first) result.push_back(separator);
                result += component;
                first = false;
                component.clear();
            }
        } else {
            component.push_back(name[i]);
        }
    }
    return result;
}

std::string C_Platform::AbsolutePath(const std::string& path) {
    namespace fs = std::filesystem;
    if (path.empty()) return path;
    try {
        std::error_code code;
        fs::path absolute = fs::absolute(fs::u8path(path), code);
        if (code) return path;
        // The part that exists is resolved by the system (links followed
        // before a ".." is applied, as the system does), the rest by its text.
        fs::path resolved = fs::weakly_canonical(absolute, code);
        // Where the look-up fails, the text alone is normalised: "." and ".." are resolved, but
        // links stay unfollowed.
        if (code) resolved = absolute.lexically_normal();
        return resolved.u8string();
    } catch (const std::exception&) {
        // Only a failed allocation or conversion of the text gets here.
        return path;
    }
}

std::string C_Platform::PrivateFolder(const std::string& purpose) {
    std::string reason;
    return PrivateFolder(purpose, reason);
}

bool C_Platform::CopyRangeThroughBuffer(std::FILE* from, int64_t offset, std::FILE* to,
                                        int64_t length) {
    if (length <= 0) return length == 0;
    if (!SeekFile(from, offset, SEEK_SET)) return false;
    // At most 1 MiB is held at a time: 2.5 MiB goes as 1, 1 and 0.5.
    std::vector<char> buffer(static_cast<std::size_t>(std::min<int64_t>(length, 1 << 20)));
    while (length > 0) {
        std::size_t want = static_cast<std::size_t>(std::min<int64_t>(length, buffer.size()));
        std::size_t got = std::fread(buffer.data(), 1, want, from);
        // A source that ends early fails the copy, though earlier blocks have already gone to
        // `to`.
        if (got != want) return false;
        if (std::fwrite(buffer.data(), 1, got, to) != got) return false;
        length -= static_cast<int64_t>(got);
    }
    return true;
}
