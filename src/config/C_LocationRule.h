#pragma once

#include <Poco/Path.h>
#include <Poco/URI.h>

#include <cstdint>
#include <string>

// One place where files of a repository may live (a local or network folder,
// or a distant HTTP/FTP location) and how they are stored there. A plain
// value: copying copies every field.
class C_LocationRule {
  public:
    C_LocationRule();
    virtual ~C_LocationRule();
    C_LocationRule(const C_LocationRule&) = default;
    C_LocationRule& operator=(const C_LocationRule&) = default;

    // 0: no address; 1: local or network folder (GetPath); 2: distant (GetURI).
    uint32_t GetRuleType() const;
    Poco::URI GetURI() const;
    Poco::Path GetPath() const;
    bool IsCopyToCache() const;
    Poco::Path GetCopyToPath() const;
    bool HasCopyToPath() const;
    bool IsCompressed() const;
    bool IsCiphered() const;
    std::string GetListFormat() const;

    // 0 none, 1 zip only, 2 cipher only, 3 cipher declared before compression,
    // 4 compression declared before cipher.
    uint32_t GetConversionType() const;

    void SetRuleType(uint32_t type);
    void SetURI(const Poco::URI& value);
    void SetPath(const Poco::Path& value);
    void SetCopyToCache(bool value);
    void SetCopyToPath(const Poco::Path& value);
    void SetConversionOrder(uint32_t order);

    // The filtering setters: anything but the accepted spellings changes nothing.
    void SetCompression(const std::string& value);  // "zip" or "ZIP"
    void SetCipher(const std::string& value);       // "AES" or "aes"
    void SetListFormat(const std::string& value);   // "Unix", "Ms-dos", "Mac", "Os2"

  private:
    uint32_t ruleType;
    Poco::URI uri;
    Poco::Path path;
    bool copyToCache;
    Poco::Path copyToPath;
    int32_t compressed;
    int32_t ciphered;
    uint32_t conversionOrder;
    std::string listFormat;
};
