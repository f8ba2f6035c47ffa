// The configuration reader and the building of the repositories on any
// ZOR.xml bytes, through ZOR_Init as hosts call it, on a scratch working
// directory of the target's own.
//
// ZOR_Init answers one of its documented codes (0 would be an error that
// escaped the layers); on success the table holds DEFAULT and every rule has
// a folder ending with a separator or a distant address with a scheme.
// Nothing touches the network: only what ZOR_Init itself does is run.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "FuzzScratch.h"
#include "accessor/C_VirtualDataAccessor.h"
#include "platform/C_LogManager.h"
#include "platform/C_Platform.h"
#include "zor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const FuzzScratch scratch("config");
    scratch.Write("ZOR.xml", data, size);

    const int32_t result = ZOR_Init(scratch.Text().c_str());
    FUZZ_CHECK(result == ZOR_RESULT_SUCCESS || result == ZOR_RESULT_CONFIG_ERROR ||
               result == ZOR_RESULT_REPOSITORIES_ERROR);
    if (result == ZOR_RESULT_SUCCESS) {
        const std::map<std::string, C_VirtualRepository> repositories =
            C_VirtualDataAccessor::GetInstance()->GetRepositories();
        FUZZ_CHECK(repositories.count("DEFAULT") == 1);
        for (const auto& named : repositories) {
            const C_VirtualRepository& repository = named.second;
            for (std::size_t i = 0; i < repository.GetRuleCount(); ++i) {
                const C_LocationRule rule = repository.GetRule(i);
                if (rule.GetRuleType() == 1) {
                    const std::string folder = rule.GetPath().toString();
                    FUZZ_CHECK(!folder.empty() && folder.back() == C_Platform::Separator());
                } else {
                    FUZZ_CHECK(rule.GetRuleType() == 2);
                    FUZZ_CHECK(!rule.GetURI().getScheme().empty());
                }
            }
        }
    }

    // A configuration that turned the log on leaves it writing into the
    // scratch folder: turned off again (a folder that does not exist cannot
    // hold it), so that the next input starts from no log and no files.
    C_LogManager::GetInstance()->InitLog((scratch.Path() / "absent").string(), "1 M");
    FUZZ_CHECK(!C_LogManager::GetInstance()->IsInitialized());
    scratch.Clear();
    return 0;
}
