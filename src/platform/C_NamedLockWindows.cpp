// Poco's headers bring in winsock2.h, which must come before windows.h.
#include "interface/C_LogManager.h"
#include "platform/C_NamedLock.h"

#include <windows.h>

// A named semaphore of count 1: unlike a mutex it is not recursive within one
// thread, so a second attempt from the same thread fails as on POSIX.

C_NamedLock::C_NamedLock(const std::string& lockName) : name(lockName), handle(0), locked(false) {}

C_NamedLock::~C_NamedLock() { Unlock(); }

bool C_NamedLock::TryLock() {
    if (locked) return false;
    failureReason.clear();
    std::string objectName = "Local\\zor-lock-" + Digest(name);
    HANDLE semaphore = CreateSemaphoreA(NULL, 1, 1, objectName.c_str());
    if (semaphore == NULL) {
        failureReason = "Lock " + name + " refused: cannot create the named lock " + objectName;
        C_LogManager::GetInstance()->Error("%s", failureReason.c_str());
        return false;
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
