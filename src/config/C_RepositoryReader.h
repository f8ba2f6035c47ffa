#pragma once

#include <map>
#include <string>
#include <vector>

#include "config/C_LocationRule.h"
#include "config/C_VirtualRepository.h"

// Reads the repositories and their location rules from the loaded
// configuration (C_ZORConfig), logging each step as it goes.
// "${application.dir}" in a folder stands for `applicationDir`.
class C_RepositoryReader {
  public:
    explicit C_RepositoryReader(std::string applicationDir);
    virtual ~C_RepositoryReader();

    // Every repository into `built`; false when reading stopped (what was
    // read so far stays in `built`).
    bool ReadAll(std::map<std::string, C_VirtualRepository>& built);
    // The rules of one repository; a rule without a usable address is left
    // out and the rest move up.
    std::vector<C_LocationRule> ReadRules(const std::string& repositoryName, bool& ok);
    // One rule; `position` counts from 1.
    C_LocationRule ReadRule(const std::string& repositoryName, int position, bool& ok);

  private:
    std::string applicationDir;
};
