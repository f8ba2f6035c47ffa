/* A test-only interposer, loaded with LD_PRELOAD, that makes the k-th call of
 * one kind of file-system call fail with a chosen error. It sits between the
 * process and the C library, so the library's own code, Poco, libzip,
 * libstdc++ streams and the cipher library are reached alike.
 *
 * Configuration (environment):
 *   ZOR_FAULT_PREFIXES  colon-separated absolute path prefixes; only calls on
 *                       paths under one of them (or on descriptors and streams
 *                       opened on such paths) count. Required: without it
 *                       nothing is counted or failed.
 *   ZOR_FAULT_KIND      open, write, close, fsync, rename, unlink, link,
 *                       truncate or copy (see KindOf below); empty or unset
 *                       only counts.
 *   ZOR_FAULT_AT        k: the k-th counted call of that kind fails (1-based).
 *   ZOR_FAULT_ERRNO     ENOSPC, EIO or EACCES (or a number).
 *   ZOR_FAULT_REPORT    a file that receives, at exit, one line per kind with
 *                       its count, and "fired KIND K" once the fault was made.
 *
 * Linux and glibc only. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

/* The values index both kKindNames and state.counts, so the name table must keep this order and
   kKinds must stay last, since it sizes both arrays. Several calls share one kind: fdatasync
   counts as kFsync, fflush as kWrite, and rmdir and remove as kUnlink. */
enum Kind { kOpen, kWrite, kClose, kFsync, kRename, kUnlink, kLink, kTruncate, kCopy, kKinds };

static const char* const kKindNames[kKinds] = {"open",   "write", "close",    "fsync", "rename",
                                               "unlink", "link",  "truncate", "copy"};

/* Both limits drop the excess silently: a descriptor numbered 65536 or above is not tracked, so
   calls on it are neither counted nor failed, and a ninth prefix is not read. */
#define MAX_TRACKED 65536
#define MAX_PREFIXES 8

/* Static storage starts zeroed: no descriptor is tracked, the counts are 0 and the empty report
   path means no report. Setup fills in the configuration on first use; counts, fired and tracked
   go on changing while the process runs. */
static struct {
    int ready;
    int kind; /* -1: count only */
    long at;
    int error;
    char report[4096];
    char prefixes[MAX_PREFIXES][1024];
    int prefixCount;
    long counts[kKinds];
    int fired;
    unsigned char tracked[MAX_TRACKED];
} state;

/* Text that is missing, unparsable or not positive falls back to EIO, so an injected failure never
   leaves errno at 0. "28" gives 28, while "0" and "EFOO" both give EIO because atoi returns 0 for
   them. */
static int ErrorNumber(const char* text) {
    if (text == NULL || *text == '\0') return EIO;
    if (strcmp(text, "ENOSPC") == 0) return ENOSPC;
    if (strcmp(text, "EIO") == 0) return EIO;
    if (strcmp(text, "EACCES") == 0) return EACCES;
    if (strcmp(text, "EDQUOT") == 0) return EDQUOT;
    return atoi(text) > 0 ? atoi(text) : EIO;
}

/* Called from Watched, so the configuration is there even for files opened before main. An unset
   or unmatched kind stays -1 and an unset position becomes 0; as counts start at 1, neither can
   match in Fault. */
static void Setup(void) {
    if (__atomic_load_n(&state.ready, __ATOMIC_ACQUIRE)) return;
    const char* prefixes = getenv("ZOR_FAULT_PREFIXES");
    const char* kind = getenv("ZOR_FAULT_KIND");
    const char* at = getenv("ZOR_FAULT_AT");
    const char* report = getenv("ZOR_FAULT_REPORT");
    state.kind = -1;
    for (int i = 0; kind != NULL && i < kKinds; ++i) {
        if (strcmp(kind, kKindNames[i]) == 0) state.kind = i;
    }
    state.at = at != NULL ? atol(at) : 0;
    state.error = ErrorNumber(getenv("ZOR_FAULT_ERRNO"));
    if (report != NULL) snprintf(state.report, sizeof state.report, "%s", report);
    state.prefixCount = 0;
    while (prefixes != NULL && *prefixes != '\0' && state.prefixCount < MAX_PREFIXES) {
        const char* end = strchr(prefixes, ':');
        /* "/a::/b" gives the lengths 2, 0 and 2. The empty part is skipped because an empty prefix
           would match every path. A part too long for its slot is skipped whole, since a shortened
           prefix would match more paths than were asked for. */
        size_t length = end != NULL ? (size_t)(end - prefixes) : strlen(prefixes);
        if (length > 0 && length < sizeof state.prefixes[0]) {
            memcpy(state.prefixes[state.prefixCount], prefixes, length);
            state.prefixes[state.prefixCount][length] = '\0';
            ++state.prefixCount;
        }
        prefixes = end != NULL ? end + 1 : prefixes + length;
    }
    /* Stored last, with release order to pair with the acquire load at the top: a thread that
       reads ready as 1 also sees the finished configuration. */
    __atomic_store_n(&state.ready, 1, __ATOMIC_RELEASE);
}

