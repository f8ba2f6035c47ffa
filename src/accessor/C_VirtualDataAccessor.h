#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "accessor/C_Location.h"
#include "accessor/C_StoredLocation.h"
#include "cache/C_CacheManager.h"
#include "config/C_LocationRule.h"
#include "config/C_VirtualRepository.h"
#include "filemanager/C_FileManager.h"
#include "storage/FileDescription.h"
#include "threads/C_ThreadManager.h"
#include "zor.h"

// The facade: the one object behind every export. Owns the repositories built
// from ZOR.xml and the state shared by all operations.
class C_ContentOutput;

class C_VirtualDataAccessor {
  public:
    static C_VirtualDataAccessor* GetInstance();
    virtual ~C_VirtualDataAccessor();

    C_VirtualDataAccessor(const C_VirtualDataAccessor&) = delete;
    C_VirtualDataAccessor& operator=(const C_VirtualDataAccessor&) = delete;

    // (Re)initialises from ZOR.xml in workingPath. Open
    // files, cache and background tasks survive a re-initialisation.
    int32_t Init(const std::string& workingPath);
    bool IsInitialized() const;

    // Determines the host executable's directory, the value of
    // "${application.dir}".
    bool SetApplicationDir();
    std::string GetApplicationDir() const;

    // Building the repositories from the loaded configuration.
    bool InitRepositories();
    std::vector<C_LocationRule> CreateLocationRules(const std::string& repositoryName, bool& ok);
    // `position` counts from 1.
    C_LocationRule CreateLocationRule(const std::string& repositoryName, int position, bool& ok);

    // Copies the repository `name` (exact, case-sensitive) into `out`. When it
    // is unknown, logs it and answers false; callers then return
    // ZOR_RESULT_UNKNOWN_REPOSITORY.
    bool FindRepository(const std::string& name, C_VirtualRepository& out) const;

    // Settings read by Init for the cipher and network layers.
    // The key file, resolved against the working directory; empty when not set.
    std::string GetCipherKeyFile() const;
    // Seconds; 30 unless the configuration gives a positive whole number.
    int GetNetworkTimeout() const;

    // Adds a repository to the table, or replaces the one of the same name,
    // until the next Init: for hosts and tests that build rules in code.
    void AddRepository(const C_VirtualRepository& repository);
    // A copy of the repository table, in name order.
    std::map<std::string, C_VirtualRepository> GetRepositories() const;

    // ---- Resolution -------------------------------------------------------
    // Names and paths are UTF-8 (the interface converts the hosts' Latin-1).
    // Results are ZOR_RESULT_* codes.

    // Walks the rules of the repository in order; the first through which the
    // file is found gives `path`: the stored file of a plain local rule, else a
    // working copy in the cache.
    int32_t GetValidPath(const std::string& repositoryName, const std::string& subFolder,
                         const std::string& fileName, std::string& path);
    // The same, except that a cipher-only local rule gives the stored
    // enciphered file; `cipherOnly` is set once such a rule is tried.
    int32_t GetValidPathNoCipher(const std::string& repositoryName, const std::string& subFolder,
                                 const std::string& fileName, std::string& path, bool& cipherOnly);

    // ---- Queries ------------------------------------------------------------
    // `refresh` 1 drops a cached working copy and resolves again.

