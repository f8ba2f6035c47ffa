#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "config/C_LocationRule.h"
#include "config/C_VirtualRepository.h"

// The facade: the one object behind every export. Owns the repositories built
// from ZOR.xml and the state shared by all operations.
class C_VirtualDataAccessor {
  public:
    static C_VirtualDataAccessor* GetInstance();
    virtual ~C_VirtualDataAccessor();

    C_VirtualDataAccessor(const C_VirtualDataAccessor&) = delete;
    C_VirtualDataAccessor& operator=(const C_VirtualDataAccessor&) = delete;

    // (Re)initialises from ZOR.xml in workingPath (Latin-1 host text). Open
    // files, cache and background tasks survive a re-initialisation.
    int32_t Init(const std::string& workingPath);
    bool IsInitialized() const;

    // Determines the host executable's directory, the value of
    // "${application.dir}".
    bool SetApplicationDir();
    std::string GetApplicationDir() const;

    // Building the repositories from the loaded configuration.
    bool InitRepositories();
    std::vector<C_LocationRule> CreateLocationRules(const std::string& repositoryName, bool& ok);
    // `position` counts from 1.
    C_LocationRule CreateLocationRule(const std::string& repositoryName, int position, bool& ok);

    // Copies the repository `name` (exact, case-sensitive) into `out`. When it
    // is unknown, logs it and answers false; callers then return 17.
    bool FindRepository(const std::string& name, C_VirtualRepository& out) const;

    // The rule through which the latest resolution succeeded.
    C_LocationRule GetCurrentRule() const;
    void SetCurrentRule(const C_LocationRule& rule);

    // Settings read by Init for the cipher and network layers.
    // The key file, resolved against the working directory; empty when not set.
    std::string GetCipherKeyFile() const;
    // Seconds; 30 unless the configuration gives a positive whole number.
    int GetNetworkTimeout() const;

  private:
    C_VirtualDataAccessor();
    void ReadExtraSettings(const std::string& workingFolder);

    // Serialises Init: it rebuilds the table and uses the configuration reader.
    std::mutex initGuard;

    // Guards repositories, applicationDir and the extra settings.
    mutable std::mutex stateGuard;
    std::map<std::string, C_VirtualRepository> repositories;

    // Later members, in this order: the cache manager (C_CacheManager), the
    // file manager (C_FileManager, the table of open files) and the thread
    // manager (C_ThreadManager). Construct them before anything that uses
    // them; the thread manager is destroyed first.

    mutable std::mutex currentRuleGuard;
    C_LocationRule currentRule;

    std::atomic<bool> initialized;
    std::string applicationDir;

    std::string cipherKeyFile;
    int networkTimeout;
};
