/*
 * Builds the texts under which stored files are reached and looks the files up. LocalPath joins
 * what FolderText makes of a folder with a name, and Find turns Poco's exceptions into a Presence
 * value.
 */
#include "filemanager/C_StoredFile.h"

#include <Poco/Exception.h>
#include <Poco/File.h>

#include "platform/C_Platform.h"

std::string C_StoredFile::FolderText(const Poco::Path& folder) {
    std::string text = folder.toString();
    if (!text.empty() && text.back() != C_Platform::Separator()) {
        text.push_back(C_Platform::Separator());
    }
    return text;
}

std::string C_StoredFile::LocalPath(const Poco::Path& folder, const std::string& name) {
    return C_Platform::JoinPath(FolderText(folder), name);
}

std::string C_StoredFile::LastComponent(const std::string& name) {
    // For "a\b/c.txt" the cut is 3 and "c.txt" remains; "dir/" gives an empty text.
    std::string::size_type cut = name.find_last_of("\\/");
    return cut == std::string::npos ? name : name.substr(cut + 1);
}

C_StoredFile::Presence C_StoredFile::Find(const std::string& path, bool& writable) {
    writable = false;
    try {
        Poco::File file(path);
        if (!file.exists()) return Presence::kAbsent;
        // canWrite can throw if the file vanishes after exists answered true; that ends as kError,
        // not kAbsent.
        writable = file.canWrite();
        return Presence::kPresent;
    } catch (const Poco::Exception&) {
        writable = false;
        return Presence::kError;
    }
}
