#pragma once

#include <Poco/Path.h>

#include <string>

// Where a host's name lies in a rule's folder and whether a stored file is
// there: shared by the handle table and the conversion steps, which both
// reach stored files by these texts.
class C_StoredFile {
  public:
    enum class Presence { kPresent, kAbsent, kError };

    // A folder's text ending with a separator (empty stays empty).
    static std::string FolderText(const Poco::Path& folder);
    // The local path of a host's name inside a folder.
    static std::string LocalPath(const Poco::Path& folder, const std::string& name);
    // The last component of a host's name, whichever separator it is
    // written with.
    static std::string LastComponent(const std::string& name);
    // Whether the file at `path` exists, and whether this process may write
    // it (`writable` is false unless it is present).
    static Presence Find(const std::string& path, bool& writable);
};
