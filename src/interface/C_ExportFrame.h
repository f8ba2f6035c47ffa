#pragma once

#include <Poco/Exception.h>

#include <cstdint>
#include <exception>
#include <new>
#include <string>

#include "platform/C_LogManager.h"
#include "platform/C_Status.h"
#include "zor.h"

// The frame around every export: nothing may cross the C interface as an
// exception, and the code a host sees is made here, from the status or the
// ZOR_RESULT_* code the body answers. An escaped error is logged with its
// display text and answers ZOR_RESULT_FAILURE.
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

    // A NULL or empty repository name means "DEFAULT".
    static std::string RepositoryOrDefault(const char* repository) {
        if (repository == nullptr || *repository == '\0') return "DEFAULT";
        return repository;
    }

    static std::string TextOrEmpty(const char* text) {
        return text == nullptr ? std::string() : text;
    }

  private:
    static void Report(const char* exportName, const char* text) noexcept {
        try {
            C_LogManager::GetInstance()->Error("%s failed with an unexpected error (%s).",
                                               exportName, text);
        } catch (...) {
        }
    }
};
