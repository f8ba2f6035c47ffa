#pragma once

#include <Poco/Path.h>
#include <Poco/URI.h>

#include <string>
#include <utility>
#include <vector>

// One element of a listing: the entry's name and whether it is a directory.
using EntryList = std::vector<std::pair<std::string, bool>>;

// Zip archives of a location. Two layouts: the folder archive dir + base +
// ".zip" holds a folder's files under their relative names ("/" separated,
// also found under base + "/"), and the file archive dir + name + ".zip" holds
// one file under its last name component. Names and paths are Latin-1 text;
// entries are written under UTF-8 names and found under either spelling.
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
    // Fetches name + ".zip" next to the URI's path and unpacks its entry named
    // after the last component of `name` into a new folder of this call's own
    // inside `folder`; `folder` then holds the path of the unpacked file (the
    // caller removes it and its folder). 1 done, 7 the server has no such
    // archive, 5 the archive could not be fetched or opened, 6 error (logged).
    int DecompressFromURI(const Poco::URI& uri, const std::string& name, std::string& folder);

    // Stores `source` (Latin-1 path) at `location` as the file archive
    // name + ".zip" holding one entry named after the last component of
    // `name`, built in memory and sent in one HTTP PUT or FTP STOR. 1 stored;
    // 3 refused (HTTP 403 or 405, FTP 550: for FTP a missing folder); 2 any
    // other failure, a scheme other than "http" and "ftp" included.
    int CompressToURI(const Poco::Path& source, const std::string& name, Poco::URI location);

    // Builds in memory an archive holding `sourcePath` (Latin-1) as its one
    // entry `entryName` (Latin-1, written in UTF-8), deflated at level 9.
    // Errors are logged.
    bool BuildArchiveInMemory(const std::string& sourcePath, const std::string& entryName,
                              std::string& archiveBytes);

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
    // Copies the resource at `uri` into the file `fileUtf8`: 1 done, 5 the
    // resource could not be opened, 6 error (logged).
    int FetchArchive(const Poco::URI& uri, const std::string& fileUtf8);

    // The archive whose backup is pending (Latin-1); empty when none.
    std::string archivePath;
};
