/*
 * Builds and inspects the fixtures of the transform tests: scratch folders, plain files,
 * repeatable byte strings and zip archives written and read through libzip. MakeArchive fails by
 * throwing, while the readers answer with an empty list, a marker text or false, so a broken
 * archive shows up as a failed comparison in the calling test. Each archive function opens and
 * closes its own libzip handle, so the functions share no state and work on whatever the path
 * holds at that moment.
 */
#include "support/TransformTestFiles.h"

#include "support/TestSystem.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace transform_test {

ScratchFolder::ScratchFolder() {
    static std::atomic<int> counter{0};
    std::random_device random;
    // The process id keeps test programs running side by side apart, the counter separates folders
    // within one process, and the random number avoids a folder left by an earlier process with
    // the same id.
    path = std::filesystem::temp_directory_path() /
           ("zor-transform-" + std::to_string(testsystem::ProcessId()) + "-" +
            std::to_string(counter++) + "-" + std::to_string(random()));
    std::filesystem::create_directories(path);
}

ScratchFolder::~ScratchFolder() { testsystem::RemoveTree(path.u8string()); }

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string RandomBytes(std::size_t size, unsigned seed) {
    // The standard fixes the output sequence of mt19937, so the same seed and size give the same
    // bytes in every run.
    std::mt19937 engine(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(engine() & 0xFF);
    return bytes;
}

void MakeArchive(const std::filesystem::path& path,
                 const std::vector<std::pair<std::string, std::string>>& entries, bool stored) {
    int error = 0;
    zip_t* archive = zip_open(path.u8string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) throw std::runtime_error("cannot create test archive");
    for (const auto& entry : entries) {
        // The empty check comes first because back() on an empty string is undefined. For "docs/"
        // the name handed on is "docs", as zip_dir_add appends the slash itself.
        if (!entry.first.empty() && entry.first.back() == '/') {
            zip_dir_add(archive, entry.first.substr(0, entry.first.size() - 1).c_str(),
                        ZIP_FL_ENC_CP437);
            continue;
        }
        // The last argument 0 leaves the buffer owned by `entries`. libzip reads it only in
        // zip_close, so the strings must stay alive and unchanged until then.
        zip_source_t* source =
            zip_source_buffer(archive, entry.second.data(), entry.second.size(), 0);
        // With the overwrite flag a repeated name replaces the earlier entry instead of failing.
        zip_int64_t index =
            zip_file_add(archive, entry.first.c_str(), source, ZIP_FL_ENC_CP437 | ZIP_FL_OVERWRITE);
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                 stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, stored ? 0 : 9);
    }
    // Compression and writing happen here, so errors in either surface at this call.
    if (zip_close(archive) != 0) throw std::runtime_error("cannot write test archive");
}

std::vector<std::string> EntryNames(const std::filesystem::path& path) {
    std::vector<std::string> names;
    int error = 0;
    zip_t* archive = zip_open(path.u8string().c_str(), ZIP_RDONLY, &error);
    if (archive == nullptr) return names;
    zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        names.push_back(zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW));
    }
    // Discarding closes the archive without writing anything back.
    zip_discard(archive);
    return names;
}

std::string EntryContent(const std::filesystem::path& path, const std::string& name,
                         bool compressed) {
    int error = 0;
    zip_t* archive = zip_open(path.u8string().c_str(), ZIP_RDONLY, &error);
    if (archive == nullptr) return "<no archive>";
    std::string content = "<no entry>";
    zip_file_t* file =
        zip_fopen(archive, name.c_str(), ZIP_FL_ENC_RAW | (compressed ? ZIP_FL_COMPRESSED : 0));
    if (file != nullptr) {
        content.clear();
        char block[65536];
        zip_int64_t n;
        while ((n = zip_fread(file, block, sizeof block)) > 0) {
            content.append(block, static_cast<std::size_t>(n));
        }
        // Zero means the end of the entry and a negative count a read error, in which case the
        // part read so far is replaced by the marker.
        if (n < 0) content = "<read error>";
        zip_fclose(file);
    }
    zip_discard(archive);
    return content;
}

bool ArchiveOpens(const std::filesystem::path& path) {
    int error = 0;
    zip_t* archive = zip_open(path.u8string().c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (archive == nullptr) return false;
    bool whole = true;
    zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count && whole; ++i) {
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        if (file == nullptr) {
            whole = false;
            break;
        }
        char block[65536];
        zip_int64_t n;
        // The data is thrown away: reading to the end is what makes libzip compare the CRC, and a
        // mismatch ends the loop with a negative count.
        while ((n = zip_fread(file, block, sizeof block)) > 0) {
        }
        whole = n == 0;
        zip_fclose(file);
    }
    zip_discard(archive);
    return whole;
}

std::vector<std::string> TreeOf(const std::filesystem::path& root) {
    std::vector<std::string> tree;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        tree.push_back(std::filesystem::relative(it->path(), root).string());
    }
    // Directory iteration has no specified order, so sorting is what makes two trees comparable.
    std::sort(tree.begin(), tree.end());
    return tree;
}

}  // namespace transform_test
