/*
 * Keeps a repository's name and its rules in the order given, and hands out copies, so changing a
 * returned rule does not alter the list.
 */
#include "config/C_VirtualRepository.h"

C_VirtualRepository::C_VirtualRepository() = default;

C_VirtualRepository::C_VirtualRepository(const std::string& repositoryName)
    : name(repositoryName) {}

C_VirtualRepository::~C_VirtualRepository() = default;

std::string C_VirtualRepository::GetName() const { return name; }

size_t C_VirtualRepository::GetRuleCount() const { return rules.size(); }

C_LocationRule C_VirtualRepository::GetRule(size_t index) const {
    // An empty list takes this path for every index.
    if (index >= rules.size()) return C_LocationRule();
    return rules[index];
}

void C_VirtualRepository::SetRules(const std::vector<C_LocationRule>& list) { rules = list; }
