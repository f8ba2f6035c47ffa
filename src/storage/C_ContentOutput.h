#pragma once

#include <cstddef>
#include <cstdint>

#include "zor.h"

// Where the plain content of a file goes when it is written out rather than
// handed over whole: the host's writer (with its context) when one is given,
// else an open descriptor. Counts what it was given.
class C_ContentOutput {
  public:
    C_ContentOutput(int descriptor, ZOR_ContentWriter writer, void* context)
        : descriptor(descriptor), writer(writer), context(context) {}
    virtual ~C_ContentOutput() = default;

    // Writes `size` bytes; false (and Failed() true from then on) when the
    // output takes no more: a failed write or a writer that stops.
    bool Write(const char* data, std::size_t size);
    // The descriptor that bytes may be moved to in the kernel, or -1 when
    // they must go through Write (a writer, or a descriptor that is no
    // blocking pipe).
    int PipeDescriptor() const;
    // Counts bytes that reached the descriptor by other means.
    void Moved(std::size_t size) { written += size; }

    uint64_t Written() const { return written; }
    bool Failed() const { return failed; }
    void SetFailed() { failed = true; }

  private:
    int descriptor;
    ZOR_ContentWriter writer;
    void* context;
    uint64_t written = 0;
    bool failed = false;
};
