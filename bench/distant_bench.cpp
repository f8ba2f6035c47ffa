// Distant storage against curl, side by side in one run on the same nginx
// (WebDAV) and pyftpdlib servers on loopback: 256 MiB transfers each way over
// HTTP and FTP, and runs of small reads. A store is measured as the file
// manager makes it (file on disk to server, StoreDistant kind 0); indented
// rows show where the time goes. Prints medians, ratios and the curl
// commands. Usage: distant_bench [MiB] [runs]
#define ZOR_BINARY_DIR "/tmp/zor-bench"
// Adjacent string literals join into one path here, so ZOR_SOURCE_DIR has to reach this file as a
// quoted literal from the build. Both macros stand ahead of the support sources, which are
// included as .cpp files and so become part of this translation unit.
#define ZOR_TEST_SUPPORT_DIR ZOR_SOURCE_DIR "/tests/support"
#include <Poco/File.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/support/FtpServer.cpp"
#include "../tests/support/NginxServer.cpp"
#include "../tests/support/ServerProcess.cpp"
#include "../tests/support/TestSystem.cpp"
#include "filemanager/C_FileManager.h"
#include "storage/C_DistantFileAccessor.h"
#include "storage/C_LocalFileAccessor.h"

namespace {

// Uses the steady clock, so a change of the system time cannot distort a run. An exception from
// the work passes straight through, so a failed run leaves no time behind.
double Seconds(const std::function<void()>& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes a copy, so the caller's order of runs is untouched by the sort. For an even count it
// answers the upper of the two middle values: of 4 times it picks index 2, the third smallest.
// Needs at least one value.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Carries the message from Fail up to the handler in main, which prints it and answers 1. It does
// not derive from std::exception, so a handler for that type would miss it.
struct Failure {
    std::string what;
};

// Thrown, so that the servers are stopped on the way out.
void Fail(const std::string& what) { throw Failure{what}; }

// A non-zero status becomes a Failure. The curl commands carry -f, so an HTTP error answer also
// counts as a failed command and its time never enters a median.
void Shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) Fail("command failed: " + command);
}

// A file that could not be opened is caught by the same test at the end, because writing to an
// unopened stream leaves it in a failed state.
void WriteWhole(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) Fail("cannot write " + path);
}

// Opening at the end makes tellg answer the file size, so the string gets its final length at once
// and the data is read in a single call, after the position is moved back to the start.
std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string content(static_cast<size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(&content[0], static_cast<std::streamsize>(content.size()));
    if (!in) Fail("cannot read " + path);
    return content;
}

// A missing file is the normal case before the first run. Errors are swallowed, so clean-up
// between runs cannot end the benchmark.
void Remove(const std::string& path) {
    try {
        Poco::File file(path);
        if (file.exists()) file.remove();
    } catch (...) {
    }
}

// Both times are medians in seconds. The limit is only shown beside the ratio and does not affect
// the exit code; 0 marks a row without a limit.
struct Row {
    std::string what;
    double ours;
    double theirs;
    double limit;
    std::string command;
};

}  // namespace

