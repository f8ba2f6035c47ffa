#include "cache/C_WorkFolder.h"

#include <cctype>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/C_LogManager.h"
#include "platform/C_Platform.h"

std::string C_WorkFolder::Path(std::string& reason) {
    std::string folder = C_Platform::PrivateFolder("work", reason);
    if (folder.empty()) return folder;
    static std::once_flag swept;
    std::call_once(swept, [&folder]() {
        int removed = RemoveLeftovers(folder);
        if (removed > 0) {
            C_LogManager::GetInstance()->InformationVerbatim(
                "Removed %d working files left in %s by processes that ended.", removed,
                folder.c_str());
        }
    });
    return folder;
}

int C_WorkFolder::RemoveLeftovers(const std::string& folder) {
    std::vector<std::pair<std::string, bool>> children;
    if (!C_Platform::ListFolder(folder, children)) return 0;
    const long long self = static_cast<long long>(C_Platform::ProcessId());
    int removed = 0;
    for (const auto& child : children) {
        long long owner = OwnerOf(child.first);
        // A process that still exists (or may: an identifier that is taken
        // again) keeps its files.
        if (owner < 0 || owner == self || C_Platform::ProcessExists(owner)) continue;
        // Another process may have removed it meanwhile, or it cannot go: left.
        // Read-only working copies go too (Windows would keep them).
        const std::string path = C_Platform::JoinPath(folder, child.first);
        if (child.second ? C_Platform::RemoveTree(path) : C_Platform::RemoveFile(path)) ++removed;
    }
    return removed;
}

long long C_WorkFolder::OwnerOf(const std::string& name) {
    // "tmp", the process identifier in decimal, then letters (the temporary
    // names of the working copies and scratch folders), maybe followed by a
    // suffix that starts with a dot.
    if (name.compare(0, 3, "tmp") != 0) return -1;
    std::size_t at = 3;
    long long owner = 0;
    while (at < name.size() && std::isdigit(static_cast<unsigned char>(name[at])) != 0) {
        if (owner > 100000000000LL) return -1;
        owner = owner * 10 + (name[at] - '0');
        ++at;
    }
    if (at == 3 || at == name.size()) return -1;
    std::size_t letters = at;
    while (at < name.size() && name[at] >= 'a' && name[at] <= 'z') ++at;
    if (at == letters) return -1;
    // A file written beside one of them (the cipher library's temporary)
    // carries its name and a suffix.
    if (at < name.size() && name[at] != '.') return -1;
    return owner;
}
