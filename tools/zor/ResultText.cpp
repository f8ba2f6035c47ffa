#include "ResultText.h"

const char* ResultText(int32_t code) {
    switch (code) {
        case 0:
            return "the operation failed";
        case 1:
            return "success";
        case 2:
            return "an argument is empty, or the list is larger than the space given";
        case 3:
            return "the configuration file ZOR.xml is missing or cannot be read";
        case 4:
            return "the library is not initialised";
        case 5:
            return "the repositories cannot be built, or there is no DEFAULT repository";
        case 6:
            return "the listing failed for some locations";
        case 7:
            return "the file was not found in any location";
        case 8:
            return "a file of that name already exists in the target repository";
        case 9:
            return "writing is not allowed";
        case 10:
            return "invalid file handle";
        case 11:
            return "the file could not be read from its distant location";
        case 12:
            return "a path could not be handled";
        case 13:
            return "the location cannot serve the operation";
        case 14:
            return "the server did not store or delete the file";
        case 15:
            return "the buffer is too small";
        case 16:
            return "a required argument is missing";
        case 17:
            return "unknown repository";
        case 18:
            return "background task created, not started yet";
        case 19:
            return "background task running";
        case 20:
            return "the background task could not be started";
        case 21:
            return "unknown thread handle";
        case 22:
            return "background task finished with success";
        default:
            return "unknown result code";
    }
}
