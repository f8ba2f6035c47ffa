#pragma once

#include <cstdint>
#include <string>

// Another process that runs a piece of test code: one that holds a lock while
// the test works, or one that ends mid-operation. On POSIX it is a forked
// child; on Windows this test program started again (see TestMain.cpp),
// which runs the helper instead of the tests. The helper talks to the test
// through a channel: lines up, and a release down.
namespace testsystem {

// The helper's end of the channel.
class HelperChannel {
  public:
    HelperChannel(intptr_t up, intptr_t down) : up(up), down(down) {}
    // Sends one line (without its end) to the test.
    void Tell(const std::string& line);
    // Waits until the test releases the helper or goes away.
    void WaitForRelease();

  private:
    intptr_t up;
    intptr_t down;
};

// What a helper runs: its answer is the process's exit status.
using HelperFunction = int (*)(const std::string& argument, HelperChannel& channel);

// Makes a helper known by name; a static object of the test file that
// defines it. Names are unique across the test program: a second use of one
// aborts it at start.
class HelperRegistration {
  public:
    HelperRegistration(const char* name, HelperFunction function);
};

// Runs the helper named by the command line, when it names one; true then,
// with the exit status in `status`.
bool RunHelperIfAsked(int argc, char** argv, int& status);

class HelperProcess {
  public:
    // Starts the helper `name` with `argument`; throws when it cannot.
    HelperProcess(const std::string& name, const std::string& argument);
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // The next line the helper told; false when it ended without one.
    bool NextLine(std::string& line);
    // Releases the helper and waits for its end; its exit status (-1 when it
    // was killed or cannot be read).
    int Release();
    // Ends the helper at once, as a crash would, and waits for the end.
    void Kill();

  private:
    void CloseDown();
    int Wait();

    intptr_t process = -1;
    intptr_t up = -1;
    intptr_t down = -1;
    bool running = false;
    std::string pending;
};

}  // namespace testsystem
