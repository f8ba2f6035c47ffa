#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// Rewrites a zip archive with one entry replaced, added or taken out, at a
// cost that does not grow with the other entries: their bytes (local header,
// data, data descriptor) are copied as runs of the file, in the kernel where
// the system can, never read through the zip library; only the central
// directory is written anew, with the offsets that moved.
//
// Only the plain form is handled: one disk, no zip64 record, an end record
// that closes the file, a central directory right before it, and entries
// whose local headers lie one after the other without overlapping. For
// anything else Load answers false and the caller uses the zip library.
//
// The new archive is written beside the old one and renamed over it, so the
// archive on disk is at every instant the old or the new one, whole.
class C_ZipRewriter {
  public:
    C_ZipRewriter() = default;
    virtual ~C_ZipRewriter();
    C_ZipRewriter(const C_ZipRewriter&) = delete;
    C_ZipRewriter& operator=(const C_ZipRewriter&) = delete;

    // Reads the directory of the archive at `pathUtf8`; false when the archive
    // is not of the plain form (or cannot be read).
    bool Load(const std::string& pathUtf8);

    // The entries' raw names, in the central directory's order.
    const std::vector<std::string>& Names() const { return names; }

    // What a new or replacing file entry is made of.
    struct FileEntry {
        std::string nameUtf8;
        std::string sourceUtf8;
        uint16_t dosTime = 0;
        uint16_t dosDate = 0;
        uint32_t mode = 0100644;  // POSIX mode kept in the external attributes
    };

    enum class Result { kDone, kUnsupported, kFailed };

    // Hands the plain bytes of entry `index` (of Names()) to `write` in
    // blocks, checking its CRC (the zip library, too, takes the CRC and not
    // the recorded size for the judge). kUnsupported, before anything is
    // handed on, for what only the zip library reads (encrypted entries,
    // methods other than stored and deflated, a local header out of place);
    // kFailed when the data is damaged or `write` answers false.
    Result ReadEntry(std::size_t index, const std::function<bool(const char*, std::size_t)>& write,
                     std::string& errorText);

    // Writes the archive with entry `replace` (an index of Names(), or -1)
    // taken out, the directory entries `folders` (UTF-8 names ending with
    // "/", dated `folderTime`/`folderDate`) and then `file` (when not null)
    // added: in the replaced entry's place when there is one, else at the end.
    // kUnsupported when the result would need zip64 (nothing is changed);
    // kFailed otherwise, with `errorText` telling why.
    Result Write(int64_t replace, const std::vector<std::string>& folders, uint16_t folderTime,
                 uint16_t folderDate, const FileEntry* file, std::string& errorText);

  private:
    struct Record {
        std::string central;  // the central directory record as it is
        uint32_t offset = 0;  // of the local header
        uint32_t extent = 0;  // up to the next local header or the directory
        uint32_t compressed = 0;
        uint16_t flags = 0;
        uint16_t method = 0;
        uint32_t crc = 0;
        uint32_t size = 0;  // plain
    };
    // Whether the entry's local header, data and descriptor lie within its
    // extent (so that taking the extent out takes out just that entry).
    bool HoldsItsEntry(const Record& entry);
    // A local header and its data written to `out`, and its central record.
    Result WriteFile(std::FILE* out, const FileEntry& file, int64_t& position, Record& record,
                     std::string& errorText);
    Result WriteFolder(std::FILE* out, const std::string& name, uint16_t time, uint16_t date,
                       int64_t& position, Record& record, std::string& errorText);

    std::string path;
    std::FILE* in = nullptr;
    std::vector<Record> records;
    std::vector<std::string> names;
    uint32_t directoryOffset = 0;
    std::string comment;
};
