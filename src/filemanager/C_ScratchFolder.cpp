#include "filemanager/C_ScratchFolder.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/TemporaryFile.h>

#include "cache/C_WorkFolder.h"
#include "platform/C_Platform.h"

namespace {

// A name that is already taken (left by a process that died, or made by
// another process meanwhile) is skipped; a few attempts are plenty.
const int kAttempts = 16;

}  // namespace

C_ScratchFolder::C_ScratchFolder() {
    std::string reason;
    std::string base = C_WorkFolder::Path(reason);
    if (base.empty()) return;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        try {
            std::string candidate = Poco::TemporaryFile::tempName(base);
            if (!Poco::File(candidate).createDirectory()) continue;
            path = candidate + C_Platform::Separator();
            return;
        } catch (const Poco::Exception&) {
        }
    }
}

C_ScratchFolder::~C_ScratchFolder() {
    if (path.empty()) return;
    // Working copies in it are often read-only, which stops a plain removal
    // on Windows.
    C_Platform::RemoveTree(path);
}