    int32_t GetPath(const std::string& repositoryName, const std::string& fileName,
                    std::string& path, uint8_t refresh);
    int32_t GetPathNoCipher(const std::string& repositoryName, const std::string& fileName,
                            std::string& path, uint8_t refresh);
    // Read into the caller's memory: the first `capacity` bytes go to
    // `buffer`, `total` is the whole length.
    int32_t GetContent(const std::string& repositoryName, const std::string& fileName, char* buffer,
                       std::size_t capacity, std::size_t& total, uint8_t refresh);
    // The plain content written out in blocks, never held whole: to `writer`
    // when one is given, else to the open `descriptor`. Resolved as
    // GetContent resolves it; `written` counts the bytes written out.
    int32_t SendContent(const std::string& repositoryName, const std::string& fileName,
                        int descriptor, ZOR_ContentWriter writer, void* context, uint8_t refresh,
                        uint64_t& written);
    // Never from the cache; a cipher-only file is deciphered in memory. The
    // content lands in one buffer of the malloc family (`content`, with a
    // terminating zero; null on failure), allocated once before the read.
    int32_t GetContentEx(const std::string& repositoryName, const std::string& fileName,
                         char*& content, std::size_t& size);
    int32_t GetFileInfo(const std::string& repositoryName, const std::string& fileName,
                        FileDescription& record, uint8_t refresh);
    int32_t GetFileInfoByPath(const std::string& path, FileDescription& record);
    int32_t GetContentByPath(const std::string& path, char* buffer, std::size_t capacity,
                             std::size_t& total);
    int32_t GetFileInfoByHandle(int32_t handle, FileDescription& record);
    int32_t GetFileSize(int32_t handle, uint32_t& size);
    // Reads straight into `buffer`; `total` is the whole content's length,
    // more than `capacity` when it does not fit.
    int32_t GetContentByHandle(int32_t handle, char* buffer, std::size_t capacity,
                               std::size_t& total);
    int32_t GetPathByHandle(int32_t handle, std::string& path);

    // ---- Opening and closing --------------------------------------------------

    int32_t Open(const std::string& repositoryName, const std::string& fileName, int32_t& handle,
                 uint8_t refresh);
    // Open, or create when the file is in none of the repository's locations.
    // A stored file that is there but cannot be read (damaged, not
    // authentic, unreadable, a distant read error) gives that read's code,
    // and nothing is created.
    int32_t OpenOrCreate(const std::string& repositoryName, const std::string& fileName,
                         int32_t& handle, uint8_t refresh);
    // Creates the file through the first local or URI rule of the repository.
    int32_t CreateAndOpen(const std::string& repositoryName, const std::string& fileName,
                          int32_t& handle);
    int32_t OpenByPath(const std::string& path, int32_t& handle);
    int32_t CreateAndOpenByPath(const std::string& path, int32_t& handle);
    int32_t SetContent(int32_t handle, const std::string& content);
    int32_t AddContent(int32_t handle, const std::string& content);
    // Stores the file back through the rule where it was found.
    int32_t Close(int32_t handle);
    int32_t ClearCache();

    C_CacheManager& GetCacheManager();
    C_FileManager& GetFileManager();

    // ---- Background operations ----------------------------------------------
    // Each starts a task that runs the synchronous operation, bound here, on a
    // thread of its own with copies of the arguments. They answer
    // ZOR_RESULT_TASK_RUNNING with the thread handle or
    // ZOR_RESULT_TASK_NOT_STARTED (handle not set); they ask nothing about
    // initialisation, the operation itself does. Nothing is logged here.
    int32_t CloseAsync(int32_t handle, int32_t& threadHandle);
    int32_t AddFileAsync(const std::string& path, const std::string& repositoryName,
                         uint8_t overwrite, const std::string& newName, int32_t& threadHandle);
    int32_t CopyAsync(const std::string& sourceRepository, const std::string& targetRepository,
                      const std::string& fileName, uint8_t overwrite, const std::string& newName,
                      int32_t& threadHandle);
    int32_t MoveAsync(const std::string& sourceRepository, const std::string& targetRepository,
                      const std::string& fileName, uint8_t overwrite, const std::string& newName,
                      int32_t& threadHandle);
    // The status of the task with that thread handle, or
    // ZOR_RESULT_UNKNOWN_THREAD.
    int32_t GetStatusByThreadHandle(int32_t threadHandle);

    // Called once at the end of the process, before destruction: waits for
    // running tasks, at most the network time-out plus a margin. False when a
    // task still runs; the facade is then left alive for it, and so is the
    // log, told to go quiet.
    bool PrepareForExit();

  private:
    using LocationPtr = std::shared_ptr<const C_Location>;

    // What a resolution that found nothing met: `absent` when every location
    // answered that it holds no such file; otherwise `failure` is the code of
    // the first location that holds it but could not read it.
    struct Lookup {
        bool absent = false;
        bool unreadable = false;
        int32_t failure = ZOR_RESULT_FAILURE;
        // When given, a plain distant file is written here as it arrives;
        // `streamed` then tells that it was, with no working copy unless the
        // rule's extra operations need one.
        C_ContentOutput* output = nullptr;
        bool streamed = false;
        void Unreadable(int32_t code) {
            if (!unreadable) failure = code;
            unreadable = true;
        }
    };

