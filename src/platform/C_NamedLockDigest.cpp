#include <Poco/DigestEngine.h>
#include <Poco/SHA2Engine.h>

#include "platform/C_NamedLock.h"

std::string C_NamedLock::Digest(const std::string& name) {
    Poco::SHA2Engine engine(Poco::SHA2Engine::SHA_256);
    engine.update(name);
    return Poco::DigestEngine::digestToHex(engine.digest());
}
