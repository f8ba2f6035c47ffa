// Threads and background work, in one run:
//  1. ZOR_GetContent (refresh 1, so every call unpacks again) of distinct
//     1 MiB files of a zip rule from 1, 2, 4 and 8 host threads: throughput
//     and its ratio to the single thread, against the 0.7 x N aim.
//  2. 1,000 copies of small files between two local repositories: with
//     ZOR_Copy_Async (all started, then awaited) against ZOR_Copy in a loop
//     and against plain std::filesystem::copy_file of the same files.
// Usage: threads_bench [seconds per thread count]
#include <Poco/File.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "zor.h"

namespace {

// 1 has to come first: its rate is the base that the later rows are divided by.
const int kThreadCounts[] = {1, 2, 4, 8};
// With at most 8 threads this makes 32 archives. Each thread goes round its own 4, so a file comes
// up again only after the other three.
const int kFilesPerThread = 4;
const size_t kFileSize = 1 << 20;
const int kCopies = 1000;

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void WriteWhole(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Adds the trailing slash itself, so callers pass the folder without one. Without an operation the
// ExtraOperations element stays empty, which is how the two plain repositories are described.
std::string LocalRule(const std::string& folder, const std::string& operation = "") {
    return "<LocationRule><Address><Path>" + folder + "/</Path></Address><ExtraOperations>" +
           operation + "</ExtraOperations></LocationRule>";
}

// Reads the thread's own files round robin until `stopAt`; answers the reads.
long ReadLoop(int thread, std::chrono::steady_clock::time_point stopAt, std::atomic<int>& errors) {
    // Allocated once per thread, ahead of the loop, so the reads reuse it and allocation does not
    // enter the measured rate.
    std::vector<char> buffer(kFileSize + 1);
    long reads = 0;
    // The clock is looked at only between reads, so the last read may finish after stopAt. The
    // caller therefore divides by the time that really passed and not by the time asked for.
    while (std::chrono::steady_clock::now() < stopAt) {
        // Thread 2 at its sixth read has reads = 5, and 5 % 4 = 1 gives "big2_1.bin".
        const std::string name =
            "big" + std::to_string(thread) + "_" + std::to_string(reads % kFilesPerThread) + ".bin";
        uint32_t size = 0;
        // A wrong size counts as an error just like a failed call. The read is still counted
        // below, so the rate stays comparable and the table marks the row instead.
        if (ZOR_GetContent("ZIPPED", name.c_str(), buffer.data(),
                           static_cast<uint32_t>(buffer.size()), &size, 1) != 1 ||
            size != kFileSize) {
            ++errors;
        }
        ++reads;
    }
    return reads;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/zor-threads-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const std::string root = pattern;
    for (const char* sub : {"zipped", "source", "target", "plain-target"}) {
        Poco::File(root + "/" + sub).createDirectories();
    }

    // Distinct file archives, one per file, so that no two threads share one.
    std::mt19937 random(7);
    // Files are made for the largest thread count; smaller counts use the first threads' share of
    // the same files.
    const int maxThreads = *std::max_element(std::begin(kThreadCounts), std::end(kThreadCounts));
    for (int t = 0; t < maxThreads; ++t) {
        for (int f = 0; f < kFilesPerThread; ++f) {
            std::string content(kFileSize, '\0');
            // Half random, half text: something between stored and deflated.
            for (size_t i = 0; i < kFileSize; ++i) {
                // Odd positions get a random byte. Even positions step through every second
                // letter, a, c, e up to y, and begin again at offset 26.
                content[i] = i % 2 ? static_cast<char>(random()) : static_cast<char>('a' + i % 26);
            }
            const std::string name = "big" + std::to_string(t) + "_" + std::to_string(f) + ".bin";
            WriteWhole(root + "/" + name, content);
            // zip runs inside root, so the entry is stored under its bare name. The archive is
            // called after the file with .zip added, and -m deletes the plain file once it is
            // packed.
            const std::string command =
                "cd '" + root + "' && zip -q -m zipped/" + name + ".zip " + name;
            if (std::system(command.c_str()) != 0) return 1;
        }
    }
    for (int i = 0; i < kCopies; ++i) {
        WriteWhole(root + "/source/small" + std::to_string(i) + ".txt",
                   "small file number " + std::to_string(i) + "\n");
    }
    // Three repositories in one configuration: DEFAULT and TARGET are plain folders for the
    // copies, ZIPPED adds the zip operation for the reads. The file must be complete before
    // ZOR_Init runs.
    WriteWhole(root + "/ZOR.xml",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZORConfiguration><ZOR>"
               "<Log Enabled=\"No\"/></ZOR><VirtualRepositories>"
               "<VirtualRepository name=\"DEFAULT\"><LocationRules>" +
                   LocalRule(root + "/source") +
                   "</LocationRules></VirtualRepository>"
                   "<VirtualRepository name=\"TARGET\"><LocationRules>" +
                   LocalRule(root + "/target") +
                   "</LocationRules></VirtualRepository>"
                   "<VirtualRepository name=\"ZIPPED\"><LocationRules>" +
                   LocalRule(root + "/zipped",
                             "<ExtraOperation name=\"Compression\">zip</ExtraOperation>") +
                   "</LocationRules></VirtualRepository>"
                   "</VirtualRepositories></ZORConfiguration>\n");
    if (ZOR_Init(root.c_str()) != 1) {
        std::printf("ZOR_Init failed\n");
        return 1;
    }

    // Printed because the speed-up cannot be judged without it: more threads than cores cannot
    // scale in full. The standard allows 0 here when the number is not known.
    std::printf("cores: %u\n\n", std::thread::hardware_concurrency());
    std::printf("ZOR_GetContent, refresh 1, distinct 1 MiB files of a zip rule, %.1f s each\n",
                seconds);
    std::printf("%8s %12s %12s %10s %8s %8s\n", "threads", "reads", "reads/s", "MiB/s", "x 1",
                "aim");
    double single = 0.0;
    for (int threads : kThreadCounts) {
        std::atomic<int> errors{0};
        // One slot per thread, so the workers write without a lock; the sum is taken only after
        // all of them have been joined.
        std::vector<long> reads(threads, 0);
        std::vector<std::thread> workers;
        auto start = std::chrono::steady_clock::now();
        // Fixed before the first thread starts, so all workers share one deadline. The seconds
        // become whole milliseconds: 3.0 gives 3000.
        auto stopAt = start + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
        for (int t = 0; t < threads; ++t) {
            // t is captured by value because the loop changes it while the workers run. reads and
            // errors are captured by reference, which holds because the workers are joined before
            // either goes out of scope.
            workers.emplace_back(
                [t, stopAt, &reads, &errors] { reads[t] = ReadLoop(t, stopAt, errors); });
        }
        for (std::thread& worker : workers) worker.join();
        // Taken after the joins, so it includes starting the threads and the reads that ran past
        // the deadline.
        const double elapsed = Since(start);
        long total = 0;
        for (long r : reads) total += r;
        const double rate = total / elapsed;
        if (threads == 1) single = rate;
        // The aim grows with the threads: 4 threads should reach 0.7 * 4 = 2.80 times the single
        // rate. The rate of the first row is compared with itself and prints as 1.00.
        std::printf("%8d %12ld %12.1f %10.1f %8.2f %8.2f%s\n", threads, total, rate,
                    rate * kFileSize / (1 << 20), single > 0 ? rate / single : 0.0, 0.7 * threads,
                    errors > 0 ? "  (read errors!)" : "");
    }

    std::printf("\n%d copies of small files between two local repositories\n", kCopies);
    auto start = std::chrono::steady_clock::now();
    int failures = 0;
    for (int i = 0; i < kCopies; ++i) {
        const std::string name = "small" + std::to_string(i) + ".txt";
        if (ZOR_Copy("DEFAULT", "TARGET", name.c_str(), 1, nullptr) != 1) ++failures;
    }
    const double syncSeconds = Since(start);

    start = std::chrono::steady_clock::now();
    // Has its full length before the first call, so the address handed over for each handle stays
    // valid while the others are started.
    std::vector<int32_t> handles(kCopies, -1);
    for (int i = 0; i < kCopies; ++i) {
        const std::string name = "small" + std::to_string(i) + ".txt";
        // 19 is the answer expected from a start, and the same number means "still running" in the
        // wait below.
        if (ZOR_Copy_Async("DEFAULT", "TARGET", name.c_str(), 1, nullptr, &handles[i]) != 19) {
            ++failures;
        }
    }
    // Waits for the handles in the order they were started. A copy that has already finished
    // passes without a sleep, so the loop ends shortly after the slowest one. 22 is the only final
    // status counted as success.
    for (int32_t handle : handles) {
        int32_t status = ZOR_GetStatusByThreadHandle(handle);
        while (status == 19) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            status = ZOR_GetStatusByThreadHandle(handle);
        }
        if (status != 22) ++failures;
    }
    // Covers both starting the copies and waiting for them, so it compares directly with the plain
    // loop.
    const double asyncSeconds = Since(start);

    start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCopies; ++i) {
        const std::string name = "small" + std::to_string(i) + ".txt";
        // Writes to a folder of its own, so these copies do not touch what the library wrote to
        // target.
        std::filesystem::copy_file(root + "/source/" + name, root + "/plain-target/" + name,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    const double plainSeconds = Since(start);
    std::printf("%-34s %10s %12s %8s\n", "way", "seconds", "copies/s", "x loop");
    // The last column is the time of this loop divided by the time of the row: 2.0 s here against
    // 0.5 s for another way prints 4.00 there, so larger is faster.
    std::printf("%-34s %10.3f %12.1f %8.2f\n", "ZOR_Copy in a loop", syncSeconds,
                kCopies / syncSeconds, 1.0);
    std::printf("%-34s %10.3f %12.1f %8.2f\n", "ZOR_Copy_Async, then awaited", asyncSeconds,
                kCopies / asyncSeconds, syncSeconds / asyncSeconds);
    std::printf("%-34s %10.3f %12.1f %8.2f\n", "std::filesystem::copy_file loop", plainSeconds,
                kCopies / plainSeconds, syncSeconds / plainSeconds);
    if (failures > 0) std::printf("%d copies failed\n", failures);

    ZOR_Init(root.c_str());
    std::filesystem::remove_all(root);
    // Only failed copies change the exit code; read errors show up just as a mark in the table.
    return failures > 0 ? 1 : 0;
}
