// Reading a whole local file through the file manager, side by side with the
// standard library reading it into a string of the right size, and with the
// standard tools reading the same file (cat to /dev/null, cp; these never hold
// the whole file in memory, so they bound what is possible from below).
//   build/bench/local_read_bench [MiB]

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "filemanager/C_FileManager.h"

namespace {

template <typename Work>
double Best(int runs, Work&& work) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        work();
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (took.count() < best) best = took.count();
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const long mebibytes = argc > 1 ? std::atol(argv[1]) : 256;
    const std::string path = Poco::TemporaryFile::tempName() + ".bench";
    const std::string copy = path + ".copy";
    {
        std::string block(1 << 20, 'z');
        std::ofstream out(path, std::ios::binary);
        for (long i = 0; i < mebibytes; ++i) out.write(block.data(), block.size());
    }
    C_FileManager manager;
    size_t size = 0;
    double zor = Best(5, [&] {
        std::string content;
        if (manager.ReadLocalFile(Poco::Path(path), content) != 1) std::abort();
        size = content.size();
    });
    double stream = Best(5, [&] {
        std::ifstream in(path, std::ios::binary);
        std::string content(static_cast<size_t>(mebibytes) << 20, '\0');
        in.read(&content[0], static_cast<std::streamsize>(content.size()));
        if (static_cast<size_t>(in.gcount()) != size) std::abort();
    });
    double cat = Best(5, [&] {
        if (std::system(("cat '" + path + "' > /dev/null").c_str()) != 0) std::abort();
    });
    double cp = Best(5, [&] {
        if (std::system(("cp '" + path + "' '" + copy + "'").c_str()) != 0) std::abort();
    });
    std::printf("read of %ld MiB (%zu bytes), best of 5, warm cache\n", mebibytes, size);
    std::printf("  ReadLocalFile  %8.3f s  %8.1f MiB/s\n", zor, mebibytes / zor);
    std::printf("  std::ifstream  %8.3f s  %8.1f MiB/s  ratio zor/ifstream %.2f\n", stream,
                mebibytes / stream, zor / stream);
    std::printf("  cat >/dev/null %8.3f s  %8.1f MiB/s  ratio zor/cat %.2f\n", cat, mebibytes / cat,
                zor / cat);
    std::printf("  cp             %8.3f s  %8.1f MiB/s  ratio zor/cp  %.2f\n", cp, mebibytes / cp,
                zor / cp);
    Poco::File(path).remove();
    Poco::File(copy).remove();
    return 0;
}
