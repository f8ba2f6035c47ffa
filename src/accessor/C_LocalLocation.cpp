/*
 * Serves a rule whose files lie in a folder reached through the file system. A rule without
 * conversion steps has its files found and created in place; one with steps goes through
 * C_FileManager's conversions, mostly by way of a working copy from the cache. The lookup and file
 * methods are const and hand their outcome back in a Found, a C_Status or output arguments.
 * Missing folders and unreadable files are reported apart.
 */
#include "accessor/C_LocalLocation.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include "cache/C_CacheManager.h"
#include "filemanager/C_FileManager.h"
#include "platform/C_LogManager.h"
#include "platform/C_Platform.h"
#include "storage/C_LocalFileAccessor.h"
#include "zor.h"

namespace {

// Find passes the request's sub-folder; the methods that create, store or delete pass an empty one
// and so work in the rule's folder itself. With /data/ and "in" the result is /data/in/.
Poco::Path LocalFolder(const C_LocationRule& rule, const std::string& subFolder) {
    Poco::Path folder(rule.GetPath());
    if (!subFolder.empty()) folder.pushDirectory(subFolder);
    return folder;
}

// The stored path of a plain hit, from the rule's folder, with
// the drive of the current folder when the rule names an absolute folder
// without one ("\data\"). A relative folder stays relative to the current
// folder (a drive would make it one of the drive's root), and a network
// folder (\\server\share) has no drive.
std::string PlainLocalPath(const C_LocationRule& rule, const std::string& subFolder,
                           const std::string& fileName) {
    Poco::Path folder = LocalFolder(rule, subFolder);
    if (folder.isAbsolute() && folder.getDevice().empty() && folder.getNode().empty()) {
        folder.setDevice(C_Platform::CurrentDrive());
    }
    return C_Platform::JoinPath(folder.toString(), fileName);
}

}  // namespace

C_LocalLocation::C_LocalLocation(const C_LocationRule& locationRule, C_FileManager& fileManager,
                                 C_CacheManager& cacheManager)
    : C_Location(locationRule, fileManager, cacheManager) {}

C_LocalLocation::~C_LocalLocation() = default;

// False when the rule names no folder. Find then returns its Found as constructed, Keep reports
// false, and List returns true without touching its list or result.
bool C_LocalLocation::HasAddress() const { return !rule.GetPath().toString().empty(); }

// A comparison of text, not of places: the argument has to match Poco's spelling of the folder,
// including case and final separator.
bool C_LocalLocation::IsFolder(const std::string& utf8Folder) const {
    return rule.GetPath().toString() == utf8Folder;
}

// Answers kInPlace with the path of the stored file when the rule has no steps, and kFound after a
// successful read through the conversions. kMissed is set once the rule is known to have a folder,
// so the failing returns after that point carry it.
C_Location::Found C_LocalLocation::Find(const Request& request, std::string& path) const {
    Found found;
    const Poco::Path folder = LocalFolder(rule, request.subFolder);
    if (!HasAddress()) return found;
    found.answer = Answer::kMissed;
    if (steps.IsEmpty()) {
        Poco::Path located;
        if (files.FindLocalFile(folder, request.fileName, located) != ZOR_RESULT_SUCCESS) {
            found.result = C_Status::NotFound();
            return found;
        }
        // `located` serves only to show that the file exists; the path handed out is built from
        // the rule's folder.
        path = PlainLocalPath(rule, request.subFolder, request.fileName);
        found.answer = Answer::kInPlace;
        found.result = C_Status::Ok();
        return found;
    }
    // The deciphering-free read of a cipher-only rule hands over the stored
    // file itself and needs no working copy.
    const bool needsCopy = request.decipher || !steps.IsCipherOnly();
    // Steps other than the cipher need the copy even when request.decipher is false.
    if (needsCopy) {
        if (!cache.CreateCacheFile("", request.repositoryName, request.fileName, path)) {
            // The stored file has not been looked at yet, so this must not pass for a missing
            // file: unreadable is set.
            found.result = C_Status::Failure();
            found.unreadable = true;
            found.failure = C_Status::Failure();
            return found;
        }
    } else {
        found.cipherOnly = true;
    }
    const int32_t read =
        request.decipher
            ? files.ReadThroughConversions(request.repositoryName, folder, request.fileName, steps,
                                           path, found.writable)
            : files.ReadThroughConversionsNoCipher(request.repositoryName, folder, request.fileName,
                                                   steps, path, found.writable);
    if (read != ZOR_RESULT_SUCCESS) {
        // Only a copy made for this call goes; a cached copy of an earlier
        // call may still be open under a handle.
        if (needsCopy) cache.RemoveFromCache(request.repositoryName, request.fileName);
        // 7: no stored form; 13: no folder to hold one. Anything else found a
        // stored file that could not be read.
        found.unreadable = read != ZOR_RESULT_NOT_FOUND && read != ZOR_RESULT_LOCATION_UNSUITABLE;
        // The precise code is kept in `failure`, while `result` carries only the general one. For
        // a read that ends with 13, unreadable is false, failure holds 13 and result is
        // C_Status::Failure().
        found.failure = C_Status(read);
        found.result = C_Status::Failure();
        return found;
    }
    found.answer = Answer::kFound;
    found.result = C_Status::Ok();
    return found;
}

