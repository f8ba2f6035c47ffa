#pragma once

#include <string>

// A folder of one call's own, for the intermediate files of a conversion (a
// deciphered archive, an enciphered copy, an unpacked download). Every object
// gets a folder no other call shares, inside the user's private work folder,
// so two calls on files of the same name never meet; the folder and all it
// holds are removed when the object goes away, on every path.
class C_ScratchFolder {
  public:
    C_ScratchFolder();
    virtual ~C_ScratchFolder();

    C_ScratchFolder(const C_ScratchFolder&) = delete;
    C_ScratchFolder& operator=(const C_ScratchFolder&) = delete;

    // False when the folder could not be made; the paths are then empty.
    bool IsReady() const { return !utf8Path.empty(); }

    // The folder, ending with a separator: for the file system (UTF-8) and for
    // the library's own layers, which take Latin-1 path text.
    const std::string& GetUtf8Path() const { return utf8Path; }
    const std::string& GetLatin1Path() const { return latin1Path; }

  private:
    std::string utf8Path;
    std::string latin1Path;
};
