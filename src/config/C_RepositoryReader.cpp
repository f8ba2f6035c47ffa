/*
 * Turns the loaded configuration into repositories by running XPath queries built from a name and
 * 1-based positions. ReadAll walks the repositories, ReadRules the rules of one of them, and
 * ReadRule builds a single rule from its address and then its extra operations. Failures weigh
 * differently by level: a repository whose rules cannot be counted stops the whole reading, a rule
 * without an address is dropped, and an operation that cannot be used is skipped. The
 * configuration must be open beforehand, otherwise the first count fails.
 */
#include "config/C_RepositoryReader.h"

#include <Poco/Exception.h>
#include <Poco/Path.h>
#include <Poco/URI.h>

#include <utility>

#include "config/C_ZORConfig.h"
#include "config/Helpers.h"
#include "platform/C_LogManager.h"
#include "platform/C_Platform.h"

// Each path extends the one before by literal concatenation, so the format arguments follow the
// same order: repository name, rule position, operation position. XPath converts the quoted
// position to a number before comparing.
#define ZOR_XPATH_REPOSITORIES "//ZORConfiguration/VirtualRepositories/VirtualRepository"
#define ZOR_XPATH_RULES ZOR_XPATH_REPOSITORIES "[@name='%s']/LocationRules/LocationRule"
#define ZOR_XPATH_RULE ZOR_XPATH_RULES "[position()='%d']"
#define ZOR_XPATH_OPERATIONS ZOR_XPATH_RULE "/ExtraOperations/ExtraOperation"

namespace {

const char* const kPlaceholder = "${application.dir}";

// Text without the placeholder stays as it is, and a second occurrence is kept. With "/opt/app" as
// the folder, "${application.dir}/data" becomes "/opt/app/data".
void ReplaceFirst(std::string& text, const std::string& what, const std::string& by) {
    std::string::size_type at = text.find(what);
    if (at != std::string::npos) text.replace(at, what.size(), by);
}

// Poco::Path takes a last segment without a separator after it as a file name; the separator makes
// it a folder.
void AppendSeparator(std::string& text) {
    const char separator = C_Platform::Separator();
    if (text.empty() || text.back() != separator) text.push_back(separator);
}

}  // namespace

C_RepositoryReader::C_RepositoryReader(std::string folder) : applicationDir(std::move(folder)) {}

C_RepositoryReader::~C_RepositoryReader() = default;

bool C_RepositoryReader::ReadAll(std::map<std::string, C_VirtualRepository>& built) {
    C_LogManager* log = C_LogManager::GetInstance();
    C_ZORConfig* config = C_ZORConfig::GetInstance();

    int count = 0;
    if (!config->GetCount(ZOR_XPATH_REPOSITORIES, count)) {
        log->ErrorVerbatim(
            "Initializing virtual repositories. Error while retrieving the count of "
            "repositories.");
        return false;
    }
    // A query that matches nothing is a successful count of 0, so it needs its own test besides
    // the failed read above.
    if (count <= 0) {
        log->ErrorVerbatim(
            "Error while initializing virtual repositories. No repository to create.");
        return false;
    }
    log->InformationVerbatim("Initializing virtual repositories. %d repositories to create.",
                             count);

    for (int i = 1; i <= count; ++i) {
        std::string name;
        // An absent name attribute does not fail here: it reads as "" with a true result. The
        // rules query for [@name=''] then does not match that element.
        if (!config->GetData(
                Helpers::FormatString(ZOR_XPATH_REPOSITORIES "[position()='%d']/@name", i), name)) {
            log->ErrorVerbatim(
                "Initializing virtual repositories. Error while retrieving the name of "
                "repository number %d.",
                i);
            return false;
        }
        log->InformationVerbatim(
            "Initializing virtual repositories. Creating repository number %d : %s.", i,
            name.c_str());
        bool ok = false;
        std::vector<C_LocationRule> rules = ReadRules(name, ok);
        // Repositories stored by earlier passes stay in `built`, so a caller that gets false may
        // hold a partial map.
        if (!ok) return false;
        C_VirtualRepository repository(name);
        repository.SetRules(rules);
        // The map holds one entry per name: a repeated name replaces the earlier repository.
        built[name] = repository;
    }
    return true;
}