/* Whether `path` (relative to `dirfd`) lies under a watched prefix. */
static int Watched(int dirfd, const char* path) {
    Setup();
    if (path == NULL || state.prefixCount == 0) return 0;
    char full[8192];
    if (path[0] == '/') {
        snprintf(full, sizeof full, "%s", path);
    } else {
        char base[4096];
        if (dirfd == AT_FDCWD) {
            if (getcwd(base, sizeof base) == NULL) return 0;
        } else {
            /* The link under /proc names the directory behind the descriptor. readlink adds no
               terminator, so one byte of base is held back for it. A descriptor that cannot be
               resolved counts as not watched. */
            char link[64];
            snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
            ssize_t n = readlink(link, base, sizeof base - 1);
            if (n <= 0) return 0;
            base[n] = '\0';
        }
        snprintf(full, sizeof full, "%s/%s", base, path);
    }
    /* A comparison of text: symbolic links and ".." are not resolved. With /tmp/t as the working
       directory, "out/a" has become "/tmp/t/out/a" here and matches the prefix "/tmp/t/". */
    for (int i = 0; i < state.prefixCount; ++i) {
        if (strncmp(full, state.prefixes[i], strlen(state.prefixes[i])) == 0) return 1;
    }
    return 0;
}

static int TrackedFd(int fd) { return fd >= 0 && fd < MAX_TRACKED && state.tracked[fd]; }

static void Track(int fd, int on) {
    if (fd >= 0 && fd < MAX_TRACKED) state.tracked[fd] = (unsigned char)on;
}

/* Goes straight to the C library's open, write and close, so the report is not counted or failed
   even when it lies under a watched prefix or the chosen kind is open. Appending keeps the lines
   already written, including those of other processes that use the same file. */
