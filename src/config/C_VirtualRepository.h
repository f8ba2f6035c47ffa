#pragma once

#include <string>
#include <vector>

#include "config/C_LocationRule.h"

// A named, ordered list of location rules; the order is the order in which
// the locations are tried. A plain value.
class C_VirtualRepository {
  public:
    C_VirtualRepository();
    explicit C_VirtualRepository(const std::string& name);
    virtual ~C_VirtualRepository();
    C_VirtualRepository(const C_VirtualRepository&) = default;
    C_VirtualRepository& operator=(const C_VirtualRepository&) = default;

    std::string GetName() const;
    size_t GetRuleCount() const;
    // A copy of the rule at index (0-based); past the end a default rule
    // (type 0).
    C_LocationRule GetRule(size_t index) const;
    void SetRules(const std::vector<C_LocationRule>& list);

  private:
    std::vector<C_LocationRule> rules;
    std::string name;
};
