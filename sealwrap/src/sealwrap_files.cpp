/*
 * Converts path strings and keeps an output under a temporary name until it is whole. OutputFile
 * expects Open, then any number of Write calls, then Commit. Its `open` flag is set once the
 * temporary file exists and cleared only after the rename, so the destructor knows whether there
 * is a leftover to delete.
 */
#include "sealwrap_files.h"

#include <openssl/rand.h>

#include <system_error>

namespace sealwrap {

std::filesystem::path NativePath(const char* latin1) {
    std::string utf8;
    for (const char* p = latin1; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x80) {
            utf8.push_back(static_cast<char>(c));
        } else {
            // Latin-1 codes equal the first 256 Unicode code points, so two UTF-8 bytes are
            // enough: 0xE9 becomes C3 A9.
            utf8.push_back(static_cast<char>(0xC0 | (c >> 6)));
            utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return std::filesystem::u8path(utf8);
}

OutputFile::~OutputFile() {
    if (!open) return;
    // Closed first because Windows, for one, refuses to delete a file that is still open.
    stream.close();
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
}

bool OutputFile::Open(const std::filesystem::path& target) {
    namespace fs = std::filesystem;
    destination = target;
    std::error_code error;
    fs::file_status status = fs::status(destination, error);
    bool existed = !error && fs::exists(status);
    // A folder or device at the destination is refused before anything is created.
    if (existed && !fs::is_regular_file(status)) return false;
    // 128 random bits make the name unique beside the destination; an existing
    // file of that name is never touched.
    for (int attempt = 0; attempt < 4; ++attempt) {
        unsigned char random[16];
        if (RAND_bytes(random, sizeof random) != 1) return false;
        static const char digits[] = "0123456789abcdef";
        std::string suffix = ".sw";
        for (unsigned char byte : random) {
            suffix.push_back(digits[byte >> 4]);
            suffix.push_back(digits[byte & 15]);
        }
        suffix += ".tmp";
        fs::path candidate = destination;
        candidate += suffix;
        if (fs::exists(candidate, error) || error) continue;
        stream.open(candidate, std::ios::binary | std::ios::out | std::ios::trunc);
        if (!stream.is_open()) return false;
        temporary = candidate;
        open = true;
        break;
    }
    if (!open) return false;
    fs::perms created = fs::status(temporary, error).permissions();
    if (error) return false;
    // `created` was read before the narrowing below, so a new destination ends up with the
    // system's usual permissions.
    finalPermissions = existed ? status.permissions() : created;
    fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace, error);
    return !error;
}

bool OutputFile::Write(const unsigned char* data, std::size_t size) {
    if (!open) return false;
    stream.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(stream);
}

bool OutputFile::Commit() {
    if (!open) return false;
    stream.close();
    // Closing flushes buffered bytes, so a full disk may show only here; the destination is still
    // untouched.
    if (stream.fail()) return false;
    std::error_code error;
    std::filesystem::permissions(temporary, finalPermissions,
                                 std::filesystem::perm_options::replace, error);
    if (error) return false;
    std::filesystem::rename(temporary, destination, error);
    if (error) return false;
    open = false;
    return true;
}

}  // namespace sealwrap
