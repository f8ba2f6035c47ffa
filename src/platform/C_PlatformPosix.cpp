#include "platform/C_Platform.h"

#include <Poco/Exception.h>
#include <Poco/File.h>

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/sendfile.h>
#endif

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

std::string TemporaryRoot() {
    const char* candidates[] = {getenv("TMPDIR"), "/tmp"};
    for (const char* candidate : candidates) {
        if (candidate != nullptr && *candidate != '\0') {
            std::string root(candidate);
            while (root.size() > 1 && root.back() == '/') root.pop_back();
            return root;
        }
    }
    return "/tmp";
}

// Creates (or checks) a folder that only the current user can enter. A folder
// of that name made by someone else, or open to others, is refused rather
// than repaired: others may already have placed files in it.
bool EnsurePrivateFolder(const std::string& path, std::string& reason) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        reason = "cannot create the private folder " + path + ": " + C_Platform::LastErrorText();
        return false;
    }
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
        reason = "cannot examine the private folder " + path + ": " + C_Platform::LastErrorText();
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        reason = "the private folder " + path + " is not a folder";
        return false;
    }
    if (info.st_uid != geteuid()) {
        reason = "the private folder " + path + " belongs to another user";
        return false;
    }
    if ((info.st_mode & 077) != 0) {
        reason = "the private folder " + path + " is open to other users";
        return false;
    }
    return true;
}

}  // namespace

std::string C_Platform::ExecutableDirectory() {
    std::vector<char> buffer(PATH_MAX + 1, '\0');
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) return std::string();
    std::string path(buffer.data(), static_cast<size_t>(length));
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    return path.substr(0, slash + 1);
}

char C_Platform::Separator() { return '/'; }

std::string C_Platform::CurrentDrive() { return std::string(); }

// PATH_MAX counts the terminating zero.
std::size_t C_Platform::MaxPathBytes() { return PATH_MAX - 1; }

std::string C_Platform::PrivateFolder(const std::string& purpose, std::string& reason) {
    static std::mutex guard;
    std::lock_guard<std::mutex> lock(guard);
    reason.clear();
    std::string path = TemporaryRoot() + "/zor-" + purpose + "-" + std::to_string(geteuid());
    if (!EnsurePrivateFolder(path, reason)) return std::string();
    return path + "/";
}

bool C_Platform::CreatePrivateFile(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    close(fd);
    return true;
}

