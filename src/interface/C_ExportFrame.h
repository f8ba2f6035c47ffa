#pragma once

#include <Poco/Exception.h>

#include <cstdint>
#include <exception>
#include <new>
#include <string>

#include "config/Helpers.h"
#include "platform/C_LogManager.h"
#include "platform/C_Status.h"
#include "zor.h"

// The frame around every export: nothing may cross the C interface as an
// exception, and the code a host sees is made here, from the status or the
// ZOR_RESULT_* code the body answers. An escaped error is logged with its
// display text and answers ZOR_RESULT_FAILURE.
//
// Hosts speak Latin-1; the library inside speaks UTF-8. Every name, path and
// folder a host hands over goes in through FromHost (or RepositoryOrDefault
// and TextOrEmpty, which use it), and every name or path handed back goes
// out through ToHost: these are the only conversions of the interface.
class C_ExportFrame {
  public:
    virtual ~C_ExportFrame() = default;

    template <typename Body>
    static int32_t Run(const char* exportName, Body&& body) noexcept {
        try {
            return ResultCode(body());
        } catch (const Poco::Exception& error) {
            Report(exportName, error.displayText().c_str());
        } catch (const std::bad_alloc&) {
            Report(exportName, "out of memory");
        } catch (const std::exception& error) {
            Report(exportName, error.what());
        } catch (...) {
            Report(exportName, "unknown error");
        }
        return ZOR_RESULT_FAILURE;
    }

    // The exported code of an outcome. Failures are logged where they arise,
    // so the status's message is not repeated here.
    static int32_t ResultCode(const C_Status& status) { return status.Code(); }
    static int32_t ResultCode(int32_t code) { return code; }

    // A host's text (Latin-1) in UTF-8; NULL reads as the empty text.
    static std::string FromHost(const char* latin1) {
        return latin1 == nullptr ? std::string() : Helpers::ToUtf8(latin1);
    }

    // The library's text (UTF-8) as a host reads it. Every name handed back
    // has a Latin-1 form: names that have none are left out before (see
    // HasHostForm).
    static std::string ToHost(const std::string& utf8) { return Helpers::ToLatin1(utf8); }

    // Whether a name can be handed to a host whole.
    static bool HasHostForm(const std::string& utf8) { return Helpers::IsLatin1AsUtf8(utf8); }

    // A NULL or empty repository name means "DEFAULT".
    static std::string RepositoryOrDefault(const char* repository) {
        if (repository == nullptr || *repository == '\0') return "DEFAULT";
        return FromHost(repository);
    }

    static std::string TextOrEmpty(const char* text) { return FromHost(text); }

  private:
    static void Report(const char* exportName, const char* text) noexcept {
        try {
            C_LogManager::GetInstance()->Error("%s failed with an unexpected error (%s).",
                                               exportName, text);
        } catch (...) {
        }
    }
};
