#include "threads/C_ThreadCloseFile.h"

#include "accessor/C_VirtualDataAccessor.h"

C_ThreadCloseFile::C_ThreadCloseFile(int32_t handle) : handle(handle) {}

C_ThreadCloseFile::~C_ThreadCloseFile() = default;

void C_ThreadCloseFile::run() { Finish(C_VirtualDataAccessor::GetInstance()->Close(handle)); }
