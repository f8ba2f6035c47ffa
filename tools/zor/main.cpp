// zor: a command-line host of the library. One operation per call on a
// working directory that holds ZOR.xml. It reaches the library through zor.h
// and the shared library only, as any host does.
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <zor.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Console.h"
#include "ResultText.h"
#include "Text.h"

namespace {

// Exit statuses.
const int kExitSuccess = 0;
const int kExitFailure = 1;  // the library (or a local file) reported a failure
const int kExitUsage = 2;    // the command line is wrong

// Options a sub-command accepts besides the global ones.
enum OptionBit : unsigned {
    // Each value is a bit of its own, so that a command's accepted options and the options found
    // on the line are both plain masks that main can compare.
    kRefresh = 1,
    kAsync = 2,
    kOverwrite = 4,
    kKeepCache = 8,
    kNewName = 16,
};

// Filled by Parse from the command line. The flags hold the values the commands read, while
// `given` only records which sub-command options appeared, for the check against the chosen
// command.
struct Options {
    std::string directory;
    bool json = false;
    bool latin1 = false;
    bool help = false;
    bool refresh = false;
    bool async = false;
    bool overwrite = false;
    bool keepCache = false;
    bool hasNewName = false;
    std::string newName;
    unsigned given = 0;  // OptionBit of every sub-command option on the line
    // What is left on the line after the command name, in order and still in the terminal's
    // encoding; PrepareArguments makes the converted copy that the commands receive.
    std::vector<std::string> arguments;
};

// Session keeps only a reference to a Command, and Command's function pointer takes a Session, so
// one of the two has to be declared ahead.
struct Command;

// What one call works with: the options and where its results go.
class Session {
  public:
    // Keeps references, not copies: both objects must outlive the session, and a later change to
    // the options is visible through it. main relies on that when it replaces the new name after
    // building the session.
    Session(const Options& options, const Command& command) : o(options), command(command) {}

    const Options& o;
    const Command& command;

    // Texts for the library: Latin-1, as zor.h wants them.
    bool ToLibrary(const std::string& native, const char* what, std::string& latin1) const {
        // The IsUtf8 test also ensures that a failure of the conversion below can only mean a
        // character above U+00FF, which is what the error message says.
        if (o.latin1 || !Console::NamesAreUtf8() || !Text::IsUtf8(native)) {
            // Bytes that are not UTF-8 are taken as Latin-1 already.
            latin1 = native;
            return true;
        }
        if (Text::Utf8ToLatin1(native, latin1)) return true;
        std::fprintf(stderr, "zor: the %s '%s' holds characters that Latin-1 cannot hold\n", what,
                     native.c_str());
        return false;
    }

    // A Latin-1 text of the library as this system shows it.
    std::string ToNative(const std::string& latin1) const {
        if (o.latin1 || !Console::NamesAreUtf8()) return latin1;
        return Text::Latin1ToUtf8(latin1);
    }
    // Same rule as ToNative, but adds to an existing string, so a long listing needs no temporary
    // string per name.
    void AppendNative(std::string& out, const char* latin1, size_t size) const {
        if (o.latin1 || !Console::NamesAreUtf8()) {
            out.append(latin1, size);
        } else {
            Text::AppendLatin1AsUtf8(out, latin1, size);
        }
    }

    // Fields of the one JSON object a call prints.
    void JsonLatin1(const std::string& key, const std::string& latin1) {
        // JSON output is UTF-8 even with --latin1, so this conversion does not depend on the
        // options.
        Field(key, Text::JsonString(Text::Latin1ToUtf8(latin1)));
    }
    void JsonNative(const std::string& key, const std::string& native) {
        // Bytes that are not UTF-8 are read as Latin-1, so the printed JSON stays valid UTF-8 for
        // any path.
        Field(key, Text::JsonString(Text::IsUtf8(native) ? native : Text::Latin1ToUtf8(native)));
    }
    void JsonNumber(const std::string& key, double value) {
        std::ostringstream text;
        // The default precision of 6 would print 1048576 as 1.04858e+06. With 17 digits, whole
        // numbers up to 2^53 come out exactly.
        text.precision(17);
        text << value;
        Field(key, text.str());
    }
    void JsonBoolean(const std::string& key, bool value) { Field(key, value ? "true" : "false"); }
    // The text is inserted as it stands, so the caller must pass a complete JSON value.
    void JsonRaw(const std::string& key, const std::string& json) { Field(key, json); }

    // Reports an export's answer: the error on standard error, the JSON object
    // on standard output. Returns the exit status.
    int Report(const char* exportName, int32_t code) {
        // A finished background task has a success code of its own, so both codes count as success
        // for the message, the "ok" field and the exit status.
        const bool ok = code == ZOR_RESULT_SUCCESS || code == ZOR_RESULT_TASK_SUCCEEDED;
        if (!ok) {
            std::fprintf(stderr, "zor: %s failed with code %d (%s): %s\n", exportName,
                         static_cast<int>(code), ResultName(code), ResultText(code));
        }
        if (o.json) {
            // The outcome is collected apart from the fields stored earlier, so that it can be
            // printed ahead of them although it is known last.
            std::vector<std::string> head;
            Field("export", Text::JsonString(exportName), &head);
            Field("code", std::to_string(code), &head);
            Field("name", Text::JsonString(ResultName(code)), &head);
            Field("message", Text::JsonString(ResultText(code)), &head);
            Field("ok", ok ? "true" : "false", &head);
            PrintJson(head);
        }
        return ok ? kExitSuccess : kExitFailure;
    }

