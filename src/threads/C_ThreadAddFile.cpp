#include "threads/C_ThreadAddFile.h"

#include "accessor/C_VirtualDataAccessor.h"

C_ThreadAddFile::C_ThreadAddFile(const std::string& path, const std::string& repository,
                                 const std::string& newName, uint8_t overwrite)
    : path(path), repository(repository), newName(newName), overwrite(overwrite) {}

C_ThreadAddFile::~C_ThreadAddFile() = default;

void C_ThreadAddFile::run() {
    Finish(
        C_VirtualDataAccessor::GetInstance()->AddFile(path, repository, overwrite == 1, newName));
}
