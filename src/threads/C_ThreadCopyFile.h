#pragma once

#include <cstdint>
#include <string>

#include "threads/C_ThreadRunnable.h"

// Copies (isMove 0) or moves (isMove 1) a file between repositories in the
// background, with copies of the arguments.
class C_ThreadCopyFile : public C_ThreadRunnable {
  public:
    C_ThreadCopyFile(int32_t isMove, const std::string& sourceRepository,
                     const std::string& targetRepository, const std::string& fileName,
                     const std::string& newName, uint8_t overwrite);
    ~C_ThreadCopyFile() override;

    void run() override;

  private:
    int32_t isMove;
    std::string sourceRepository;
    std::string targetRepository;
    std::string fileName;
    std::string newName;
    uint8_t overwrite;
};
