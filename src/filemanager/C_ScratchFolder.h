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

    // False when the folder could not be made; the path is then empty.
    bool IsReady() const { return !path.empty(); }

    // The folder (UTF-8), ending with a separator.
    const std::string& GetPath() const { return path; }

  private:
    std::string path;
};
