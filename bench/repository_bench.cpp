// Copying between two plain local repositories against cp, and listing a
// repository folder of 1,000 / 10,000 / 100,000 files against ls -f | wc -l,
// side by side in one run. Usage: repository_bench [scratch-folder] [MiB]
// (default: a new folder under the system temporary folder, 256 MiB).

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Process.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "zor.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// True only for status 0, so a command that cannot be started counts as failed too.
bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The name and the folder go into the XML as they are, so they must not contain characters that
// XML reserves, such as & or <.
std::string LocalRepository(const std::string& name, const std::string& folder) {
    return "<VirtualRepository name=\"" + name + "\"><LocationRules><LocationRule><Address><Path>" +
           folder + "</Path></Address></LocationRule></LocationRules></VirtualRepository>";
}

// Overwrites ZOR.xml in the work folder, so each call replaces the repositories of the call
// before. The folder must end in a slash because the file name is simply appended. The
// configuration is complete on disk before ZOR_Init is given the folder.
bool InitWith(const std::string& workFolder, const std::string& repositories) {
    WriteText(workFolder + "ZOR.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ZORConfiguration><ZOR><Log "
              "Enabled=\"No\"/></ZOR><VirtualRepositories>" +
                  repositories + "</VirtualRepositories></ZORConfiguration>");
    return ZOR_Init(workFolder.c_str()) == ZOR_RESULT_SUCCESS;
}

void MakeFolder(const std::string& path) { Poco::File(path).createDirectories(); }

// A missing file is fine, as in the first run; a removal that fails throws.
void RemoveFile(const std::string& path) {
    Poco::File file(path);
    if (file.exists()) file.remove();
}

