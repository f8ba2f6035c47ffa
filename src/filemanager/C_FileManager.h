#pragma once

#include <Poco/Path.h>
#include <Poco/URI.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "filemanager/C_ConversionSteps.h"
#include "platform/C_Status.h"
#include "storage/C_LocalFileAccessor.h"
#include "storage/FileDescription.h"
#include "storage/OpenFileRecord.h"
#include "zor.h"

// The table of open files and the handles given to hosts, and the operations
// on stored files. One mutex guards every access to the table; it is never
// held while another thread's named lock is waited for (named locks are only
// ever tried) and never across write-back work, only around table accesses.
class C_ContentOutput;

class C_FileManager {
  public:
    // Entry list element of the listings: name (UTF-8) and directory flag.
    using EntryList = std::vector<std::pair<std::string, bool>>;

    C_FileManager() = default;
    // Releases the write access of every file still open; stores nothing.
    virtual ~C_FileManager();

    C_FileManager(const C_FileManager&) = delete;
    C_FileManager& operator=(const C_FileManager&) = delete;

    // ---- Table of open files and handles --------------------------------
    // Results are ZOR_RESULT_* codes: an int32_t, or the code of a C_Status
    // (failures are logged where they arise; its message may be empty).

    // 1 opened; 7 not an existing regular file; 0 write protection not taken.
    C_Status OpenLocalFile(const Poco::Path& path, int32_t& handle);
    // 0 when the file existed or could not be created; else OpenLocalFile.
    C_Status CreateAndOpenLocalFile(const Poco::Path& path, int32_t& handle);
    bool CloseHandle(int32_t handle);
    bool GetRecord(int32_t handle, OpenFileRecord& record);
    bool SetRecord(int32_t handle, OpenFileRecord record);
    // 1 written; 9 the write failed; 10 unknown handle. append: 1 = append.
    int32_t WriteByHandle(int32_t handle, const std::string& content, char append);
    // Reads the open file into `buffer`; `total` is the file's whole length,
    // also when it is more than `capacity` (what fits is then in `buffer`).
    bool ReadByHandle(int32_t handle, char* buffer, std::size_t capacity, std::size_t& total);
    bool SizeByHandle(int32_t handle, uint32_t& size);
    bool PathByHandle(int32_t handle, Poco::Path& path);
    bool InfoByHandle(int32_t handle, FileDescription& info);
    // True when a handle stands for the file at `path`.
    bool IsOpen(const std::string& path);

    // ---- One plain local file, without a handle -------------------------

    // 1 read; 7 not an existing regular file; 0 the read failed.
    int32_t ReadLocalFile(const Poco::Path& path, std::string& content);
    // The same read into the caller's memory: the first `capacity` bytes go
    // to `buffer`, `total` is the whole length.
    int32_t ReadLocalFile(const Poco::Path& path, char* buffer, std::size_t capacity,
                          std::size_t& total);
    // 1 filled; 7 not an existing regular file; 0 the description failed.
    // Writes the content of the plain local file `path` out in blocks: to
    // `writer` when one is given, else to `descriptor`. 1, 7 (no such file),
    // 0 (it cannot be read) or 9 (writing out failed or the writer stopped).
    // Deciphers the enciphered file `path` chunk by chunk to `descriptor`
    // (or to `writer` when given) without a copy on disk: 1 sent; 9 writing
    // failed or the writer stopped; 0 the file cannot be deciphered (the
    // authentic chunks before stay written).
    int32_t SendDeciphered(const Poco::Path& path, int descriptor, ZOR_ContentWriter writer,
                           void* context, uint64_t& written);
    int32_t SendLocalFile(const Poco::Path& path, int descriptor, ZOR_ContentWriter writer,
                          void* context, uint64_t& written);
    int32_t DescribeLocalFile(const Poco::Path& path, FileDescription& info);
    // 1 found (path = folder + name, with the current drive when none);
    // 13 folder not in folder form; 7 not an existing regular file.
    int32_t FindLocalFile(const Poco::Path& folder, const std::string& fileName, Poco::Path& path);

    // ---- Reading and writing through conversions --------------------------
    // `steps` are the conversions of the location's rule: none, a zip, a
    // cipher, or both in either order; a distant location stores plain or
    // zipped files only. Folders and names are UTF-8; a name may hold
    // sub-folders written with "\" or "/". Intermediate files live in
    // a folder of the call's own and are gone when the call returns.

