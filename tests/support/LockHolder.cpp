#include "support/LockHolder.h"

#include "platform/C_NamedLock.h"

namespace testsystem {

namespace {

// The other process: takes the lock, tells whether it holds it, and keeps it
// until released or killed.
int HoldNamedLock(const std::string& name, HelperChannel& channel) {
    C_NamedLock lock(name);
    channel.Tell(lock.TryLock() ? "L" : "F");
    channel.WaitForRelease();
    return 0;
}
const HelperRegistration holdNamedLock("hold-named-lock", &HoldNamedLock);

}  // namespace

LockHolder::LockHolder(const std::string& name) : helper("hold-named-lock", name) {
    std::string answer;
    held = helper.NextLine(answer) && answer == "L";
}

}  // namespace testsystem
