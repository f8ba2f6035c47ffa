// Zip and cipher figures side by side with the standard tools, on the same
// files in one run: extraction (vs Python's zipfile and unzip -p), replacing
// one entry of a folder archive (vs zip -9), enciphering and deciphering (vs
// openssl enc -aes-256-ctr), and the peak memory of extracting and
// deciphering. Usage: transform_bench [work folder] [MiB per big file]
#include <Poco/Path.h>
#include <sealwrap.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "transform/C_FileCompressor.h"

namespace fs = std::filesystem;

namespace {

// An odd number, so the median is a time that was really measured in the middle: index 2 of the 5
// sorted values.
const int kRuns = 5;
// The same 32 bytes as kKeyHex, which openssl takes as text. The two have to change together, or
// the two ciphers would no longer run with the same key; AES-256 needs exactly 32 bytes.
const unsigned char kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const char kKeyHex[] = "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20";

// before runs ahead of each run and outside the timing. It either removes the last output or
// changes the input, so each run has the full work to do.
double Seconds(const std::function<void()>& work, const std::function<void()>& before) {
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        before();
        auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Ends the whole program, since a tool that is missing or fails would otherwise give a meaningless
// time. Files in the work folder stay as they are.
void Run(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "command failed: %s\n", command.c_str());
        std::exit(1);
    }
}

// The fixed seed yields the same file each time. The block holds 131072 words of 8 bytes, which is
// 1 MiB, and the last write is cut to fit: 1.5 MiB are written as 1 MiB and then 512 KiB.
void WriteRandom(const fs::path& path, std::size_t size, unsigned seed) {
    std::mt19937_64 engine(seed);
    std::ofstream out(path, std::ios::binary);
    std::vector<uint64_t> block(1 << 17);
    for (std::size_t done = 0; done < size; done += block.size() * 8) {
        for (auto& word : block) word = engine();
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(std::min(size - done, block.size() * 8)));
    }
}

void WriteCsv(const fs::path& path, std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    // mt19937 may answer a type wider than 32 bits on 64-bit systems, which would not match %u in
    // the format below. The cast keeps the arguments and the format in step.
    auto engine = [&random] { return static_cast<unsigned>(random()); };
    static const char* names[] = {"alpha", "bravo", "charlie", "delta",  "echo", "foxtrot",
                                  "golf",  "hotel", "india",   "juliet", "kilo", "lima"};
    std::ofstream out(path, std::ios::binary);
    std::string line;
    std::size_t written = 0;
    for (uint64_t id = 0; written < size; ++id) {
        // The longest row possible, with a 20-digit id, takes 64 characters, so snprintf never
        // cuts and its answer is the real length.
        char buffer[160];
        int n = std::snprintf(buffer, sizeof buffer, "%llu,%s-%u,%u.%02u,2026-%02u-%02u,%s\n",
                              static_cast<unsigned long long>(id), names[engine() % 12],
                              engine() % 100000, engine() % 1000000, engine() % 100,
                              1 + engine() % 12, 1 + engine() % 28, names[engine() % 12]);
        // The last row is cut so that the file has exactly the size asked for; main compares that
        // size to decide whether the file can be used again.
        std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n), size - written);
        out.write(buffer, static_cast<std::streamsize>(take));
        written += take;
    }
}

