#pragma once

#include <string>

#include "platform/C_NamedLock.h"

// The system-wide lock of one stored file or archive, which keeps writers of
// it apart across threads and processes for the span of one operation. It is
// named after the file, not after its spelling: the name is the file's
// absolute, normalised path (C_Platform::AbsolutePath) with every backslash
// replaced by an underscore. So one file has one lock however a rule spells
// its folder ("a/", "./a/", "x/../a//", through a linked folder), and the same
// relative name in two working directories names two locks.
class C_FileLock {
  public:
    // `utf8Path` is the file's path as the caller spells it.
    explicit C_FileLock(const std::string& utf8Path);
    virtual ~C_FileLock() = default;

    C_FileLock(const C_FileLock&) = delete;
    C_FileLock& operator=(const C_FileLock&) = delete;

    // Tries to take the lock once, without waiting. A lock held elsewhere is
    // logged with the file's path; a lock that cannot be made is logged with
    // the reason.
    bool TryLock();
    void Unlock() { lock.Unlock(); }

    const std::string& GetName() const { return lock.GetName(); }

    // The lock name of the file at `utf8Path`.
    static std::string NameOf(const std::string& utf8Path);

  private:
    std::string path;
    C_NamedLock lock;
};
