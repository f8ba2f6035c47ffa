#include "Console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

void Console::UseBinaryStreams() {
#if defined(_WIN32)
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

bool Console::ChangeDirectory(const std::string& path) {
#if defined(_WIN32)
    return _chdir(path.c_str()) == 0;
#else
    return chdir(path.c_str()) == 0;
#endif
}

bool Console::WriteNewPrivateFile(const std::string& path, const unsigned char* data, size_t size,
                                  std::string& error) {
#if defined(_WIN32)
    int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
#endif
    if (fd < 0) {
        error = errno == EEXIST ? "the file exists already" : std::strerror(errno);
        return false;
    }
    size_t done = 0;
    bool ok = true;
    while (done < size) {
#if defined(_WIN32)
        int written = _write(fd, data + done, static_cast<unsigned>(size - done));
#else
        ssize_t written = write(fd, data + done, size - done);
#endif
        if (written <= 0) {
            error = std::strerror(errno);
            ok = false;
            break;
        }
        done += static_cast<size_t>(written);
    }
#if defined(_WIN32)
    if (_close(fd) != 0) ok = false;
#else
    if (fsync(fd) != 0 || close(fd) != 0) ok = false;
#endif
    if (!ok) std::remove(path.c_str());
    return ok;
}
