/*
 * Turns location rules into location objects by looking up each rule's type in a table of maker
 * functions. A whole repository is built by repeating that lookup for each rule in order.
 */
#include "accessor/C_LocationBuilder.h"

#include <cstdint>

#include "accessor/C_DistantLocation.h"
#include "accessor/C_LocalLocation.h"

namespace {

using Maker = std::shared_ptr<const C_Location> (*)(const C_LocationRule&, C_FileManager&,
                                                    C_CacheManager&);

// Gives constructors of different classes one function signature, so that their addresses fit the
// table's Maker pointer.
template <typename Kind>
std::shared_ptr<const C_Location> Make(const C_LocationRule& rule, C_FileManager& files,
                                       C_CacheManager& cache) {
    return std::make_shared<const Kind>(rule, files, cache);
}

struct Registration {
    uint32_t ruleType;
    Maker make;
};

// Rule types as C_LocationRule gives them: 1 a local or network folder, 2 a
// server reached by URI.
const Registration kKinds[] = {
    {1, &Make<C_LocalLocation>},
    {2, &Make<C_DistantLocation>},
};

}  // namespace

std::shared_ptr<const C_Location> C_LocationBuilder::Build(const C_LocationRule& rule,
                                                           C_FileManager& files,
                                                           C_CacheManager& cache) {
    // The first matching row wins, so a second row with the same rule type would never be reached.
    for (const Registration& kind : kKinds) {
        if (kind.ruleType == rule.GetRuleType()) return kind.make(rule, files, cache);
    }
    return nullptr;
}

C_LocationList C_LocationBuilder::BuildAll(const C_VirtualRepository& repository,
                                           C_FileManager& files, C_CacheManager& cache) {
    C_LocationList list;
    list.reserve(repository.GetRuleCount());
    for (size_t i = 0; i < repository.GetRuleCount(); ++i) {
        // A null is pushed too, keeping list index equal to rule index: if rule 1 of 0 to 2 builds
        // nothing, rule 2 still sits at index 2, the number the facade records for open files.
        list.push_back(Build(repository.GetRule(i), files, cache));
    }
    return list;
}