    C_VirtualDataAccessor();
    // FindRepository with the repository's locations; false (logged) when
    // the repository is unknown.
    bool FindLocations(const std::string& name, C_VirtualRepository& out,
                       C_LocationList& list) const;
    int32_t OpenLooking(const std::string& repositoryName, const std::string& fileName,
                        int32_t& handle, uint8_t refresh, Lookup* lookup);
    void ReadExtraSettings(const std::string& workingFolder);
    // The repositories of the loaded configuration into `built`; false when
    // building stopped (what was built so far stays in `built`).
    bool BuildRepositories(std::map<std::string, C_VirtualRepository>& built);

    // One resolution; `found` receives the rule that found the file, so that
    // the extra operations of this call use it whatever other threads resolve
    // meanwhile.
    int32_t Resolve(const std::string& repositoryName, const std::string& subFolder,
                    const std::string& fileName, bool decipher, std::string& path, bool& cipherOnly,
                    LocationPtr& found, Lookup* lookup = nullptr);
    // Copy to the cache and to a second folder, as the rule of the location
    // that found the file asks.
    void ApplyExtraOperations(const LocationPtr& found, const std::string& repositoryName,
                              const std::string& fileName, const std::string& path);
    // The cache step of the queries: true with the cached working copy in
    // `path`; with refresh 1 the copy is dropped and false answered.
    bool FromCache(const std::string& repositoryName, const std::string& key, uint8_t refresh,
                   std::string& path);
    // The start the content reads by repository and name share: the request
    // line, the checks, then the cache or a resolution (`decipher` as Resolve
    // takes it). `cached` tells which answered; `rule` is set by a resolution.
    int32_t LocateForRead(const std::string& repositoryName, const std::string& fileName,
                          uint8_t refresh, bool decipher, std::string& path, LocationPtr& rule,
                          bool& cached, Lookup* lookup = nullptr);

    // Serialises Init: it rebuilds the table and uses the configuration reader.
    std::mutex initGuard;

    // Guards repositories, applicationDir and the extra settings.
    mutable std::mutex stateGuard;
    std::map<std::string, C_VirtualRepository> repositories;
    // The locations of each repository's rules, built with the table.
    std::map<std::string, C_LocationList> locations;

    // Working copies, descriptions and write-access flags; its own lock.
    C_CacheManager cacheManager;
    // The table of open files; its own lock.
    C_FileManager fileManager;
    // Later: the thread manager (C_ThreadManager), destroyed first.

    std::atomic<bool> initialized;
    std::string applicationDir;

    std::string cipherKeyFile;
    int networkTimeout;

    // ---- Adding, copying, moving, deleting and listing -----------------------
    // Names and paths are UTF-8 (the interface converts the hosts' Latin-1).
    // Results are ZOR_RESULT_* codes.

  public:
    // (name, is-directory) pairs in listing order.
    using FileList = std::vector<std::pair<std::string, bool>>;