bool C_Platform::SameFile(const std::string& first, const std::string& second) {
    struct stat a;
    struct stat b;
    if (stat(first.c_str(), &a) != 0 || stat(second.c_str(), &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool C_Platform::HardLink(const std::string& target, const std::string& link) {
    return ::link(target.c_str(), link.c_str()) == 0;
}

bool C_Platform::RenameOver(const std::string& source, const std::string& destination) {
    return ::rename(source.c_str(), destination.c_str()) == 0;
}

bool C_Platform::RemoveFile(const std::string& path) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
    return ::unlink(path.c_str()) == 0;
}

bool C_Platform::RemoveTree(const std::string& path) {
    try {
        Poco::File folder(path);
        if (!folder.exists()) return false;
        folder.remove(true);
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

std::FILE* C_Platform::OpenFile(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

bool C_Platform::SeekFile(std::FILE* file, int64_t offset, int whence) {
    return fseeko(file, static_cast<off_t>(offset), whence) == 0;
}

int64_t C_Platform::TellFile(std::FILE* file) { return static_cast<int64_t>(ftello(file)); }

namespace {

// Writes all of `size` bytes; false on an error other than an interruption.
bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Copies from the current offsets to the end of `in`: in the kernel where it
// can, through a large buffer otherwise.
bool CopyDescriptors(int in, int out) {
#if defined(__linux__)
    for (;;) {
        ssize_t copied = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (copied > 0) continue;
        if (copied == 0) return true;
        if (errno == EINTR) continue;
        // Not offered for this pair of files: copy through user space from
        // where the kernel stopped.
        if (errno != ENOSYS && errno != EXDEV && errno != EINVAL && errno != EOPNOTSUPP &&
            errno != EBADF) {
            return false;
        }
        break;
    }
#endif
    std::vector<char> buffer(1 << 20);
    for (;;) {
        ssize_t got = read(in, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) return true;
        if (!WriteAll(out, buffer.data(), static_cast<size_t>(got))) return false;
    }
}

}  // namespace

bool C_Platform::CopyContents(const std::string& source, const std::string& destination) {
    int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat info;
    if (fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(in);
        return false;
    }
    // Truncated only once it is known not to be the source itself.
    int out = open(destination.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, info.st_mode & 07777);
    if (out < 0) {
        close(in);
        return false;
    }
    struct stat target;
    bool copied = fstat(out, &target) == 0;
    if (copied && target.st_dev == info.st_dev && target.st_ino == info.st_ino) {
        close(in);
        close(out);
        return true;
    }
    // A new, empty file is not truncated: file systems take a truncation
    // followed by writing for a replacement and flush it at closing.
    copied = copied && (target.st_size == 0 || ftruncate(out, 0) == 0) && CopyDescriptors(in, out);
    close(in);
    if (close(out) != 0) copied = false;
    return copied;
}

namespace {

// A descriptor closed when it goes away.
struct OpenDescriptor {
    explicit OpenDescriptor(int fd) : fd(fd) {}
    ~OpenDescriptor() {
        if (fd >= 0) close(fd);
    }
    OpenDescriptor(const OpenDescriptor&) = delete;
    OpenDescriptor& operator=(const OpenDescriptor&) = delete;
    int fd;
};

// A descriptor opened without blocking answers EAGAIN when full: wait until
// it takes bytes again. False when it never will.
bool WaitUntilWritable(int fd) {
    struct pollfd ready = {fd, POLLOUT, 0};
    for (;;) {
        int answer = poll(&ready, 1, -1);
        if (answer < 0 && errno == EINTR) continue;
        return answer > 0 && (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
    }
}

// Errors that only the writing side of a transfer gives.
bool IsWriteError(int error) {
    return error == EPIPE || error == ENOSPC || error == EDQUOT || error == EFBIG ||
           error == ECONNRESET;
}

C_Platform::SendResult SendThroughBuffer(int in, int out, uint64_t& written) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
        ssize_t got = read(in, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return C_Platform::SendResult::kReadFailed;
        }
        if (got == 0) return C_Platform::SendResult::kSent;
        const char* data = buffer.data();
        size_t left = static_cast<size_t>(got);
        while (left > 0) {
            ssize_t put = write(out, data, left);
            if (put < 0) {
                if (errno == EINTR) continue;
                if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitUntilWritable(out)) continue;
                return C_Platform::SendResult::kWriteFailed;
            }
            data += put;
            left -= static_cast<size_t>(put);
            written += static_cast<uint64_t>(put);
        }
    }
}

}  // namespace

C_Platform::SendResult C_Platform::SendFile(const std::string& path, int descriptor,
                                            uint64_t& written) {
    written = 0;
    OpenDescriptor in(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) return SendResult::kReadFailed;
    struct stat source;
    if (fstat(in.fd, &source) != 0 || !S_ISREG(source.st_mode)) return SendResult::kReadFailed;
#if defined(__linux__)
    // A file takes the file system's own copy; a pipe, a socket and most
    // other descriptors take sendfile. Either moves the bytes in the kernel.
    struct stat target;
    const bool toFile = fstat(descriptor, &target) == 0 && S_ISREG(target.st_mode);
    // No more than the file holds is asked for: a call past its end would
    // fail on an output closed after the last byte, which is no failure.
    // Bytes added meanwhile follow through the buffer, which reads first.
    uint64_t left = static_cast<uint64_t>(source.st_size);
    while (left > 0) {
        const size_t ask = static_cast<size_t>(std::min<uint64_t>(left, 1 << 30));
        ssize_t sent = toFile ? copy_file_range(in.fd, nullptr, descriptor, nullptr, ask, 0)
                              : sendfile(descriptor, in.fd, nullptr, ask);
        if (sent > 0) {
            written += static_cast<uint64_t>(sent);
            left -= std::min<uint64_t>(left, static_cast<uint64_t>(sent));
            continue;
        }
        if (sent == 0) return SendResult::kSent;
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitUntilWritable(descriptor)) continue;
        if (IsWriteError(errno)) return SendResult::kWriteFailed;
        // Not offered for this pair (a terminal, a file opened for appending,
        // another file system): the rest goes through a buffer, from where
        // the kernel stopped.
        if (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP ||
            errno == EBADF) {
            break;
        }
        return SendResult::kReadFailed;
    }
#endif
    return SendThroughBuffer(in.fd, descriptor, written);
}

bool C_Platform::WriteToDescriptor(int descriptor, const char* data, std::size_t size,
                                   uint64_t& written) {
    while (size > 0) {
        ssize_t put = write(descriptor, data, size);
        if (put < 0) {
            if (errno == EINTR) continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitUntilWritable(descriptor)) {
                continue;
            }
            return false;
        }
        data += put;
        size -= static_cast<std::size_t>(put);
        written += static_cast<uint64_t>(put);
    }
    return true;
}

bool C_Platform::IsBlockingPipe(int descriptor) {
    struct stat target;
    if (fstat(descriptor, &target) != 0 || !S_ISFIFO(target.st_mode)) return false;
    const int flags = fcntl(descriptor, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK) == 0;
}

C_Platform::SpliceResult C_Platform::SpliceToPipe(intptr_t socket, int pipe, std::size_t most,
                                                  std::size_t& moved) {
    moved = 0;
#if defined(__linux__)
    for (;;) {
        ssize_t got = splice(static_cast<int>(socket), nullptr, pipe, nullptr, most, SPLICE_F_MOVE);
        if (got > 0) {
            moved = static_cast<std::size_t>(got);
            return SpliceResult::kMoved;
        }
        if (got == 0) return SpliceResult::kEnd;
        if (errno == EINTR) continue;
        // The pipe blocks, so waiting can only be for the socket: its
        // receive time-out ran out.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return SpliceResult::kTimedOut;
        if (errno == EPIPE) return SpliceResult::kWriteFailed;
        if (errno == ECONNRESET) return SpliceResult::kReset;
        if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
            return SpliceResult::kUnsupported;
        }
        return SpliceResult::kReadFailed;
    }
#else
    (void)socket;
    (void)pipe;
    (void)most;
    return SpliceResult::kUnsupported;
#endif
}

