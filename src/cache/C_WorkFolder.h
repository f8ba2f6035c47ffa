#pragma once

#include <string>

// The user's private folder of working copies and per-call temporaries
// (zor-work-<uid> of the temporary folder). Their names start with "tmp" and
// the identifier of the process that made them (so do the names of files
// written beside them); a process removes its own
// when it ends, but a process that is killed cannot. The first use in a
// process therefore removes what processes that no longer exist left there.
class C_WorkFolder {
  public:
    virtual ~C_WorkFolder() = default;

    // The folder (UTF-8, ending with a separator); empty when it is refused,
    // `reason` then says why.
    static std::string Path(std::string& reason);

    // Removes the entries of `folder` made by processes that no longer
    // exist; answers how many went.
    static int RemoveLeftovers(const std::string& folder);

    // The identifier of the process that made an entry of that name, or -1
    // when the name is not one of a working copy or temporary.
    static long long OwnerOf(const std::string& name);
};