    // Stores the local file `sourcePath` into the first rule of the repository
    // that takes it, under `newName`, or under its own name when that is empty.
    // Without `overwrite` a name the repository already resolves gives
    // ZOR_RESULT_ALREADY_EXISTS.
    int32_t AddFile(const std::string& sourcePath, const std::string& repositoryName,
                    bool overwrite, const std::string& newName);
    // Stores the file of one repository into another. A destination that is
    // the source's own stored file (one repository and name, or rules sharing
    // a folder, an archive or a server folder) already holds it: nothing is
    // written and the copy succeeds.
    int32_t CopyFile(const std::string& sourceRepository, const std::string& targetRepository,
                     const std::string& fileName, bool overwrite, const std::string& newName);
    // Copies, then deletes the source from every location of its repository;
    // when that deletion fails the copy is undone and ZOR_RESULT_FAILURE
    // answered: a file the store replaced gets its former content back, a new
    // copy is deleted (with overwrite, from the location it was stored in
    // only). Nothing is deleted when the destination is the source's own
    // stored file, and the deletion never takes away the location the file
    // was just stored in.
    int32_t MoveFile(const std::string& sourceRepository, const std::string& targetRepository,
                     const std::string& fileName, bool overwrite, const std::string& newName);
    // Deletes the file from every location of the repository;
    // ZOR_RESULT_SUCCESS when any location deleted it. Without
    // `keepCacheEntry` the cached working copy is dropped first, even for an
    // unknown repository.
    int32_t Delete(const std::string& repositoryName, const std::string& fileName,
                   bool keepCacheEntry);
    // Lists every rule of the repository (in `subFolder` when not empty) and
    // merges the names, each once, in first-seen order. 1 listed; 6 a rule
    // failed after one had succeeded; 0 none succeeded.
    int32_t GetListOfFiles(const std::string& repositoryName, const std::string& subFolder,
                           FileList& list);

  private:
    struct StoreOutcome;
    struct FormerContent;
    // The walk over the destination's rules that stops at the first store
    // that succeeds. `source` is where the source's content is stored. With
    // `former`, what each location held under the stored name is kept there
    // before the store writes over it, so that a move can be undone.
    // A repository with the locations of its rules, from one look-up.
    struct Located {
        C_VirtualRepository repository;
        C_LocationList locations;
    };
    StoreOutcome StoreThroughRules(const Located& target, const std::string& sourcePath,
                                   const C_StoredLocation& source, const std::string& storedName,
                                   const std::string& shownName, const char* failureMessage,
                                   const char* successMessage, FormerContent* former = nullptr);
    // Reads the plain content that `rule` of the repository holds under
    // `storedName` into `former`; nothing is kept when it holds none.
    void KeepFormerContent(const std::string& repositoryName, const C_Location& location,
                           const std::string& storedName, FormerContent& former);
    // Stores the kept content back through the rule it was read from.
    int32_t RestoreFormerContent(const std::string& repositoryName, const C_Location& location,
                                 const std::string& storedName, const FormerContent& former);
    // Steps shared by copy and move: the destination, the source's resolved
    // path and stored location, the stored name, the existence check.
    // Without overwrite, a store may only go to a name the repository does
    // not hold: 1 free; 8 held; the read's code when a location holds it but
    // cannot read it.
    int32_t CheckFreeName(const std::string& repositoryName, const std::string& storedName);
    struct Transfer {
        Located target;
        std::string sourcePath;
        C_StoredLocation source;
        std::string storedName;
    };
    int32_t PrepareTransfer(const std::string& sourceRepository,
                            const std::string& targetRepository, const std::string& fileName,
                            bool overwrite, const std::string& newName, Transfer& transfer);
    // Delete, leaving alone every location that overlaps `keep` (when given):
    // such a location holds the file the caller wants to keep, and counts as
    // deleted. A rule `onlyPosition` (counted from 1; 0 for all) limits the
    // walk to that one rule.
    int32_t DeleteExcept(const std::string& repositoryName, const std::string& fileName,
                         bool keepCacheEntry, const C_StoredLocation* keep, int onlyPosition = 0);

    // ---- Background operations ----------------------------------------------
    // Host threads and task threads share this object. Locks, in the only
    // order in which one may be taken while another is held (none is held
    // during a network transfer, and none is waited for by a task's thread
    // while it holds one of the host's):
    //   1. the thread manager's task list (only around starts and status
    //      queries; tasks never take it);
    //   2. initGuard (Init only), then stateGuard (repository table, settings;
    //      only to copy in or out);
    //   3. the cache's use guard (held shared inside OpenDescribed, from
    //      opening a working copy until its description is read; a clear
    //      takes it exclusively);
    //   4. the cache's lock, then the file manager's table lock (a clear asks
    //      which working copies are open);
    //   5. the table lock, then the per-file and per-archive named locks, which
    //      are only ever tried, never waited for;
    //   6. leaves: the cipher key's lock, the log's lock.
    // Every task ever started. Declared last so that it goes first: tasks use
    // the members above until they finish.
    C_ThreadManager threadManager;
};
