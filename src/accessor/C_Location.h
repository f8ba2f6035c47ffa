#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "accessor/C_StoredLocation.h"
#include "config/C_LocationRule.h"
#include "filemanager/C_ConversionSteps.h"
#include "platform/C_Status.h"

class C_CacheManager;
class C_ContentOutput;
class C_FileManager;

// One place a repository's rule keeps files (a folder, a server), built once
// from the rule by C_LocationBuilder. The facade walks a repository's
// locations in rule order and asks each to find, create, store back, store,
// delete or list a file; what differs between kinds of places lives in the
// implementations, never in the facade. A location holds no state of its
// own after it is built: one object serves every thread.
//
// Names and paths are UTF-8; results carry the ZOR_RESULT_* code a
// host will see.
class C_Location {
  public:
    C_Location(const C_LocationRule& rule, C_FileManager& files, C_CacheManager& cache);
    virtual ~C_Location();

    C_Location(const C_Location&) = delete;
    C_Location& operator=(const C_Location&) = delete;

    const C_LocationRule& Rule() const { return rule; }
    const C_ConversionSteps& Steps() const { return steps; }

    // ---- Finding a file ---------------------------------------------------

    struct Request {
        std::string repositoryName;
        std::string subFolder;
        std::string fileName;
        // False: a cipher-only store answers its stored enciphered file.
        bool decipher = true;
        // When given, a location that can writes the plain file here as it
        // arrives instead of into a working copy (see Found::streamed).
        C_ContentOutput* output = nullptr;
    };
    enum class Answer {
        // The location was not tried (it has no address).
        kSkipped,
        // Not found here; `result` says why (unless `keepsResult`: the walk's
        // answer stays what the locations before gave).
        kMissed,
        // Found: `path` is a working copy in the cache made by this call, or
        // the stored enciphered file for a read that does not decipher; the
        // cache learns the rule and the write access.
        kFound,
        // Found: `path` is the stored plain file itself; nothing goes to the
        // cache.
        kInPlace
    };
    struct Found {
        Answer answer = Answer::kSkipped;
        C_Status result;
        bool keepsResult = false;
        // The file is there but could not be read (the code of that read in
        // `failure`), as opposed to a location that holds no such file.
        bool unreadable = false;
        C_Status failure;
        // Whether the stored file may be written.
        bool writable = false;
        // A cipher-only store was tried without deciphering.
        bool cipherOnly = false;
        // The content went to the request's output (`path` is then a working
        // copy only when the rule asks for copies).
        bool streamed = false;
        // Bytes went to the output and cannot be taken back: the walk ends
        // with `result`, whatever later locations hold.
        bool endsWalk = false;
    };
    virtual Found Find(const Request& request, std::string& path) const = 0;

    // False when the location has no address to reach (a rule built by a host
    // without a folder): every walk passes over it.
    virtual bool HasAddress() const { return true; }
    // A file found here is the stored file itself: nothing is stored back at
    // close, and a copy from it starts at the stored file.
    virtual bool ServesStoredFile() const { return false; }
    // A read that does not decipher answers the stored enciphered file,
    // which is then deciphered on the way out.
    virtual bool HandsOverEnciphered() const { return false; }
    // A folder location whose folder's text is `utf8Folder`.
    virtual bool IsFolder(const std::string& /*utf8Folder*/) const { return false; }

    // ---- Creating, storing back, storing ------------------------------------

    // Creates the file and opens it under `handle` (a working copy for a
    // converting or distant location, stored at close).
    virtual C_Status CreateAndOpen(const std::string& repositoryName, const std::string& fileName,
                                   int32_t& handle) const = 0;
    // Stores the working copy of `handle` back; the handle goes only when
    // that succeeded.
    virtual C_Status WriteBack(int32_t handle) const = 0;
    // Stores the local file `source` under `storedName`.
    virtual C_Status Store(const std::string& source, const std::string& repositoryName,
                           const std::string& storedName) const = 0;
    // A failed store is named in the log by the caller; a distant one is
    // logged by the transfer.
    virtual bool NamesFailedStores() const { return false; }
    // Copies the plain content stored under `storedName` into the new file
    // `name` of `folder` (ending with a separator); false when the location
    // holds none or it cannot be read.
    virtual bool Keep(const std::string& repositoryName, const std::string& storedName,
                      const std::string& folder, const std::string& name) const = 0;

    // ---- Deleting and listing -----------------------------------------------

    virtual void LogDeleteRequest() const = 0;
    virtual C_Status Delete(const std::string& repositoryName,
                            const std::string& fileName) const = 0;
    // Lists the location (in `subFolder` when not empty) into `list`; the
    // code goes to `result`. False when the location is not listed at all
    // (its names could not be read back as listed): the walk passes over it.
    // A location without an address leaves `result` as it is.
    virtual bool List(const std::string& repositoryName, const std::string& subFolder,
                      std::vector<std::pair<std::string, bool>>& list, C_Status& result) const = 0;

    // Where `fileName` of the repository is stored here, for telling whether
    // two ends of a copy are the same stored file.
    virtual C_StoredLocation StoredAt(const std::string& repositoryName,
                                      const std::string& fileName,
                                      C_StoredLocation::Use use) const = 0;

  protected:
    const C_LocationRule rule;
    const C_ConversionSteps steps;
    C_FileManager& files;
    C_CacheManager& cache;
};

// The locations of one repository, in rule order; null where a rule has no
// kind of location (no address).
using C_LocationList = std::vector<std::shared_ptr<const C_Location>>;
