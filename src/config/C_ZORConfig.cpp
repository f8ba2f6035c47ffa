/*
 * Loads one XML document with libxml2 and answers XPath queries on it as text, whole numbers or
 * counts, through a single shared instance. OpenFile builds the document and its query context
 * together, and closing drops both. Queries pass through Evaluate, which needs an open document,
 * and their results are then cast to the wanted type. The mutex guards this state: the helpers
 * Evaluate, EvaluateText and CloseLocked take no lock and expect the caller to hold it.
 */
#include "config/C_ZORConfig.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlversion.h>

#include <Poco/Exception.h>
#include <Poco/File.h>

#include <cmath>
#include <limits>
#include <utility>

#include "platform/C_LogManager.h"
#include "zor.h"

namespace {

// Per-call parser options. Internal entities still resolve in values, but no
// external DTD or entity is loaded (no DTDLOAD, no NOENT) and nothing goes to
// the network. The process-wide parser defaults are left alone: they belong to
// the host as much as to us. Parser diagnostics stay out of the host's stderr;
// the log carries what matters.
const int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

int LastErrorCode() {
    xmlErrorPtr error = xmlGetLastError();
    return error != nullptr ? error->code : 0;
}

// Frees an XPath object on every path out of a read.
struct XPathObject {
    explicit XPathObject(xmlXPathObjectPtr object) : value(object) {}
    ~XPathObject() {
        if (value != nullptr) xmlXPathFreeObject(value);
    }
    // A copy would own the same object and free it a second time.
    XPathObject(const XPathObject&) = delete;
    XPathObject& operator=(const XPathObject&) = delete;
    xmlXPathObjectPtr value;
};

// Why `path` could not be loaded: missing, or there and unreadable.
C_Status Unreadable(const std::string& path) {
    // The existence test affects only the wording; the result code is the same in each case. A
    // file that is there but is not well-formed XML is reported as "cannot be read".
    bool exists = false;
    try {
        exists = Poco::File(path).exists();
    } catch (const Poco::Exception& error) {
        return C_Status(ZOR_RESULT_CONFIG_ERROR,
                        "configuration path error (" + error.displayText() + ").");
    }
    return C_Status(ZOR_RESULT_CONFIG_ERROR,
                    "configuration file " + path + (exists ? " cannot be read." : " not found."));
}

}  // namespace

C_ZORConfig* C_ZORConfig::GetInstance() {
    static C_ZORConfig instance;
    return &instance;
}

C_ZORConfig::C_ZORConfig()
    : parserInitialized(false), isOpen(false), document(nullptr), context(nullptr) {
    // The reader logs; make sure the log manager outlives it.
    C_LogManager::GetInstance();
    xmlInitParser();
    // Built against libxml2 2.9.4 or later.
    xmlCheckVersion(20904);
    parserInitialized = true;
}

C_ZORConfig::~C_ZORConfig() {
    std::lock_guard<std::mutex> lock(guard);
    CloseLocked();
    parserInitialized = false;
    // No xmlCleanupParser: the host may still be using libxml2.
}

C_Status C_ZORConfig::OpenFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(guard);
    if (!parserInitialized) return Unreadable(path);
    // The former document goes before the new one is parsed, so a failed open leaves the reader
    // closed rather than on the old file.
    if (document != nullptr || context != nullptr) CloseLocked();

    // Clears older errors of this thread, so that the one read below comes from this parse.
    xmlResetLastError();
    document = xmlReadFile(path.c_str(), nullptr, kParseOptions);
    if (document == nullptr || xmlDocGetRootElement(document) == nullptr) {
        xmlErrorPtr error = xmlGetLastError();
        C_LogManager::GetInstance()->InformationVerbatim(
            "C_ZORConfig: XPath error: Unable to parse file !!");
        if (error != nullptr && error->message != nullptr) {
            std::string reason(error->message);
            // libxml2 ends its messages with a line break, which would split the log entry.
            while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) {
                reason.pop_back();
            }
            C_LogManager::GetInstance()->InformationVerbatim("C_ZORConfig: %s (line %d)",
                                                             reason.c_str(), error->line);
        }
        if (document != nullptr) xmlFreeDoc(document);
        document = nullptr;
        isOpen = false;
        return Unreadable(path);
    }
    context = xmlXPathNewContext(document);
    if (context == nullptr) {
        C_LogManager::GetInstance()->InformationVerbatim(
            "C_ZORConfig: XPath error: Unable to create XPath context !!");
        xmlFreeDoc(document);
        document = nullptr;
        isOpen = false;
        return Unreadable(path);
    }
    isOpen = true;
    return C_Status::Ok();
}

