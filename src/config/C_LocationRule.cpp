/*
 * Holds how one location is addressed and how its files are stored, as plain values written by
 * setters and read back by getters. A new rule starts at type 0 with no conversion, and the
 * conversion kind is worked out on request from the two flags and the stored order.
 */
#include "config/C_LocationRule.h"

C_LocationRule::C_LocationRule()
    : ruleType(0), copyToCache(false), compressed(0), ciphered(0), conversionOrder(0) {}

C_LocationRule::~C_LocationRule() = default;

uint32_t C_LocationRule::GetRuleType() const { return ruleType; }

Poco::URI C_LocationRule::GetURI() const { return uri; }

Poco::Path C_LocationRule::GetPath() const { return path; }

bool C_LocationRule::IsCopyToCache() const { return copyToCache; }

Poco::Path C_LocationRule::GetCopyToPath() const { return copyToPath; }

bool C_LocationRule::HasCopyToPath() const { return !copyToPath.toString().empty(); }

bool C_LocationRule::IsCompressed() const { return compressed != 0; }

bool C_LocationRule::IsCiphered() const { return ciphered != 0; }

std::string C_LocationRule::GetListFormat() const { return listFormat; }

// The stored order counts only when both flags are set: compressed alone gives 1 whatever the
// order holds. With both flags set and no call to SetConversionOrder, the answer is the initial 0.
uint32_t C_LocationRule::GetConversionType() const {
    if (compressed && ciphered) return conversionOrder;
    if (compressed) return 1;
    if (ciphered) return 2;
    return 0;
}

void C_LocationRule::SetRuleType(uint32_t type) { ruleType = type; }

void C_LocationRule::SetURI(const Poco::URI& value) { uri = value; }

void C_LocationRule::SetPath(const Poco::Path& value) { path = value; }

void C_LocationRule::SetCopyToCache(bool value) { copyToCache = value; }

void C_LocationRule::SetCopyToPath(const Poco::Path& value) { copyToPath = value; }

void C_LocationRule::SetConversionOrder(uint32_t order) { conversionOrder = order; }

// This can raise the flag but not lower it; assigning a new rule clears it.
void C_LocationRule::SetCompression(const std::string& value) {
    if (value == "zip" || value == "ZIP") compressed = 1;
}

void C_LocationRule::SetCipher(const std::string& value) {
    if (value == "AES" || value == "aes") ciphered = 1;
}

void C_LocationRule::SetListFormat(const std::string& value) {
    if (value == "Unix" || value == "Ms-dos" || value == "Mac" || value == "Os2") {
        listFormat = value;
    }
}