int Run(int argc, char** argv) {
    const size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const size_t size = mebibytes << 20;

    Poco::File(ZOR_BINARY_DIR).createDirectories();
    NginxServer nginx;
    if (!nginx.Start()) Fail(nginx.Error());
    FtpServer::Options options;
    options.password = "bench";
    FtpServer ftp(options);
    if (!ftp.Start()) Fail(ftp.Error());
    const std::string work = ServerProcess::ScratchFolder("bench-work");

    std::string big(size, '\0');
    // Sets one byte in each 4096, so neighbouring blocks differ: offset 4096 gets 1, offset 8192
    // gets 2. The value wraps after 256 blocks, so the pattern repeats every 1 MiB.
    for (size_t i = 0; i < size; i += 4096) big[i] = static_cast<char>(i / 4096);
    const std::string source = work + "/big.bin";
    WriteWhole(source, big);
    WriteWhole(nginx.RootDir() + "/big.bin", big);
    WriteWhole(ftp.RootDir() + "/big.bin", big);
    // clear alone would keep the capacity. Asking for the memory back here keeps the process from
    // carrying the whole file through the measurements.
    big.clear();
    big.shrink_to_fit();
    const std::string small(1024, 's');
    WriteWhole(nginx.RootDir() + "/small.bin", small);
    WriteWhole(ftp.RootDir() + "/small.bin", small);

    Poco::URI httpRoot;
    httpRoot.setScheme("http");
    httpRoot.setAuthority("127.0.0.1:" + std::to_string(nginx.Port()));
    httpRoot.setPath("/");
    Poco::URI ftpRoot(httpRoot);
    ftpRoot.setScheme("ftp");
    ftpRoot.setAuthority("127.0.0.1:" + std::to_string(ftp.Port()));
    // Has to follow setAuthority, which replaces user info, host and port together and would wipe
    // a login set earlier.
    ftpRoot.setUserInfo(options.user + ":" + options.password);
    // The base is taken by value, so the two root addresses stay unchanged and can be used again
    // for the stores.
    auto at = [](Poco::URI base, const std::string& path) {
        base.setPath(path);
        return base;
    };
    const std::string httpUrl = nginx.Url("/");
    const std::string ftpUrl = "ftp://" + options.user + ":" + options.password +
                               "@127.0.0.1:" + std::to_string(ftp.Port()) + "/";
    // Shared by the library's reads and curl's -o, so both sides write to the same place on disk;
    // the rows that use it delete it before each run.
    const std::string output = work + "/out.bin";

    // The library's read: GetContent, then the copy into the working copy.
    auto read = [&](const Poco::URI& uri) {
        std::string content;
        if (C_DistantFileAccessor(uri).GetContent(content) != 1) Fail("read failed");
        WriteWhole(output, content);
    };
    // The library's store, as a store or a kind-0 write-back makes it: the
    // source file on disk streamed to the server.
    C_FileManager manager;
    // The base names the folder and the file name travels separately, unlike the reads, which put
    // the whole path into the address. A result other than 1 ends the benchmark.
    auto store = [&](const Poco::URI& base, const std::string& name) {
        int32_t result =
            manager.StoreDistant(Poco::Path(source), base, name, C_ConversionSteps::OfKind(0))
                .Code();
        if (result != 1) Fail("store failed with " + std::to_string(result));
    };
    // What the store did before: the source read whole, then sent from
    // memory.
    auto storeWhole = [&](const Poco::URI& base, const std::string& name) {
        std::string content;
        if (!C_LocalFileAccessor(Poco::Path(source)).GetContent(content)) Fail("local read failed");
        int result = C_DistantFileAccessor(base).SetContent(name, content);
        if (result != 1) Fail("store failed with " + std::to_string(result));
    };

    std::vector<Row> rows;
    // Alternates the library and curl within each run, so a slow spell of the machine tends to
    // touch both sides. The clean step runs before each of them and outside the timing, so neither
    // finds the other's output; the last call removes what the final curl run left. Rows are only
    // collected here and printed at the end.
    auto measure = [&](const std::string& what, double limit, const std::string& command,
                       const std::function<void()>& ours, const std::function<void()>& clean) {
        std::vector<double> a;
        std::vector<double> b;
        for (int run = 0; run < runs; ++run) {
            clean();
            a.push_back(Seconds(ours));
            clean();
            b.push_back(Seconds([&] { Shell(command); }));
        }
        clean();
        rows.push_back({what, Median(a), Median(b), limit, command});
    };

    // Where the time goes: the transfers alone, from and into memory.
    std::string preloaded = ReadWhole(source);
    // The body ends in a string on one side and in /dev/null on the other, so no disk write is
    // part of either time.
    measure(
        "  HTTP GET, memory only", 0, "curl -sf -o /dev/null " + httpUrl + "big.bin",
        [&] {
            std::string content;
            C_DistantFileAccessor(at(httpRoot, "/big.bin")).GetContent(content);
        },
        [] {});
    // Only curl reads the source from disk here; the library sends the string loaded beforehand.
    // Removing up.bin from the server's root folder makes each upload create a new file.
    measure(
        "  HTTP PUT, from memory", 0, "curl -sf -T " + source + " " + httpUrl + "up.bin",
        [&] { C_DistantFileAccessor(httpRoot).SetContent("up.bin", preloaded); },
        [&] { Remove(nginx.RootDir() + "/up.bin"); });
    measure(
        "  FTP STOR, from memory", 0, "curl -sf -T " + source + " " + ftpUrl + "up.bin",
        [&] { C_DistantFileAccessor(ftpRoot).SetContent("up.bin", preloaded); },
        [&] { Remove(ftp.RootDir() + "/up.bin"); });
    // Shows the share of the disk read alone, with no server involved.
    measure(
        "  local read of the source", 0, "cat " + source + " > /dev/null",
        [&] {
            std::string content;
            C_LocalFileAccessor(Poco::Path(source)).GetContent(content);
        },
        [] {});
    // The rows from here on read the source themselves, so the preloaded copy is given up before
    // they run.
    preloaded.clear();
    preloaded.shrink_to_fit();
    // Compared with the row that sends from memory, the timed part adds the local read, so the
    // difference between the two shows what reading first costs.
    measure(
        "  HTTP PUT, file read whole", 0, "curl -sf -T " + source + " " + httpUrl + "up.bin",
        [&] { storeWhole(httpRoot, "up.bin"); }, [&] { Remove(nginx.RootDir() + "/up.bin"); });
    measure(
        "  FTP STOR, file read whole", 0, "curl -sf -T " + source + " " + ftpUrl + "up.bin",
        [&] { storeWhole(ftpRoot, "up.bin"); }, [&] { Remove(ftp.RootDir() + "/up.bin"); });
    measure(
        "HTTP GET to a file", 1.1, "curl -sf -o " + output + " " + httpUrl + "big.bin",
        [&] { read(at(httpRoot, "/big.bin")); }, [&] { Remove(output); });
    // The library streams the file from disk here, as curl does with -T, so both sides do the same
    // work.
    measure(
        "HTTP store of a file", 1.1, "curl -sf -T " + source + " " + httpUrl + "up.bin",
        [&] { store(httpRoot, "up.bin"); }, [&] { Remove(nginx.RootDir() + "/up.bin"); });
    measure(
        "FTP RETR to a file", 1.1, "curl -sf -o " + output + " " + ftpUrl + "big.bin",
        [&] { read(at(ftpRoot, "/big.bin")); }, [&] { Remove(output); });
    measure(
        "FTP store of a file", 1.1, "curl -sf -T " + source + " " + ftpUrl + "up.bin",
        [&] { store(ftpRoot, "up.bin"); }, [&] { Remove(ftp.RootDir() + "/up.bin"); });

    // Small reads: one accessor (one connection, one login) per read against
    // one curl process that reuses its connection.
    auto config = [&](const std::string& url, int count) {
        // The count is part of the name, so the lists of 200 and 20 entries do not overwrite each
        // other. Each url gets its own output line, so every body is discarded. The stream closes
        // on return, before measure starts the curl command that reads the list.
        std::string path = work + "/curl-" + std::to_string(count) + ".cfg";
        std::ofstream out(path);
        for (int i = 0; i < count; ++i) out << "url = \"" << url << "\"\noutput = /dev/null\n";
        return path;
    };
    // Both times cover the whole batch; divide by 200 for a single read.
    measure(
        "200 HTTP GETs of 1 KiB", 2.0, "curl -sf -K " + config(httpUrl + "small.bin", 200),
        [&] {
            for (int i = 0; i < 200; ++i) {
                std::string content;
                C_DistantFileAccessor(at(httpRoot, "/small.bin")).GetContent(content);
            }
        },
        [] {});
    measure(
        "20 FTP RETRs of 1 KiB", 2.0, "curl -sf -K " + config(ftpUrl + "small.bin", 20),
        [&] {
            for (int i = 0; i < 20; ++i) {
                std::string content;
                C_DistantFileAccessor(at(ftpRoot, "/small.bin")).GetContent(content);
            }
        },
        [] {});

    printf("%-30s %10s %10s %7s %6s  %s\n", "case (medians of runs)", "zor s", "curl s", "ratio",
           "limit", "curl command");
    for (const Row& row : rows) {
        // std::to_string(1.1) gives "1.100000", and the first three characters leave "1.1". Limits
        // below 10 keep their decimal this way.
        std::string limit = row.limit > 0 ? std::to_string(row.limit).substr(0, 3) : "-";
        // A ratio above 1 means that the library was slower: 1.1 s against 1.0 s prints as 1.10.
        printf("%-30s %10.4f %10.4f %7.2f %6s  %s\n", row.what.c_str(), row.ours, row.theirs,
               row.ours / row.theirs, limit.c_str(), row.command.c_str());
    }
    printf("(%zu MiB, %d runs each; outputs deleted before every run on both sides)\n", mebibytes,
           runs);
    // Reached only when all rows were measured; a Failure skips this line.
    ServerProcess::RemoveFolder(work);
    return 0;
}

// With a handler here, a Failure unwinds Run completely, so its locals, the two servers among
// them, are destroyed before the message is printed.
int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const Failure& failure) {
        fprintf(stderr, "distant_bench: %s\n", failure.what.c_str());
    }
    return 1;
}