// `ok` tells whether the rules could be counted and there was at least one, not whether any was
// usable: if all of them are dropped, the list is empty and `ok` is true. If the second of three
// rules has no address, the third ends at index 1, so an index in the list is not a position in
// the configuration.
std::vector<C_LocationRule> C_RepositoryReader::ReadRules(const std::string& name, bool& ok) {
    C_LogManager* log = C_LogManager::GetInstance();
    std::vector<C_LocationRule> rules;
    int count = 0;
    if (!C_ZORConfig::GetInstance()->GetCount(Helpers::FormatString(ZOR_XPATH_RULES, name.c_str()),
                                              count)) {
        log->ErrorVerbatim(
            "Initializing virtual repository %s. Error while retrieving the count of rules.",
            name.c_str());
        ok = false;
        return rules;
    }
    if (count <= 0) {
        log->ErrorVerbatim("Error while initializing virtual repository %s. No rule to create.",
                           name.c_str());
        ok = false;
        return rules;
    }
    log->InformationVerbatim("Initializing %s virtual repository. %d rules to create.",
                             name.c_str(), count);
    for (int position = 1; position <= count; ++position) {
        bool ruleOk = false;
        C_LocationRule rule = ReadRule(name, position, ruleOk);
        // A rule without a usable address is left out; the rest move up.
        if (ruleOk) rules.push_back(rule);
    }
    ok = true;
    return rules;
}

