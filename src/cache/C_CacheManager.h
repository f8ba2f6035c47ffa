#pragma once

#include <Poco/TemporaryFile.h>

#include <cstdint>
#include <functional>
#include <iosfwd>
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

    // What the cache knows of a virtual file besides its working copy.
    struct Description {
        // False when no resolution recorded the rule that found it.
        bool known = false;
        uint32_t ruleNumber = 0;
        // False also when the flag is not known.
        bool writable = false;
    };
    // Runs `open` (which opens the working copy of the file) and, when it
    // answers true, reads the file's description before any clear of another
    // thread can forget it. Answers what `open` answered. `open` must not
    // clear the cache.
    bool OpenDescribed(const std::string& repository, const std::string& fileName,
                       const std::function<bool()>& open, Description& description);

    // A pair, not a joined text: "A" + "B_c" and "A_B" + "c" are two files.
    using EntryKey = std::pair<std::string, std::string>;
    static EntryKey Key(const std::string& repository, const std::string& fileName);

  private:
    // One record per virtual file: its working copy, the number of the rule
    // that found it and its write access, each there or not on its own (a
    // removed working copy leaves the flag behind).
    struct Entry {
        std::optional<Poco::TemporaryFile> copy;
        std::optional<uint32_t> ruleNumber;
        std::optional<bool> writable;
    };
    using EntryMap = std::map<EntryKey, Entry>;

    // Makes a new empty working copy; false when no private file can be made.
    static bool NewWorkingCopy(std::optional<Poco::TemporaryFile>& copy);
    // Opens `path` (UTF-8) for writing from its start, without a buffer.
    static bool OpenUnbuffered(const std::string& path, std::ofstream& output);
    static void SetCopy(Entry& entry, const Poco::TemporaryFile& copy);
    // Deletes the entry's working copy and forgets it; a file that cannot be
    // deleted stays (false). Call with `guard` held.
    static bool RemoveCachedFile(Entry& entry);
    // Forgets an entry that holds nothing any more. Call with `guard` held.
    void DropIfEmpty(EntryMap::iterator entry);
    void ClearLocked(const std::function<bool(const std::string&)>& inUse);

    EntryMap entries;
    std::mutex guard;
    // Held shared from opening a working copy until its description is read
    // (OpenDescribed); a clear takes it exclusively first. Taken before the
    // cache's own lock and the table of open files.
    std::shared_mutex useGuard;
};
