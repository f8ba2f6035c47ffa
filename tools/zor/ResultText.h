#pragma once

#include <cstdint>

// The one table of result codes for people: the macro name of zor.h and a
// short explanation. The README shows the same table (`zor codes` prints it).
const char* ResultName(int32_t code);
const char* ResultText(int32_t code);

// The codes the table knows, from the lowest to the highest.
constexpr int32_t kFirstResultCode = 0;
constexpr int32_t kLastResultCode = 22;
