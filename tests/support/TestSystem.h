#pragma once

#include <string>

// The few system services the test support needs, for Linux and for the
// Windows build that runs under wine.
namespace testsystem {

// Creates a new folder named `prefix` followed by six random characters and
// returns its path (no separator at the end); throws when it cannot.
std::string MakeTemporaryFolder(const std::string& prefix);
// Points the system's temporary folder of this process at `folder` (TMPDIR
// on POSIX, TMP and TEMP on Windows); Restore gives the previous values back.
class TemporaryRootOverride {
  public:
    explicit TemporaryRootOverride(const std::string& folder);
    ~TemporaryRootOverride();
    TemporaryRootOverride(const TemporaryRootOverride&) = delete;
    TemporaryRootOverride& operator=(const TemporaryRootOverride&) = delete;

  private:
    struct Saved {
        std::string name;
        bool had = false;
        std::string value;
    };
    Saved saved[2];
};
// Removes a folder tree, read-only members included.
void RemoveTree(const std::string& path);
int ProcessId();
// Whether the process runs as the POSIX superuser (never on Windows).
bool IsSuperuser();

}  // namespace testsystem