    // A failure outside the library (a local file, the random source).
    int Fail(const std::string& message) {
        // Goes to standard error in both modes; with --json the same text is repeated in the
        // object, so a script need not read standard error.
        std::fprintf(stderr, "zor: %s\n", message.c_str());
        if (o.json) {
            std::vector<std::string> head;
            Field("ok", "false", &head);
            Field("error",
                  Text::JsonString(Text::IsUtf8(message) ? message : Text::Latin1ToUtf8(message)),
                  &head);
            PrintJson(head);
        }
        return kExitFailure;
    }

    // A success that no export reported.
    int Succeed() {
        if (o.json) {
            std::vector<std::string> head;
            Field("ok", "true", &head);
            PrintJson(head);
        }
        return kExitSuccess;
    }

  private:
    // Quotes the key but not the value, which must be JSON already. Without a target list the
    // field waits in `fields` until the object is printed.
    void Field(const std::string& key, const std::string& json,
               std::vector<std::string>* into = nullptr) {
        (into ? *into : fields).push_back(Text::JsonString(key) + ":" + json);
    }

    // Writes the command's name, then the outcome, then the stored fields, as one line. A command
    // must end in exactly one of Report, Fail or Succeed, since each of them prints an object with
    // --json and a second one would break the single-object output.
    void PrintJson(const std::vector<std::string>& head) {
        std::string out = "{\"command\":" + Text::JsonString(CommandName());
        for (const std::string& field : head) out += "," + field;
        for (const std::string& field : fields) out += "," + field;
        out += "}\n";
        // fwrite with an explicit length, so the text is written whole whatever its size, in one
        // call.
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
    }

    const char* CommandName() const;

    // Fields a command adds before it reports, in the order of the calls. Without --json they are
    // collected and not printed.
    std::vector<std::string> fields;
};

// One row of the command table: the help texts, the limits that main checks and the function that
// does the work. `run` receives the arguments already converted and counted, so it may index up to
// minArguments without a test; anything beyond needs a check of the size.
struct Command {
    const char* name;
    const char* usage;
    const char* summary;
    const char* details;
    size_t minArguments;
    size_t maxArguments;
    // Mask of the OptionBit values the command accepts; any other sub-command option on the line
    // is a usage error.
    unsigned options;
    // False for commands that must work without a ZOR.xml; main then skips ZOR_Init.
    bool needsLibrary;
    // One letter per argument: r repository, n file name, s sub-folder,
    // p local path handed to the library, f local file read or written by zor.
    const char* argumentKinds;
    int (*run)(Session&, const std::vector<std::string>&);
};

// Defined here because it reads a member of Command, which is still incomplete inside Session.
const char* Session::CommandName() const { return command.name; }

// The exports take their flags as a byte of 0 or 1.
uint8_t Flag(bool value) { return value ? 1 : 0; }

// The repository argument: "" means DEFAULT.
std::string Repository(const std::string& name) { return name.empty() ? "DEFAULT" : name; }

// Reads the whole input into memory. An empty name and "-" both mean standard input; the callers
// pass an empty name when the optional FILE is missing.
bool ReadInput(const std::string& file, std::string& content, std::string& error) {
    if (file.empty() || file == "-") {
        char block[65536];
        size_t got = 0;
        while ((got = std::fread(block, 1, sizeof block, stdin)) > 0) content.append(block, got);
        // fread returns 0 at the end of input and on an error alike; only ferror tells them apart.
        // Without the test, input cut short would be stored as if complete.
        if (std::ferror(stdin)) {
            error = "cannot read standard input";
            return false;
        }
        return true;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = "cannot open " + file;
        return false;
    }
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // The iterators stop silently on a read error, so the stream's state has to be asked
    // afterwards.
    if (in.bad()) {
        error = "cannot read " + file;
        return false;
    }
    return true;
}

// Polls a background task until it ends; shows progress on a terminal only.
int32_t WaitForTask(int32_t threadHandle) {
    static const char spinner[] = "|/-\\";
    const bool terminal = Console::StderrIsTerminal();
    const auto start = std::chrono::steady_clock::now();
    // Any status other than created or running ends the loop, an error about the handle included,
    // so an unknown handle is reported instead of being polled forever.
    int32_t status = ZOR_GetStatusByThreadHandle(threadHandle);
    for (unsigned tick = 0; status == ZOR_RESULT_TASK_CREATED || status == ZOR_RESULT_TASK_RUNNING;
         ++tick) {
        // Progress goes to standard error, and only when that is a terminal, so neither captured
        // logs nor the output on standard output get spinner text.
        if (terminal) {
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::fprintf(stderr, "\r%c working in the background, %.1f s", spinner[tick % 4],
                         elapsed);
            std::fflush(stderr);
        }
        // The first 20 waits are 10 ms each, so a short task is noticed quickly; after about 0.2 s
        // the pause grows to 100 ms to keep polling cheap.
        std::this_thread::sleep_for(std::chrono::milliseconds(tick < 20 ? 10 : 100));
        status = ZOR_GetStatusByThreadHandle(threadHandle);
    }
    // Overwrites the progress line with 50 blanks, more than its usual length, and returns the
    // cursor to the start for whatever is printed next.
    if (terminal) std::fprintf(stderr, "\r%50s\r", "");
    return status;
}

// Runs an _Async export's started task to its end and reports it.
int FinishTask(Session& s, const char* exportName, int32_t code, int32_t threadHandle) {
    // Without the running code there is no task to wait for, so the start's own answer is the
    // result. After a start, the task's final status is reported under the same export name.
    if (code != ZOR_RESULT_TASK_RUNNING) return s.Report(exportName, code);
    s.JsonNumber("threadHandle", threadHandle);
    return s.Report(exportName, WaitForTask(threadHandle));
}

// The file's path is printed before the report, so in text mode standard output holds only the
// path and nothing at all on failure.
int RunPath(Session& s, const std::vector<std::string>& a) {
    // The buffer belongs to zor and its size is passed along. It is filled with zeros, so it is a
    // valid empty string before the call.
    std::vector<char> path(4096, '\0');
    const int32_t code = ZOR_GetPath(a[0].c_str(), a[1].c_str(), path.data(),
                                     static_cast<uint32_t>(path.size()), Flag(s.o.refresh));
    if (code == ZOR_RESULT_SUCCESS) {
        if (s.o.json) {
            s.JsonLatin1("path", path.data());
        } else {
            std::printf("%s\n", s.ToNative(path.data()).c_str());
        }
    }
    return s.Report("ZOR_GetPath", code);
}

// The base64 of a content that arrives in blocks: whole groups of three
// bytes are encoded as they come, the one or two left over join the next.
struct Base64Blocks {
    // Grows by whole groups without padding; only Finish may add "=".
    std::string encoded;
    // The bytes that did not fill a group of three at the end of the last block.
    char carry[3] = {0, 0, 0};
    // Between two blocks this is 0, 1 or 2; it reaches 3 only inside Take, which encodes and
    // empties the carry at once.
    size_t carried = 0;
    // Counts raw bytes, not base64 characters.
    uint64_t size = 0;

