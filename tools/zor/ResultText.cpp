/*
 * Translates the library's numeric result codes into a macro name and a short English explanation.
 * Both lookups go through one search over a constant table, so a name and its text come from the
 * same row. A code without a row gives a fixed fallback text, never a null pointer. The strings
 * are literals, so callers may keep the pointers for the life of the process and must not free
 * them.
 */
#include "ResultText.h"

#include <zor.h>

namespace {

// One row of the table. The name repeats the spelling of the macro that gives the code, since the
// macro itself leaves only its number after preprocessing.
struct Entry {
    int32_t code;
    const char* name;
    const char* text;
};

// The order of rows does not matter to the lookups, but a code listed twice would show only its
// first row. When a code is added, the bounds in ResultText.h must still cover it, because `zor
// codes` walks that range and not this table.
const Entry kTable[] = {
    {ZOR_RESULT_FAILURE, "ZOR_RESULT_FAILURE", "the operation failed (no more specific reason)"},
    {ZOR_RESULT_SUCCESS, "ZOR_RESULT_SUCCESS", "success"},
    {ZOR_RESULT_EMPTY_ARGUMENT, "ZOR_RESULT_EMPTY_ARGUMENT",
     "a required text argument is empty, or the list holds more entries than the space given"},
    {ZOR_RESULT_CONFIG_ERROR, "ZOR_RESULT_CONFIG_ERROR",
     "ZOR.xml is missing in the working directory or cannot be read or parsed"},
    {ZOR_RESULT_NOT_INITIALIZED, "ZOR_RESULT_NOT_INITIALIZED",
     "the library is not initialised (no ZOR_Init has succeeded)"},
    {ZOR_RESULT_REPOSITORIES_ERROR, "ZOR_RESULT_REPOSITORIES_ERROR",
     "the repositories cannot be built from ZOR.xml, or none is named DEFAULT"},
    {ZOR_RESULT_PARTIAL_LISTING, "ZOR_RESULT_PARTIAL_LISTING",
     "the listing failed for a location after earlier locations were listed"},
    {ZOR_RESULT_NOT_FOUND, "ZOR_RESULT_NOT_FOUND",
     "the file was not found in any location of the repository"},
    {ZOR_RESULT_ALREADY_EXISTS, "ZOR_RESULT_ALREADY_EXISTS",
     "a file of that name already exists in the target repository"},
    {ZOR_RESULT_WRITE_NOT_ALLOWED, "ZOR_RESULT_WRITE_NOT_ALLOWED",
     "writing is not allowed: the file has no write access, or writing it failed"},
    {ZOR_RESULT_INVALID_HANDLE, "ZOR_RESULT_INVALID_HANDLE",
     "invalid file handle (zero, negative or not open)"},
    {ZOR_RESULT_DISTANT_READ_ERROR, "ZOR_RESULT_DISTANT_READ_ERROR",
     "the file could not be read from its distant location"},
    {ZOR_RESULT_PATH_ERROR, "ZOR_RESULT_PATH_ERROR",
     "a path could not be handled, or a folder could not be listed"},
    {ZOR_RESULT_LOCATION_UNSUITABLE, "ZOR_RESULT_LOCATION_UNSUITABLE",
     "the location cannot serve the operation (no address, or not a folder)"},
    {ZOR_RESULT_DISTANT_STORE_ERROR, "ZOR_RESULT_DISTANT_STORE_ERROR",
     "the server did not store or delete the file"},
    {ZOR_RESULT_BUFFER_TOO_SMALL, "ZOR_RESULT_BUFFER_TOO_SMALL",
     "a buffer or content size is zero, or the buffer is smaller than the content"},
    {ZOR_RESULT_NULL_ARGUMENT, "ZOR_RESULT_NULL_ARGUMENT", "a required argument is NULL"},
    {ZOR_RESULT_UNKNOWN_REPOSITORY, "ZOR_RESULT_UNKNOWN_REPOSITORY",
     "the repository is not declared in ZOR.xml"},
    {ZOR_RESULT_TASK_CREATED, "ZOR_RESULT_TASK_CREATED",
     "background task created, not started yet"},
    {ZOR_RESULT_TASK_RUNNING, "ZOR_RESULT_TASK_RUNNING", "background task running"},
    {ZOR_RESULT_TASK_NOT_STARTED, "ZOR_RESULT_TASK_NOT_STARTED",
     "the background task's thread could not be started"},
    {ZOR_RESULT_UNKNOWN_THREAD, "ZOR_RESULT_UNKNOWN_THREAD", "unknown or negative thread handle"},
    {ZOR_RESULT_TASK_SUCCEEDED, "ZOR_RESULT_TASK_SUCCEEDED",
     "background task finished with success"},
};

// Linear search; the table is short and a call looks up few codes. Null means that no row has the
// code, and both callers test for it.
const Entry* Find(int32_t code) {
    for (const Entry& entry : kTable) {
        if (entry.code == code) return &entry;
    }
    return nullptr;
}

}  // namespace

// The result is usable directly as a printf or JSON string, whatever the code.
const char* ResultName(int32_t code) {
    const Entry* entry = Find(code);
    return entry ? entry->name : "unknown";
}

const char* ResultText(int32_t code) {
    const Entry* entry = Find(code);
    return entry ? entry->text : "unknown result code";
}
