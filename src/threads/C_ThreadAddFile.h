#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "threads/C_ThreadRunnable.h"

// Adds a local file to a repository in the background through the add the
// facade binds. Holds copies of the arguments: the host's texts may be gone
// by the time the task runs.
class C_ThreadAddFile : public C_ThreadRunnable {
  public:
    // Adds the file at `path` to `repository` (as `newName` when not empty);
    // answers a ZOR_RESULT_* code.
    using Operation = std::function<int32_t(const std::string& path, const std::string& repository,
                                            bool overwrite, const std::string& newName)>;

    C_ThreadAddFile(Operation add, const std::string& path, const std::string& repository,
                    const std::string& newName, uint8_t overwrite);
    ~C_ThreadAddFile() override;

    void run() override;

  private:
    Operation add;
    std::string path;
    std::string repository;
    std::string newName;
    uint8_t overwrite;
};
