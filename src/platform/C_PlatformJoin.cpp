/*
 * Splits a host's name at either slash and appends its non-empty pieces to the folder with the
 * system's separator between them, so "a//b\c" adds "a/b/c" on POSIX.
 */
#include "platform/C_Platform.h"

// Shared by every platform: only the separator differs.
std::string C_Platform::JoinPath(const std::string& folder, const std::string& name) {
    const char separator = Separator();
    std::string result = folder;
    // An empty folder gains no separator, so the result stays relative: "" with "\a" gives "a".
    if (!result.empty() && result.back() != '/' && result.back() != separator) {
        result.push_back(separator);
    }
    std::string component;
    bool first = true;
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
