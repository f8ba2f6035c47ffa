// ZOR_GetContent with refresh of one 64 MiB file through a plain, a zip, a
// cipher, a cipher-then-zip and an HTTP rule, each side by side with the
// standard-tool pipeline that gives the same bytes (to /dev/null, and left
// where ours leaves them: in memory or in a file); what page faults cost a
// fresh 64 MiB buffer; and cache-hit ZOR_GetPath calls per second with the
// log off and on. Prints medians and ratios.
//
// Usage: virtual_files_bench [runs] [nginx-executable]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "zor.h"

namespace {

using Clock = std::chrono::steady_clock;

// 64 << 20 is 67,108,864 bytes, which fits the uint32_t sizes that the library calls take. The
// generated text is cut to exactly this length, and TimeGetContent accepts no other size.
const size_t kSize = 64u << 20;
// 64 hex digits, so 32 bytes, the key length of AES-256. The same digits go into zor.key and to
// openssl's -K, so both sides work with one key.
const char* const kKeyHex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Set once in main from mkdtemp, without a trailing slash. It must be set before the first call of
// At, which otherwise gives paths under the root folder.
std::string work;

std::string At(const std::string& relative) { return work + "/" + relative; }

// Runs the command through the shell, so quoting, pipes and && work. A nonzero status ends the
// whole benchmark with code 2, so callers need not check anything.
void Run(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "command failed: %s\n", command.c_str());
        std::exit(2);
    }
}

// Replaces what the file held. The stream closes when the function returns, so the bytes have left
// its buffer before a shell command or the library opens the file.
void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Varied CSV-like text: compressible, but not trivially.
std::string MakeContent() {
    std::string text;
    // The loop stops at the first row that reaches kSize, so the text can overshoot by part of a
    // row. A row is shorter than 128 bytes, so this reserve rules out a reallocation of the 64 MiB
    // string.
    text.reserve(kSize + 128);
    // The fixed seed makes runs of one build compare the same bytes. The arguments below draw from
    // the generator in an order the language leaves open, so another compiler may produce
    // different text.
    std::mt19937 random(42);
    char line[128];
    for (unsigned row = 0; text.size() < kSize; ++row) {
        int length = std::snprintf(
            line, sizeof line, "%u,%08x,%u.%02u,item-%u,%s\n", row, static_cast<unsigned>(random()),
            static_cast<unsigned>(random() % 100000), static_cast<unsigned>(random() % 100),
            static_cast<unsigned>(random() % 5000), random() % 3 ? "ok" : "pending");
        text.append(line, static_cast<size_t>(length));
    }
    // Cuts the last row wherever kSize falls, so the text may end in the middle of a line.
    text.resize(kSize);
    return text;
}

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty. With an
// even count it gives the upper of the two middle values: of 4 times, index 2, the third smallest.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The zeroed address leaves the port at 0, which makes bind pick an unused one; getsockname then
// tells which. The socket is closed again so that nginx can listen on that port.
int FreePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    close(s);
    return ntohs(address.sin_port);
}

// One attempt to connect on the loopback address, closed at once. StartNginx uses it to find out
// whether the server is listening yet.
bool CanConnect(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(s);
    return ok;
}

