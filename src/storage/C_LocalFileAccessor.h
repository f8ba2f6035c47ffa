#pragma once

#include <Poco/File.h>
#include <Poco/Path.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/C_Status.h"
#include "storage/FileDescription.h"
#include "storage/OpenFileRecord.h"
#include "zor.h"

// One file on a local disk or share, named by its path (UTF-8). Writing, removing and
// changing the write permission run under the file's system-wide lock
// (C_FileLock), and a copy under the lock of its destination, tried once: a
// busy lock makes the operation fail at once without touching the file.
// Copyable: a copy carries the record and the path.
class C_LocalFileAccessor {
  public:
    explicit C_LocalFileAccessor(const Poco::Path& path);
    virtual ~C_LocalFileAccessor() = default;

    C_LocalFileAccessor(const C_LocalFileAccessor&) = default;
    C_LocalFileAccessor& operator=(const C_LocalFileAccessor&) = default;

    // An existing regular file (not a folder, no error).
    bool IsFile() const;
    // The size cut to its low 32 bits; `size` unchanged on failure.
    bool GetSize(uint32_t& size) const;
    // Appends the whole content to `content`.
    bool GetContent(std::string& content) const;
    // Reads the whole content: its first `capacity` bytes land in `buffer`,
    // the rest is only counted. `total` is the length read.
    bool ReadInto(char* buffer, std::size_t capacity, std::size_t& total) const;
    // What writing the content out answers.
    enum class Sent { kDone, kReadFailed, kWriteFailed };
    // The content handed to `take` in blocks of at most 1 MiB, never held
    // whole; `take` answers false to stop (kWriteFailed).
    Sent HandBlocks(const std::function<bool(const char*, std::size_t)>& take) const;
    // The content written to the open `descriptor`, in the kernel where the
    // system can; `written` counts the bytes written out.
    Sent SendTo(int descriptor, uint64_t& written) const;
    // Replaces or extends the content; the file is read-only afterwards. A
    // failed write leaves the former content.
    bool SetContent(const std::string& content, bool append);
    // Deletes the file (never a folder tree).
    bool Remove();
    // Creates the missing folders, then an empty file; true only when the
    // file did not exist before.
    bool Create();
    // Makes a writable file read-only and sets the record's write-access flag.
    bool AcquireWriteAccess();
    // Makes the file writable again when the write-access flag is set.
    bool ReleaseWriteAccess();
    bool GetFileInfo(FileDescription& info) const;
    bool GetPath(Poco::Path& path) const;
    // Copies the file into `folder` under `fileName`, creating
    // missing folders and replacing a file already there (which keeps its
    // content when the copy fails), under the lock of the destination.
    bool CopyTo(const Poco::Path& folder, const std::string& fileName) const;
    bool GetOpenFileRecord(OpenFileRecord& record) const;
    bool SetOpenFileRecord(OpenFileRecord record);

    // The name of the lock of this file (C_FileLock): its absolute,
    // normalised path with every backslash replaced by an underscore.
    std::string LockName() const;

    // A path from its text without Poco's expansion of a leading "~" (a
    // folder of that name is an ordinary folder here).
    static Poco::Path PathFromText(const std::string& text);
    // `text` as Poco parses it (a leading "~" expanded as Poco does). A text
    // it refuses (on Windows "C:name" or "1:\\") answers
    // ZOR_RESULT_PATH_ERROR, its reason logged at error level.
    static C_Status ParsePath(const std::string& text, Poco::Path& path);

  private:
    // The two forms of SetContent: an append cut back to the former end on
    // failure; a replacement written beside the file and renamed over it.
    bool AppendInPlace(const std::string& content);
    bool ReplaceBeside(const std::string& content);

    OpenFileRecord record;
    Poco::File file;
};
