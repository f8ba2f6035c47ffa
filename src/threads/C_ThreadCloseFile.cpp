/*
 * Runs the bound close on the stored handle and passes its result code to Finish.
 */
#include "threads/C_ThreadCloseFile.h"

#include <utility>

C_ThreadCloseFile::C_ThreadCloseFile(int32_t handle, Operation close)
    : handle(handle), close(std::move(close)) {}

C_ThreadCloseFile::~C_ThreadCloseFile() = default;

void C_ThreadCloseFile::run() { Finish(close(handle)); }
