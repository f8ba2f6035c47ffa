#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "accessor/C_Location.h"

// A local or network folder. A file stored plain is served where it lies;
// a file stored through conversions is read into a working copy in the cache
// and stored back through the same steps at close.
class C_LocalLocation : public C_Location {
  public:
    C_LocalLocation(const C_LocationRule& rule, C_FileManager& files, C_CacheManager& cache);
    ~C_LocalLocation() override;

    Found Find(const Request& request, std::string& path) const override;
    bool HasAddress() const override;
    bool ServesStoredFile() const override { return steps.IsEmpty(); }
    bool HandsOverEnciphered() const override { return steps.IsCipherOnly(); }
    bool IsFolder(const std::string& utf8Folder) const override;

    C_Status CreateAndOpen(const std::string& repositoryName, const std::string& fileName,
                           int32_t& handle) const override;
    C_Status WriteBack(int32_t handle) const override;
    C_Status Store(const std::string& source, const std::string& repositoryName,
                   const std::string& storedName) const override;
    bool NamesFailedStores() const override { return true; }
    bool Keep(const std::string& repositoryName, const std::string& storedName,
              const std::string& folder, const std::string& name) const override;

    void LogDeleteRequest() const override;
    C_Status Delete(const std::string& repositoryName, const std::string& fileName) const override;
    bool List(const std::string& repositoryName, const std::string& subFolder,
              std::vector<std::pair<std::string, bool>>& list, C_Status& result) const override;

    C_StoredLocation StoredAt(const std::string& repositoryName, const std::string& fileName,
                              C_StoredLocation::Use use) const override;
};