// Without steps the handle is on a file created directly in the rule's folder. With steps it is on
// a working copy in the cache, and WriteBack later passes that handle on together with the steps
// and the folder.
C_Status C_LocalLocation::CreateAndOpen(const std::string& repositoryName,
                                        const std::string& fileName, int32_t& handle) const {
    Poco::Path parsed;
    if (steps.IsEmpty()) {
        const std::string target = C_Platform::JoinPath(LocalFolder(rule, "").toString(), fileName);
        const C_Status made = C_LocalFileAccessor::ParsePath(target, parsed);
        // A path that does not parse returns its own status before any file is created.
        return made.IsOk() ? files.CreateAndOpenLocalFile(parsed, handle) : made;
    }
    // The stored file is made when the handle is closed.
    std::string path;
    if (!cache.CreateCacheFile("", repositoryName, fileName, path)) {
        cache.RemoveFromCache(repositoryName, fileName);
        return C_Status::Failure();
    }
    const C_Status made = C_LocalFileAccessor::ParsePath(path, parsed);
    return made.IsOk() ? files.OpenLocalFile(parsed, handle) : made;
}

C_Status C_LocalLocation::WriteBack(int32_t handle) const {
    return files.WriteBackLocal(handle, steps, LocalFolder(rule, ""));
}

// The source path is parsed first; if that fails, its status is returned and nothing is stored.
C_Status C_LocalLocation::Store(const std::string& source, const std::string& repositoryName,
                                const std::string& storedName) const {
    Poco::Path parsed;
    const C_Status made = C_LocalFileAccessor::ParsePath(source, parsed);
    if (!made.IsOk()) return made;
    return files.StoreLocal(parsed, LocalFolder(rule, ""), repositoryName, storedName, steps);
}

bool C_LocalLocation::Keep(const std::string& repositoryName, const std::string& storedName,
                           const std::string& folder, const std::string& name) const {
    if (!HasAddress()) return false;
    const Poco::Path ruleFolder = LocalFolder(rule, "");
    if (steps.IsEmpty()) {
        Poco::Path located;
        Poco::Path keptIn;
        // The chain stops at the first failure, so nothing is stored unless the file was found and
        // the target folder parsed. The empty C_ConversionSteps asks for a copy without any
        // conversion.
        return files.FindLocalFile(ruleFolder, storedName, located) == ZOR_RESULT_SUCCESS &&
               C_LocalFileAccessor::ParsePath(folder, keptIn).IsOk() &&
               files.StoreLocal(located, keptIn, repositoryName, name, C_ConversionSteps()).IsOk();
    }
    // Joined without adding a separator, so `folder` has to end with one: "/keep/" and "a.txt"
    // give "/keep/a.txt".
    std::string working = folder + name;
    try {
        // Poco throws on an error but only returns false when the file already exists, so an
        // existing file is accepted and the read goes ahead.
        Poco::File(working).createFile();
    } catch (const Poco::Exception& error) {
        C_LogManager::GetInstance()->Error("%s", error.displayText().c_str());
        return false;
    }
    // Needed by the call below; its value is not used here.
    bool writable = false;
    return files.ReadThroughConversions(repositoryName, ruleFolder, storedName, steps, working,
                                        writable) == ZOR_RESULT_SUCCESS;
}

void C_LocalLocation::LogDeleteRequest() const {
    C_LogManager::GetInstance()->InformationVerbatim("Delete file from %s required.",
                                                     rule.GetPath().toString().c_str());
}

C_Status C_LocalLocation::Delete(const std::string& repositoryName,
                                 const std::string& fileName) const {
    return files.DeleteLocal(repositoryName, LocalFolder(rule, ""), fileName, steps);
}

bool C_LocalLocation::List(const std::string& repositoryName, const std::string& subFolder,
                           std::vector<std::pair<std::string, bool>>& list,
                           C_Status& result) const {
    if (!HasAddress()) return true;
    std::string folder = rule.GetPath().toString();
    if (!subFolder.empty()) {
        folder = C_Platform::JoinPath(folder, subFolder);
        // The final separator makes the text name a directory; Poco reads a path without it as
        // ending in a file name.
        folder.push_back(C_Platform::Separator());
    }
    Poco::Path parsed;
    result = C_LocalFileAccessor::ParsePath(folder, parsed);
    if (result.IsOk()) result = files.ListLocal(parsed, repositoryName, list, steps);
    // True even when parsing or listing failed: the failure is told by `result` alone.
    return true;
}

// `use` plays no part: the same folder, steps and name are returned whatever the location is
// wanted for.
C_StoredLocation C_LocalLocation::StoredAt(const std::string& repositoryName,
                                           const std::string& fileName,
                                           C_StoredLocation::Use /*use*/) const {
    return C_StoredLocation::OfFolder(repositoryName, rule.GetPath().toString(), steps, fileName);
}
