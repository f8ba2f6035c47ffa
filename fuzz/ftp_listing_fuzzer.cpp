// The FTP listing parser on any listing text, in every layout.
//
// Input: one byte choosing the layout, then the name list (NLST) and the full
// listing (LIST), separated by the first NUL byte (without one, the same text
// serves as both). Every entry must carry a non-empty line of the name list,
// there is at most one entry per line of the full listing, entries already in
// the list stay, and an unknown layout flags nothing as a directory.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "FuzzScratch.h"
#include "storage/C_FtpListing.h"

namespace {

const char* const kFormats[] = {"Unix", "UNIX", "Ms-dos", "MS-DOS", "Mac",
                                "MAC",  "Os2",  "OS2",    "",       "unix"};
const std::size_t kFormatCount = sizeof kFormats / sizeof kFormats[0];

bool Known(const std::string& format) { return !format.empty() && format != "unix"; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string format = kFormats[data[0] % kFormatCount];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string::size_type nul = text.find('\0');
    const std::string names = nul == std::string::npos ? text : text.substr(0, nul);
    const std::string full = nul == std::string::npos ? text : text.substr(nul + 1);

    C_FtpListing::EntryList list = {{"kept", false}};
    C_FtpListing::Parse(names, full, format, list);

    const std::vector<std::string> nameLines = C_FtpListing::SplitLines(names);
    const std::set<std::string> nameSet(nameLines.begin(), nameLines.end());
    FUZZ_CHECK(!list.empty() && list.front() == std::make_pair(std::string("kept"), false));
    FUZZ_CHECK(list.size() - 1 <= C_FtpListing::SplitLines(full).size());
    for (std::size_t i = 1; i < list.size(); ++i) {
        const std::string& name = list[i].first;
        FUZZ_CHECK(!name.empty());
        FUZZ_CHECK(name.find('\n') == std::string::npos);
        FUZZ_CHECK(nameSet.count(name) == 1);
        if (!Known(format)) FUZZ_CHECK(!list[i].second);
    }
    return 0;
}
