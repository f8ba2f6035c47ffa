#pragma once

#include <string>
#include <utility>
#include <vector>

// Turns the two directory listings of an FTP folder (the plain name list and
// the full listing in one of the "Unix", "Ms-dos", "Mac" or "Os2" layouts)
// into entries. Pure text work, apart from the session that fetched them.
class C_FtpListing {
  public:
    // Entry list element: name and directory flag.
    using EntryList = std::vector<std::pair<std::string, bool>>;

    virtual ~C_FtpListing() = default;

    // Appends one entry per line of `full` that holds a name of `names`: the
    // first name of the name list found in the line wins, and the line's
    // layout in `format` tells whether it is a directory.
    static void Parse(const std::string& names, const std::string& full, const std::string& format,
                      EntryList& list);

    // Lines end at a line feed; a carriage return before it is not part of the
    // line.
    static std::vector<std::string> SplitLines(const std::string& text);
    // Whether the full-listing line describes a directory in `format`; false
    // for an unknown format.
    static bool IsDirectoryLine(const std::string& line, const std::string& format);
};
