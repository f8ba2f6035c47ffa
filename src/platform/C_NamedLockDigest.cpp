#include <Poco/DigestEngine.h>
#include <Poco/SHA2Engine.h>

#include "platform/C_LogManager.h"
#include "platform/C_NamedLock.h"

// The parts of the lock that do not depend on the operating system.

std::string C_NamedLock::Digest(const std::string& name) {
    Poco::SHA2Engine engine(Poco::SHA2Engine::SHA_256);
    engine.update(name);
    return Poco::DigestEngine::digestToHex(engine.digest());
}

bool C_NamedLock::Refuse(const std::string& detail) {
    failureReason = "Lock " + name + " refused: " + detail;
    C_LogManager::GetInstance()->Error("%s", failureReason.c_str());
    return false;
}
