// zor: a command-line host of the library. One operation per call on a
// working directory that holds ZOR.xml.
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <zor.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Console.h"
#include "ResultText.h"

namespace {

struct Options {
    std::string directory = ".";
    bool refresh = false;
    bool async = false;
    bool json = false;
    bool overwrite = false;
    bool keepCache = false;
    bool help = false;
    bool hasNewName = false;
    std::string newName;
    std::vector<std::string> arguments;
};

struct Command {
    const char* name;
    const char* usage;
    const char* summary;
    size_t minArguments;
    size_t maxArguments;
    int (*run)(const Options&);
};

const char* const kGlobalUsage =
    "usage: zor [-C DIR] [--json] COMMAND [ARGUMENTS] [OPTIONS]\n"
    "\n"
    "Works on the virtual repositories that DIR/ZOR.xml declares (DIR defaults to\n"
    "the current directory). A repository given as \"\" means DEFAULT.\n"
    "\n"
    "commands:\n";

// JSON wants UTF-8; names travel as Latin-1 bytes.
std::string JsonText(const std::string& latin1) {
    std::string out = "\"";
    for (unsigned char c : latin1) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else if (c >= 0x80) {
                    out += static_cast<char>(0xC0 | (c >> 6));
                    out += static_cast<char>(0x80 | (c & 0x3F));
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// Collects the fields of one JSON result object in order.
class JsonResult {
  public:
    void Text(const std::string& key, const std::string& value) {
        fields.push_back(JsonText(key) + ":" + JsonText(value));
    }
    void Number(const std::string& key, double value) {
        std::ostringstream text;
        text.precision(17);
        text << value;
        fields.push_back(JsonText(key) + ":" + text.str());
    }
    void Boolean(const std::string& key, bool value) {
        fields.push_back(JsonText(key) + ":" + (value ? "true" : "false"));
    }
    void Raw(const std::string& key, const std::string& json) {
        fields.push_back(JsonText(key) + ":" + json);
    }
    std::string Render() const {
        std::string out = "{";
        for (size_t i = 0; i < fields.size(); ++i) out += (i ? "," : "") + fields[i];
        return out + "}";
    }

  private:
    std::vector<std::string> fields;
};

// Reports one export's answer; true when it is a success.
bool Report(const Options& options, const char* exportName, int32_t code, JsonResult* json) {
    bool ok = code == ZOR_RESULT_SUCCESS || code == ZOR_RESULT_TASK_SUCCEEDED;
    if (!ok) {
        std::fprintf(stderr, "zor: %s failed with code %d: %s\n", exportName, code,
                     ResultText(code));
    }
    if (options.json) {
        JsonResult local;
        JsonResult& result = json ? *json : local;
        result.Text("export", exportName);
        result.Number("code", code);
        result.Boolean("ok", ok);
        result.Text("message", ResultText(code));
        std::cout << result.Render() << std::endl;
    }
    return ok;
}

const char* Repository(const std::string& name) { return name.c_str(); }

bool ReadInput(const std::string& file, std::string& content) {
    if (file.empty() || file == "-") {
        content.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return !std::cin.bad();
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "zor: cannot read %s\n", file.c_str());
        return false;
    }
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Polls a background task until it ends; shows progress on a terminal only.
int32_t WaitForTask(int32_t threadHandle) {
    static const char spinner[] = "|/-\\";
    bool terminal = Console::StderrIsTerminal();
    auto start = std::chrono::steady_clock::now();
    int32_t status = ZOR_GetStatusByThreadHandle(threadHandle);
    for (unsigned tick = 0; status == ZOR_RESULT_TASK_CREATED || status == ZOR_RESULT_TASK_RUNNING;
         ++tick) {
        if (terminal) {
            double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::fprintf(stderr, "\r%c working in the background (%.1f s)", spinner[tick % 4],
                         elapsed);
            std::fflush(stderr);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        status = ZOR_GetStatusByThreadHandle(threadHandle);
    }
    if (terminal) std::fprintf(stderr, "\r%40s\r", "");
    return status;
}

int Finish(bool ok) { return ok ? 0 : 1; }

int RunPath(const Options& o) {
    std::vector<char> path(4096, '\0');
    int32_t code = ZOR_GetPath(Repository(o.arguments[0]), o.arguments[1].c_str(), path.data(),
                               static_cast<uint32_t>(path.size()), o.refresh ? 1 : 0);
    JsonResult json;
    if (code == ZOR_RESULT_SUCCESS) {
        if (o.json) {
            json.Text("path", path.data());
        } else {
            std::cout << path.data() << "\n";
        }
    }
    return Finish(Report(o, "ZOR_GetPath", code, &json));
}

int RunCat(const Options& o) {
    if (o.refresh) {
        // The allocating read has no refresh flag: drop the cached copy first.
        std::vector<char> path(4096, '\0');
        int32_t code = ZOR_GetPath(Repository(o.arguments[0]), o.arguments[1].c_str(), path.data(),
                                   static_cast<uint32_t>(path.size()), 1);
        if (code != ZOR_RESULT_SUCCESS) return Finish(Report(o, "ZOR_GetPath", code, nullptr));
    }
    void* buffer = nullptr;
    uint32_t bufferSize = 0;
    uint32_t contentSize = 0;
    int32_t code = ZOR_GetContentEx(Repository(o.arguments[0]), o.arguments[1].c_str(), &buffer,
                                    &bufferSize, &contentSize);
    if (code == ZOR_RESULT_SUCCESS && !o.json) {
        std::fwrite(buffer, 1, contentSize, stdout);
        std::fflush(stdout);
    }
    JsonResult json;
    if (code == ZOR_RESULT_SUCCESS && o.json) {
        json.Number("size", contentSize);
        json.Text("content", std::string(static_cast<const char*>(buffer), contentSize));
    }
    ZOR_ReleaseBuffer(&buffer);
    return Finish(Report(o, "ZOR_GetContentEx", code, &json));
}

std::string TimeText(int64_t seconds) {
    std::time_t value = static_cast<std::time_t>(seconds);
    std::tm parts{};
#if defined(_WIN32)
    gmtime_s(&parts, &value);
#else
    gmtime_r(&value, &parts);
#endif
    char text[32] = {0};
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

int RunInfo(const Options& o) {
    ZOR_FileInfo info;
    std::memset(&info, 0, sizeof info);
    int32_t code = ZOR_GetFileInfo(Repository(o.arguments[0]), o.arguments[1].c_str(), &info,
                                   o.refresh ? 1 : 0);
    JsonResult json;
    if (code == ZOR_RESULT_SUCCESS) {
        if (o.json) {
            json.Text("name", info.fileName);
            json.Number("size", info.size);
            json.Text("modified", TimeText(info.modified));
            json.Text("created", TimeText(info.created));
            json.Boolean("canRead", info.canRead != 0);
            json.Boolean("canWrite", info.canWrite != 0);
            json.Boolean("canExecute", info.canExecute != 0);
        } else {
            std::printf(
                "name:     %s\nsize:     %.0f\nmodified: %s\ncreated:  %s\n"
                "access:   %c%c%c\n",
                info.fileName, info.size, TimeText(info.modified).c_str(),
                TimeText(info.created).c_str(), info.canRead ? 'r' : '-', info.canWrite ? 'w' : '-',
                info.canExecute ? 'x' : '-');
        }
    }
    return Finish(Report(o, "ZOR_GetFileInfo", code, &json));
}

int RunList(const Options& o) {
    const std::string subFolder = o.arguments.size() > 1 ? o.arguments[1] : std::string();
    uint32_t count = 0;
    std::vector<ZOR_FileListEntry> entries(1);
    int32_t code = ZOR_GetListOfFiles(Repository(o.arguments[0]), subFolder.c_str(), entries.data(),
                                      0, &count);
    if (code == ZOR_RESULT_EMPTY_ARGUMENT || (code == ZOR_RESULT_SUCCESS && count > 0)) {
        // The first call told how many entries there are.
        entries.assign(count, ZOR_FileListEntry{});
        code = ZOR_GetListOfFiles(Repository(o.arguments[0]), subFolder.c_str(), entries.data(),
                                  count, &count);
    }
    JsonResult json;
    if (code == ZOR_RESULT_SUCCESS) {
        std::string list = "[";
        for (uint32_t i = 0; i < count; ++i) {
            if (o.json) {
                list += std::string(i ? "," : "") + "{\"name\":" + JsonText(entries[i].entryName) +
                        ",\"directory\":" + (entries[i].isDirectory ? "true" : "false") + "}";
            } else {
                std::cout << entries[i].entryName << (entries[i].isDirectory ? "/" : "") << "\n";
            }
        }
        json.Raw("entries", list + "]");
    }
    return Finish(Report(o, "ZOR_GetListOfFiles", code, &json));
}

int CloseHandle(const Options& o, int32_t handle) {
    if (!o.async) return Finish(Report(o, "ZOR_Close", ZOR_Close(handle), nullptr));
    int32_t threadHandle = 0;
    int32_t code = ZOR_Close_Async(handle, &threadHandle);
    if (code != ZOR_RESULT_TASK_RUNNING) return Finish(Report(o, "ZOR_Close_Async", code, nullptr));
    return Finish(Report(o, "ZOR_Close_Async", WaitForTask(threadHandle), nullptr));
}

int WriteFile(const Options& o, bool append) {
    std::string content;
    if (!ReadInput(o.arguments.size() > 2 ? o.arguments[2] : std::string(), content)) return 1;
    int32_t handle = 0;
    int32_t code =
        ZOR_Open(Repository(o.arguments[0]), o.arguments[1].c_str(), &handle, 1, o.refresh ? 1 : 0);
    if (code != ZOR_RESULT_SUCCESS) return Finish(Report(o, "ZOR_Open", code, nullptr));
    const char* exportName = append ? "ZOR_AddContent" : "ZOR_SetContent";
    code = append ? ZOR_AddContent(handle, content.data(), static_cast<uint32_t>(content.size()))
                  : ZOR_SetContent(handle, content.data(), static_cast<uint32_t>(content.size()));
    if (code != ZOR_RESULT_SUCCESS) {
        bool reported = Report(o, exportName, code, nullptr);
        ZOR_Close(handle);
        return Finish(reported);
    }
    return CloseHandle(o, handle);
}

int RunPut(const Options& o) { return WriteFile(o, false); }
int RunAppend(const Options& o) { return WriteFile(o, true); }

int RunAdd(const Options& o) {
    const char* newName = o.hasNewName ? o.newName.c_str() : "";
    if (!o.async) {
        int32_t code = ZOR_AddFileByPath(o.arguments[0].c_str(), Repository(o.arguments[1]),
                                         o.overwrite ? 1 : 0, newName);
        return Finish(Report(o, "ZOR_AddFileByPath", code, nullptr));
    }
    int32_t threadHandle = 0;
    int32_t code = ZOR_AddFileByPath_Async(o.arguments[0].c_str(), Repository(o.arguments[1]),
                                           o.overwrite ? 1 : 0, newName, &threadHandle);
    if (code == ZOR_RESULT_TASK_RUNNING) code = WaitForTask(threadHandle);
    return Finish(Report(o, "ZOR_AddFileByPath_Async", code, nullptr));
}

int Transfer(const Options& o, bool move) {
    const char* newName = o.hasNewName ? o.newName.c_str() : "";
    const char* source = Repository(o.arguments[0]);
    const char* target = Repository(o.arguments[1]);
    const char* name = o.arguments[2].c_str();
    unsigned char overwrite = o.overwrite ? 1 : 0;
    if (!o.async) {
        int32_t code = move ? ZOR_Move(source, target, name, overwrite, newName)
                            : ZOR_Copy(source, target, name, overwrite, newName);
        return Finish(Report(o, move ? "ZOR_Move" : "ZOR_Copy", code, nullptr));
    }
    int32_t threadHandle = 0;
    int32_t code = move ? ZOR_Move_Async(source, target, name, overwrite, newName, &threadHandle)
                        : ZOR_Copy_Async(source, target, name, overwrite, newName, &threadHandle);
    if (code == ZOR_RESULT_TASK_RUNNING) code = WaitForTask(threadHandle);
    return Finish(Report(o, move ? "ZOR_Move_Async" : "ZOR_Copy_Async", code, nullptr));
}

int RunCopy(const Options& o) { return Transfer(o, false); }
int RunMove(const Options& o) { return Transfer(o, true); }

int RunRemove(const Options& o) {
    int32_t code =
        ZOR_Delete(Repository(o.arguments[0]), o.arguments[1].c_str(), o.keepCache ? 1 : 0);
    return Finish(Report(o, "ZOR_Delete", code, nullptr));
}

int RunClearCache(const Options& o) {
    return Finish(Report(o, "ZOR_ClearCache", ZOR_ClearCache(), nullptr));
}

int RunKeygen(const Options& o) {
    unsigned char key[32];
    if (RAND_bytes(key, sizeof key) != 1) {
        std::fprintf(stderr, "zor: no random bytes available\n");
        return 1;
    }
    std::string error;
    bool ok = Console::WriteNewPrivateFile(o.arguments[0], key, sizeof key, error);
    OPENSSL_cleanse(key, sizeof key);
    if (!ok) {
        std::fprintf(stderr, "zor: cannot write key file %s: %s\n", o.arguments[0].c_str(),
                     error.c_str());
        return 1;
    }
    if (o.json) {
        JsonResult json;
        json.Text("keyFile", o.arguments[0]);
        json.Boolean("ok", true);
        std::cout << json.Render() << std::endl;
    } else {
        std::printf("wrote a new 32-byte key to %s (owner-only access)\n", o.arguments[0].c_str());
    }
    return 0;
}

const Command kCommands[] = {
    {"path", "path REPO NAME [--refresh]", "print the local path of a file", 2, 2, RunPath},
    {"cat", "cat REPO NAME [--refresh]", "write a file's content to standard output", 2, 2, RunCat},
    {"info", "info REPO NAME [--refresh]", "describe a file", 2, 2, RunInfo},
    {"ls", "ls REPO [SUBFOLDER]", "list a repository", 1, 2, RunList},
    {"put", "put REPO NAME [FILE] [--refresh] [--async]",
     "replace a file's content with FILE or standard input (the file is created when missing)", 2,
     3, RunPut},
    {"append", "append REPO NAME [FILE] [--refresh] [--async]",
     "append FILE or standard input to a file", 2, 3, RunAppend},
    {"add", "add PATH REPO [--as NEWNAME] [--overwrite] [--async]",
     "add a local file to a repository", 2, 2, RunAdd},
    {"cp", "cp SRCREPO DSTREPO NAME [--as NEWNAME] [--overwrite] [--async]",
     "copy a file between repositories", 3, 3, RunCopy},
    {"mv", "mv SRCREPO DSTREPO NAME [--as NEWNAME] [--overwrite] [--async]",
     "move a file between repositories", 3, 3, RunMove},
    {"rm", "rm REPO NAME [--keep-cache]", "delete a file from every location", 2, 2, RunRemove},
    {"clear-cache", "clear-cache", "drop every working copy", 0, 0, RunClearCache},
    {"keygen", "keygen FILE", "write a new random 32-byte cipher key file", 1, 1, RunKeygen},
};

void PrintUsage(FILE* out) {
    std::fputs(kGlobalUsage, out);
    for (const Command& command : kCommands) {
        std::fprintf(out, "  %-62s %s\n", command.usage, command.summary);
    }
    std::fputs("\nRun 'zor COMMAND --help' for one command.\n", out);
}

const Command* FindCommand(const std::string& name) {
    for (const Command& command : kCommands) {
        if (name == command.name) return &command;
    }
    return nullptr;
}

// Returns an error text, or empty on success.
std::string Parse(int argc, char** argv, Options& o, std::string& commandName) {
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        auto value = [&](const char* option) -> std::string {
            if (i + 1 >= argc) throw std::string(option) + " needs a value";
            return argv[++i];
        };
        try {
            if (argument == "-C") {
                o.directory = value("-C");
            } else if (argument == "--json") {
                o.json = true;
            } else if (argument == "--refresh") {
                o.refresh = true;
            } else if (argument == "--async") {
                o.async = true;
            } else if (argument == "--overwrite") {
                o.overwrite = true;
            } else if (argument == "--keep-cache") {
                o.keepCache = true;
            } else if (argument == "--as") {
                o.newName = value("--as");
                o.hasNewName = true;
            } else if (argument == "--help" || argument == "-h") {
                o.help = true;
            } else if (argument == "--") {
                for (++i; i < argc; ++i) o.arguments.push_back(argv[i]);
            } else if (argument.size() > 1 && argument[0] == '-' && argument != "-") {
                return "unknown option " + argument;
            } else if (commandName.empty()) {
                commandName = argument;
            } else {
                o.arguments.push_back(argument);
            }
        } catch (const std::string& error) {
            return error;
        }
    }
    return std::string();
}

}  // namespace

int main(int argc, char** argv) {
    Console::UseBinaryStreams();
    Options options;
    std::string commandName;
    std::string error = Parse(argc, argv, options, commandName);
    if (!error.empty()) {
        std::fprintf(stderr, "zor: %s\n", error.c_str());
        return 2;
    }
    if (commandName.empty()) {
        PrintUsage(options.help ? stdout : stderr);
        return options.help ? 0 : 2;
    }
    const Command* command = FindCommand(commandName);
    if (command == nullptr) {
        std::fprintf(stderr, "zor: unknown command '%s'\n", commandName.c_str());
        PrintUsage(stderr);
        return 2;
    }
    if (options.help) {
        std::printf("usage: zor [-C DIR] [--json] %s\n\n%s.\n", command->usage, command->summary);
        return 0;
    }
    if (options.arguments.size() < command->minArguments ||
        options.arguments.size() > command->maxArguments) {
        std::fprintf(stderr, "usage: zor [-C DIR] [--json] %s\n", command->usage);
        return 2;
    }
    if (command->run == RunKeygen) return command->run(options);

    // Local files named on the command line are relative to where zor was
    // started; the library works in the working directory.
    std::error_code failure;
    if (command->run == RunAdd) {
        options.arguments[0] = std::filesystem::absolute(options.arguments[0], failure).string();
    }
    if ((command->run == RunPut || command->run == RunAppend) && options.arguments.size() > 2 &&
        options.arguments[2] != "-") {
        options.arguments[2] = std::filesystem::absolute(options.arguments[2], failure).string();
    }
    if (!Console::ChangeDirectory(options.directory)) {
        std::fprintf(stderr, "zor: cannot enter the working directory %s\n",
                     options.directory.c_str());
        return 2;
    }
    int32_t code = ZOR_Init(".");
    if (code != ZOR_RESULT_SUCCESS) return Finish(Report(options, "ZOR_Init", code, nullptr));
    return command->run(options);
}
