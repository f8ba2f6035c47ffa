#include "storage/C_FileLock.h"

#include <algorithm>

#include "platform/C_LogManager.h"
#include "platform/C_Platform.h"

namespace {

std::string Underscored(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '_');
    return path;
}

}  // namespace

C_FileLock::C_FileLock(const std::string& utf8Path)
    : path(C_Platform::AbsolutePath(utf8Path)), lock(Underscored(path)) {}

bool C_FileLock::TryLock() {
    if (lock.TryLock()) return true;
    // A lock that could not be made at all has been logged with its reason.
    if (lock.FailureReason().empty()) {
        C_LogManager::GetInstance()->Error(
            "File %s is locked by another thread or process: it is left unchanged.", path.c_str());
    }
    return false;
}

std::string C_FileLock::NameOf(const std::string& utf8Path) {
    return Underscored(C_Platform::AbsolutePath(utf8Path));
}
