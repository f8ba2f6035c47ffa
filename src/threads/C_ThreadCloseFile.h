#pragma once

#include <cstdint>

#include "threads/C_ThreadRunnable.h"

// Closes an open file in the background: the file is stored back exactly as a
// synchronous close stores it.
class C_ThreadCloseFile : public C_ThreadRunnable {
  public:
    explicit C_ThreadCloseFile(int32_t handle);
    ~C_ThreadCloseFile() override;

    void run() override;

  private:
    int32_t handle;
};
