#pragma once

#include <memory>

#include "accessor/C_Location.h"
#include "config/C_LocationRule.h"
#include "config/C_VirtualRepository.h"

class C_CacheManager;
class C_FileManager;

// Builds the location of a rule. Each kind of location is registered here
// under the rule type that ZOR.xml's address gives (a folder path, a server
// scheme); this is the one place that asks a rule for its type, so a new
// kind of place is one new C_Location and one line in the table.
class C_LocationBuilder {
  public:
    // Null when no kind of location is registered for the rule's type (a
    // rule without an address).
    static std::shared_ptr<const C_Location> Build(const C_LocationRule& rule, C_FileManager& files,
                                                   C_CacheManager& cache);
    // The locations of every rule of the repository, in rule order.
    static C_LocationList BuildAll(const C_VirtualRepository& repository, C_FileManager& files,
                                   C_CacheManager& cache);
};