// The error_code overload does not throw, so removing a file that is not there is harmless.
void Remove(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// Reads the peak resident size that Linux keeps for the process. The 6 skips "VmHWM:", and atol
// passes over the blanks and stops before the unit, so "VmHWM:   5120 kB" gives 5120. Answers -1
// when the line is not found.
long PeakKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

// Runs `work` in a child process and answers how far its peak resident size
// rose above the peak it had before the work.
long PeakRiseKiB(const std::function<void()>& work) {
    // A process's peak only grows, so in the main process earlier steps could hide what the work
    // needs. The child measures itself and sends the difference back through the pipe: a peak of
    // 4000 KiB before and 9000 after gives 5000.
    int pipes[2];
    if (pipe(pipes) != 0) return -1;
    pid_t child = fork();
    if (child == 0) {
        long before = PeakKiB();
        work();
        long rise = PeakKiB() - before;
        if (write(pipes[1], &rise, sizeof rise) != sizeof rise) _exit(1);
        // _exit leaves out the exit handlers and the flush of stdio, so text still buffered from
        // the parent is not printed a second time.
        _exit(0);
    }
    long rise = -1;
    if (read(pipes[0], &rise, sizeof rise) != sizeof rise) rise = -1;
    // Collects the child's exit status, so it does not remain as a zombie.
    waitpid(child, nullptr, 0);
    close(pipes[0]);
    close(pipes[1]);
    return rise;
}

// Times arrive in seconds and are printed in milliseconds. A mib of 0 leaves out the throughput;
// otherwise 1.048576 turns MiB into MB, so 256 MiB in 0.5 s prints as 537 MB/s. A ratio below 1
// means that the library was faster.
void Line(const char* what, double ours, double theirs, const char* tool, double mib,
          const std::string& command) {
    std::printf("%-44s ours %8.1f ms", what, ours * 1000);
    if (mib > 0) std::printf(" (%6.0f MB/s)", mib * 1.048576 / ours);
    std::printf("  %-22s %8.1f ms", tool, theirs * 1000);
    if (mib > 0) std::printf(" (%6.0f MB/s)", mib * 1.048576 / theirs);
    std::printf("  ratio %.2f\n    reproduce: %s\n", ours / theirs, command.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    fs::path work =
        argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "zor-bench-transform";
    std::size_t mib = argc > 2 ? static_cast<std::size_t>(std::atol(argv[2])) : 256;
    fs::create_directories(work);
    std::string w = work.string() + "/";
    openSealwrap();
    C_FileCompressor compressor;

    // ---- Files -------------------------------------------------------------
    if (!fs::exists(work / "random.bin") || fs::file_size(work / "random.bin") != mib << 20) {
        WriteRandom(work / "random.bin", mib << 20, 1);
    }
    if (!fs::exists(work / "text.csv") || fs::file_size(work / "text.csv") != mib << 20) {
        WriteCsv(work / "text.csv", mib << 20, 2);
    }
    // All extraction tools read these same archives, so they unpack identical data.
    for (const char* name : {"random.bin", "text.csv"}) {
        std::string archive = w + name + ".zip";
        if (!fs::exists(archive)) {
            compressor.StoreEntry(Poco::Path(w + name), "", name, w);
        }
    }
    std::printf("files: %zu MiB random, %zu MiB CSV text, in %s; %d runs each, medians\n\n", mib,
                mib, w.c_str(), kRuns);

    // ---- Extraction ----------------------------------------------------------
    for (const char* name : {"text.csv", "random.bin"}) {
        std::string out = w + "out";
        auto clear = [&] { Remove(out); };
        double ours = Seconds(
            [&] {
                bool writable;
                compressor.ExtractEntry(Poco::Path(w), "", name, out, writable);
            },
            clear);
        // Copies in pieces of 1 MiB (1<<20), so Python streams the entry too. Starting the shell
        // and the interpreter is part of its time.
        std::string python =
            std::string("python3 -c \"import zipfile,shutil; z=zipfile.ZipFile('") + w + name +
            ".zip'); shutil.copyfileobj(z.open('" + name + "'), open('" + out + "','wb'), 1<<20)\"";
        double py = Seconds([&] { Run(python); }, clear);
        std::string unzip = "unzip -p " + w + name + ".zip " + name + " > " + out;
        double uz = Seconds([&] { Run(unzip); }, clear);
        std::string label = std::string("ExtractEntry ") + name;
        Line(label.c_str(), ours, py, "python zipfile", static_cast<double>(mib), python);
        Line(label.c_str(), ours, uz, "unzip -p", static_cast<double>(mib), unzip);
        // With 500 ms for the library, 800 for Python and 600 for unzip, this prints 500 / 600 =
        // 0.83.
        std::printf("    ratio against the faster tool: %.2f\n", ours / std::min(py, uz));
    }
    Remove(w + "out");

    // ---- Replacing one entry ---------------------------------------------------
    struct Layout {
        const char* label;
        std::size_t bigMiB;
    };
    // A bigMiB of 0 leaves out the large file. The second layout adds 70 MiB of random data that
    // the replaced entry has nothing to do with, so it shows what an untouched large neighbour
    // costs.
    for (Layout layout : {Layout{"1000 entries", 0}, Layout{"1000 entries + 70 MiB", 70}}) {
        fs::path tree = work / "tree";
        fs::remove_all(tree);
        fs::create_directories(tree / "X" / "d");
        std::mt19937 engine(3);
        for (int i = 0; i < 1000; ++i) {
            std::ofstream f(tree / "X" / "d" / ("f" + std::to_string(i) + ".txt"));
            // 4096 / 16 makes 256 numbers, each of at most eight hex digits and a comma, so a file
            // holds up to 2304 bytes.
            for (int j = 0; j < 4096 / 16; ++j) f << std::hex << engine() << ",";
        }
        if (layout.bigMiB > 0) WriteRandom(tree / "X" / "big.bin", layout.bigMiB << 20, 4);
        // Zipped once and then copied, so both sides start from the same bytes. Running inside X
        // makes the entry names relative, such as d/f500.txt, which is the name both replacements
        // use; ../../ leads back to the work folder.
        Run("cd " + tree.string() + "/X && zip -q -9 -r ../../ours.zip . && cp ../../ours.zip " +
            "../../theirs.zip");
        fs::path entryFile = tree / "X" / "d" / "f500.txt";
        // Gives the entry new content before each run. The engine is not seeded again, so the
        // numbers differ from run to run and both sides keep storing fresh data.
        auto change = [&] {
            std::ofstream f(entryFile, std::ios::trunc);
            for (int j = 0; j < 4096 / 16; ++j) f << std::hex << engine() << ";";
        };
        double ours = Seconds(
            [&] {
                if (!compressor.StoreEntry(Poco::Path(entryFile.string()), "ours", "d/f500.txt",
                                           w)) {
                    std::fprintf(stderr, "StoreEntry failed\n");
                }
            },
            change);
        // Run from X, so the path matches the entry already in the archive and zip replaces it
        // instead of adding another.
        std::string zip9 = "cd " + tree.string() + "/X && zip -q -9 ../../theirs.zip d/f500.txt";
        double theirs = Seconds([&] { Run(zip9); }, change);
        std::string label = std::string("StoreEntry 4 KiB into ") + layout.label + " (" +
                            std::to_string(fs::file_size(work / "ours.zip") / 1000) + " kB)";
        // The 0 drops the throughput figures, which would say little for a replacement of one
        // small entry.
        Line(label.c_str(), ours, theirs, "zip -9", 0, zip9);
        // Both archives have to go before the next layout, because zip -r would update an existing
        // ours.zip instead of starting a new one.
        Remove(work / "ours.zip");
        Remove(work / "theirs.zip");
        fs::remove_all(tree);
    }

    // ---- Cipher ------------------------------------------------------------------
    std::string plain = w + "random.bin";
    std::string sealed = w + "random.bin.kik";
    std::string back = w + "random.back";
    std::string ctr = w + "random.ctr";
    // The output is removed before each run but not after the last, so the sealed file is still
    // there for the decryption below.
    double enc = Seconds([&] { encryptFile(plain.c_str(), kKey, 1024, sealed.c_str()); },
                         [&] { Remove(sealed); });
    // The key and the IV are fixed and repeated in the decryption command; both must match there
    // for openssl to give the plain data back.
    std::string opensslEnc = std::string("openssl enc -aes-256-ctr -K ") + kKeyHex +
                             " -iv 000102030405060708090a0b0c0d0e0f -in " + plain + " -out " + ctr;
    double oenc = Seconds([&] { Run(opensslEnc); }, [&] { Remove(ctr); });
    Line("encryptFile random", enc, oenc, "openssl enc -aes-256-ctr", static_cast<double>(mib),
         opensslEnc);
    // Works on the file left by the last encryptFile run, so the encryption has to be measured
    // first.
    double dec = Seconds([&] { decryptFile(sealed.c_str(), kKey, 1024, back.c_str()); },
                         [&] { Remove(back); });
    std::string opensslDec = std::string("openssl enc -d -aes-256-ctr -K ") + kKeyHex +
                             " -iv 000102030405060708090a0b0c0d0e0f -in " + ctr + " -out " + back;
    double odec = Seconds([&] { Run(opensslDec); }, [&] { Remove(back); });
    Line("decryptFile random", dec, odec, "openssl enc -d -aes-256-ctr", static_cast<double>(mib),
         opensslDec);

    // ---- Peak memory -----------------------------------------------------------------
    Remove(back);
    // The compressor is built inside the child, so the memory it takes counts towards the rise.
    long extractRise = PeakRiseKiB([&] {
        bool writable;
        C_FileCompressor child;
        child.ExtractEntry(Poco::Path(w), "", "random.bin", back, writable);
    });
    Remove(back);
    // Still needs the sealed file, which is why that one is removed only at the very end.
    long decryptRise = PeakRiseKiB([&] { decryptFile(sealed.c_str(), kKey, 1024, back.c_str()); });
    // The limit is printed for comparison and not enforced. A figure of -1 means that the rise
    // could not be measured.
    std::printf(
        "\npeak memory above baseline: ExtractEntry %ld KiB, decryptFile %ld KiB "
        "(limit 32768 KiB)\n    reproduce: %s %s %zu\n",
        extractRise, decryptRise, argv[0], work.string().c_str(), mib);
    // Removes only the outputs. random.bin, text.csv and their archives stay in the work folder
    // for the next run.
    Remove(back);
    Remove(sealed);
    Remove(ctr);
    return 0;
}
