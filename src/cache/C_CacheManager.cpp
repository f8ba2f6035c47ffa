#include "cache/C_CacheManager.h"

#include <Poco/Exception.h>
#include <Poco/File.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "cache/C_WorkFolder.h"
#include "platform/C_LogManager.h"
#include "platform/C_Platform.h"

namespace {

// Names of temporary files are predictable; a name still taken (by a file a
// crashed process left behind) is passed over for the next one.
const int kNameAttempts = 16;

}  // namespace

C_CacheManager::~C_CacheManager() {
    std::lock_guard<std::mutex> lock(guard);
    ClearLocked(nullptr);
}

C_CacheManager::EntryKey C_CacheManager::Key(const std::string& repository,
                                             const std::string& fileName) {
    return {repository, fileName};
}

bool C_CacheManager::NewWorkingCopy(std::optional<Poco::TemporaryFile>& copy) {
    std::string reason;
    std::string folder = C_WorkFolder::Path(reason);
    if (folder.empty()) {
        C_LogManager::GetInstance()->Error("%s", reason.c_str());
        return false;
    }
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        try {
            Poco::TemporaryFile candidate(folder);
            if (C_Platform::CreatePrivateFile(candidate.path())) {
                // Survives every copy of the object; deleted at process exit
                // if not before.
                candidate.keepUntilExit();
                copy.emplace(candidate);
                return true;
            }
            // The object goes without keep: the stale file of that name goes
            // too.
        } catch (const Poco::Exception&) {
            return false;
        }
    }
    return false;
}

bool C_CacheManager::OpenUnbuffered(const std::string& path, std::ofstream& output) {
    // Unbuffered, the content goes to the file in large writes instead of one
    // per small stream block.
    output.rdbuf()->pubsetbuf(nullptr, 0);
    try {
        output.open(std::filesystem::u8path(path),
                    std::ios::out | std::ios::binary | std::ios::trunc);
    } catch (const std::exception&) {
        // A path the system's conversion refuses.
        return false;
    }
    return output.is_open();
}

bool C_CacheManager::CreateCacheFile(const std::string& content, const std::string& repository,
                                     const std::string& fileName, std::string& path) {
    bool filled = false;
    return CreateCacheFileWith(
        [&](std::ostream& output) {
            output.write(content.data(), static_cast<std::streamsize>(content.size()));
            return true;
        },
        repository, fileName, path, filled);
}

bool C_CacheManager::CreateCacheFileWith(const std::function<bool(std::ostream&)>& fill,
                                         const std::string& repository, const std::string& fileName,
                                         std::string& path, bool& filled) {
    filled = false;
    std::optional<Poco::TemporaryFile> copy;
    if (!NewWorkingCopy(copy)) return false;
    bool complete = false;
    {
        std::ofstream output;
        if (OpenUnbuffered(copy->path(), output)) {
            filled = true;
            complete = fill(output);
            output.close();
            complete = complete && output.good();
        }
    }
    if (!complete) {
        // A partial copy is of no use to anyone.
        try {
            Poco::File(copy->path()).remove(false);
        } catch (const Poco::Exception&) {
        }
        return false;
    }
    std::string copyPath = copy->path();
    std::lock_guard<std::mutex> lock(guard);
    // A replaced working copy stays on disk until the process ends.
    SetCopy(entries[Key(repository, fileName)], *copy);
    path = copyPath;
    C_LogManager::GetInstance()->Information("File created to cache (%s).", copyPath.c_str());
    return true;
}

bool C_CacheManager::CopyFileToCache(const std::string& sourcePath, const std::string& repository,
                                     const std::string& fileName) {
    std::optional<Poco::TemporaryFile> copy;
    if (!NewWorkingCopy(copy)) return false;
    std::string source = sourcePath;
    try {
        // The working copy is new, so the copy is never onto the source.
        Poco::File(source).copyTo(copy->path());
    } catch (const Poco::Exception&) {
        C_LogManager::GetInstance()->Error("Unable to create file to cache.");
        return false;
    }
    std::lock_guard<std::mutex> lock(guard);
    SetCopy(entries[Key(repository, fileName)], *copy);
    // The source and the copy as the file system spells them.
    C_LogManager::GetInstance()->InformationVerbatim("File %s copied to cache (%s).",
                                                     source.c_str(), copy->path().c_str());
    return true;
}

bool C_CacheManager::GetCachedFile(const std::string& repository, const std::string& fileName,
                                   std::string& path) {
    std::lock_guard<std::mutex> lock(guard);
    auto entry = entries.find(Key(repository, fileName));
    if (entry == entries.end() || !entry->second.copy) return false;
    C_LogManager::GetInstance()->Information("File %s of %s virtual repository found in cache.",
                                             fileName.c_str(), repository.c_str());
    path = entry->second.copy->path();
    return true;
}

