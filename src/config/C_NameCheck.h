#pragma once

#include <cstddef>
#include <string>

// Decides whether a name (UTF-8, folders separated by "\" or "/") stays inside the folder of the
// rule it is joined to and can be held by the file system. Pure: no file-system access, so any
// bytes may be tried.
class C_NameCheck {
  public:
    virtual ~C_NameCheck() = default;

    enum class Verdict {
        kAccepted,
        kEmpty,              // no name at all
        kAbsolute,           // leading separator or drive ("C:"): not relative
        kParent,             // a ".." component
        kCurrent,            // a "." component: refused rather than collapsed
        kEmptyComponent,     // two separators in a row
        kTrailingSeparator,  // names a folder, not a file
        kComponentTooLong,   // a component over kMaxComponentBytes in UTF-8
        kNameTooLong,        // the whole name over the path limit in UTF-8
    };

    // Longest component most file systems hold, in UTF-8 bytes.
    static const std::size_t kMaxComponentBytes = 255;

    // A file name. `maxPathBytes` bounds the whole name in UTF-8 bytes (the
    // platform's path limit); 0 sets no bound.
    static Verdict CheckFileName(const std::string& name, std::size_t maxPathBytes);
    // A folder name (a listing's sub-folder): the same, except that one
    // trailing separator is allowed.
    static Verdict CheckFolderName(const std::string& name, std::size_t maxPathBytes);

    // The result code a refusal gives: ZOR_RESULT_NOT_FOUND for a name that
    // would leave the folder or names no file, ZOR_RESULT_PATH_ERROR for one
    // the file system cannot hold; ZOR_RESULT_SUCCESS for an accepted name.
    static int Code(Verdict verdict);
    // Why a name was refused, for the log ("" when accepted).
    static const char* Reason(Verdict verdict);
};
