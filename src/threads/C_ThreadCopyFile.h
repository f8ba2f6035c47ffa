#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "threads/C_ThreadRunnable.h"

// Copies or moves a file between repositories in the background, with copies
// of the arguments, through the copy or the move the facade binds.
class C_ThreadCopyFile : public C_ThreadRunnable {
  public:
    // Copies or moves `fileName` from one repository to the other (as
    // `newName` when not empty); answers a ZOR_RESULT_* code.
    using Operation = std::function<int32_t(
        const std::string& sourceRepository, const std::string& targetRepository,
        const std::string& fileName, bool overwrite, const std::string& newName)>;

    C_ThreadCopyFile(Operation copyOrMove, const std::string& sourceRepository,
                     const std::string& targetRepository, const std::string& fileName,
                     const std::string& newName, uint8_t overwrite);
    ~C_ThreadCopyFile() override;

    void run() override;

  private:
    Operation copyOrMove;
    std::string sourceRepository;
    std::string targetRepository;
    std::string fileName;
    std::string newName;
    uint8_t overwrite;
};
