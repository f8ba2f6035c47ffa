#pragma once

#include <Poco/Path.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "filemanager/OpenFileRecord.h"
#include "storage/C_LocalFileAccessor.h"
#include "zor.h"

// The table of open files and the handles given to hosts, and the operations
// on stored files. One mutex guards every access to the table; it is never
// held while another thread's named lock is waited for (named locks are only
// ever tried) and never across write-back work, only around table accesses.
class C_FileManager {
  public:
    C_FileManager() = default;
    // Releases the write access of every file still open; stores nothing.
    virtual ~C_FileManager();

    C_FileManager(const C_FileManager&) = delete;
    C_FileManager& operator=(const C_FileManager&) = delete;

    // ---- Table of open files and handles --------------------------------
    // Results are ZOR_RESULT_* codes where the type is int32_t.

    // 1 opened; 7 not an existing regular file; 0 write protection not taken.
    int32_t OpenLocalFile(const Poco::Path& path, int32_t& handle);
    // 0 when the file existed or could not be created; else OpenLocalFile.
    int32_t CreateAndOpenLocalFile(const Poco::Path& path, int32_t& handle);
    bool CloseHandle(int32_t handle);
    bool GetRecord(int32_t handle, OpenFileRecord& record);
    bool SetRecord(int32_t handle, OpenFileRecord record);
    // 1 written; 9 the write failed; 10 unknown handle. append: 1 = append.
    int32_t WriteByHandle(int32_t handle, const std::string& content, char append);
    bool ReadByHandle(int32_t handle, std::string& content);
    bool SizeByHandle(int32_t handle, uint32_t& size);
    bool PathByHandle(int32_t handle, Poco::Path& path);
    bool InfoByHandle(int32_t handle, ZOR_FileInfo& info);

    // ---- One plain local file, without a handle -------------------------

    // 1 read; 7 not an existing regular file; 0 the read failed.
    int32_t ReadLocalFile(const Poco::Path& path, std::string& content);
    // 1 filled; 7 not an existing regular file; 0 the description failed.
    int32_t DescribeLocalFile(const Poco::Path& path, ZOR_FileInfo& info);
    // 1 found (path = folder + name, with the current drive when none);
    // 13 folder not in folder form; 7 not an existing regular file.
    int32_t FindLocalFile(const Poco::Path& folder, const std::string& fileName, Poco::Path& path);

    // ---- Reading and writing through conversions --------------------------

  private:
    // The smallest positive number not in use; call with `tableGuard` held.
    int32_t FreeHandle() const;
    // Runs `work` on the accessor of `handle` under the table lock; false
    // when the handle is unknown.
    template <typename Work>
    bool WithEntry(int32_t handle, Work&& work);

    std::map<int32_t, C_LocalFileAccessor> openFiles;
    std::mutex tableGuard;
};
