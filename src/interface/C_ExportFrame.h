#pragma once

#include <Poco/Exception.h>

#include <cstdint>
#include <exception>
#include <new>
#include <string>

#include "platform/C_LogManager.h"

// The frame around every export: nothing may cross the C interface as an
// exception. An escaped error is logged with its display text and answers 0.
class C_ExportFrame {
  public:
    virtual ~C_ExportFrame() = default;

    template <typename Body>
    static int32_t Run(const char* exportName, Body&& body) noexcept {
        try {
            return body();
        } catch (const Poco::Exception& error) {
            Report(exportName, error.displayText().c_str());
        } catch (const std::bad_alloc&) {
            Report(exportName, "out of memory");
        } catch (const std::exception& error) {
            Report(exportName, error.what());
        } catch (...) {
            Report(exportName, "unknown error");
        }
        return 0;
    }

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
