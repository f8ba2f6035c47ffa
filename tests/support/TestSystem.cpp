#include "support/TestSystem.h"

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>

#include "platform/C_Platform.h"

#if defined(_WIN32)
#include <process.h>
#include <stdlib.h>
#else
#include <unistd.h>
#endif

namespace testsystem {

namespace {

// The test servers and probes open sockets of their own before any library
// call could ready the network.
const bool networkStarted = (C_Platform::StartNetwork(), true);

void SetVariable(const std::string& name, const std::string* value) {
#if defined(_WIN32)
    _putenv_s(name.c_str(), value != nullptr ? value->c_str() : "");
#else
    if (value != nullptr) {
        setenv(name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
#endif
}

}  // namespace

std::string MakeTemporaryFolder(const std::string& prefix) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = prefix;
        for (int i = 0; i < 6; ++i) path.push_back(letters[random() % (sizeof letters - 1)]);
        std::error_code error;
        // create_directory is false for a folder that exists already.
        if (std::filesystem::create_directory(path, error)) return path;
        if (error) break;
    }
    throw std::runtime_error("cannot create a temporary folder " + prefix + "XXXXXX");
}

TemporaryRootOverride::TemporaryRootOverride(const std::string& folder) {
#if defined(_WIN32)
    const char* names[2] = {"TMP", "TEMP"};
#else
    const char* names[2] = {"TMPDIR", nullptr};
#endif
    for (int i = 0; i < 2; ++i) {
        if (names[i] == nullptr) continue;
        saved[i].name = names[i];
        const char* current = std::getenv(names[i]);
        saved[i].had = current != nullptr && *current != '\0';
        if (saved[i].had) saved[i].value = current;
        SetVariable(names[i], &folder);
    }
}

TemporaryRootOverride::~TemporaryRootOverride() {
    for (const Saved& entry : saved) {
        if (entry.name.empty()) continue;
        SetVariable(entry.name, entry.had ? &entry.value : nullptr);
    }
}

void RemoveTree(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) return;
    for (auto it = std::filesystem::recursive_directory_iterator(path, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_symlink(error)) continue;
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, error);
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, error);
    std::filesystem::remove_all(path, error);
}

int ProcessId() {
#if defined(_WIN32)
    return _getpid();
#else
    return static_cast<int>(getpid());
#endif
}

bool IsSuperuser() {
#if defined(_WIN32)
    return false;
#else
    return geteuid() == 0;
#endif
}

}  // namespace testsystem
