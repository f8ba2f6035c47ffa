/*
 * Removes a URI's login from text by plain search and replace, without parsing the text. The user
 * name, the password and the two joined are each expanded into their possible spellings, and each
 * spelling is searched for in turn. The URI display drops the user information first and then goes
 * through the same replacement, in case the password recurs elsewhere in it.
 */
#include "storage/C_SecretScrubber.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <vector>

namespace {

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
    // An empty search text matches at every position, so the loop would never end.
    if (what.empty()) return;
    std::string::size_type at = 0;
    while ((at = text.find(what, at)) != std::string::npos) {
        text.replace(at, what.size(), with);
        // Resuming behind the replacement keeps a password of "*" from matching inside its own
        // "***" forever.
        at += with.size();
    }
}

// The spellings under which a secret may show in a text: as stored, and
// percent-encoded the ways URI texts and servers echo it (with or without
// "@" and ":" escaped).
std::vector<std::string> Spellings(const std::string& secret) {
    std::vector<std::string> forms;
    if (secret.empty()) return forms;
    forms.push_back(secret);
    // For example, "a@b" is kept as "a@b" and "a%40b"; repeated results are dropped.
    for (const char* reserved : {"", "@", ":", ":@", ":@/?#[]", "!$&'()*+,;=:@/?#[]"}) {
        std::string encoded;
        try {
            Poco::URI::encode(secret, reserved, encoded);
        } catch (...) {
            continue;
        }
        if (std::find(forms.begin(), forms.end(), encoded) == forms.end()) {
            forms.push_back(encoded);
        }
    }
    return forms;
}

}  // namespace

std::string C_SecretScrubber::UriText(const Poco::URI& uri) {
    try {
        Poco::URI bare(uri);
        bare.setUserInfo("");
        return Scrub(bare.toString(), uri);
    } catch (...) {
        return std::string();
    }
}

std::string C_SecretScrubber::Scrub(const std::string& text, const Poco::URI& uri) {
    std::string result(text);
    const std::string& userInfo = uri.getUserInfo();
    if (userInfo.empty()) return result;
    std::string::size_type colon = userInfo.find(':');
    std::vector<std::string> users = Spellings(userInfo.substr(0, colon));
    // An empty user name has no spellings, but ":pw@" must still go, so one empty entry keeps the
    // loop below running.
    if (users.empty()) users.push_back(std::string());
    std::vector<std::string> passwords;
    if (colon != std::string::npos) passwords = Spellings(userInfo.substr(colon + 1));
    // The whole user information first, so that a URI loses it with its "@".
    for (const std::string& form : Spellings(userInfo)) ReplaceAll(result, form + "@", "");
    for (const std::string& user : users) {
        if (colon == std::string::npos) {
            ReplaceAll(result, user + "@", "");
            continue;
        }
        ReplaceAll(result, user + ":@", "");
        for (const std::string& password : passwords) {
            ReplaceAll(result, user + ":" + password + "@", "");
        }
    }
    // Masking comes last: done earlier, it would break up the "user:password@" matches above.
    for (const std::string& password : passwords) ReplaceAll(result, password, "***");
    return result;
}
