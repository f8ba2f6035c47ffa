#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/FormattingChannel.h>

#include <atomic>
#include <mutex>
#include <string>

// The messages are printf formats: the compiler checks their arguments.
#if defined(__GNUC__)
#define ZOR_LOG_FORMAT __attribute__((format(printf, 2, 3)))
#else
#define ZOR_LOG_FORMAT
#endif

// The library's log: one line per message, no time stamp or level, written to
// ZOR0.log (or the first of ZOR1..ZOR9.log that can be opened) in the working
// directory. Off until InitLog succeeds.
//
// Messages are made from the library's UTF-8 text; the log names files as the
// hosts do, so a line whose every character Latin-1 holds is written in
// Latin-1 (this is the one place log lines change encoding). A line holding
// a character Latin-1 lacks is written as it is, never cut. The Verbatim
// forms write the line as it is made: for the lines that report file-system
// paths and peers' names in their UTF-8.
class C_LogManager {
  public:
    static C_LogManager* GetInstance();
    virtual ~C_LogManager();

    // Called by the exit step that waits for background tasks when one of them
    // still runs after the wait: the log goes off and is left alive for that
    // task, since the logging library itself goes away at exit.
    void StayQuietForTasks();

    // Called once at the end of the process, by the holder: true when the
    // manager may be destroyed, false once told to stay for tasks.
    bool PrepareForExit();

    C_LogManager(const C_LogManager&) = delete;
    C_LogManager& operator=(const C_LogManager&) = delete;

    // (Re)opens the log in workingPath; maxSize is the rotation size, handed to
    // the file channel unchanged. A host that initialises again is not at its
    // exit: the log is destroyed at the end again.
    void InitLog(const std::string& workingPath, const std::string& maxSize);

    void Information(const char* format, ...) ZOR_LOG_FORMAT;
    void Error(const char* format, ...) ZOR_LOG_FORMAT;
    void InformationVerbatim(const char* format, ...) ZOR_LOG_FORMAT;
    void ErrorVerbatim(const char* format, ...) ZOR_LOG_FORMAT;

    // `line` in Latin-1 when it is well-formed UTF-8 whose every character
    // Latin-1 holds; otherwise `line` unchanged.
    static std::string HostForm(const std::string& line);

    bool IsInitialized() const { return initialized.load(); }

    // `text` with every control character (0x00-0x1F, 0x7F) written out:
    // "\n", "\r", "\t", else "\xHH". Every message goes through it, so that
    // each stays one line whatever the names in it hold.
    static std::string EscapeControls(const std::string& text);

    // The path of the file being written; empty while the log is off.
    std::string CurrentFile() const;

  private:
    C_LogManager();
    void Write(bool error, bool verbatim, const char* format, va_list arguments);

    std::atomic<bool> initialized;
    std::atomic<bool> stayForTasks;
    Poco::AutoPtr<Poco::FormattingChannel> channel;
    std::string currentFile;
    mutable std::mutex guard;
};
