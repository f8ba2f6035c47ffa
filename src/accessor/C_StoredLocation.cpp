#include "accessor/C_StoredLocation.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <exception>

#include "filemanager/C_ConversionSteps.h"
#include "platform/C_Platform.h"
#include "storage/C_DistantFileAccessor.h"

namespace {

const char* const kEntryPrefix = "entry:";

// Entry names are compared the way the archive layer writes them.
std::string EntryName(const std::string& name) {
    std::string entry = name;
    for (char& c : entry) {
        if (c == '\\') c = '/';
    }
    return entry;
}

bool IsRegularFile(const std::string& utf8Path) {
    try {
        Poco::File file(utf8Path);
        return file.exists() && file.isFile();
    } catch (const Poco::Exception&) {
        return false;
    }
}

// The name as the distant layer puts it into a URI for this scheme.
std::string DistantName(const std::string& scheme, const std::string& name) {
    if (scheme == "http") {
        std::string converted = name;
        for (char& c : converted) {
            if (c == '\\') c = '/';
        }
        return converted;
    }
    return name;
}

// Servers read "a//b" as "a/b" and resolve dot segments; so does the key.
std::string CanonicalPath(const std::string& path) {
    Poco::URI holder;
    C_DistantFileAccessor::SetLiteralPath(holder, path);
    holder.normalize();
    std::string text = holder.getPath();
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        if (c == '/' && !result.empty() && result.back() == '/') continue;
        result.push_back(c);
    }
    return result;
}

std::string UserOf(const Poco::URI& uri) {
    const std::string& info = uri.getUserInfo();
    std::string::size_type colon = info.find(':');
    return colon == std::string::npos ? info : info.substr(0, colon);
}

void ResolveLiteral(Poco::URI& target, const std::string& name) {
    Poco::URI reference;
    C_DistantFileAccessor::SetLiteralPath(reference, name);
    target.resolve(reference);
}

}  // namespace

C_StoredLocation::C_StoredLocation() : where(Where::Nowhere) {}

C_StoredLocation::~C_StoredLocation() = default;

C_StoredLocation C_StoredLocation::OfLocalFile(const std::string& path) {
    C_StoredLocation location;
    if (path.empty()) return location;
    location.where = Where::Local;
    location.file = path;
    location.form = "plain";
    location.shown = location.file;
    return location;
}

C_StoredLocation C_StoredLocation::OfFolder(const std::string& repositoryName,
                                            const std::string& folder,
                                            const C_ConversionSteps& steps,
                                            const std::string& fileName) {
    C_StoredLocation location;
    if (folder.empty() || !steps.IsKnown()) return location;
    try {
        // The folder archive named after the repository wins whenever it
        // exists, for reading and storing alike.
        const std::string archive =
            C_Platform::JoinPath(folder, C_ConversionSteps::FolderArchiveName(repositoryName));
        if (steps.EndsWithZip() && IsRegularFile(archive)) {
            location.file = archive;
            location.form = kEntryPrefix + EntryName(steps.Inner().StoredName(fileName));
        } else {
            location.file = C_Platform::JoinPath(folder, steps.StoredName(fileName));
            location.form = steps.FormName();
        }
        location.where = Where::Local;
        location.shown = location.file;
        return location;
    } catch (const Poco::Exception&) {
        // A name that forms no path names no stored file.
    } catch (const std::exception&) {
    }
    return C_StoredLocation();
}

C_StoredLocation C_StoredLocation::OfServer(const Poco::URI& uri, const C_ConversionSteps& steps,
                                            const std::string& fileName, Use use) {
    C_StoredLocation location;
    try {
        const std::string scheme = Poco::toLower(uri.getScheme());
        const bool served = scheme == "http" || scheme == "ftp";
        const std::string name = DistantName(scheme, fileName);
        Poco::URI target(uri);
        switch (use) {
            // Names are taken literally, as the transfers take them: a "%",
            // "?" or "#" is a character of the name.
            case Use::Read:
                // Reads append the name to the path as it stands.
                if (steps.IsZipOnly()) {
                    C_DistantFileAccessor::SetLiteralPath(target,
                                                          uri.getPath() + steps.StoredName(name));
                } else if (served) {
                    C_DistantFileAccessor::SetLiteralPath(target, uri.getPath() + name);
                }
                break;
            case Use::Store:
                // Only plain and zip rules write to a server.
                if (!served || !(steps.IsEmpty() || steps.IsZipOnly())) return location;
                if (steps.IsZipOnly()) {
                    C_DistantFileAccessor::SetLiteralPath(target,
                                                          uri.getPath() + steps.StoredName(name));
                } else {
                    ResolveLiteral(target, name);
                }
                break;
            case Use::Delete:
                if (!served) return location;
                ResolveLiteral(target, steps.IsZipOnly() ? steps.StoredName(name) : name);
                break;
        }
        location.where = Where::Distant;
        location.form = steps.IsZipOnly() ? steps.FormName() : "plain";
        const std::string host = Poco::toLower(target.getHost());
        const std::string port = std::to_string(target.getPort());
        const std::string path = CanonicalPath(target.getPath());
        location.file = scheme + "://" + UserOf(target) + "@" + host + ":" + port + path;
        location.shown = scheme + "://" + host + ":" + port + path;
        return location;
    } catch (const Poco::Exception&) {
        // A name that forms no URI names no stored file.
    } catch (const std::exception&) {
    }
    return C_StoredLocation();
}

bool C_StoredLocation::IsEntry() const { return form.compare(0, 6, kEntryPrefix) == 0; }

bool C_StoredLocation::SameStoredFile(const C_StoredLocation& other) const {
    if (where == Where::Nowhere || where != other.where) return false;
    if (where == Where::Distant) return file == other.file;
    // Local files are told apart by the file system's identity, which sees
    // through links and different spellings of one folder.
    return file == other.file ? IsRegularFile(file) : C_Platform::SameFile(file, other.file);
}

bool C_StoredLocation::IsSameAs(const C_StoredLocation& other) const {
    return form == other.form && SameStoredFile(other);
}

bool C_StoredLocation::Overlaps(const C_StoredLocation& other) const {
    if (!SameStoredFile(other)) return false;
    if (IsEntry() && other.IsEntry()) return form == other.form;
    return true;
}

std::string C_StoredLocation::Describe() const { return shown; }
