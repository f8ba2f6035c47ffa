#pragma once

#include <string>

#include "support/HelperProcess.h"

namespace testsystem {

// Another process that takes the named lock `name` (C_NamedLock; a stored
// file's lock is the one named C_FileLock::NameOf(path)) and keeps it until
// released, killed or the object goes, as another program writing the file
// would.
class LockHolder {
  public:
    explicit LockHolder(const std::string& name);

    // Whether the other process got the lock.
    bool Held() const { return held; }
    void Release() { helper.Release(); }
    void Kill() { helper.Kill(); }

  private:
    HelperProcess helper;
    bool held = false;
};

}  // namespace testsystem