// Copy of `mebibytes` MiB to a new file, best of three runs each.
bool BenchCopy(const std::string& root, int mebibytes) {
    const std::string source = root + "copy-source/";
    const std::string target = root + "copy-target/";
    const std::string plain = root + "copy-cp/";
    MakeFolder(source);
    MakeFolder(target);
    MakeFolder(plain);
    {
        // The inner block closes the stream, so the whole file is written out before anything
        // copies it.
        std::ofstream out(source + "big.bin", std::ios::binary);
        std::vector<char> block(1 << 20);
        // 131 is odd, so the low byte takes all 256 values before it repeats: 7, 138, then 269 cut
        // to 13.
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
        for (int i = 0; i < mebibytes; ++i) {
            // Gives each MiB its own first byte, so neighbouring blocks are not identical; the
            // value repeats after 256 blocks.
            block[0] = static_cast<char>(i);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    if (!InitWith(root, LocalRepository("DEFAULT", source) + LocalRepository("TARGET", target))) {
        std::printf("init failed\n");
        return false;
    }
    const std::string cpCommand = "cp '" + source + "big.bin' '" + plain + "big.bin'";
    // Starts far above any real time, so the first run always replaces it.
    double bestLibrary = 1e9;
    double bestCp = 1e9;
    for (int run = 0; run < 3; ++run) {
        // Deleting the target first makes each run create a new file instead of overwriting one.
        RemoveFile(target + "big.bin");
        // Pushes pending writes to disk before the clock starts, so that write-back from the
        // previous copy does not slow this one. The same is done before cp.
        Run("sync");
        Clock::time_point start = Clock::now();
        if (ZOR_Copy("DEFAULT", "TARGET", "big.bin", 1, nullptr) != ZOR_RESULT_SUCCESS) {
            std::printf("ZOR_Copy failed\n");
            return false;
        }
        bestLibrary = std::min(bestLibrary, Seconds(start));

        RemoveFile(plain + "big.bin");
        Run("sync");
        start = Clock::now();
        if (!Run(cpCommand)) return false;
        bestCp = std::min(bestCp, Seconds(start));
    }
    // Turns MiB into decimal megabytes for the MB/s columns: 256 MiB are 268.4 MB.
    const double megabytes = mebibytes * 1048576.0 / 1e6;
    std::printf("copy of %d MiB to a new file (best of 3)\n", mebibytes);
    std::printf("  ZOR_Copy between two plain local repositories: %8.3f s  %8.0f MB/s\n",
                bestLibrary, megabytes / bestLibrary);
    std::printf("  %-46s %8.3f s  %8.0f MB/s\n", "cp:", bestCp, megabytes / bestCp);
    std::printf("  ratio ZOR_Copy / cp: %.2f\n\n", bestLibrary / bestCp);
    RemoveFile(source + "big.bin");
    RemoveFile(target + "big.bin");
    RemoveFile(plain + "big.bin");
    return true;
}

bool BenchListing(const std::string& root) {
    std::printf("listing of one folder (best of 3)\n");
    std::printf("  %8s %14s %14s %8s %16s\n", "files", "ZOR (s)", "ls -f|wc (s)", "ratio",
                "ZOR us per file");
    const int sizes[] = {1000, 10000, 100000};
    std::vector<ZOR_FileListEntry> entries;
    for (int size : sizes) {
        const std::string folder = root + "list-" + std::to_string(size) + "/";
        MakeFolder(folder);
        for (int i = 0; i < size; ++i) {
            // The temporary stream closes at the end of the statement, so making 100,000 files
            // does not use up the file descriptors.
            std::ofstream(folder + "file-" + std::to_string(i) + ".txt").put('x');
        }
        // Points DEFAULT at the folder just filled, so the library has to be initialised again for
        // each size.
        if (!InitWith(root, LocalRepository("DEFAULT", folder))) return false;
        // Sized outside the timing, with room for exactly the files made above.
        entries.assign(static_cast<size_t>(size), ZOR_FileListEntry());
        // With -f, ls neither sorts nor hides dot names, so wc counts two lines more than there
        // are files; the number is discarded.
        const std::string lsCommand = "cd '" + folder + "' && ls -f | wc -l > /dev/null";
        double bestLibrary = 1e9;
        double bestLs = 1e9;
        for (int run = 0; run < 3; ++run) {
            uint32_t count = 0;
            Clock::time_point start = Clock::now();
            int32_t result = ZOR_GetListOfFiles("DEFAULT", nullptr, entries.data(),
                                                static_cast<uint32_t>(entries.size()), &count);
            bestLibrary = std::min(bestLibrary, Seconds(start));
            // The count is compared as well as the result, so a listing that misses names cannot
            // pass as a fast one.
            if (result != ZOR_RESULT_SUCCESS || count != static_cast<uint32_t>(size)) {
                std::printf("listing failed: %d, %u names\n", result, count);
                return false;
            }
            start = Clock::now();
            if (!Run(lsCommand)) return false;
            bestLs = std::min(bestLs, Seconds(start));
        }
        // The last column spreads the best time over the files: 0.01 s for 10,000 files gives
        // 1.000 us each.
        std::printf("  %8d %14.4f %14.4f %8.2f %16.3f\n", size, bestLibrary, bestLs,
                    bestLibrary / bestLs, bestLibrary * 1e6 / size);
        Run("rm -rf '" + folder + "'");
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string root;
    if (argc > 1) {
        root = argv[1];
        // All paths below are made by appending to root, so it must end in a slash.
        if (root.back() != '/') root.push_back('/');
        MakeFolder(root);
    } else {
        // The process id keeps two benchmarks running at the same time in separate folders.
        root = Poco::Path::temp() + "zor-repository-bench-" + std::to_string(Poco::Process::id()) +
               "/";
        MakeFolder(root);
    }
    const int mebibytes = argc > 2 ? std::atoi(argv[2]) : 256;
    // Zero, a negative number or text that is not a number falls back to 256. The listing is
    // skipped when the copy part fails.
    bool ok = BenchCopy(root, mebibytes > 0 ? mebibytes : 256) && BenchListing(root);
    // Only the folder made here is removed; one named by the caller stays, with ZOR.xml in it.
    if (argc <= 1) Run("rm -rf '" + root + "'");
    return ok ? 0 : 1;
}
