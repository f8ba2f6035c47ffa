/* Test-only, loaded with LD_PRELOAD: the process stops itself (SIGSTOP) right
 * after it first takes the flock of the file named by ZOR_TEST_STOP_AT_LOCK, so
 * that a test can act while a writer holds that lock, at no matter what speed
 * the machine runs. Every other call passes through unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

typedef int (*FlockFunction)(int, int);

static int stopped;

int flock(int fd, int operation) {
    FlockFunction real;
    void* symbol = dlsym(RTLD_NEXT, "flock");
    memcpy(&real, &symbol, sizeof real);
    int result = real(fd, operation);
    const char* wanted = getenv("ZOR_TEST_STOP_AT_LOCK");
    if (result == 0 && (operation & LOCK_EX) != 0 && wanted != NULL) {
        char link[64];
        char target[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t length = readlink(link, target, sizeof target - 1);
        if (length > 0) {
            target[length] = '\0';
            /* Once: the writer goes on normally when it is woken. */
            if (strcmp(target, wanted) == 0 &&
                !__atomic_exchange_n(&stopped, 1, __ATOMIC_SEQ_CST)) {
                raise(SIGSTOP);
            }
        }
    }
    return result;
}