    // A static function, since the library calls it through a plain pointer; the object comes back
    // as the context. Blocks of 4 and then 5 bytes show the path: the first encodes 3 and carries
    // 1, the second fills the carry with 2 and encodes it, then encodes its other 3. Nine bytes
    // give twelve characters, with no padding inside.
    static int32_t ZOR_CALL Take(void* context, const char* block, uint32_t length) {
        Base64Blocks& self = *static_cast<Base64Blocks*>(context);
        self.size += length;
        // Tops up a carry left by the block before. The loop ends with the carry full or the block
        // used up, so the bytes left over below always start in an empty carry and cannot run past
        // its end.
        while (self.carried > 0 && self.carried < 3 && length > 0) {
            self.carry[self.carried++] = *block++;
            --length;
        }
        if (self.carried == 3) {
            Text::AppendBase64(self.encoded, self.carry, 3);
            self.carried = 0;
        }
        // Rounded down to a multiple of 3, because AppendBase64 would pad anything else in the
        // middle of the content.
        const uint32_t whole = length / 3 * 3;
        Text::AppendBase64(self.encoded, block, whole);
        for (uint32_t i = whole; i < length; ++i) self.carry[self.carried++] = block[i];
        return 1;
    }
    // Must run once after the last block, or the final one or two bytes are lost. With an empty
    // carry it adds nothing.
    void Finish() {
        Text::AppendBase64(encoded, carry, carried);
        carried = 0;
    }
};

// The content as one field of the JSON object, encoded block by block.
int RunCatAsJson(Session& s, const std::vector<std::string>& a) {
    Base64Blocks content;
    uint64_t written = 0;
    const int32_t code = ZOR_WriteContentToCallback(a[0].c_str(), a[1].c_str(), Base64Blocks::Take,
                                                    &content, Flag(s.o.refresh), &written);
    if (code == ZOR_RESULT_SUCCESS) {
        // Only after a success: a content that broke off gives no size or base64 field, just the
        // error.
        content.Finish();
        // A double holds byte counts exactly up to 2^53.
        s.JsonNumber("size", static_cast<double>(content.size));
        // The base64 alphabet has no character that JSON escapes, so plain quotes are enough and a
        // large content is not scanned again.
        s.JsonRaw("contentBase64", "\"" + content.encoded + "\"");
    }
    return s.Report("ZOR_WriteContentToCallback", code);
}

// The library writes the content to standard output itself, in blocks (in
// the kernel where the system can), so that zor never holds it.
int RunCat(Session& s, const std::vector<std::string>& a) {
    if (s.o.json) return RunCatAsJson(s, a);
    // The library writes to the descriptor directly, past stdio's buffer. Flushing first keeps
    // buffered bytes from appearing after the content, and shows a failing output before the file
    // is resolved.
    if (std::fflush(stdout) != 0) return s.Fail("cannot write to standard output");
    uint64_t written = 0;
    const int32_t code = ZOR_WriteContentToDescriptor(
        a[0].c_str(), a[1].c_str(), Console::StdoutDescriptor(), Flag(s.o.refresh), &written);
    // This code is taken to concern the output here, not the repository, so it gets its own
    // message with the number of bytes that went out before the error.
    if (code == ZOR_RESULT_WRITE_NOT_ALLOWED) {
        return s.Fail("cannot write to standard output (closed or full) after " +
                      std::to_string(written) + " bytes");
    }
    return s.Report("ZOR_WriteContentToDescriptor", code);
}

// Formats a time as UTC in ISO 8601 form: 0 gives 1970-01-01T00:00:00Z. A time the C library
// cannot split into calendar fields is shown as the bare number of seconds.
std::string TimeText(int64_t seconds) {
    std::tm parts{};
    if (!Console::UtcTime(seconds, parts)) return std::to_string(seconds);
    char text[32] = {0};
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// JSON gives the times as seconds since 1970 and each access right as a boolean, for programs; the
// text form shows calendar times and lists just the rights that are present.
int RunInfo(Session& s, const std::vector<std::string>& a) {
    ZOR_FileInfo info;
    // Zeroed so that no field holds stray stack bytes when the library is called.
    std::memset(&info, 0, sizeof info);
    const int32_t code = ZOR_GetFileInfo(a[0].c_str(), a[1].c_str(), &info, Flag(s.o.refresh));
    if (code == ZOR_RESULT_SUCCESS) {
        if (s.o.json) {
            s.JsonLatin1("fileName", info.fileName);
            s.JsonNumber("size", info.size);
            s.JsonNumber("modified", static_cast<double>(info.modified));
            s.JsonNumber("created", static_cast<double>(info.created));
            s.JsonBoolean("canRead", info.canRead != 0);
            s.JsonBoolean("canWrite", info.canWrite != 0);
            s.JsonBoolean("canExecute", info.canExecute != 0);
        } else {
            std::printf(
                "name:     %s\nsize:     %.0f bytes\nmodified: %s\ncreated:  %s\n"
                "access:   %s%s%s\n",
                s.ToNative(info.fileName).c_str(), info.size, TimeText(info.modified).c_str(),
                TimeText(info.created).c_str(), info.canRead ? "read " : "",
                info.canWrite ? "write " : "", info.canExecute ? "execute" : "");
        }
    }
    return s.Report("ZOR_GetFileInfo", code);
}

// Entries the first listing call makes room for. calloc takes large blocks
// from the system as pages that cost nothing until written, so the room costs
// what the listing fills, and one call answers all but the largest folders.
const uint32_t kFirstListCapacity = 1u << 17;

// The array comes from calloc, so it must be released with free; the default deleter of unique_ptr
// would call delete[].
struct FreeMemory {
    void operator()(void* memory) const { std::free(memory); }
};
using EntryArray = std::unique_ptr<ZOR_FileListEntry[], FreeMemory>;

// Returns null when memory runs out, and each caller tests for that. calloc also checks the
// product of count and size for overflow.
EntryArray NewEntries(uint32_t capacity) {
    EntryArray entries(
        static_cast<ZOR_FileListEntry*>(std::calloc(capacity, sizeof(ZOR_FileListEntry))));
    // Asked before anything is written to the array, because the page size is chosen when a page
    // is first touched.
    if (entries) Console::PreferLargePages(entries.get(), capacity * sizeof(ZOR_FileListEntry));
    return entries;
}

// Lists into one array and asks again when it was too small. The output is built as one string and
// written at once, so a failed listing prints no names.
int RunList(Session& s, const std::vector<std::string>& a) {
    // An empty sub-folder stands for the missing argument.
    const std::string subFolder = a.size() > 1 ? a[1] : std::string();
    uint32_t capacity = kFirstListCapacity;
    EntryArray entries = NewEntries(capacity);
    // Where the system cannot spare the room, start smaller: a second call
    // then learns the number of entries.
    while (!entries && capacity > 1024) entries = NewEntries(capacity /= 2);
    // The halving above ends at 1024 entries, so this is reached only when even that small array
    // cannot be had.
    if (!entries) return s.Fail("not enough memory for the listing");
    uint32_t count = 0;
    int32_t code = ZOR_RESULT_FAILURE;
    // Asked again only when the array was too small; the repository may grow
    // between calls, hence a margin and a few attempts.
    for (int attempt = 0; attempt < 4; ++attempt) {
        // Reset before each attempt, so the test below never sees the count of the attempt before.
        count = 0;
        code = ZOR_GetListOfFiles(a[0].c_str(), subFolder.c_str(), entries.get(), capacity, &count);
        // The code has two meanings: an empty argument, or more entries than the space given. Only
        // a count above the capacity shows the second, and only that is worth another call.
        if (code != ZOR_RESULT_EMPTY_ARGUMENT || count <= capacity) break;
        // An eighth more than reported, plus 16 for small folders: a count of 200000 asks for
        // 225016 entries.
        capacity = count + count / 8 + 16;
        // The new array is made before the old one is freed, so both exist for a moment.
        entries = NewEntries(capacity);
        if (!entries) return s.Fail("not enough memory for the listing");
    }
    if (code == ZOR_RESULT_SUCCESS) {
        std::string out;
        // A rough size per entry that saves most regrowth; longer names still fit, since the
        // string grows.
        out.reserve(static_cast<size_t>(count) * (s.o.json ? 48 : 24));
        if (s.o.json) out = "[";
        for (uint32_t i = 0; i < count; ++i) {
            const ZOR_FileListEntry& entry = entries[i];
            const char* name = entry.entryName;
            // Bounded by the array's size, so a name that fills it without a terminating zero is
            // not read past its end.
            const size_t length = strnlen(name, sizeof entry.entryName);
            if (s.o.json) {
                if (i > 0) out += ',';
                out += "{\"name\":";
                out += Text::JsonString(Text::Latin1ToUtf8(std::string(name, length)));
                out += entry.isDirectory ? ",\"isDirectory\":true}" : ",\"isDirectory\":false}";
            } else {
                s.AppendNative(out, name, length);
                // Folder entries of a folder archive carry their own final "/".
                if (entry.isDirectory && (length == 0 || name[length - 1] != '/')) out += '/';
                out += '\n';
            }
        }
        if (s.o.json) {
            s.JsonNumber("count", count);
            // The array is closed here and not in the loop, so an empty folder gives "[]".
            s.JsonRaw("entries", out + "]");
        } else if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() ||
                   std::fflush(stdout) != 0) {
            // Takes the place of the report, so a listing that did not reach its reader does not
            // end with status 0.
            return s.Fail("cannot write to standard output");
        }
    }
    return s.Report("ZOR_GetListOfFiles", code);
}

// The last step of put and append: the close stores the content back, so its result decides the
// command's exit status. With --async the store runs as a background task, and zor still waits for
// its end.
int CloseHandle(Session& s, int32_t handle) {
    if (!s.o.async) return s.Report("ZOR_Close", ZOR_Close(handle));
    int32_t threadHandle = 0;
    const int32_t code = ZOR_Close_Async(handle, &threadHandle);
    return FinishTask(s, "ZOR_Close_Async", code, threadHandle);
}

// Shared by put and append. All input is read and checked before the file is opened, so an
// unreadable FILE or a content that is too large leaves the repository untouched.
int WriteFile(Session& s, const std::vector<std::string>& a, bool append) {
    std::string content;
    std::string error;
    if (!ReadInput(a.size() > 2 ? a[2] : std::string(), content, error)) return s.Fail(error);
    // The library takes the size as 32 bits; a larger content would lose its upper bits in the
    // cast below. The limit is 4294967295 bytes.
    if (content.size() > std::numeric_limits<uint32_t>::max()) {
        return s.Fail("the content is larger than 4 GiB, more than the library takes at once");
    }
    if (content.empty() && !append) {
        // The library refuses an empty content; better say so before the file
        // is opened (and maybe created) than after.
        return s.Fail("the content is empty: ZOR_SetContent does not take an empty content");
    }
    int32_t handle = 0;
    int32_t code = ZOR_Open(a[0].c_str(), a[1].c_str(), &handle, 1, Flag(s.o.refresh));
    if (code != ZOR_RESULT_SUCCESS) return s.Report("ZOR_Open", code);
    // Empty only for append, which then just opens and closes the file; put has returned already.
    if (!content.empty()) {
        const char* exportName = append ? "ZOR_AddContent" : "ZOR_SetContent";
        const uint32_t size = static_cast<uint32_t>(content.size());
        code = append ? ZOR_AddContent(handle, content.data(), size)
                      : ZOR_SetContent(handle, content.data(), size);
        if (code != ZOR_RESULT_SUCCESS) {
            // The handle must not outlive the call; the content is unchanged.
            ZOR_Close(handle);
            return s.Report(exportName, code);
        }
    }
    // The bytes read from the input, which for append is the part added and not the file's new
    // size.
    s.JsonNumber("size", static_cast<double>(content.size()));
    return CloseHandle(s, handle);
}

int RunPut(Session& s, const std::vector<std::string>& a) { return WriteFile(s, a, false); }
int RunAppend(Session& s, const std::vector<std::string>& a) { return WriteFile(s, a, true); }

int RunAdd(Session& s, const std::vector<std::string>& a) {
    // An empty name tells the library that no new name was given. The pointer stays valid through
    // the task, as it points into the options that main holds.
    const char* newName = s.o.hasNewName ? s.o.newName.c_str() : "";
    if (!s.o.async) {
        return s.Report("ZOR_AddFileByPath", ZOR_AddFileByPath(a[0].c_str(), a[1].c_str(),
                                                               Flag(s.o.overwrite), newName));
    }
    int32_t threadHandle = 0;
    const int32_t code = ZOR_AddFileByPath_Async(a[0].c_str(), a[1].c_str(), Flag(s.o.overwrite),
                                                 newName, &threadHandle);
    return FinishTask(s, "ZOR_AddFileByPath_Async", code, threadHandle);
}

// Shared by cp and mv, whose exports take the same arguments. The pointers refer to the caller's
// strings, which live until the command returns, after any background task has ended.
int Transfer(Session& s, const std::vector<std::string>& a, bool move) {
    const char* newName = s.o.hasNewName ? s.o.newName.c_str() : "";
    const char* source = a[0].c_str();
    const char* target = a[1].c_str();
    const char* name = a[2].c_str();
    const uint8_t overwrite = Flag(s.o.overwrite);
    if (!s.o.async) {
        const int32_t code = move ? ZOR_Move(source, target, name, overwrite, newName)
                                  : ZOR_Copy(source, target, name, overwrite, newName);
        return s.Report(move ? "ZOR_Move" : "ZOR_Copy", code);
    }
    int32_t threadHandle = 0;
    const int32_t code =
        move ? ZOR_Move_Async(source, target, name, overwrite, newName, &threadHandle)
             : ZOR_Copy_Async(source, target, name, overwrite, newName, &threadHandle);
    // The export's name is chosen by the same flag as the call, so an error names the function
    // that really ran.
    return FinishTask(s, move ? "ZOR_Move_Async" : "ZOR_Copy_Async", code, threadHandle);
}

int RunCopy(Session& s, const std::vector<std::string>& a) { return Transfer(s, a, false); }
int RunMove(Session& s, const std::vector<std::string>& a) { return Transfer(s, a, true); }

int RunRemove(Session& s, const std::vector<std::string>& a) {
    // The option is passed as it is: 1 keeps the cached working copy, 0 drops it.
    return s.Report("ZOR_Delete", ZOR_Delete(a[0].c_str(), a[1].c_str(), Flag(s.o.keepCache)));
}

int RunClearCache(Session& s, const std::vector<std::string>&) {
    return s.Report("ZOR_ClearCache", ZOR_ClearCache());
}

// Runs without the library, so a key can be made before any ZOR.xml exists.
int RunKeygen(Session& s, const std::vector<std::string>& a) {
    unsigned char key[32];
    // RAND_bytes returns 1 only on success; any other answer leaves the buffer unfit for use as a
    // key, and no file is created.
    if (RAND_bytes(key, sizeof key) != 1) return s.Fail("no random bytes available");
    std::string error;
    const bool ok = Console::WriteNewPrivateFile(a[0], key, sizeof key, error);
    // Wipes the key from the stack before the result is looked at, so that it happens on both
    // paths. A plain memset on a buffer that is not read again could be removed by the optimizer.
    OPENSSL_cleanse(key, sizeof key);
    if (!ok) return s.Fail("cannot write the key file " + a[0] + ": " + error);
    if (s.o.json) {
        // PrepareArguments does not convert this kind of argument, so the path is still in the
        // terminal's encoding and needs the native form.
        s.JsonNative("keyFile", a[0]);
    } else {
        std::printf("wrote a new random 32-byte key to %s (readable by its owner only)\n",
                    a[0].c_str());
    }
    return s.Succeed();
}

// Walks the range of codes declared in ResultText.h. A number in the range without a table row
// would still be listed, with the fallback name and text.
int RunCodes(Session& s, const std::vector<std::string>&) {
    std::string list = "[";
    for (int32_t code = kFirstResultCode; code <= kLastResultCode; ++code) {
        if (s.o.json) {
            // The comma is left out for code 0 only, which works because the range starts there; a
            // different first code would need another test.
            list += std::string(code ? "," : "") + "{\"code\":" + std::to_string(code) +
                    ",\"name\":" + Text::JsonString(ResultName(code)) +
                    ",\"message\":" + Text::JsonString(ResultText(code)) + "}";
        } else {
            std::printf("%2d  %-30s %s\n", static_cast<int>(code), ResultName(code),
                        ResultText(code));
        }
    }
    // Without --json the list holds just brackets and the stored field is never printed.
    s.JsonRaw("codes", list + "]");
    return s.Succeed();
}

// Added to the help of commands that take a repository argument, which PrintCommandHelp recognises
// by the letter r.
const char* const kNameNote =
    "REPO is a repository of ZOR.xml; \"\" means DEFAULT. NAME is a file name in\n"
    "the repository and may name sub-folders with / or \\.\n";

// The single source for dispatch, limits and help. A new row needs exactly maxArguments letters in
// argumentKinds, because PrepareArguments indexes them by argument position, and its option mask
// must name every option that its function reads.
const Command kCommands[] = {
    {"path", "path REPO NAME [--refresh]", "print the local path of a file's working copy",
     "Resolves NAME through the location rules of REPO and prints the path of a\n"
     "plain local copy: the stored file itself for a plain folder (as the rule\n"
     "names it, so relative to the working directory when the rule is), otherwise\n"
     "a working copy in the temporary folder, which lives only as long as the\n"
     "process that asked: zor removes it when it ends. --refresh resolves the file\n"
     "afresh instead of using a cached copy.\n",
     2, 2, kRefresh, true, "rn", RunPath},
    {"cat", "cat REPO NAME [--refresh]", "write a file's content to standard output",
     "Writes the plain content, byte for byte, to standard output; with --json\n"
     "the content is given in base64. --refresh resolves the file afresh.\n",
     2, 2, kRefresh, true, "rn", RunCat},
    {"info", "info REPO NAME [--refresh]", "describe a file",
     "Prints the name, size, times (UTC) and access of a file.\n", 2, 2, kRefresh, true, "rn",
     RunInfo},
    {"ls", "ls REPO [SUBFOLDER]", "list a repository",
     "Lists the files of every location of REPO (of SUBFOLDER in them), each name\n"
     "once; folders end with /.\n",
     1, 2, 0, true, "rs", RunList},
    {"put", "put REPO NAME [FILE] [--refresh] [--async]",
     "replace a file's content (creating the file when missing)",
     "Opens NAME (creating it in the first location that takes it when it does not\n"
     "exist), replaces its content with FILE or standard input (FILE may be -) and\n"
     "closes it, which stores it back through its location's conversions.\n"
     "--async closes in the background and waits for the task. The content must\n"
     "not be empty.\n",
     2, 3, kRefresh | kAsync, true, "rnf", RunPut},
    {"append", "append REPO NAME [FILE] [--refresh] [--async]",
     "append to a file (creating the file when missing)",
     "As put, but FILE or standard input is appended to the file's content.\n", 2, 3,
     kRefresh | kAsync, true, "rnf", RunAppend},
    {"add", "add PATH REPO [--as NEWNAME] [--overwrite] [--async]",
     "store a local file into a repository",
     "Stores the local file PATH into the first location of REPO that takes it,\n"
     "under its own name or NEWNAME. Without --overwrite a name the repository\n"
     "already holds is refused (code 8). --async runs it in the background.\n",
     2, 2, kNewName | kOverwrite | kAsync, true, "pr", RunAdd},
    {"cp", "cp SRCREPO DSTREPO NAME [--as NEWNAME] [--overwrite] [--async]",
     "copy a file between repositories",
     "Reads NAME from SRCREPO and stores it into DSTREPO, under NAME or NEWNAME.\n"
     "Without --overwrite a name DSTREPO already holds is refused (code 8).\n",
     3, 3, kNewName | kOverwrite | kAsync, true, "rrn", RunCopy},
    {"mv", "mv SRCREPO DSTREPO NAME [--as NEWNAME] [--overwrite] [--async]",
     "move a file between repositories",
     "As cp, then deletes NAME from every location of SRCREPO; when that fails\n"
     "the copy is undone.\n",
     3, 3, kNewName | kOverwrite | kAsync, true, "rrn", RunMove},
    {"rm", "rm REPO NAME [--keep-cache]", "delete a file from every location",
     "Deletes NAME from every location of REPO. Its cached working copy goes too,\n"
     "unless --keep-cache.\n",
     2, 2, kKeepCache, true, "rn", RunRemove},
    {"clear-cache", "clear-cache", "drop every working copy",
     "Removes every working copy the cache of this process knows.\n", 0, 0, 0, true, "",
     RunClearCache},
    {"keygen", "keygen FILE", "write a new random cipher key file",
     "Writes 32 random bytes to the new file FILE, readable and writable by its\n"
     "owner only, for //ZORConfiguration/ZOR/Cipher/KeyFile. An existing file is\n"
     "never replaced.\n",
     1, 1, 0, false, "f", RunKeygen},
    {"codes", "codes", "list the result codes and their meaning",
     "Prints the table of result codes the library's functions return.\n", 0, 0, 0, false, "",
     RunCodes},
};

// Ends with the heading of the command list, because PrintUsage prints the table's rows straight
// after it.
const char* const kGlobalUsage =
    "usage: zor [-C DIR] [--json] [--latin1] COMMAND [ARGUMENTS] [OPTIONS]\n"
    "\n"
    "Works on the virtual repositories that ZOR.xml of the working directory\n"
    "declares. REPO \"\" means DEFAULT.\n"
    "\n"
    "global options:\n"
    "  -C DIR     run as if zor had been started in DIR (default: here)\n"
    "  --json     print the result as one JSON object on standard output\n"
    "  --latin1   names on the command line and in the output are Latin-1 bytes,\n"
    "             passed unchanged (by default UTF-8 is converted both ways)\n"
    "  --help     this text; with a command, that command's help\n"
    "\n"
    "commands:\n";

const char* const kExitNote =
    "\nExit status: 0 success, 1 the library or a local file reported a failure\n"
    "(the function, its code and its meaning are printed on standard error),\n"
    "2 a wrong command line.\n";

// The caller picks the stream: standard output for help that was asked for, standard error when
// the command is missing.
void PrintUsage(FILE* out) {
    std::fputs(kGlobalUsage, out);
    for (const Command& command : kCommands) {
        std::fprintf(out, "  %-12s %s\n", command.name, command.summary);
    }
    std::fputs("\nRun 'zor COMMAND --help' for one command.\n", out);
    std::fputs(kExitNote, out);
}

// Goes to standard output only, since it runs just for an explicit request. The details text
// brings its own line end.
void PrintCommandHelp(const Command& command) {
    std::printf("usage: zor [-C DIR] [--json] [--latin1] %s\n\n%s.\n\n%s", command.usage,
                command.summary, command.details);
    if (std::strchr(command.argumentKinds, 'r') != nullptr) std::printf("\n%s", kNameNote);
    std::fputs(kExitNote, stdout);
}

// Exact match only, no abbreviations. The pointer refers to the static table and stays valid for
// the whole run; null means an unknown command.
const Command* FindCommand(const std::string& name) {
    for (const Command& command : kCommands) {
        if (name == command.name) return &command;
    }
    return nullptr;
}

// Returns an error text, or empty on success.
std::string Parse(int argc, char** argv, Options& o, std::string& commandName) {
    // Set by "--": everything after it is an argument, even with a leading dash. "zor ls -- -old"
    // lists the repository "-old".
    bool onlyArguments = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // A lone "-" is one character long and so counts as an argument, which lets it name
        // standard input for put and append.
        if (!onlyArguments && argument.size() > 1 && argument[0] == '-') {
            if (argument == "--") {
                onlyArguments = true;
            } else if (argument == "-C" || argument == "--as") {
                // The next word is taken as the value whatever it looks like, even with a leading
                // dash. A repeated option overwrites the earlier value.
                if (i + 1 >= argc) return argument + " needs a value";
                if (argument == "-C") {
                    o.directory = argv[++i];
                } else {
                    o.newName = argv[++i];
                    // Recorded apart from the text, since an empty value is still an option that
                    // was given.
                    o.hasNewName = true;
                    o.given |= kNewName;
                }
            } else if (argument == "--json") {
                o.json = true;
            } else if (argument == "--latin1") {
                o.latin1 = true;
            } else if (argument == "--help" || argument == "-h") {
                o.help = true;
            } else if (argument == "--refresh") {
                o.refresh = true;
                o.given |= kRefresh;
            } else if (argument == "--async") {
                o.async = true;
                o.given |= kAsync;
            } else if (argument == "--overwrite") {
                o.overwrite = true;
                o.given |= kOverwrite;
            } else if (argument == "--keep-cache") {
                o.keepCache = true;
                o.given |= kKeepCache;
            } else {
                return "unknown option " + argument;
            }
        } else if (commandName.empty() && !onlyArguments) {
            // The first word that is no option names the command, so options may stand before or
            // after it. Words after "--" never become the command name.
            commandName = argument;
        } else {
            o.arguments.push_back(argument);
        }
    }
    if (commandName == "help") {
        // "zor help COMMAND" is "zor COMMAND --help".
        o.help = true;
        // "zor help" alone leaves the name empty, which main answers with the general help.
        // Further words after the command are dropped.
        commandName = o.arguments.empty() ? std::string() : o.arguments[0];
        o.arguments.clear();
    }
    return std::string();
}

