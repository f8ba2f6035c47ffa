#pragma once

#include <string>

// The few system services the test support needs, for Linux and for the
// Windows build that runs under wine.
namespace testsystem {

// Creates a new folder named `prefix` followed by six random characters and
// returns its path (no separator at the end); throws when it cannot.
std::string MakeTemporaryFolder(const std::string& prefix);
// Points the system's temporary folder of this process at `folder` (TMPDIR
// on POSIX, TMP and TEMP on Windows); Restore gives the previous values back.
class TemporaryRootOverride {
  public:
    explicit TemporaryRootOverride(const std::string& folder);
    ~TemporaryRootOverride();
    TemporaryRootOverride(const TemporaryRootOverride&) = delete;
    TemporaryRootOverride& operator=(const TemporaryRootOverride&) = delete;

  private:
    struct Saved {
        std::string name;
        bool had = false;
        std::string value;
    };
    Saved saved[2];
};
// Removes a folder tree, read-only members included.
void RemoveTree(const std::string& path);
int ProcessId();
// A child process for tests that need the id of a process that runs, or of
// one that has ended: on POSIX a forked child that waits, on Windows a
// suspended copy of this program. End() ends it and waits for the end; under
// Windows the id stays unused by others while the object lives. The
// destructor ends it too.
class ChildProcess {
  public:
    ChildProcess();
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    int Id() const { return id; }
    void End();

  private:
    int id = -1;
    bool running = false;
#if defined(_WIN32)
    void* handle = nullptr;
#endif
};
// Whether the process runs as the POSIX superuser (under wine: whether wine
// runs as the Linux superuser).
bool IsSuperuser();

// The system's folder separator as text ("\\" on Windows, "/" elsewhere),
// and a path written with "/" spelt with that separator: how the library's
// paths read on each system.
std::string Sep();
std::string NativePath(const std::string& slashed);

// Runs a command line of the Linux shell (/bin/sh) and answers its exit
// status, or -1 when it could not be run; its standard output goes to
// `output` when one is given, its error output to this process's. The tests
// make and read fixtures with the system's own tools (zip, unzip, Python's
// zipfile): they know nothing of the library's zip library. Under wine the
// command is handed to the Linux side and waited for.
int RunShell(const std::string& command, std::string* output = nullptr);
// A path as that shell names it: under wine the Linux path of a Windows one
// (C:/users/a.zip lies in the wine prefix's drive_c); unchanged on Linux. A
// relative path stays relative, with "/" for a backslash under wine.
std::string ShellPath(const std::string& path);
// Text in single quotes, ready to stand in a command line as one word.
std::string ShellQuoted(const std::string& text);
// ShellQuoted(ShellPath(path)).
std::string QuotedShellPath(const std::string& path);
#if defined(_WIN32)
// Starts a Linux program from under wine, which hands a program named by its
// Linux path to the Linux side; no handle comes back to wait on. False when
// wine cannot start it.
bool HandToLinux(const std::string& commandLine);
#endif

}  // namespace testsystem
