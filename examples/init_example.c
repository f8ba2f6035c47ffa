/* A minimal host: initialises the library on a working directory and prints
 * the result code. Usage: init_example <working directory> */
#include <stdio.h>

#include "zor.h"

int main(int argc, char** argv) {
    int32_t result;
    if (argc < 2) {
        fprintf(stderr, "usage: %s <working directory>\n", argv[0]);
        return 2;
    }
    result = ZOR_Init(argv[1]);
    printf("ZOR_Init(\"%s\") result: %d%s\n", argv[1], (int)result,
           result == ZOR_RESULT_SUCCESS ? " (success)" : "");
    return result == ZOR_RESULT_SUCCESS ? 0 : 1;
}
