#pragma once

#include <cstdint>
#include <string>

// A system-wide lock named by text, taken once and never waited for. It keeps
// two threads of one process apart as well as two processes, and it is
// released when the object goes away or the process ends. Any name works: the
// name is reduced to a digest for the operating system. On POSIX the lock is
// the file <SHA-256 hex of the name>.lock in the user's own folder
// zor-locks-<uid> of the system temporary folder (mode 0700; a folder of that
// name that is not the user's own and private is refused and the reason
// logged); on Windows it is the named semaphore Local\zor-lock-<digest>.
class C_NamedLock {
  public:
    explicit C_NamedLock(const std::string& name);
    virtual ~C_NamedLock();

    C_NamedLock(const C_NamedLock&) = delete;
    C_NamedLock& operator=(const C_NamedLock&) = delete;

    // Tries to take the lock once; false when another holder has it or the
    // lock cannot be made (see FailureReason()).
    bool TryLock();
    void Unlock();
    bool IsLocked() const { return locked; }

    const std::string& GetName() const { return name; }
    // Why the last TryLock failed: empty when the lock was merely busy.
    const std::string& FailureReason() const { return failureReason; }

    // The digest that stands for a lock name on the operating system.
    static std::string Digest(const std::string& name);

  private:
    // Keeps and logs why the lock could not be made; always false.
    bool Refuse(const std::string& detail);

    std::string name;
    std::string failureReason;
    intptr_t handle;
    bool locked;
};