// Works in two steps: the address decides whether the rule exists at all, then the extra
// operations refine it. On failure the answer is a default rule of type 0 with `ok` false, which
// ReadRules discards.
C_LocationRule C_RepositoryReader::ReadRule(const std::string& name, int p, bool& ok) {
    C_LogManager* log = C_LogManager::GetInstance();
    C_ZORConfig* config = C_ZORConfig::GetInstance();
    const char* repository = name.c_str();
    const std::string& appDir = applicationDir;
    C_LocationRule rule;
    bool addressRetrieved = false;

    // Local address: Path wins whenever it is given.
    std::string utf8Text;
    // GetData also succeeds with "" for an absent element, so the emptiness test is what sends a
    // rule without Path to the distant branch.
    if (config->GetData(Helpers::FormatString(ZOR_XPATH_RULE "/Address/Path", repository, p),
                        utf8Text) &&
        !utf8Text.empty()) {
        ReplaceFirst(utf8Text, kPlaceholder, appDir);
        // This runs after the replacement, so that a text made of the placeholder alone also ends
        // with a separator: "/opt/app" gives "/opt/app/".
        AppendSeparator(utf8Text);
        rule.SetRuleType(1);
        log->InformationVerbatim(
            "Initializing %s virtual repository. Path of rule number %d is %s.", repository, p,
            utf8Text.c_str());
        try {
            rule.SetPath(Poco::Path(utf8Text));
            addressRetrieved = true;
        } catch (const Poco::Exception&) {
            // The type was already set to 1; starting again from a default rule avoids a local
            // rule without a path. Scheme is not tried afterwards, because a Path that was given
            // excludes it.
            rule = C_LocationRule();
        }
    } else {
        std::string scheme;
        if (config->GetData(Helpers::FormatString(ZOR_XPATH_RULE "/Address/Scheme", repository, p),
                            scheme) &&
            !scheme.empty()) {
            // Poco::URI throws on parts it cannot parse, such as a bad port in the authority. One
            // handler covers all the parts, so a half-built address is not kept.
            try {
                Poco::URI uri;
                uri.setScheme(scheme);
                std::string text;
                if (config->GetData(
                        Helpers::FormatString(ZOR_XPATH_RULE "/Address/Authority", repository, p),
                        text)) {
                    uri.setAuthority(text);
                }
                if (config->GetData(
                        Helpers::FormatString(ZOR_XPATH_RULE "/Address/URIPath", repository, p),
                        text)) {
                    uri.setPath(text);
                }
                std::string login;
                if (config->GetData(
                        Helpers::FormatString(ZOR_XPATH_RULE "/Address/Login", repository, p),
                        login)) {
                    // setUserInfo decodes percent escapes: escape the credentials
                    // first so that a password holding "%" arrives as written.
                    std::string escapedLogin;
                    Poco::URI::encode(login, "", escapedLogin);
                    // The user info is complete with an empty password at this point, and stays so
                    // if the password cannot be read.
                    uri.setUserInfo(escapedLogin + ":");
                    std::string password;
                    if (config->GetData(Helpers::FormatString(ZOR_XPATH_RULE "/Address/Password",
                                                              repository, p),
                                        password)) {
                        std::string escapedPassword;
                        // A password "a%41" is escaped to "a%2541", which setUserInfo decodes back
                        // to "a%41"; unescaped, it would arrive as "aA".
                        Poco::URI::encode(password, "", escapedPassword);
                        uri.setUserInfo(escapedLogin + ":" + escapedPassword);
                    }
                }
                if (config->GetData(
                        Helpers::FormatString(ZOR_XPATH_RULE "/Address/ListFormat", repository, p),
                        text)) {
                    rule.SetListFormat(text);
                }
                rule.SetRuleType(2);
                rule.SetURI(uri);
                addressRetrieved = true;
            } catch (const Poco::Exception&) {
                rule = C_LocationRule();
            }
        }
    }

    if (!addressRetrieved) {
        log->ErrorVerbatim(
            "Initializing virtual repository %s. Error while retrieving the address of rule "
            "number %d.",
            repository, p);
        ok = false;
        return rule;
    }

    int count = 0;
    if (!config->GetCount(Helpers::FormatString(ZOR_XPATH_OPERATIONS, repository, p), count)) {
        count = 0;
        log->ErrorVerbatim(
            "Initializing virtual repository %s.  Error while retreiving extra operations fo "
            "rule number %d",
            repository, p);
    }
    // Having no operations does not reject the rule: the loop below makes no pass and `ok` still
    // becomes true.
    if (count <= 0) {
        log->ErrorVerbatim(
            "Initializing virtual repository %s.  no extra operations fo rule number %d.",
            repository, p);
    }
    log->InformationVerbatim(
        "Initializing %s virtual repository. %d extra-operation(s) to create fo rule number %d..",
        repository, count, p);

    // Positions in the loop start at 1, so 0 stands for an operation that was not met.
    int zipPosition = 0;
    int cipherPosition = 0;
    for (int k = 1; k <= count; ++k) {
        std::string opName;
        if (!config->GetData(Helpers::FormatString(ZOR_XPATH_OPERATIONS "[position()='%d']/@name",
                                                   repository, p, k),
                             opName) ||
            opName.empty()) {
            continue;
        }
        log->InformationVerbatim(
            "Initializing %s virtual repository. Extra-operation %s of rule number %d ", repository,
            opName.c_str(), p);
        std::string value;
        if (!config->GetData(
                Helpers::FormatString(ZOR_XPATH_OPERATIONS "[position()='%d']", repository, p, k),
                value) ||
            value.empty()) {
            continue;
        }
        if (opName == "CopyTo") {
            ReplaceFirst(value, kPlaceholder, appDir);
            try {
                rule.SetCopyToPath(Poco::Path(value));
            } catch (const Poco::Exception&) {
                // The rule keeps its former copy folder.
            }
        } else if (opName == "CopyToCache") {
            // The comparison is exact: "yes" or "true" leaves the cache off.
            if (value == "Yes") {
                log->InformationVerbatim(
                    "Initializing %s virtual repository. Cache enabled for rule number %d.",
                    repository, p);
                rule.SetCopyToCache(true);
            }
        } else if (opName == "Compression") {
            log->InformationVerbatim(
                "Initializing %s virtual repository. Compression zip activated for rule number %d ",
                repository, p);
            rule.SetCompression(value);
            // The position is noted even if SetCompression ignored the value; the flags tested
            // after the loop decide whether it is used. With several entries the last position
            // stands.
            zipPosition = k;
        } else if (opName == "Cipher") {
            log->InformationVerbatim(
                "Initializing %s virtual repository. cipher %s activated for rule number %d",
                repository, value.c_str(), p);
            rule.SetCipher(value);
            cipherPosition = k;
        }
    }
    // Compression at position 1 and Cipher at 2 give 4; the reverse gives 3. The positions cannot
    // be equal here, since one operation has one name. The order must be stored when both flags
    // are set, because GetConversionType then returns it unchanged.
    if (rule.IsCompressed() && rule.IsCiphered()) {
        rule.SetConversionOrder(cipherPosition >= zipPosition ? 4 : 3);
    }
    ok = true;
    return rule;
}
