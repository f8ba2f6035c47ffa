#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>

// A folder of the fuzz target's own under the system's temporary folder,
// made on first use and removed at exit. Targets that hand files to the
// library write their inputs here and empty it after each input, so that no
// run sees what an earlier one left.
class FuzzScratch {
  public:
    explicit FuzzScratch(const std::string& purpose) {
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::filesystem::path candidate =
                std::filesystem::temp_directory_path() /
                ("zor-fuzz-" + purpose + "-" + std::to_string(random()));
            std::error_code code;
            if (std::filesystem::create_directory(candidate, code)) {
                folder = candidate;
                std::filesystem::permissions(candidate, std::filesystem::perms::owner_all, code);
                return;
            }
        }
        std::fprintf(stderr, "cannot make a scratch folder\n");
        std::abort();
    }
    ~FuzzScratch() {
        std::error_code code;
        std::filesystem::remove_all(folder, code);
    }
    FuzzScratch(const FuzzScratch&) = delete;
    FuzzScratch& operator=(const FuzzScratch&) = delete;

    const std::filesystem::path& Path() const { return folder; }
    std::string Text() const { return folder.string(); }

    // Removes everything inside the folder.
    void Clear() const {
        std::error_code code;
        for (const auto& child : std::filesystem::directory_iterator(folder, code)) {
            std::filesystem::remove_all(child.path(), code);
        }
    }

    // Writes `size` bytes as the file `name` of the folder.
    void Write(const std::string& name, const void* data, std::size_t size) const {
        std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
        out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        out.close();
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", (folder / name).c_str());
            std::abort();
        }
    }

    std::string Read(const std::string& name) const {
        std::ifstream in(folder / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

  private:
    std::filesystem::path folder;
};

// A property of the code under test does not hold: report it the way a
// sanitizer would, so that the fuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)
