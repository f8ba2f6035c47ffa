/*
 * Runs the bound operation with the stored arguments and passes its result code to Finish. Whether
 * the file is copied or moved depends solely on the callable given at construction.
 */
#include "threads/C_ThreadCopyFile.h"

#include <utility>

C_ThreadCopyFile::C_ThreadCopyFile(Operation copyOrMove, const std::string& sourceRepository,
                                   const std::string& targetRepository, const std::string& fileName,
                                   const std::string& newName, uint8_t overwrite)
    : copyOrMove(std::move(copyOrMove)),
      sourceRepository(sourceRepository),
      targetRepository(targetRepository),
      fileName(fileName),
      newName(newName),
      overwrite(overwrite) {}

C_ThreadCopyFile::~C_ThreadCopyFile() = default;

void C_ThreadCopyFile::run() {
    // As the comparison is with 1, any other `overwrite` value counts as false.
    Finish(copyOrMove(sourceRepository, targetRepository, fileName, overwrite == 1, newName));
}
