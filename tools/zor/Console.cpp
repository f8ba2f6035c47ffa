/*
 * Wraps the system calls that differ between Windows and other systems in static functions that
 * keep no state of their own. Some of them change the whole process instead: the mode of the
 * standard streams, the handling of SIGPIPE, the TZ variable and the working directory. The two
 * that can fail with a reason return false and put the text of errno into the caller's string,
 * which they leave alone on success.
 */
#include "Console.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

void Console::UseBinaryStreams() {
#if defined(_WIN32)
    // In text mode the Windows runtime translates line ends and treats Ctrl-Z as the end of input,
    // which would alter file contents passing through.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

bool Console::StderrIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

int Console::StdoutDescriptor() {
#if defined(_WIN32)
    return _fileno(stdout);
#else
    return fileno(stdout);
#endif
}

void Console::ReportBrokenPipes() {
#if defined(SIGPIPE)
    // With the signal ignored, a write to a closed pipe returns EPIPE like any other write error.
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

void Console::SettleTimeZone() {
#if !defined(_WIN32)
    // ":/etc/localtime" is the zone the C library falls back on without TZ;
    // naming it changes only that the file is read once.
    if (std::getenv("TZ") == nullptr && access("/etc/localtime", R_OK) == 0) {
        setenv("TZ", ":/etc/localtime", 0);
    }
#endif
}

void Console::PreferLargePages(void* memory, std::size_t size) {
#if defined(MADV_HUGEPAGE)
    // Only whole pages inside the block may be advised.
    const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    // The start is rounded up and the end down to a page border; the mask works because page sizes
    // are powers of two. With pages of 4096, a block of 10000 bytes at 5000 gives 8192 to 12288. A
    // block without a whole page gives no range, and nothing is advised.
    const std::uintptr_t start =
        (reinterpret_cast<std::uintptr_t>(memory) + page - 1) & ~(page - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(memory) + size) & ~(page - 1);
    // Advice only: where the system declines it, the pages stay small.
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)memory;
    (void)size;
#endif
}

bool Console::ChangeDirectory(const std::string& path, std::string& error) {
#if defined(_WIN32)
    const bool ok = _chdir(path.c_str()) == 0;
#else
    const bool ok = chdir(path.c_str()) == 0;
#endif
    // Read errno right after the failed call, before another call can change it.
    if (!ok) error = std::strerror(errno);
    return ok;
}

bool Console::NamesAreUtf8() {
#if defined(_WIN32)
    return false;
#else
    return true;
#endif
}

bool Console::UtcTime(int64_t seconds, std::tm& parts) {
    const std::time_t value = static_cast<std::time_t>(seconds);
#if defined(_WIN32)
    return gmtime_s(&parts, &value) == 0;
#else
    return gmtime_r(&value, &parts) != nullptr;
#endif
}

bool Console::WriteNewPrivateFile(const std::string& path, const unsigned char* data,
                                  std::size_t size, std::string& error) {
    // On Windows the file takes the access rules its folder hands down.
#if defined(_WIN32)
    int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    // O_EXCL makes the existence check and the creation one step, and the mode applies from the
    // creation on, so the file never has wider access for a moment.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
#endif
    if (fd < 0) {
        error = errno == EEXIST ? "it exists already" : std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    bool ok = true;
    // One write may take only part of the data, so the loop goes on from the bytes already
    // accepted.
    while (ok && done < size) {
#if defined(_WIN32)
        int written = _write(fd, data + done, static_cast<unsigned>(size - done));
#else
        ssize_t written = write(fd, data + done, size - done);
        // A signal that arrived before any byte was written is no failure; the same part is tried
        // again.
        if (written < 0 && errno == EINTR) continue;
#endif
        if (written <= 0) {
            error = std::strerror(errno);
            ok = false;
        } else {
            done += static_cast<std::size_t>(written);
        }
    }
#if defined(_WIN32)
    if (_close(fd) != 0 && ok) {
        error = std::strerror(errno);
        ok = false;
    }
#else
    // The bytes are flushed to the device before success is reported. Here and at the close,
    // testing ok after the call keeps the first error's text and still closes the descriptor after
    // a failed write.
    if (fsync(fd) != 0 && ok) {
        error = std::strerror(errno);
        ok = false;
    }
    if (close(fd) != 0 && ok) {
        error = std::strerror(errno);
        ok = false;
    }
#endif
    // A key that is not whole must not be mistaken for one.
    if (!ok) std::remove(path.c_str());
    return ok;
}