// Writes a configuration whose log, pid file and temporary folders lie under the working folder,
// starts the server as a child and waits for it to listen. The caller owns the returned pid and
// has to stop and reap it.
pid_t StartNginx(const std::string& executable, int port) {
    Run("mkdir -p '" + At("nginx/tmp") + "'");
    std::string n = At("nginx");
    // With the daemon and the master process switched off, nginx stays in the forked process, so
    // the pid returned here is the server itself and main's SIGTERM and waitpid reach it.
    WriteFile(n + "/nginx.conf",
              std::string(geteuid() == 0 ? "user root;\n" : "") +
                  "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                  "error_log " +
                  n + "/error.log;\npid " + n +
                  "/nginx.pid;\n"
                  "events { worker_connections 64; }\nhttp {\n access_log off;\n sendfile on;\n"
                  " client_body_temp_path " +
                  n + "/tmp/body;\n proxy_temp_path " + n + "/tmp/proxy;\n fastcgi_temp_path " + n +
                  "/tmp/fcgi;\n uwsgi_temp_path " + n + "/tmp/uwsgi;\n scgi_temp_path " + n +
                  "/tmp/scgi;\n server {\n  listen 127.0.0.1:" + std::to_string(port) +
                  ";\n  root " + At("web") + ";\n }\n}\n");
    pid_t pid = fork();
    if (pid == 0) {
        // execl takes variable arguments, so the end of the list must be passed as a real char
        // pointer; a bare null constant might have another type.
        execl(executable.c_str(), executable.c_str(), "-p", (n + "/").c_str(), "-c",
              (n + "/nginx.conf").c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and stdio buffers that the
        // child inherited from the parent.
        _exit(127);
    }
    // Asks up to 100 times with 50 ms between, so waits about 5 seconds at most, and goes on as
    // soon as a connection succeeds.
    for (int i = 0; i < 100 && !CanConnect(port); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pid;
}

std::string LocalRule(const std::string& folder, const std::string& operations) {
    return "<LocationRule><Address><Path>" + At(folder) + "/</Path></Address><ExtraOperations>" +
           operations + "</ExtraOperations></LocationRule>";
}

// Rewrites ZOR.xml as a whole; `log` only decides whether the Log element is there. main calls
// ZOR_Init after each call, so that the library takes up the new settings.
void WriteConfiguration(bool log, int port) {
    auto repository = [](const std::string& name, const std::string& rules) {
        return "<VirtualRepository name=\"" + name + "\"><LocationRules>" + rules +
               "</LocationRules></VirtualRepository>\n";
    };
    const std::string zip = "<ExtraOperation name=\"Compression\">zip</ExtraOperation>";
    const std::string cipher = "<ExtraOperation name=\"Cipher\">AES</ExtraOperation>";
    WriteFile(
        At("ZOR.xml"),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZORConfiguration>\n<ZOR>" +
            std::string(log ? "<Log Enabled=\"Yes\"><MaxSize>2000 M</MaxSize></Log>" : "") +
            "<Cipher><KeyFile>zor.key</KeyFile></Cipher></ZOR>\n<VirtualRepositories>\n" +
            repository("DEFAULT", LocalRule("plain", "")) +
            repository("ZIP", LocalRule("zip", zip)) +
            repository("CIPHER", LocalRule("cipher", cipher)) +
            repository("CIPHERZIP", LocalRule("cipherzip", cipher + zip)) +
            repository("HTTP", "<LocationRule><Address><Scheme>http</Scheme><Authority>127.0.0.1:" +
                                   std::to_string(port) +
                                   "</Authority><URIPath>/</URIPath></Address></LocationRule>") +
            "</VirtualRepositories>\n</ZORConfiguration>\n");
}

// Stores `content` as big.dat through the library itself (the enciphered
// forms can only be written by the cipher library).
void StoreThroughLibrary(const char* repository, const std::string& content) {
    // Needs a successful ZOR_Init first. The calls are chained with ||, so each runs only if the
    // one before returned 1, and a failing close counts as a failed store too.
    int32_t handle = 0;
    if (ZOR_Open(repository, "big.dat", &handle, 1, 1) != 1 ||
        ZOR_SetContent(handle, content.data(), static_cast<uint32_t>(content.size())) != 1 ||
        ZOR_Close(handle) != 1) {
        std::fprintf(stderr, "cannot store big.dat in %s\n", repository);
        std::exit(2);
    }
}

// The caller's buffer serves each run, so its memory is already touched and adds no page faults to
// the times. `runs` must be at least 1 for the median.
double TimeGetContent(const char* repository, std::vector<char>& buffer, int runs) {
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        uint32_t size = 0;
        Clock::time_point start = Clock::now();
        int32_t result = ZOR_GetContent(repository, "big.dat", buffer.data(),
                                        static_cast<uint32_t>(buffer.size()), &size, 1);
        // The time is taken before the result is checked, so the check is not measured.
        times.push_back(Seconds(start));
        if (result != 1 || size != kSize) {
            std::fprintf(stderr, "ZOR_GetContent(%s) gave %d, %u bytes\n", repository, result,
                         size);
            std::exit(2);
        }
    }
    return Median(times);
}

// The time includes starting the shell and the tools, not just their work on the data.
double TimeCommand(const std::string& command, int runs) {
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        Clock::time_point start = Clock::now();
        Run(command);
        times.push_back(Seconds(start));
    }
    return Median(times);
}

