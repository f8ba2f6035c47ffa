#pragma once

#include <Poco/TemporaryFile.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <shared_mutex>
#include <string>
#include <utility>

// Remembers per virtual file its working copy, the number of the rule that
// found it and whether it may be written, keyed by the pair of repository and
// file name as written. Working copies live in a folder of the user's own, are
// created exclusively with owner-only access and are deleted at the latest
// when the process ends. One mutex serialises the operations.
class C_CacheManager {
  public:
    C_CacheManager() = default;
    // Deletes every working copy it still knows.
    virtual ~C_CacheManager();

    C_CacheManager(const C_CacheManager&) = delete;
    C_CacheManager& operator=(const C_CacheManager&) = delete;

    bool CreateCacheFile(const std::string& content, const std::string& repository,
                         const std::string& fileName, std::string& path);
    // The same with the content written by `fill` into the new working copy;
    // when `fill` answers false or a write fails, the copy is removed and
    // nothing is remembered. `filled` tells whether `fill` was run.
    bool CreateCacheFileWith(const std::function<bool(std::ostream&)>& fill,
                             const std::string& repository, const std::string& fileName,
                             std::string& path, bool& filled);
    bool CopyFileToCache(const std::string& sourcePath, const std::string& repository,
                         const std::string& fileName);
    bool GetCachedFile(const std::string& repository, const std::string& fileName,
                       std::string& path);
    // Deletes the working copy and forgets it and the description; true only
    // when both were there. The write-access flag stays.
    bool RemoveFromCache(const std::string& repository, const std::string& fileName);
    bool GetDescription(const std::string& repository, const std::string& fileName,
                        uint32_t& ruleNumber);
    bool SetDescription(const std::string& repository, const std::string& fileName,
                        uint32_t ruleNumber);
    bool GetWriteAccess(const std::string& repository, const std::string& fileName, bool& flag);
    bool SetWriteAccess(const std::string& repository, const std::string& fileName, bool flag);
    void ClearCache();
    // The same, except that an entry whose working copy `inUse` names (given
    // its path) stays whole: the copy on disk, its description and its flag.
    // Called with the cache's lock held: `inUse` must not call the cache.
    void ClearCache(const std::function<bool(const std::string&)>& inUse);

    // A pair, not a joined text: "A" + "B_c" and "A_B" + "c" are two files.
    using EntryKey = std::pair<std::string, std::string>;
    static EntryKey Key(const std::string& repository, const std::string& fileName);

    // Held shared by a caller from the moment it opens a working copy until
    // it has read what the cache knows of it; a clear takes it exclusively
    // first. Taken before the cache's own lock and the table of open files.
    std::shared_mutex& UseGuard() { return useGuard; }

  private:
    using FileMap = std::map<EntryKey, Poco::TemporaryFile>;

    // Makes a new empty working copy; false when no private file can be made.
    static bool NewWorkingCopy(std::optional<Poco::TemporaryFile>& copy);
    // Deletes the entry's working copy and forgets it; an entry whose file
    // cannot be deleted stays. Call with `guard` held.
    void RemoveCachedFile(FileMap::iterator entry);
    void ClearLocked(const std::function<bool(const std::string&)>& inUse);

    FileMap cachedFiles;
    std::map<EntryKey, uint32_t> descriptions;
    std::map<EntryKey, bool> writeAccess;
    std::mutex guard;
    std::shared_mutex useGuard;
};