void C_CacheManager::SetCopy(Entry& entry, const Poco::TemporaryFile& copy) {
    // Every copy is kept until exit, so dropping the object deletes nothing.
    entry.copy.reset();
    entry.copy.emplace(copy);
}

bool C_CacheManager::RemoveCachedFile(Entry& entry) {
    if (!entry.copy) return true;
    try {
        Poco::File(entry.copy->path()).remove(false);
    } catch (const Poco::Exception&) {
        // Still on disk: the entry keeps pointing at it.
        return false;
    }
    entry.copy.reset();
    return true;
}

void C_CacheManager::DropIfEmpty(EntryMap::iterator entry) {
    const Entry& record = entry->second;
    if (!record.copy && !record.ruleNumber && !record.writable) entries.erase(entry);
}

bool C_CacheManager::RemoveFromCache(const std::string& repository, const std::string& fileName) {
    std::lock_guard<std::mutex> lock(guard);
    auto entry = entries.find(Key(repository, fileName));
    if (entry == entries.end() || !entry->second.copy) return false;
    RemoveCachedFile(entry->second);
    const bool described = entry->second.ruleNumber.has_value();
    entry->second.ruleNumber.reset();
    DropIfEmpty(entry);
    return described;
}

bool C_CacheManager::GetDescription(const std::string& repository, const std::string& fileName,
                                    uint32_t& ruleNumber) {
    std::lock_guard<std::mutex> lock(guard);
    auto entry = entries.find(Key(repository, fileName));
    if (entry == entries.end() || !entry->second.ruleNumber) return false;
    C_LogManager::GetInstance()->Information(
        "Description of %s located in %s virtual repository retreived from cache .",
        fileName.c_str(), repository.c_str());
    ruleNumber = *entry->second.ruleNumber;
    return true;
}

bool C_CacheManager::SetDescription(const std::string& repository, const std::string& fileName,
                                    uint32_t ruleNumber) {
    std::lock_guard<std::mutex> lock(guard);
    entries[Key(repository, fileName)].ruleNumber = ruleNumber;
    C_LogManager::GetInstance()->Information(
        "Set Description in cache of %s located in %s virtual repository .", fileName.c_str(),
        repository.c_str());
    return true;
}

bool C_CacheManager::GetWriteAccess(const std::string& repository, const std::string& fileName,
                                    bool& flag) {
    std::lock_guard<std::mutex> lock(guard);
    auto entry = entries.find(Key(repository, fileName));
    if (entry == entries.end() || !entry->second.writable) return false;
    C_LogManager::GetInstance()->Information(
        "Write acces of %s located in %s virtual repository retreived from cache : %d (0 = false, "
        "1 = true)",
        fileName.c_str(), repository.c_str(), *entry->second.writable ? 1 : 0);
    flag = *entry->second.writable;
    return true;
}

bool C_CacheManager::SetWriteAccess(const std::string& repository, const std::string& fileName,
                                    bool flag) {
    std::lock_guard<std::mutex> lock(guard);
    entries[Key(repository, fileName)].writable = flag;
    C_LogManager::GetInstance()->Information(
        "Setting %s write access located in %s virtual repository.", fileName.c_str(),
        repository.c_str());
    return true;
}

bool C_CacheManager::OpenDescribed(const std::string& repository, const std::string& fileName,
                                   const std::function<bool()>& open, Description& description) {
    description = Description();
    // A clear must not fall between the open and the reading of the
    // description: the handle would be left without the rule to store it
    // back through, and its close would drop the changes. Once the copy is
    // open, a clear keeps its entry.
    std::shared_lock<std::shared_mutex> users(useGuard);
    if (!open()) return false;
    uint32_t ruleNumber = 0;
    if (GetDescription(repository, fileName, ruleNumber)) {
        description.known = true;
        description.ruleNumber = ruleNumber;
        bool writable = false;
        description.writable = GetWriteAccess(repository, fileName, writable) && writable;
    }
    return true;
}

void C_CacheManager::ClearCache() { ClearCache(nullptr); }

void C_CacheManager::ClearCache(const std::function<bool(const std::string&)>& inUse) {
    std::unique_lock<std::shared_mutex> users(useGuard);
    std::lock_guard<std::mutex> lock(guard);
    ClearLocked(inUse);
}

void C_CacheManager::ClearLocked(const std::function<bool(const std::string&)>& inUse) {
    // An entry in use stays whole, with its description and flag, which the
    // open and the close of its handle still read. Of any other entry only a
    // working copy that cannot be deleted stays.
    for (auto entry = entries.begin(); entry != entries.end();) {
        auto next = std::next(entry);
        Entry& record = entry->second;
        if (!(record.copy && inUse && inUse(record.copy->path()))) {
            RemoveCachedFile(record);
            record.ruleNumber.reset();
            record.writable.reset();
            DropIfEmpty(entry);
        }
        entry = next;
    }
}
