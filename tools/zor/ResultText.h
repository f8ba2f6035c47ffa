#pragma once

#include <cstdint>

// A short human explanation of each result code (the README shows the same table).
const char* ResultText(int32_t code);
