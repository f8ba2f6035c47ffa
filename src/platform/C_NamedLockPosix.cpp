#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/C_NamedLock.h"
#include "platform/C_Platform.h"

// Each lock is a file in a folder of the user's own, held with flock on a
// descriptor of its own: flock excludes other descriptors of the same process
// too (fcntl locks would not), and the kernel drops it when the holder dies.
// Lock files are never deleted: deleting one while another thread opens it
// would let two holders in.

C_NamedLock::C_NamedLock(const std::string& lockName) : name(lockName), handle(-1), locked(false) {}

C_NamedLock::~C_NamedLock() { Unlock(); }

bool C_NamedLock::TryLock() {
    if (locked) return false;
    failureReason.clear();
    std::string reason;
    std::string folder = C_Platform::PrivateFolder("locks", reason);
    if (folder.empty()) return Refuse(reason);
    std::string path = folder + Digest(name) + ".lock";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return Refuse("cannot open the lock file " + path + ": " + C_Platform::LastErrorText());
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Busy is the ordinary answer and is not logged; anything else is.
        if (errno != EWOULDBLOCK) Refuse(C_Platform::LastErrorText());
        close(fd);
        return false;
    }
    handle = fd;
    locked = true;
    return true;
}

void C_NamedLock::Unlock() {
    if (!locked) return;
    int fd = static_cast<int>(handle);
    flock(fd, LOCK_UN);
    close(fd);
    handle = -1;
    locked = false;
}
