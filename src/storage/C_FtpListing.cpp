#include "storage/C_FtpListing.h"

#include <sstream>

void C_FtpListing::Parse(const std::string& names, const std::string& full,
                         const std::string& format, EntryList& list) {
    const std::vector<std::string> nameLines = SplitLines(names);
    for (const std::string& line : SplitLines(full)) {
        // The first name of the short list that occurs in the line wins.
        const std::string* found = nullptr;
        for (const std::string& name : nameLines) {
            // An empty line of the name list (a blank line some servers end
            // it with) occurs in every line and would hide every entry.
            if (name.empty()) continue;
            if (line.find(name) != std::string::npos) {
                found = &name;
                break;
            }
        }
        if (!found) continue;
        list.emplace_back(*found, IsDirectoryLine(line, format));
    }
}

std::vector<std::string> C_FtpListing::SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool C_FtpListing::IsDirectoryLine(const std::string& line, const std::string& format) {
    if (format == "Ms-dos" || format == "MS-DOS") return line.find("<DIR>") != std::string::npos;
    if (format == "Unix" || format == "UNIX" || format == "Mac" || format == "MAC") {
        return !line.empty() && line[0] == 'd';
    }
    if (format == "Os2" || format == "OS2") {
        // The field after the size; servers pad the columns with runs of
        // spaces, so fields are separated by any number of them.
        std::istringstream fields(line);
        std::string size;
        std::string kind;
        fields >> size >> kind;
        return kind == "DIR";
    }
    return false;
}
