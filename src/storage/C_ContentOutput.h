#pragma once

#include <cstddef>
#include <cstdint>

#include "zor.h"

// Where the plain content of a file goes when it is written out rather than
// read into a working copy: the host's writer (with its context) when one is
// given, else an open descriptor. Counts what it was given. Outputs of other
// kinds (memory) derive from it.
class C_ContentOutput {
  public:
    C_ContentOutput(int descriptor, ZOR_ContentWriter writer, void* context)
        : descriptor(descriptor), writer(writer), context(context) {}
    virtual ~C_ContentOutput() = default;

    C_ContentOutput(const C_ContentOutput&) = delete;
    C_ContentOutput& operator=(const C_ContentOutput&) = delete;

    // The length the content will have, when the source announces it ahead.
    virtual void Expect(uint64_t) {}
    // Writes `size` bytes; false (and Failed() true from then on) when the
    // output takes no more: a failed write or a writer that stops.
    virtual bool Write(const char* data, std::size_t size);
    // The descriptor that bytes may be moved to in the kernel, or -1 when
    // they must go through Write (a writer, or a descriptor that is no
    // blocking pipe).
    virtual int PipeDescriptor() const;
    // Forgets what was written, where the output can take it back (true);
    // bytes that went out to a descriptor or a writer cannot.
    virtual bool Rewind() { return false; }
    // Counts bytes that reached the descriptor by other means.
    void Moved(std::size_t size) { written += size; }

    uint64_t Written() const { return written; }
    bool Failed() const { return failed; }
    void SetFailed() { failed = true; }

  protected:
    void ResetCount() {
        written = 0;
        failed = false;
    }

  private:
    int descriptor;
    ZOR_ContentWriter writer;
    void* context;
    uint64_t written = 0;
    bool failed = false;
};