    // Turns the stored form of `fileName` in `folder` into the plain content
    // of the (empty) working copy `workingPath`; `writable` tells whether the
    // stored file or its archive may be written. 1 read; 7 no stored form;
    // 13 folder not in folder form; 0 any other failure.
    int32_t ReadThroughConversions(const std::string& repositoryName, const Poco::Path& folder,
                                   const std::string& fileName, const C_ConversionSteps& steps,
                                   std::string& workingPath, bool& writable);
    // The same, except that a cipher alone is left on: `workingPath` becomes
    // the stored enciphered file itself.
    int32_t ReadThroughConversionsNoCipher(const std::string& repositoryName,
                                           const Poco::Path& folder, const std::string& fileName,
                                           const C_ConversionSteps& steps, std::string& workingPath,
                                           bool& writable);
    // 1 read; 11 the resource could not be read; 0 any other failure.
    // `absent`, when given, tells whether the failure was the server saying
    // it has no such file (a missing file, not an unreadable one).
    int32_t ReadDistantFile(const Poco::URI& uri, std::string& content, bool* absent = nullptr);
    // The same read written to `out` as it arrives (see
    // C_DistantFileAccessor::GetContent).
    int32_t ReadDistantFile(const Poco::URI& uri, std::ostream& out, bool* absent = nullptr);
    // The same read written to `output` as it arrives, with no working copy
    // (and to `copy` as well when one is given); 9 when the output takes no
    // more. A read that fails after its first bytes went out gives 11 with
    // output.Written() above 0.
    int32_t SendDistantFile(const Poco::URI& uri, C_ContentOutput& output, std::ostream* copy,
                            bool* absent = nullptr);
    // Fetches fileName + ".zip" next to the rule's URI and unpacks the file
    // into `workingPath`. 1 done; 11 archive not fetched; 0 other failure.
    // `absent` as above: no such archive, or no such entry in it.
    C_Status ReadDistantZip(const Poco::URI& uri, const std::string& fileName,
                            const std::string& workingPath, bool* absent = nullptr);
    // The whole file, deciphered chunk by chunk when asked, straight into
    // `buffer`. 1 given; 0 failure, also when the plain content is more
    // than `capacity` (then `total` is more than `capacity`).
    int32_t ReadContent(const Poco::Path& path, bool decipher, char* buffer, std::size_t capacity,
                        std::size_t& total);

    // Stores the working copy of `handle` back into the rule's folder or URI
    // and removes the handle only when that succeeded. 1 stored; 10 unknown
    // handle; 7 (local zip) no archive could be chosen; 14 the server
    // refused; 0 other failure (the handle stays open).
    C_Status WriteBackLocal(int32_t handle, const C_ConversionSteps& steps,
                            const Poco::Path& folder);
    C_Status WriteBackDistant(int32_t handle, const C_ConversionSteps& steps, Poco::URI uri);
    // Stores a local file into a folder under its stored name through
    // `steps`. 1 stored (also when the source is the destination itself,
    // which is left untouched); 8 (no steps) the source's text is the
    // folder's; 0 failure.
    C_Status StoreLocal(const Poco::Path& source, const Poco::Path& folder,
                        const std::string& repositoryName, const std::string& fileName,
                        const C_ConversionSteps& steps);
    // 1 stored; 7 source missing; 13 (no steps) empty URI path; 14 refused;
    // 0 other failure. A refusal is answered once by creating the parent
    // folder of the name on the server and storing again.
    C_Status StoreDistant(const Poco::Path& source, const Poco::URI& uri,
                          const std::string& fileName, const C_ConversionSteps& steps);
    // Creates an empty distant file (a zip: the archive of `workingCopy`).
    // 1 created; 14 refused; 0 other failure.
    C_Status CreateDistant(Poco::URI uri, Poco::Path workingCopy, const std::string& fileName,
                           const C_ConversionSteps& steps);
    // 1 deleted; 7 not found; 0 failure.
    C_Status DeleteLocal(const std::string& repositoryName, const Poco::Path& folder,
                         const std::string& fileName, const C_ConversionSteps& steps);
    // 1 deleted; 14 refused; 0 failure.
    C_Status DeleteDistant(Poco::URI uri, const std::string& fileName,
                           const C_ConversionSteps& steps);

    // ---- Listing of locations ---------------------------------------------

    // The virtual names a local folder (or its folder archive, when the last
    // step is a zip) holds. 1 listed; 12 the folder could not be read (list untouched);
    // 0 the folder archive could not be listed.
    C_Status ListLocal(const Poco::Path& folder, const std::string& repositoryName, EntryList& list,
                       const C_ConversionSteps& steps);
    // The names an FTP folder holds. 1 listed; 12 empty listing; 0 failure.
    C_Status ListDistant(const Poco::URI& uri, const std::string& remoteFolder,
                         const std::string& listFormat, EntryList& list,
                         const C_ConversionSteps& steps);
    // Keeps the stored names under `steps` and turns them into virtual names.
    void FilterStoredNames(EntryList& list, const C_ConversionSteps& steps);

  private:
    // The smallest positive number not in use; call with `tableGuard` held.
    int32_t FreeHandle() const;
    // Runs `work` on the accessor of `handle` under the table lock; false
    // when the handle is unknown.
    template <typename Work>
    bool WithEntry(int32_t handle, Work&& work);

    // Write-backs: under the table lock, gives the file of `handle` its write
    // permission back and copies out its path and record; false when unknown.
    bool TakeForWriteBack(int32_t handle, Poco::Path& workingCopy, OpenFileRecord& record);
    // Removes `handle` after a successful store, if it still stands for the
    // working copy that was stored.
    void RemoveAfterWriteBack(int32_t handle, const Poco::Path& workingCopy);

    std::map<int32_t, C_LocalFileAccessor> openFiles;
    std::mutex tableGuard;
};