// Turns the arguments into what the library takes; false on a bad text.
bool PrepareArguments(const Session& s, std::vector<std::string>& prepared, std::string& newName) {
    // One letter per position. The index stays inside the string because main has checked the
    // number of arguments against maxArguments.
    const char* kinds = s.command.argumentKinds;
    for (size_t i = 0; i < s.o.arguments.size(); ++i) {
        const std::string& argument = s.o.arguments[i];
        std::string text;
        switch (kinds[i]) {
            case 'r':
                if (!s.ToLibrary(argument, "repository", text)) return false;
                // The default is put in after the conversion, so the commands never see an empty
                // repository name.
                text = Repository(text);
                break;
            case 'n':
                if (!s.ToLibrary(argument, "file name", text)) return false;
                break;
            case 's':
                if (!s.ToLibrary(argument, "sub-folder", text)) return false;
                break;
            case 'p':
                if (!s.ToLibrary(argument, "path", text)) return false;
                break;
            default:
                // Kept in the terminal's encoding: the operating system needs the exact bytes to
                // find the file.
                text = argument;  // zor itself opens it
        }
        prepared.push_back(text);
    }
    // Without --as there is nothing to convert, and newName stays empty.
    return !s.o.hasNewName || s.ToLibrary(s.o.newName, "new name", newName);
}

}  // namespace

