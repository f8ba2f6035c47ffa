#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "accessor/C_Location.h"

// A folder on an HTTP or FTP server. Every file found there is downloaded
// into a working copy in the cache and, when it may be written, sent back at
// close. A server holds files plain or as one-file zip archives; reads of the
// other stackings take the file as it is sent.
class C_DistantLocation : public C_Location {
  public:
    C_DistantLocation(const C_LocationRule& rule, C_FileManager& files, C_CacheManager& cache);
    ~C_DistantLocation() override;

    Found Find(const Request& request, std::string& path) const override;

    C_Status CreateAndOpen(const std::string& repositoryName, const std::string& fileName,
                           int32_t& handle) const override;
    C_Status WriteBack(int32_t handle) const override;
    C_Status Store(const std::string& source, const std::string& repositoryName,
                   const std::string& storedName) const override;
    bool Keep(const std::string& repositoryName, const std::string& storedName,
              const std::string& folder, const std::string& name) const override;

    void LogDeleteRequest() const override;
    C_Status Delete(const std::string& repositoryName, const std::string& fileName) const override;
    bool List(const std::string& repositoryName, const std::string& subFolder,
              std::vector<std::pair<std::string, bool>>& list, C_Status& result) const override;

    C_StoredLocation StoredAt(const std::string& repositoryName, const std::string& fileName,
                              C_StoredLocation::Use use) const override;

  private:
    // Plain and zip stackings have a form of their own on a server.
    bool StoresOnServer() const { return steps.IsEmpty() || steps.IsZipOnly(); }
};
