#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "zor.h"

// The outcome of one operation on any floor: the result code a host will see
// (a ZOR_RESULT_* value) and, for a failure, what went wrong in words. Floors
// pass it up unchanged; only the exports turn it into the code they return,
// so a code is chosen once, where the failure is understood, and never
// translated back and forth on the way up.
class C_Status {
  public:
    C_Status() = default;
    explicit C_Status(int32_t code, std::string message = std::string())
        : resultCode(code), text(std::move(message)) {}

    static C_Status Ok() { return C_Status(ZOR_RESULT_SUCCESS); }
    static C_Status Failure(std::string message = std::string()) {
        return C_Status(ZOR_RESULT_FAILURE, std::move(message));
    }
    static C_Status NotFound(std::string message = std::string()) {
        return C_Status(ZOR_RESULT_NOT_FOUND, std::move(message));
    }

    bool IsOk() const { return resultCode == ZOR_RESULT_SUCCESS; }
    // As IsOk, for tests and conditions written when the answer was a bool.
    explicit operator bool() const { return IsOk(); }
    int32_t Code() const { return resultCode; }
    // Empty for a success and for failures already logged where they arose.
    const std::string& Message() const { return text; }

  private:
    int32_t resultCode = ZOR_RESULT_SUCCESS;
    std::string text;
};
