#pragma once

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <mutex>
#include <string>

#include "platform/C_Status.h"

// Reader of the configuration file ZOR.xml: loads one document and answers
// XPath questions about it with text or numbers.
class C_ZORConfig {
  public:
    static C_ZORConfig* GetInstance();
    virtual ~C_ZORConfig();

    C_ZORConfig(const C_ZORConfig&) = delete;
    C_ZORConfig& operator=(const C_ZORConfig&) = delete;

    // Loads the file at `path` (file-system form), replacing any loaded one.
    // A file that is missing or cannot be parsed answers
    // ZOR_RESULT_CONFIG_ERROR with what went wrong ("configuration file ...
    // not found.", "... cannot be read."); what the parser said is logged.
    C_Status OpenFile(const std::string& path);
    bool CloseFile();
    bool IsOpen() const;

    // The XPath result as text (UTF-8). An absent node reads as the empty text
    // with success.
    bool GetData(const std::string& xpath, std::string& out);
    // The XPath result as a whole number, truncated toward zero.
    bool GetIntData(const std::string& xpath, int& out);
    // The number of nodes `xpath` selects.
    bool GetCount(const std::string& xpath, int& out);

  private:
    C_ZORConfig();
    void CloseLocked();
    // Runs `xpath`, logging a failure under `caller`; null when closed or failed.
    xmlXPathObjectPtr Evaluate(const char* caller, const std::string& xpath);
    bool EvaluateText(const char* caller, const std::string& xpath, std::string& out);

    bool parserInitialized;
    bool isOpen;
    xmlDocPtr document;
    xmlXPathContextPtr context;
    mutable std::mutex guard;
};
