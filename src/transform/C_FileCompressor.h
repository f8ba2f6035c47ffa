#pragma once

#include <Poco/Path.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/C_Status.h"

// One element of a listing: the entry's name and whether it is a directory.
using EntryList = std::vector<std::pair<std::string, bool>>;

// Zip archives of a location. Two layouts: the folder archive dir + base +
// ".zip" holds a folder's files under their relative names ("/" separated,
// also found under base + "/"), and the file archive dir + name + ".zip" holds
// one file under its last name component. Names and paths are UTF-8, and so
// are the entry names written; an entry an older archive holds under the raw
// Latin-1 of its name is found and listed as well.
//
// Rewriting an archive copies the other entries' compressed bytes as they are
// and writes the new archive beside the old one before renaming it over, so
// the archive on disk is at every instant either the old or the new one.
// Writers take the archive's named lock (tried once); readers take none.
// Only the entry asked for is ever written, to a path the caller gives: an
// entry's own name never forms a path.
class C_FileCompressor {
  public:
    C_FileCompressor() = default;
    // Restores the archive of an interrupted rewrite from its backup.
    virtual ~C_FileCompressor();

    C_FileCompressor(const C_FileCompressor&) = delete;
    C_FileCompressor& operator=(const C_FileCompressor&) = delete;

    // Location kinds of LocateEntry.
    enum Location {
        kError = 0,
        kInFolderArchive = 1,
        kInFileArchive = 2,
        kNotInFolderArchive = 3,
        kNoArchive = 4
    };

    // Finds `name` in the folder archive of `base` or in its own file archive;
    // `entry` is the entry name to use with ExtractEntry, StoreEntry and
    // RemoveEntry. `kind` must be 0 on entry. False when undecided or on error.
    bool LocateEntry(const Poco::Path& dir, const std::string& base, const std::string& name,
                     std::string& entry, int& kind);
    // Appends the entry's bytes to `outputPath` (created when missing; nothing
    // is written for an empty path), streamed and checked against the entry's
    // CRC. `writable` tells whether the archive may be written. An empty base
    // names the file archive of `entry`.
    bool ExtractEntry(const Poco::Path& dir, const std::string& base, const std::string& entry,
                      const std::string& outputPath, bool& writable);
    // Puts `source` into the folder archive dir + base + ".zip" (which must
    // exist) under `entry`, or, for an empty base, writes the file archive
    // dir + entry + ".zip" anew. `dir` ends with a separator.
    bool StoreEntry(const Poco::Path& source, const std::string& base, const std::string& entry,
                    const std::string& dir);
    // Rewrites the folder archive without `entry` (true also when it was not
    // there).
    bool RemoveEntry(const Poco::Path& dir, const std::string& base, const std::string& entry);
    // The entries of the folder archive, sorted by name; entries under
    // base + ".zip/" are listed without that first component.
    bool ListEntries(const Poco::Path& dir, const std::string& base, EntryList& list);
    // Writes the entry `name` (no folder part) of the archive at
    // `archivePath` to `outputPath` as ExtractEntry does; no other
    // entry is ever written. NotFound when the archive holds no file entry of
    // that name; a failure otherwise, logged, with `opened` false when the
    // file is no archive that can be read (that is left to the caller to
    // report).
    C_Status UnpackEntry(const std::string& archivePath, const std::string& name,
                         const std::string& outputPath, bool& opened);

    // Writes the archive `archivePath` anew, holding the file
    // `sourcePath` as its one entry `entryName` (written
    // in UTF-8), deflated at level 9. Errors are logged.
    bool BuildFileArchive(const std::string& sourcePath, const std::string& entryName,
                          const std::string& archivePath);

    // The backup protocol of a rewrite: archive + ".bak" (a hard link where
    // the file system allows, else a copy) exists while the archive is being
    // rewritten. MakeBackup remembers the archive for the other two.
    void MakeBackup(const std::string& archive);
    void RemoveBackup();
    void RestoreBackup();

  private:
    bool StoreInFolderArchive(const Poco::Path& source, const std::string& base,
                              const std::string& entry, const std::string& dir);
    bool StoreInFileArchive(const Poco::Path& source, const std::string& entry,
                            const std::string& dir);

    // The archive whose backup is pending; empty when none.
    std::string archivePath;
};
