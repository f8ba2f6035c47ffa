/*
 * Runs the bound add with the stored arguments and passes its result code to Finish.
 */
#include "threads/C_ThreadAddFile.h"

#include <utility>

C_ThreadAddFile::C_ThreadAddFile(Operation add, const std::string& path,
                                 const std::string& repository, const std::string& newName,
                                 uint8_t overwrite)
    : add(std::move(add)),
      path(path),
      repository(repository),
      newName(newName),
      overwrite(overwrite) {}

C_ThreadAddFile::~C_ThreadAddFile() = default;

// Only an `overwrite` of exactly 1 becomes true; 0 and 2 both give false.
void C_ThreadAddFile::run() { Finish(add(path, repository, overwrite == 1, newName)); }
