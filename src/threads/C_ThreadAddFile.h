#pragma once

#include <cstdint>
#include <string>

#include "threads/C_ThreadRunnable.h"

// Adds a local file to a repository in the background. Holds copies of the
// arguments: the host's texts may be gone by the time the task runs.
class C_ThreadAddFile : public C_ThreadRunnable {
  public:
    C_ThreadAddFile(const std::string& path, const std::string& repository,
                    const std::string& newName, uint8_t overwrite);
    ~C_ThreadAddFile() override;

    void run() override;

  private:
    std::string path;
    std::string repository;
    std::string newName;
    uint8_t overwrite;
};
