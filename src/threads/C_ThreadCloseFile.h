#pragma once

#include <cstdint>
#include <functional>

#include "threads/C_ThreadRunnable.h"

// Closes an open file in the background through the close the facade binds,
// so that the file is stored back exactly as a synchronous close stores it.
class C_ThreadCloseFile : public C_ThreadRunnable {
  public:
    // Closes `handle`; answers a ZOR_RESULT_* code.
    using Operation = std::function<int32_t(int32_t handle)>;

    C_ThreadCloseFile(int32_t handle, Operation close);
    ~C_ThreadCloseFile() override;

    void run() override;

  private:
    int32_t handle;
    Operation close;
};
