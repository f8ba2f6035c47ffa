/*
 * Passes content to the host's writer in bounded blocks, or to the descriptor when there is none;
 * after a failure it refuses further writes until ResetCount().
 */
#include "storage/C_ContentOutput.h"

#include <algorithm>

#include "platform/C_Platform.h"

namespace {
// The most a writer gets in one call.
const std::size_t kWriterBlock = 1 << 20;
}  // namespace

bool C_ContentOutput::Write(const char* data, std::size_t size) {
    if (failed) return false;
    if (writer == nullptr) {
        failed = !C_Platform::WriteToDescriptor(descriptor, data, size, written);
        return !failed;
    }
    // 2.5 MiB goes out in three calls, of 1, 1 and 0.5 MiB.
    while (size > 0) {
        const std::size_t block = std::min(size, kWriterBlock);
        if (writer(context, data, static_cast<uint32_t>(block)) != 1) {
            failed = true;
            return false;
        }
        // Counted only once accepted, so a refused block stays out of Written().
        written += block;
        data += block;
        size -= block;
    }
    return true;
}

int C_ContentOutput::PipeDescriptor() const {
    if (writer != nullptr || descriptor < 0) return -1;
    return C_Platform::IsBlockingPipe(descriptor) ? descriptor : -1;
}
