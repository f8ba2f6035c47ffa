#include "accessor/C_DistantLocation.h"

#include <Poco/Exception.h>
#include <Poco/FileStream.h>
#include <Poco/Path.h>
#include <Poco/URI.h>

#include <ostream>

#include "cache/C_CacheManager.h"
#include "filemanager/C_FileManager.h"
#include "platform/C_LogManager.h"
#include "storage/C_ContentOutput.h"
#include "storage/C_DistantFileAccessor.h"
#include "storage/C_LocalFileAccessor.h"
#include "zor.h"

C_DistantLocation::C_DistantLocation(const C_LocationRule& locationRule, C_FileManager& fileManager,
                                     C_CacheManager& cacheManager)
    : C_Location(locationRule, fileManager, cacheManager) {}

C_DistantLocation::~C_DistantLocation() = default;

C_Location::Found C_DistantLocation::Find(const Request& request, std::string& path) const {
    Found found;
    found.answer = Answer::kMissed;
    Poco::URI uri = rule.GetURI();
    if (!request.subFolder.empty()) {
        C_DistantFileAccessor::SetLiteralPath(uri, uri.getPath() + "/" + request.subFolder);
    }
    const std::string& repositoryName = request.repositoryName;
    const std::string& fileName = request.fileName;
    if (steps.IsZipOnly()) {
        if (!cache.CreateCacheFile("", repositoryName, fileName, path)) {
            found.result = C_Status::Failure();
            found.unreadable = true;
            found.failure = C_Status::Failure();
            return found;
        }
        bool absent = false;
        found.result = files.ReadDistantZip(uri, fileName, path, &absent);
        if (!found.result.IsOk()) {
            cache.RemoveFromCache(repositoryName, fileName);
            found.unreadable = !absent;
            found.failure = found.result;
            return found;
        }
        found.answer = Answer::kFound;
        return found;
    }
    uri = C_DistantFileAccessor::ReadTarget(uri, fileName);
    // The download goes to the request's output, when one is given, or into
    // the working copy as it arrives, never whole into memory.
    int32_t read = ZOR_RESULT_FAILURE;
    bool filled = false;
    bool absent = false;
    bool created = false;
    C_ContentOutput* output = request.output;
    if (output != nullptr && !rule.IsCopyToCache() && !rule.HasCopyToPath()) {
        // Written out as it arrives: no working copy is made.
        read = files.SendDistantFile(uri, *output, nullptr, &absent);
        created = filled = found.streamed = true;
    } else {
        created = cache.CreateCacheFileWith(
            [&](std::ostream& out) {
                read = output != nullptr ? files.SendDistantFile(uri, *output, &out, &absent)
                                         : files.ReadDistantFile(uri, out, &absent);
                return read == ZOR_RESULT_SUCCESS;
            },
            repositoryName, fileName, path, filled);
        if (output != nullptr && filled) found.streamed = true;
    }
    if (!filled) {
        // Without a working copy the file is still read, so that the answer
        // tells what the location holds.
        std::string content;
        if (output != nullptr) {
            read = files.SendDistantFile(uri, *output, nullptr, &absent);
            found.streamed = true;
        } else {
            read = files.ReadDistantFile(uri, content, &absent);
        }
    }
    const bool complete = read == ZOR_RESULT_SUCCESS && created;
    if (output != nullptr && !complete) {
        found.streamed = false;
        // An output that can take back what it got (memory) is emptied for
        // the next location, whatever this one announced; bytes that went out
        // cannot be taken back, and the read that wrote them answers.
        const bool refused = read == ZOR_RESULT_WRITE_NOT_ALLOWED;
        const bool wentOut = output->Written() > 0;
        if (refused || (!output->Rewind() && wentOut)) {
            found.endsWalk = true;
            found.result = C_Status(read == ZOR_RESULT_SUCCESS ? ZOR_RESULT_FAILURE : read);
            return found;
        }
    }
    if (uri.toString().empty()) {
        found.result = C_Status::Failure();
    } else if (read == ZOR_RESULT_SUCCESS) {
        if (created) {
            found.answer = Answer::kFound;
            found.result = C_Status::Ok();
        } else {
            found.keepsResult = true;
            found.unreadable = true;
            found.failure = C_Status::Failure();
        }
    } else {
        found.result = C_Status(read);
        found.unreadable = !absent;
        found.failure = C_Status(read);
    }
    // Nothing tells whether a distant file may be written: it is not.
    found.writable = false;
    return found;
}

