#include "platform/C_NamedLock.h"
#include "platform/C_Platform.h"

#include <windows.h>

// A named semaphore of count 1: unlike a mutex it is not recursive within one
// thread, so a second attempt from the same thread fails as on POSIX.

C_NamedLock::C_NamedLock(const std::string& lockName) : name(lockName), handle(0), locked(false) {}

C_NamedLock::~C_NamedLock() { Unlock(); }

bool C_NamedLock::TryLock() {
    if (locked) return false;
    failureReason.clear();
    std::string objectName = "Local\\zor-lock-" + Digest(name);
    // The object name is ASCII (a hex digest): it reads the same as UTF-16.
    std::wstring wideName(objectName.begin(), objectName.end());
    HANDLE semaphore = CreateSemaphoreW(NULL, 1, 1, wideName.c_str());
    if (semaphore == NULL) {
        // Read before anything else can overwrite the system's last error.
        std::string error = C_Platform::LastErrorText();
        return Refuse("cannot create the named lock " + objectName + ": " + error);
    }
    if (WaitForSingleObject(semaphore, 0) != WAIT_OBJECT_0) {
        CloseHandle(semaphore);
        return false;
    }
    handle = reinterpret_cast<intptr_t>(semaphore);
    locked = true;
    return true;
}

void C_NamedLock::Unlock() {
    if (!locked) return;
    HANDLE semaphore = reinterpret_cast<HANDLE>(handle);
    ReleaseSemaphore(semaphore, 1, NULL);
    CloseHandle(semaphore);
    handle = 0;
    locked = false;
}