static void WriteReport(const char* line) {
    if (state.report[0] == '\0') return;
    static int (*realOpen)(const char*, int, ...);
    if (realOpen == NULL) realOpen = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
    int fd = realOpen(state.report, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ssize_t ignored =
        ((ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write"))(fd, line, strlen(line));
    (void)ignored;
    ((int (*)(int))dlsym(RTLD_NEXT, "close"))(fd);
}

/* Counts a watched call of `kind`; true when this one is to fail (errno is
 * then set). */
static int Fault(int kind) {
    /* The atomic increment gives each call a number of its own, so one call at most can equal
       state.at, even when threads race. With kind write and position 3, two watched writes pass,
       the third fails and later ones pass again. */
    long count = __atomic_add_fetch(&state.counts[kind], 1, __ATOMIC_SEQ_CST);
    if (kind != state.kind || count != state.at) return 0;
    if (!__atomic_exchange_n(&state.fired, 1, __ATOMIC_SEQ_CST)) {
        char line[128];
        snprintf(line, sizeof line, "fired %s %ld\n", kKindNames[kind], count);
        WriteReport(line);
    }
    /* Set after WriteReport, whose own system calls may change errno. */
    errno = state.error;
    return 1;
}

/* Runs at a normal exit. A process ended by _exit or a signal leaves no counts, though the "fired"
   line is written at the moment of the fault and is already there. If no path was ever checked,
   ready is still 0 and nothing is written. */
__attribute__((destructor)) static void Report(void) {
    if (!state.ready) return;
    for (int i = 0; i < kKinds; ++i) {
        char line[128];
        snprintf(line, sizeof line, "count %s %ld\n", kKindNames[i], state.counts[i]);
        WriteReport(line);
    }
}

/* The next definition of `name` (the C library's), looked up once. */
#define REAL(name)                        \
    static __typeof__(&name) real_##name; \
    if (real_##name == NULL) real_##name = (__typeof__(&name))dlsym(RTLD_NEXT, #name)

/* ---- opening ------------------------------------------------------------- */

static mode_t ModeOf(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(args, int) : 0;
}

/* The name in `symbol` selects both the real function and its signature, as the "at" forms take a
   directory first. An injected failure returns before the real call, so it neither creates nor
   truncates a file. */
static int OpenAt(const char* symbol, int dirfd, const char* path, int flags, mode_t mode) {
    int watched = Watched(dirfd, path);
    if (watched && Fault(kOpen)) return -1;
    int fd;
    if (strcmp(symbol, "openat") == 0 || strcmp(symbol, "openat64") == 0) {
        int (*real)(int, const char*, int, ...) =
            (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, symbol);
        fd = real(dirfd, path, flags, mode);
    } else {
        int (*real)(const char*, int, ...) =
            (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, symbol);
        fd = real(path, flags, mode);
    }
    /* Stores 0 as well as 1: descriptor numbers are reused, and a mark left by an earlier watched
       file would make calls on an unrelated one count. */
    if (fd >= 0) Track(fd, watched);
    return fd;
}

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = ModeOf(flags, args);
    va_end(args);
    return OpenAt("open", AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = ModeOf(flags, args);
    va_end(args);
    return OpenAt("open64", AT_FDCWD, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = ModeOf(flags, args);
    va_end(args);
    return OpenAt("openat", dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = ModeOf(flags, args);
    va_end(args);
    return OpenAt("openat64", dirfd, path, flags, mode);
}

/* creat is open with these fixed flags, so it is counted among the opens. */
int creat(const char* path, mode_t mode) {
    return OpenAt("open", AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

/* The mark goes on the descriptor beneath the stream, where StreamFault and fclose find it again
   through fileno. */
static FILE* OpenStream(const char* symbol, const char* path, const char* mode) {
    int watched = Watched(AT_FDCWD, path);
    if (watched && Fault(kOpen)) return NULL;
    FILE* (*real)(const char*, const char*) =
        (FILE * (*)(const char*, const char*)) dlsym(RTLD_NEXT, symbol);
    FILE* stream = real(path, mode);
    if (stream != NULL) Track(fileno(stream), watched);
    return stream;
}

FILE* fopen(const char* path, const char* mode) { return OpenStream("fopen", path, mode); }
FILE* fopen64(const char* path, const char* mode) { return OpenStream("fopen64", path, mode); }

/* ---- writing ------------------------------------------------------------- */

ssize_t write(int fd, const void* data, size_t size) {
    REAL(write);
    /* The tracked test must come first: Fault counts as it checks, so asking it about an unwatched
       descriptor would shift which write fails. */
    if (TrackedFd(fd) && Fault(kWrite)) return -1;
    return real_write(fd, data, size);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
    REAL(pwrite);
    if (TrackedFd(fd) && Fault(kWrite)) return -1;
    return real_pwrite(fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off64_t offset) {
    REAL(pwrite64);
    if (TrackedFd(fd) && Fault(kWrite)) return -1;
    return real_pwrite64(fd, data, size, offset);
}

ssize_t writev(int fd, const struct iovec* vector, int count) {
    REAL(writev);
    if (TrackedFd(fd) && Fault(kWrite)) return -1;
    return real_writev(fd, vector, count);
}

/* A stream's writes reach the system inside the C library, out of reach of
 * the calls above: a failed stream write is made here and marks the stream's
 * error, as a failing system write would. */
static int StreamFault(FILE* stream, int kind) {
    /* A null stream, as in fflush(NULL), passes through uncounted. */
    if (stream == NULL || !TrackedFd(fileno(stream)) || !Fault(kind)) return 0;
    stream->_flags |= 0x20; /* _IO_ERR_SEEN */
    return 1;
}

size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
    REAL(fwrite);
    /* A request for zero bytes writes nothing and must not use up a position in the count. */
    if (size != 0 && count != 0 && StreamFault(stream, kWrite)) return 0;
    return real_fwrite(data, size, count, stream);
}

int fputs(const char* text, FILE* stream) {
    REAL(fputs);
    if (StreamFault(stream, kWrite)) return EOF;
    return real_fputs(text, stream);
}

/* Shares the count of the writes: an fwrite followed by an fflush on a watched stream makes two,
   so position 2 fails the flush. */
int fflush(FILE* stream) {
    REAL(fflush);
    if (StreamFault(stream, kWrite)) return EOF;
    return real_fflush(stream);
}

/* ---- closing: the descriptor goes, and the call reports a late error ----- */

int close(int fd) {
    REAL(close);
    int watched = TrackedFd(fd);
    /* Cleared before the real close: once the descriptor is closed, another thread may open a file
       under the same number, and clearing later would erase the new mark. */
    Track(fd, 0);
    int failed = watched && Fault(kClose);
    /* The real close runs even after an injected failure, so the descriptor is not leaked. Its
       errno must not replace the injected one. */
    int saved = errno;
    int result = real_close(fd);
    if (failed) {
        errno = saved;
        return -1;
    }
    return result;
}

int fclose(FILE* stream) {
    REAL(fclose);
    /* Read before real_fclose, which frees the stream. The real call still flushes buffered data,
       so the contents may be complete although the caller is told of an error. */
    int fd = stream != NULL ? fileno(stream) : -1;
    int watched = TrackedFd(fd);
    Track(fd, 0);
    int failed = watched && Fault(kClose);
    int saved = errno;
    int result = real_fclose(stream);
    if (failed) {
        errno = saved;
        return EOF;
    }
    return result;
}

int fsync(int fd) {
    REAL(fsync);
    if (TrackedFd(fd) && Fault(kFsync)) return -1;
    return real_fsync(fd);
}

int fdatasync(int fd) {
    REAL(fdatasync);
    if (TrackedFd(fd) && Fault(kFsync)) return -1;
    return real_fdatasync(fd);
}

int ftruncate(int fd, off_t length) {
    REAL(ftruncate);
    if (TrackedFd(fd) && Fault(kTruncate)) return -1;
    return real_ftruncate(fd, length);
}

int ftruncate64(int fd, off64_t length) {
    REAL(ftruncate64);
    if (TrackedFd(fd) && Fault(kTruncate)) return -1;
    return real_ftruncate64(fd, length);
}

int truncate(const char* path, off_t length) {
    REAL(truncate);
    if (Watched(AT_FDCWD, path) && Fault(kTruncate)) return -1;
    return real_truncate(path, length);
}

ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t length,
                        unsigned int flags) {
    REAL(copy_file_range);
    /* Watching either end is enough, and a copy between two watched files still counts once. */
    if ((TrackedFd(in) || TrackedFd(out)) && Fault(kCopy)) return -1;
    return real_copy_file_range(in, inOffset, out, outOffset, length, flags);
}

ssize_t sendfile(int out, int in, off_t* offset, size_t count) {
    REAL(sendfile);
    if ((TrackedFd(in) || TrackedFd(out)) && Fault(kCopy)) return -1;
    return real_sendfile(out, in, offset, count);
}

/* ---- names: renaming, removing, linking ---------------------------------- */

int rename(const char* from, const char* to) {
    REAL(rename);
    /* The two checks are joined before Fault is asked, so a rename inside a watched folder counts
       once, not once per name. */
    if ((Watched(AT_FDCWD, from) || Watched(AT_FDCWD, to)) && Fault(kRename)) return -1;
    return real_rename(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    REAL(renameat);
    if ((Watched(fromDir, from) || Watched(toDir, to)) && Fault(kRename)) return -1;
    return real_renameat(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
    REAL(renameat2);
    if ((Watched(fromDir, from) || Watched(toDir, to)) && Fault(kRename)) return -1;
    return real_renameat2(fromDir, from, toDir, to, flags);
}

int unlink(const char* path) {
    REAL(unlink);
    if (Watched(AT_FDCWD, path) && Fault(kUnlink)) return -1;
    return real_unlink(path);
}

int unlinkat(int dirfd, const char* path, int flags) {
    REAL(unlinkat);
    if (Watched(dirfd, path) && Fault(kUnlink)) return -1;
    return real_unlinkat(dirfd, path, flags);
}

/* Shares one count with unlink, unlinkat and rmdir, so the chosen position runs over removals of
   files and folders together. */
int remove(const char* path) {
    REAL(remove);
    if (Watched(AT_FDCWD, path) && Fault(kUnlink)) return -1;
    return real_remove(path);
}

int rmdir(const char* path) {
    REAL(rmdir);
    if (Watched(AT_FDCWD, path) && Fault(kUnlink)) return -1;
    return real_rmdir(path);
}

int link(const char* target, const char* name) {
    REAL(link);
    if ((Watched(AT_FDCWD, target) || Watched(AT_FDCWD, name)) && Fault(kLink)) return -1;
    return real_link(target, name);
}

int linkat(int targetDir, const char* target, int nameDir, const char* name, int flags) {
    REAL(linkat);
    if ((Watched(targetDir, target) || Watched(nameDir, name)) && Fault(kLink)) return -1;
    return real_linkat(targetDir, target, nameDir, name, flags);
}
