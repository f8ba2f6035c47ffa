/* A host that reads one file of a repository through one export and prints
 * how far its peak resident memory rose above what it held just before the
 * call, in KiB.
 *
 * usage: peak_host WORKDIR REPOSITORY NAME MODE [NEWNAME|PATH]
 *   ex         ZOR_GetContentEx; the host's buffer of the content's size is
 *              left out of the figure, as the host asked for it
 *   stream     ZOR_WriteContentToDescriptor to /dev/null
 *   path       ZOR_GetPath (a working copy on disk)
 *   writeback  ZOR_Open, ZOR_AddContent of one byte, ZOR_Close: the whole
 *              file is stored back through its conversions
 *   add        ZOR_AddFileByPath of the local file NEWNAME as NAME (overwriting)
 *   copy       ZOR_Copy to NEWNAME in the same repository (overwriting)
 *   move       ZOR_Move to NEWNAME in the same repository (overwriting)
 * Prints "<KiB above the baseline> <content bytes>" (the content bytes of
 * the reads only); exit status 0 when every export answered success. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "zor.h"

/* A field of /proc/self/status in KiB; -1 when absent. */
static long StatusKib(const char* field) {
    FILE* status = fopen("/proc/self/status", "r");
    char line[256];
    size_t length = strlen(field);
    long value = -1;
    if (status == NULL) return -1;
    while (fgets(line, sizeof line, status) != NULL) {
        if (strncmp(line, field, length) == 0 && line[length] == ':') {
            value = strtol(line + length + 1, NULL, 10);
            break;
        }
    }
    fclose(status);
    return value;
}

/* Sets the peak back to what is resident now; false where the kernel cannot. */
static int ResetPeak(void) {
    int done = 0;
    int file = open("/proc/self/clear_refs", O_WRONLY);
    if (file < 0) return 0;
    done = write(file, "5", 1) == 1;
    close(file);
    return done;
}

int main(int argc, char** argv) {
    long baseline = 0;
    long peak = 0;
    unsigned long long size = 0;
    int32_t result = ZOR_RESULT_FAILURE;
    if (argc != 5 && argc != 6) {
        fprintf(stderr, "usage: peak_host WORKDIR REPOSITORY NAME MODE [NEWNAME|PATH]\n");
        return 2;
    }
    if (ZOR_Init(argv[1]) != ZOR_RESULT_SUCCESS) {
        fprintf(stderr, "ZOR_Init failed\n");
        return 2;
    }
    if (!ResetPeak()) {
        fprintf(stderr, "the peak of resident memory cannot be reset here\n");
        return 3;
    }
    baseline = StatusKib("VmRSS");
    if (strcmp(argv[4], "ex") == 0) {
        void* buffer = NULL;
        uint32_t bufferSize = 0;
        uint32_t contentSize = 0;
        result = ZOR_GetContentEx(argv[2], argv[3], &buffer, &bufferSize, &contentSize);
        peak = StatusKib("VmHWM");
        size = contentSize;
        ZOR_ReleaseBuffer(&buffer);
        /* The host's own buffer is what it asked for. */
        peak -= (long)(size / 1024);
    } else if (strcmp(argv[4], "stream") == 0) {
        uint64_t written = 0;
        int sink = open("/dev/null", O_WRONLY);
        result = ZOR_WriteContentToDescriptor(argv[2], argv[3], sink, 1, &written);
        peak = StatusKib("VmHWM");
        size = written;
        close(sink);
    } else if (strcmp(argv[4], "path") == 0) {
        char path[4096];
        result = ZOR_GetPath(argv[2], argv[3], path, sizeof path, 1);
        peak = StatusKib("VmHWM");
    } else if (strcmp(argv[4], "writeback") == 0) {
        int32_t handle = 0;
        result = ZOR_Open(argv[2], argv[3], &handle, 0, 0);
        if (result == ZOR_RESULT_SUCCESS) {
            int32_t added = ZOR_AddContent(handle, "\n", 1);
            result = ZOR_Close(handle);
            if (added != ZOR_RESULT_SUCCESS) result = added;
        }
        peak = StatusKib("VmHWM");
    } else if (argc == 6 && strcmp(argv[4], "add") == 0) {
        result = ZOR_AddFileByPath(argv[5], argv[2], 1, argv[3]);
        peak = StatusKib("VmHWM");
    } else if (argc == 6 && strcmp(argv[4], "copy") == 0) {
        result = ZOR_Copy(argv[2], argv[2], argv[3], 1, argv[5]);
        peak = StatusKib("VmHWM");
    } else if (argc == 6 && strcmp(argv[4], "move") == 0) {
        result = ZOR_Move(argv[2], argv[2], argv[3], 1, argv[5]);
        peak = StatusKib("VmHWM");
    } else {
        fprintf(stderr, "unknown mode %s\n", argv[4]);
        return 2;
    }
    printf("%ld %llu\n", peak - baseline, size);
    return result == ZOR_RESULT_SUCCESS ? 0 : 1;
}
