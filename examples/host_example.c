/* A minimal host: initialises the library on a working directory that holds
 * ZOR.xml, reads one file of a repository and prints it.
 * Usage: host_example WORKING_DIRECTORY REPOSITORY FILE_NAME */
#include <stdio.h>

#include "zor.h"

int main(int argc, char** argv) {
    void* content = NULL;
    uint32_t bufferSize = 0;
    uint32_t contentSize = 0;
    int32_t result;

    if (argc != 4) {
        fprintf(stderr, "usage: %s WORKING_DIRECTORY REPOSITORY FILE_NAME\n", argv[0]);
        return 2;
    }
    result = ZOR_Init(argv[1]);
    if (result != ZOR_RESULT_SUCCESS) {
        fprintf(stderr, "ZOR_Init failed with code %d\n", (int)result);
        return 1;
    }
    /* The library allocates the buffer; the host gives it back. */
    result = ZOR_GetContentEx(argv[2], argv[3], &content, &bufferSize, &contentSize);
    if (result == ZOR_RESULT_SUCCESS) {
        fwrite(content, 1, contentSize, stdout);
    } else {
        fprintf(stderr, "ZOR_GetContentEx failed with code %d\n", (int)result);
    }
    ZOR_ReleaseBuffer(&content);
    return result == ZOR_RESULT_SUCCESS ? 0 : 1;
}
