#include "threads/C_ThreadCopyFile.h"

#include "accessor/C_VirtualDataAccessor.h"

C_ThreadCopyFile::C_ThreadCopyFile(int32_t isMove, const std::string& sourceRepository,
                                   const std::string& targetRepository, const std::string& fileName,
                                   const std::string& newName, uint8_t overwrite)
    : isMove(isMove),
      sourceRepository(sourceRepository),
      targetRepository(targetRepository),
      fileName(fileName),
      newName(newName),
      overwrite(overwrite) {}

C_ThreadCopyFile::~C_ThreadCopyFile() = default;

void C_ThreadCopyFile::run() {
    C_VirtualDataAccessor* facade = C_VirtualDataAccessor::GetInstance();
    if (isMove == 1) {
        Finish(facade->MoveFile(sourceRepository, targetRepository, fileName, overwrite == 1,
                                newName));
    } else {
        Finish(facade->CopyFile(sourceRepository, targetRepository, fileName, overwrite == 1,
                                newName));
    }
}