bool C_ZORConfig::CloseFile() {
    std::lock_guard<std::mutex> lock(guard);
    CloseLocked();
    return true;
}

void C_ZORConfig::CloseLocked() {
    // The context points into the document without owning it, so it is freed first and the
    // document separately. The null tests and resets make repeated closing harmless.
    if (context != nullptr) xmlXPathFreeContext(context);
    if (document != nullptr) xmlFreeDoc(document);
    context = nullptr;
    document = nullptr;
    isOpen = false;
}

bool C_ZORConfig::IsOpen() const {
    std::lock_guard<std::mutex> lock(guard);
    return isOpen;
}

xmlXPathObjectPtr C_ZORConfig::Evaluate(const char* caller, const std::string& xpath) {
    // A closed reader yields null without a log entry, and the public reads then return false.
    if (!isOpen || context == nullptr) return nullptr;
    xmlResetLastError();
    xmlXPathObjectPtr object =
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath.c_str()), context);
    if (object == nullptr) {
        C_LogManager::GetInstance()->InformationVerbatim(
            "%s: XPath error: Unable to eval xpath expression: %d", caller, LastErrorCode());
    }
    return object;
}

// True means that the query could be evaluated, not that something matched: an empty node set
// casts to "". With several matches the text is that of the first node. On false `out` is
// unchanged.
bool C_ZORConfig::EvaluateText(const char* caller, const std::string& xpath, std::string& out) {
    XPathObject object(Evaluate(caller, xpath));
    if (object.value == nullptr) return false;
    xmlChar* text = xmlXPathCastToString(object.value);
    if (text == nullptr) {
        C_LogManager::GetInstance()->InformationVerbatim("%s: XPath error: Bad result type",
                                                         caller);
        return false;
    }
    out.assign(reinterpret_cast<const char*>(text));
    xmlFree(text);
    return true;
}

bool C_ZORConfig::GetData(const std::string& xpath, std::string& out) {
    std::lock_guard<std::mutex> lock(guard);
    return EvaluateText("GetData", xpath, out);
}

bool C_ZORConfig::GetIntData(const std::string& xpath, int& out) {
    std::lock_guard<std::mutex> lock(guard);
    XPathObject object(Evaluate("GetIntData", xpath));
    if (object.value == nullptr) return false;
    // A node set is read through its text, so no match, or text that is not a number, gives NaN
    // and a false result with `out` at 0. If the evaluation itself fails, `out` is left alone.
    double number = xmlXPathCastToNumber(object.value);
    if (xmlXPathIsNaN(number)) {
        C_LogManager::GetInstance()->InformationVerbatim(
            "GetIntData: XPath error: Bad result type");
        out = 0;
        return false;
    }
    // Out-of-range numbers (and infinities) are held at the ends of int.
    const double low = static_cast<double>(std::numeric_limits<int>::min());
    const double high = static_cast<double>(std::numeric_limits<int>::max());
    // The range is tested before the cast because converting a double that does not fit in int is
    // undefined. Fractions are cut toward zero: 3.9 gives 3 and -3.9 gives -3.
    if (number <= low) {
        out = std::numeric_limits<int>::min();
    } else if (number >= high) {
        out = std::numeric_limits<int>::max();
    } else {
        out = static_cast<int>(std::trunc(number));
    }
    return true;
}

bool C_ZORConfig::GetCount(const std::string& xpath, int& out) {
    // No lock is taken here: GetIntData takes it, and std::mutex cannot be locked twice by one
    // thread. The expression must select nodes, as count() accepts nothing else; no match gives 0
    // and true.
    return GetIntData("count(" + xpath + ")", out);
}
