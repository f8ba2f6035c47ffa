#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/TestSystem.h"

// Helpers for tests that set the library up from a ZOR.xml of their own.
namespace inittest {

// A fresh folder under the system temporary folder, removed with its content.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The folder, without a trailing separator.
    const std::string& Path() const { return path; }
    // A name below it written with "/", spelt with the system's separator as
    // the library spells the paths it gives back and logs.
    std::string File(const std::string& name) const {
        return path + testsystem::Sep() + testsystem::NativePath(name);
    }

  private:
    std::string path;
};

void WriteFile(const std::string& path, const std::string& content);
bool Exists(const std::string& path);
// The lines of a text file (without their line ends); empty when unreadable.
std::vector<std::string> ReadLines(const std::string& path);
bool HasLine(const std::vector<std::string>& lines, const std::string& line);

// A whole ZOR.xml: the log on (in the working folder) and one repository
// "DEFAULT" whose LocationRules element holds `rules`.
std::string ConfigWithRules(const std::string& rules, const std::string& settings = "");
// A whole ZOR.xml with the log on and the given repositories (each a name and
// the inner XML of its LocationRules element).
std::string ConfigWithRepositories(
    const std::vector<std::pair<std::string, std::string>>& repositories);
// A local location rule on `folder` with the given ExtraOperations.
std::string LocalRuleXml(const std::string& folder, const std::string& operations = "");

}  // namespace inittest
