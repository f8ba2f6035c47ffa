/* A host outside the tree: built against the installed header and library. */
#include <stdio.h>
#include <zor.h>

int main(void) {
    void* buffer = NULL;
    int32_t released = ZOR_ReleaseBuffer(&buffer);
    int32_t init = ZOR_Init(NULL);
    printf("ZOR_ReleaseBuffer: %d, ZOR_Init(NULL): %d\n", released, init);
    return released == ZOR_RESULT_SUCCESS && init == ZOR_RESULT_NULL_ARGUMENT ? 0 : 1;
}
