#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

// The one place that knows which operating system the library runs on.
// Everything the operating system provides (module path, separators, private
// folders and files, permissions) is reached through here; named locks live
// in C_NamedLock. Paths given and returned are UTF-8 on every system.
class C_Platform {
  public:
    virtual ~C_Platform() = default;

    // The directory of the host executable (not of this library), ending with
    // the platform separator; empty when it cannot be determined.
    static std::string ExecutableDirectory();

    // The platform's path separator.
    static char Separator();

    // The letter of the current folder's drive ("C"), for completing a rooted
    // path that names none ("\data\"); empty where paths have no drives, for
    // a network folder, or when the current folder is unknown. Never fails:
    // a removed current folder must not make a file with an absolute path
    // unreachable.
    static std::string CurrentDrive();

    // The longest path the system's file calls take, in UTF-8 bytes.
    static std::size_t MaxPathBytes();

    // Joins a folder and a host's relative name into a file-system path. Hosts
    // write names with "\" or "/"; both count as folder separators, so
    // "sub\a.txt" addresses a.txt in the sub-folder sub. Empty components are
    // dropped; the folder keeps its own spelling.
    static std::string JoinPath(const std::string& folder, const std::string& name);

    // The absolute, normalised form of `path`, so that every spelling of one
    // file reads the same: a relative path is taken from the current folder,
    // "." and ".." components and doubled separators are resolved, and the
    // part of it that exists is resolved to what it really is (symbolic
    // links followed, the file's own too, as the system follows them and as
    // a write of the file does). What does not exist yet is normalised by
    // its text alone. Empty stays empty; the path is given back unchanged
    // when the current folder is unknown.
    static std::string AbsolutePath(const std::string& path);

    // A folder of the current user's own under the system temporary folder
    // (created on first use with owner-only access). The ownership and access
    // of an existing folder of that name are checked; empty when refused.
    // `purpose` tells folders apart ("work", "locks").
    static std::string PrivateFolder(const std::string& purpose);
    // The same, telling in `reason` why a folder was refused (empty when
    // accepted).
    static std::string PrivateFolder(const std::string& purpose, std::string& reason);

    // Creates `path` exclusively, readable and writable by the owner only.
    // False when it already exists or cannot be created.
    static bool CreatePrivateFile(const std::string& path);

    // True when both paths name the same existing file-system object.
    static bool SameFile(const std::string& first, const std::string& second);

    // Creates a hard link `link` to `target`; false when the file system
    // cannot (the caller then copies).
    static bool HardLink(const std::string& target, const std::string& link);

    // Renames over an existing destination atomically where the system can.
    static bool RenameOver(const std::string& source, const std::string& destination);

    // Deletes a file (never a folder), read-only or not: on POSIX the
    // folder's permission decides, and Windows, which refuses to delete a
    // read-only file, has its attribute cleared first (and set again when
    // the file stays). False when the file is still there or never was.
    static bool RemoveFile(const std::string& path);

    // Deletes a folder with all it holds, read-only members included, the
    // same way; a link inside is removed, not followed. False when anything
    // stays.
    static bool RemoveTree(const std::string& path);

    // Opens a file as a C stream (fopen modes; "x" for exclusive creation);
    // null on failure. Seeks and positions are 64-bit on every system.
    static std::FILE* OpenFile(const std::string& path, const char* mode);
    static bool SeekFile(std::FILE* file, int64_t offset, int whence);
    static int64_t TellFile(std::FILE* file);

    // Copies the content of the regular file `source` to `destination`,
    // creating it with the source's permissions or replacing its content, with
    // the system's own file copy where it has one. False on any failure.
    static bool CopyContents(const std::string& source, const std::string& destination);

    // The direct children of `folder` in the order the system gives them,
    // each with whether it is a folder (links followed; a child that cannot
    // be looked up is left out). False when the folder cannot be read.
    static bool ListFolder(const std::string& folder,
                           std::vector<std::pair<std::string, bool>>& children);

    // Appends `length` bytes of `from`, starting at `offset`, to `to` at its
    // current position, in the kernel where the system can (no copy through
    // the process), else through a large buffer. `to` is left positioned
    // after them; the position of `from` is unspecified afterwards.
    static bool CopyFileRange(std::FILE* from, int64_t offset, std::FILE* to, int64_t length);
    // The same through a large buffer: the portable form where the system has
    // nothing faster.
    static bool CopyRangeThroughBuffer(std::FILE* from, int64_t offset, std::FILE* to,
                                       int64_t length);
    // What SendFile answers.
    enum class SendResult { kSent, kReadFailed, kWriteFailed };
    // Writes the whole content of the file `path` to the open descriptor
    // `descriptor` from its current position: in the kernel where the system
    // can (to a file, a pipe or a socket), else through a large buffer.
    // `written` counts the bytes written, also when writing failed.
    static SendResult SendFile(const std::string& path, int descriptor, uint64_t& written);
    // Writes `size` bytes to the open descriptor, waiting while a
    // non-blocking one is full; `written` grows by what was written, also
    // when writing failed.
    static bool WriteToDescriptor(int descriptor, const char* data, std::size_t size,
                                  uint64_t& written);

    // True when the open descriptor is a pipe that blocks when full: the
    // output SpliceToPipe can fill.
    static bool IsBlockingPipe(int descriptor);
    // What SpliceToPipe answers.
    enum class SpliceResult {
        kMoved,
        kEnd,
        kTimedOut,
        kReset,
        kReadFailed,
        kWriteFailed,
        kUnsupported
    };
    // Moves at most `most` bytes that arrive on the connected socket `socket`
    // (a system socket handle) to the pipe `pipe` in the kernel, without a
    // copy through the process, waiting for them as long as the socket's
    // receive time-out; `moved` is the number moved. kEnd when the peer has
    // closed, kUnsupported where the system cannot (nothing was moved then).
    static SpliceResult SpliceToPipe(intptr_t socket, int pipe, std::size_t most,
                                     std::size_t& moved);

    // Reserves the first `length` bytes of a new file's space at once (the
    // file grows to that size), so that the system need not allocate it
    // block by block as it is written. False where the system has no such
    // facility; the file is then unchanged.
    static bool Preallocate(std::FILE* file, int64_t length);
    // Cuts (or extends) a file open for writing to `length` bytes.
    static bool TruncateFile(std::FILE* file, int64_t length);

    // This process's identifier.
    static int64_t ProcessId();
    // False only when no process of that identifier exists; true when one
    // does, or when that cannot be told.
    static bool ProcessExists(int64_t id);

    // The last error of the operating system as display text.
    static std::string LastErrorText();

    // Keeps the module holding this library loaded until the process ends, so
    // that unloading it can never pull code from under a thread that still
    // runs in it. False when the system refuses (or the library is part of
    // the executable, which stays anyway).
    static bool PinModule();

    // Readies the system's network layer for sockets; call before the first
    // connection. Idempotent and safe from any thread.
    static void StartNetwork();

    // True while the process ends and the system has already ended every
    // other thread (Windows ends them before a DLL's exit handlers run):
    // waiting for them then waits for nothing.
    static bool OtherThreadsEndedByExit();
};
