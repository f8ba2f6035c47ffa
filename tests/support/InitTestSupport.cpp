/*
 * Writes and reads small text files for tests and assembles ZOR.xml documents by joining strings.
 * The config builders return text and touch no file; a test stores it with WriteFile, usually in a
 * TempFolder. LocalRuleXml makes rule elements that fit the rules argument of either builder.
 */
#include "support/InitTestSupport.h"

#include <Poco/File.h>
#include <Poco/Path.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "support/TestSystem.h"

namespace inittest {

TempFolder::TempFolder() {
    path = testsystem::MakeTemporaryFolder(Poco::Path::temp() + "zor-init-");
}

// Read-only files that the library left behind its writes go too.
TempFolder::~TempFolder() { testsystem::RemoveTree(path); }

void WriteFile(const std::string& path, const std::string& content) {
    // The parent folder has to exist already, as nothing here creates it. Binary mode keeps line
    // ends as given.
    std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
    out << content;
}

bool Exists(const std::string& path) { return Poco::File(path).exists(); }

std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // The file is read in binary, so "a\r\n" arrives as "a\r" and is cut to "a". A closing
        // line end adds no empty line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& candidate : lines) {
        if (candidate == line) return true;
    }
    return false;
}

// Both arguments go in unescaped and must be well-formed XML; `settings` lands inside the ZOR
// element, after Log.
std::string ConfigWithRules(const std::string& rules, const std::string& settings) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<ZORConfiguration>\n"
           "  <ZOR><Log Enabled=\"Yes\"><MaxSize>1 M</MaxSize></Log>" +
           settings +
           "</ZOR>\n"
           "  <VirtualRepositories>\n"
           "    <VirtualRepository name=\"DEFAULT\"><LocationRules>\n" +
           rules +
           "    </LocationRules></VirtualRepository>\n"
           "  </VirtualRepositories>\n"
           "</ZORConfiguration>\n";
}

std::string ConfigWithRepositories(
    const std::vector<std::pair<std::string, std::string>>& repositories) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZORConfiguration>\n"
        "<ZOR><Log Enabled=\"Yes\"><MaxSize>10 M</MaxSize></Log></ZOR>\n<VirtualRepositories>\n";
    // Repositories keep the order of the list; an empty list leaves VirtualRepositories without
    // children.
    for (const auto& repository : repositories) {
        xml += "<VirtualRepository name=\"" + repository.first + "\"><LocationRules>" +
               repository.second + "</LocationRules></VirtualRepository>\n";
    }
    return xml + "</VirtualRepositories>\n</ZORConfiguration>\n";
}

std::string LocalRuleXml(const std::string& folder, const std::string& operations) {
    // `folder` is not escaped either, so a path containing "&" has to come in as "&amp;".
    return "<LocationRule><Address><Path>" + folder + "</Path></Address><ExtraOperations>" +
           operations + "</ExtraOperations></LocationRule>";
}

}  // namespace inittest