// What the first touch of fresh memory costs (the page faults), against
// writing the same bytes into memory touched before: the share of a
// content's time that goes to the memory it lands in.
void FreshMemoryCost(int runs, double& fresh, double& touched) {
    std::vector<double> first;
    std::vector<double> again;
    for (int run = 0; run < runs; ++run) {
        Clock::time_point start = Clock::now();
        // No parentheses after the array, so the bytes stay uninitialised and the memset below is
        // their first touch. The block is freed at the end of each round; with glibc one this
        // large is mapped anew each time.
        std::unique_ptr<char[]> memory(new char[kSize]);
        std::memset(memory.get(), run, kSize);
        first.push_back(Seconds(start));
        start = Clock::now();
        // A value other than the first pass wrote, so the check below proves that this pass took
        // place. memset stores the low byte, hence the cast there: run 255 writes 256, which is 0
        // in both.
        std::memset(memory.get(), run + 1, kSize);
        again.push_back(Seconds(start));
        // Keeps the writes from being optimised away.
        if (memory[kSize / 2] != static_cast<char>(run + 1)) std::exit(2);
    }
    fresh = Median(first);
    touched = Median(again);
}

double PathCallsPerSecond(const char* repository) {
    char path[1024];
    // Outside the timing: it shows that the call works and brings the file into the cache, so that
    // the loop measures hits.
    if (ZOR_GetPath(repository, "big.dat", path, sizeof path, 0) != 1) std::exit(2);
    const int calls = 20000;
    Clock::time_point start = Clock::now();
    for (int i = 0; i < calls; ++i) ZOR_GetPath(repository, "big.dat", path, sizeof path, 0);
    // `calls` is converted to double here, so 20000 calls in 0.1 s give 200000 per second.
    return calls / Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number; raising that to 1 keeps the lists of times from
    // being empty.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string nginx = argc > 2 ? argv[2] : "/usr/sbin/nginx";
    // A writable array and not a pointer to a literal, because mkdtemp replaces the X characters
    // in place.
    char pattern[] = "/tmp/zor-bench-files-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 2;
    work = pattern;
    // The folders have to exist before WriteFile is used in them, since an ofstream creates no
    // folders.
    for (const char* folder : {"plain", "zip", "cipher", "cipherzip", "web"}) {
        Run("mkdir -p '" + At(folder) + "'");
    }
    WriteFile(At("zor.key"), std::string(kKeyHex) + "\n");
    const int port = FreePort();
    pid_t server = StartNginx(nginx, port);

    const std::string content = MakeContent();
    WriteFile(At("plain/big.dat"), content);
    WriteFile(At("web/big.dat"), content);
    // Zipping from inside the folder names the entry big.dat without a path, which is the name the
    // python command asks for. The plain copy is then removed, leaving just the archive.
    Run("cd '" + At("zip") +
        "' && cp ../plain/big.dat . && zip -q -9 big.dat.zip big.dat && "
        "rm big.dat");
    // The same bytes enciphered by the standard tool, for its side.
    Run("openssl enc -aes-256-ctr -K " + std::string(kKeyHex) +
        " -iv 000102030405060708090a0b0c0d0e0f -in '" + At("plain/big.dat") + "' -out '" +
        At("big.ctr") + "'");
    // Works on a copy, because big.ctr itself is still the input of the CIPHER row. The entry is
    // called big.dat.kik, as the CIPHERZIP commands expect.
    Run("cd '" + work +
        "' && cp big.ctr big.ctr.tmp && mv big.ctr.tmp big.dat.kik && "
        "zip -q -9 big.dat.kik.zip big.dat.kik && rm big.dat.kik");

    // Written before ZOR_Init, because the two stores that follow name repositories defined in it.
    WriteConfiguration(false, port);
    if (ZOR_Init(work.c_str()) != 1) return 2;
    StoreThroughLibrary("CIPHER", content);
    StoreThroughLibrary("CIPHERZIP", content);

    // The vector fills itself with zeros, which touches its pages before any timing starts.
    std::vector<char> buffer(kSize + 1);
    // A prefix that ends in a space: the rows append the archive and the entry name, which arrive
    // as argv[1] and argv[2].
    const std::string py =
        "python3 -c \"import sys,zipfile; sys.stdout.buffer.write("
        "zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))\" ";
    // The key and initial counter must equal those big.ctr was made with, or the output is
    // garbage. Without -in it reads standard input, which the CIPHERZIP pipeline relies on.
    const std::string decipher = "openssl enc -d -aes-256-ctr -K " + std::string(kKeyHex) +
                                 " -iv 000102030405060708090a0b0c0d0e0f";
    // Two tool sides per rule: the plain pipeline, whose output goes to
    // /dev/null, and one that leaves the same bytes where ours does. Ours puts
    // the content into the host's buffer and, for every rule but the plain
    // one, writes a new working copy on disk after removing the one of the
    // previous run. So the second side reads the file into one buffer of the
    // file's size (dd, whose start costs little, unlike an interpreter's), or
    // removes its previous output and writes a new file.
    const std::string out = "'" + At("tool-out.dat") + "'";
    // -f makes rm succeed when there is no earlier output, so the first run gets past the &&.
    const std::string fresh = "rm -f " + out + " && ";
    // A block of 64M equals the file size, so dd holds the whole file in one buffer.
    const std::string intoMemory = "dd bs=64M status=none of=/dev/null if=";
    struct Row {
        const char* repository;
        std::string tool;
        std::string fair;
    } rows[] = {
        {"DEFAULT", "cat '" + At("plain/big.dat") + "' > /dev/null",
         intoMemory + "'" + At("plain/big.dat") + "'"},
        {"ZIP", py + "'" + At("zip/big.dat.zip") + "' big.dat > /dev/null",
         fresh + py + "'" + At("zip/big.dat.zip") + "' big.dat > " + out},
        {"CIPHER", decipher + " -in '" + At("big.ctr") + "' -out /dev/null",
         fresh + decipher + " -in '" + At("big.ctr") + "' -out " + out},
        {"CIPHERZIP",
         py + "'" + At("big.dat.kik.zip") + "' big.dat.kik | " + decipher + " -out /dev/null",
         fresh + py + "'" + At("big.dat.kik.zip") + "' big.dat.kik | " + decipher + " -out " + out},
        {"HTTP", "curl -s -o /dev/null http://127.0.0.1:" + std::to_string(port) + "/big.dat",
         fresh + "curl -s -o " + out + " http://127.0.0.1:" + std::to_string(port) + "/big.dat"},
    };
    std::printf("ZOR_GetContent with refresh, 64 MiB, median of %d runs (host buffer reused)\n",
                runs);
    std::printf("%-10s %8s %8s %7s %8s %7s\n", "rule", "zor s", "tool s", "ratio", "same s",
                "ratio");
    // Ratios divide the library's time by the tool's, so above 1 the library is slower: 0.30 s
    // against 0.20 s prints 1.50.
    for (const Row& row : rows) {
        double zor = TimeGetContent(row.repository, buffer, runs);
        double tool = TimeCommand(row.tool, runs);
        double fair = TimeCommand(row.fair, runs);
        std::printf("%-10s %8.3f %8.3f %7.2f %8.3f %7.2f\n", row.repository, zor, tool, zor / tool,
                    fair, zor / fair);
    }
    std::printf(
        "tool: the standard pipeline; same: the pipeline leaving the bytes where ours "
        "does (in memory, or in a file on disk)\n");
    for (const Row& row : rows) {
        std::printf("  %-10s tool: %s\n  %-10s same: %s\n", row.repository, row.tool.c_str(), "",
                    row.fair.c_str());
    }
    double untouched = 0;
    double touched = 0;
    FreshMemoryCost(runs, untouched, touched);
    std::printf(
        "writing 64 MiB: %.3f s into fresh memory, %.3f s into memory touched before "
        "(page faults: %.3f s of every fresh 64 MiB buffer)\n",
        untouched, touched, untouched - touched);

    // Measured before the configuration is rewritten, while the log is still off.
    double off = PathCallsPerSecond("ZIP");
    WriteConfiguration(true, port);
    if (ZOR_Init(work.c_str()) != 1) return 2;
    double on = PathCallsPerSecond("ZIP");
    std::printf("cache-hit ZOR_GetPath: %.0f calls/s with the log off, %.0f with it on\n", off, on);

    // The server is stopped and reaped first, so that it no longer uses its folder when that is
    // deleted below.
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    ZOR_ClearCache();
    // Deleting entries needs write permission on the folders that hold them, so it is granted
    // throughout the tree first.
    Run("chmod -R u+w '" + work + "' && rm -rf '" + work + "'");
    return 0;
}
