/*
 * Copies the rule and derives its conversion steps once; both managers are held by reference and
 * must outlive the location.
 */
#include "accessor/C_Location.h"

C_Location::C_Location(const C_LocationRule& locationRule, C_FileManager& fileManager,
                       C_CacheManager& cacheManager)
    : rule(locationRule),
      steps(C_ConversionSteps::OfKind(locationRule.GetConversionType())),
      files(fileManager),
      cache(cacheManager) {}

C_Location::~C_Location() = default;