bool C_Platform::ListFolder(const std::string& folder,
                            std::vector<std::pair<std::string, bool>>& children) {
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) return false;
    while (struct dirent* entry = readdir(listing)) {
        const char* name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        bool directory = false;
#if defined(_DIRENT_HAVE_D_TYPE)
        // The entry's own type spares a look-up, except for links and file
        // systems that do not keep it.
        if (entry->d_type == DT_DIR) {
            directory = true;
        } else if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
#else
        {
#endif
            struct stat info;
            if (stat(JoinPath(folder, name).c_str(), &info) != 0) continue;
            directory = S_ISDIR(info.st_mode);
        }
        children.emplace_back(name, directory);
    }
    closedir(listing);
    return true;
}

bool C_Platform::CopyFileRange(std::FILE* from, int64_t offset, std::FILE* to, int64_t length) {
    if (length <= 0) return length == 0;
#if defined(__linux__)
    // The destination's buffered bytes go first; the copy then continues at
    // the descriptor's position, and the stream is moved to its end.
    if (std::fflush(to) != 0) return false;
    int64_t start = TellFile(to);
    if (start < 0) return false;
    loff_t in = static_cast<loff_t>(offset);
    loff_t out = static_cast<loff_t>(start);
    int64_t left = length;
    while (left > 0) {
        ssize_t n = copy_file_range(fileno(from), &in, fileno(to), &out,
                                    static_cast<size_t>(std::min<int64_t>(left, 1 << 30)), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // not supported here (or the source ended): copied by hand
        left -= n;
    }
    int64_t done = length - left;
    if (!SeekFile(to, start + done, SEEK_SET)) return false;
    return left == 0 || CopyRangeThroughBuffer(from, offset + done, to, left);
#else
    return CopyRangeThroughBuffer(from, offset, to, length);
#endif
}

bool C_Platform::Preallocate(std::FILE* file, int64_t length) {
#if defined(__linux__)
    // fallocate() itself, not posix_fallocate(): where the file system cannot
    // reserve space the latter writes zeros, which would only cost time.
    if (length <= 0 || std::fflush(file) != 0) return false;
    return fallocate(fileno(file), 0, 0, static_cast<off_t>(length)) == 0;
#else
    (void)file;
    (void)length;
    return false;
#endif
}

bool C_Platform::TruncateFile(std::FILE* file, int64_t length) {
    return std::fflush(file) == 0 && ftruncate(fileno(file), static_cast<off_t>(length)) == 0;
}

int64_t C_Platform::ProcessId() { return static_cast<int64_t>(getpid()); }

bool C_Platform::ProcessExists(int64_t id) {
    if (id <= 0 || static_cast<int64_t>(static_cast<pid_t>(id)) != id) return true;
    // Signal 0 only asks; "not permitted" means that the process is there.
    return kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH;
}

std::string C_Platform::LastErrorText() {
    char buffer[256] = {0};
    int code = errno;
#if (_POSIX_C_SOURCE >= 200112L) && !_GNU_SOURCE
    strerror_r(code, buffer, sizeof buffer);
    return buffer;
#else
    return strerror_r(code, buffer, sizeof buffer);
#endif
}

// exit() leaves the other threads running on POSIX systems.
bool C_Platform::OtherThreadsEndedByExit() { return false; }

// Sockets need no start on POSIX systems.
void C_Platform::StartNetwork() {}

bool C_Platform::PinModule() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&C_Platform::PinModule), &info) == 0 ||
        info.dli_fname == nullptr) {
        return false;
    }
    // A second reference that is never given back, marked not to be unloaded.
    return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}