// Sets up the process, parses, checks the line against the command's row, converts the arguments,
// enters the directory, starts the library and runs the command. Wrong command lines end with
// status 2 before the library is started, so they cannot touch a repository.
int main(int argc, char** argv) {
    // The process-wide settings come first: the stream mode before any input or output, and the
    // time zone before the library or a background task can start a thread.
    Console::UseBinaryStreams();
    Console::ReportBrokenPipes();
    Console::SettleTimeZone();
    Options options;
    std::string commandName;
    const std::string error = Parse(argc, argv, options, commandName);
    if (!error.empty()) {
        std::fprintf(stderr, "zor: %s (see zor --help)\n", error.c_str());
        return kExitUsage;
    }
    if (commandName.empty()) {
        // With --help the missing command is a request and succeeds; without it the same text is
        // an error.
        PrintUsage(options.help ? stdout : stderr);
        return options.help ? kExitSuccess : kExitUsage;
    }
    const Command* command = FindCommand(commandName);
    if (command == nullptr) {
        std::fprintf(stderr, "zor: unknown command '%s' (see zor --help)\n", commandName.c_str());
        return kExitUsage;
    }
    // Ahead of the argument checks, so that "zor cp --help" works without cp's three arguments.
    if (options.help) {
        PrintCommandHelp(*command);
        return kExitSuccess;
    }
    if (options.arguments.size() < command->minArguments ||
        options.arguments.size() > command->maxArguments) {
        std::fprintf(stderr, "usage: zor [-C DIR] [--json] [--latin1] %s\n", command->usage);
        return kExitUsage;
    }
    // Leaves the bits the command does not accept. For "rm --refresh", given is 1 and the mask is
    // 8, so 1 & ~8 = 1 and the line is refused.
    if ((options.given & ~command->options) != 0) {
        std::fprintf(stderr, "zor: an option does not apply to '%s'\nusage: zor %s\n",
                     command->name, command->usage);
        return kExitUsage;
    }

    Session session(options, *command);
    std::vector<std::string> arguments;
    std::string newName;
    if (!PrepareArguments(session, arguments, newName)) return kExitUsage;
    // The session refers to these options, so from here on the commands read the converted name.
    options.newName = newName;

    // Everything, the library's relative rule folders included, is relative
    // to the working directory.
    std::string reason;
    // Done before ZOR_Init and before any local file is opened, so FILE arguments too are relative
    // to the directory given with -C.
    if (!options.directory.empty() && !Console::ChangeDirectory(options.directory, reason)) {
        std::fprintf(stderr, "zor: cannot enter the working directory %s: %s\n",
                     options.directory.c_str(), reason.c_str());
        return kExitUsage;
    }
    if (command->needsLibrary) {
        // The current directory is already the right one, whether or not -C was given, so "."
        // serves both cases.
        const int32_t code = ZOR_Init(".");
        if (code != ZOR_RESULT_SUCCESS) return session.Report("ZOR_Init", code);
    }
    // The command's function prints its own result and returns the exit status.
    return command->run(session, arguments);
}