C_Status C_DistantLocation::CreateAndOpen(const std::string& repositoryName,
                                          const std::string& fileName, int32_t& handle) const {
    std::string path;
    if (!cache.CreateCacheFile("", repositoryName, fileName, path)) return C_Status::Failure();
    Poco::Path workingCopy;
    C_Status result = C_LocalFileAccessor::ParsePath(path, workingCopy);
    if (result.IsOk()) result = files.OpenLocalFile(workingCopy, handle);
    if (result.IsOk()) {
        result = rule.GetURI().toString().empty()
                     ? C_Status::Failure()
                     : files.CreateDistant(rule.GetURI(), workingCopy, fileName, steps);
        // The caller gets no handle on failure: do not leave one open.
        if (!result.IsOk()) files.CloseHandle(handle);
    }
    if (!result.IsOk()) cache.RemoveFromCache(repositoryName, fileName);
    return result;
}

C_Status C_DistantLocation::WriteBack(int32_t handle) const {
    return files.WriteBackDistant(handle, steps, rule.GetURI());
}

C_Status C_DistantLocation::Store(const std::string& source, const std::string& /*repositoryName*/,
                                  const std::string& storedName) const {
    Poco::Path parsed;
    const C_Status made = C_LocalFileAccessor::ParsePath(source, parsed);
    if (!made.IsOk()) return made;
    return files.StoreDistant(parsed, rule.GetURI(), storedName, steps);
}

bool C_DistantLocation::Keep(const std::string& /*repositoryName*/, const std::string& storedName,
                             const std::string& folder, const std::string& name) const {
    // A server is written plain or zipped only; the other stackings store
    // nothing there.
    if (steps.IsEmpty()) {
        const Poco::URI at = C_DistantFileAccessor(rule.GetURI()).WriteTarget(storedName);
        // Written as it arrives, never held whole.
        try {
            Poco::FileOutputStream out(folder + name, std::ios::binary | std::ios::trunc);
            bool kept = files.ReadDistantFile(at, out) == ZOR_RESULT_SUCCESS;
            out.flush();
            kept = kept && out.good();
            out.close();
            return kept;
        } catch (const Poco::Exception& error) {
            C_LogManager::GetInstance()->Error("%s", error.displayText().c_str());
            return false;
        }
    }
    if (steps.IsZipOnly()) {
        return files.ReadDistantZip(rule.GetURI(), storedName, folder + name).IsOk();
    }
    return false;
}

void C_DistantLocation::LogDeleteRequest() const {
    C_LogManager::GetInstance()->Information("Delete file from %s URI required.",
                                             rule.GetURI().getPath().c_str());
}

C_Status C_DistantLocation::Delete(const std::string& /*repositoryName*/,
                                   const std::string& fileName) const {
    return files.DeleteDistant(rule.GetURI(), fileName, steps);
}

bool C_DistantLocation::List(const std::string& /*repositoryName*/, const std::string& subFolder,
                             std::vector<std::pair<std::string, bool>>& list,
                             C_Status& result) const {
    if (!StoresOnServer()) {
        // Enciphering server rules are not listed: their names could not be
        // read back as listed.
        result = C_Status::Failure();
        return false;
    }
    result = files.ListDistant(rule.GetURI(), subFolder, rule.GetListFormat(), list, steps);
    return true;
}

C_StoredLocation C_DistantLocation::StoredAt(const std::string& /*repositoryName*/,
                                             const std::string& fileName,
                                             C_StoredLocation::Use use) const {
    return C_StoredLocation::OfServer(rule.GetURI(), steps, fileName, use);
}
