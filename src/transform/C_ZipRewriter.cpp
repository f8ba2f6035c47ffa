#include "transform/C_ZipRewriter.h"

#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>
#include <system_error>

#include "platform/C_Platform.h"

namespace {

const uint32_t kLocalSignature = 0x04034b50;
const uint32_t kCentralSignature = 0x02014b50;
const uint32_t kEndSignature = 0x06054b50;
const uint32_t kZip64LocatorSignature = 0x07064b50;
const uint32_t kDescriptorSignature = 0x08074b50;
const std::size_t kLocalSize = 30;
const std::size_t kCentralSize = 46;
const std::size_t kEndSize = 22;
const std::size_t kLocatorSize = 20;  // the zip64 end locator before the end record
const std::size_t kMaxComment = 0xFFFF;
const uint32_t kTooLarge = 0xFFFFFFFF;
const std::size_t kMaxEntries = 0xFFFF;
const std::size_t kBlock = 1 << 20;
// The new archive's own buffer: it only takes headers and the directory (the
// entries' bytes go file to file), so it need not be large.
const std::size_t kHeaderBuffer = 64 << 10;
// Written by a Unix system, format version 6.3; version 2.0 needed (deflate).
const uint16_t kMadeBy = 0x033F;
const uint16_t kNeeded = 20;
const uint16_t kFlagMaximum = 0x0002;  // deflated at the highest level
const uint16_t kFlagDescriptor = 0x0008;
const uint16_t kFlagUtf8 = 0x0800;
const uint32_t kFolderMode = 040777;

uint16_t Get16(const char* at) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(at);
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Get32(const char* at) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(at);
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void Put16(std::string& out, uint32_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void Put32(std::string& out, uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

void Set32(std::string& out, std::size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

bool ReadAt(std::FILE* file, int64_t offset, char* data, std::size_t size) {
    return C_Platform::SeekFile(file, offset, SEEK_SET) && std::fread(data, 1, size, file) == size;
}

// Whether a central record's extra field is well formed and holds no Unicode
// path field: the zip library takes the name there over the record's own, and
// the rewriter must find entries under the names that it lists.
bool PlainExtraField(const char* field, std::size_t size) {
    const uint16_t kUnicodePathField = 0x7075;
    std::size_t at = 0;
    while (at < size) {
        if (at + 4 > size) return false;
        uint16_t id = Get16(field + at);
        std::size_t length = Get16(field + at + 2);
        if (id == kUnicodePathField || at + 4 + length > size) return false;
        at += 4 + length;
    }
    return true;
}

// Whether a text flagged as UTF-8 reads as UTF-8 the way the zip library
// reads it: printable ASCII, tab, line feed, carriage return and whole
// multi-byte sequences. The library refuses to open an archive holding a
// flagged name or comment that does not, so such an archive is left to it.
bool ReadsAsUtf8(const char* text, std::size_t size) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    for (std::size_t i = 0; i < size; ++i) {
        if ((p[i] > 31 && p[i] < 128) || p[i] == '\r' || p[i] == '\n' || p[i] == '\t') continue;
        std::size_t more;
        if ((p[i] & 0xE0) == 0xC0) {
            more = 1;
        } else if ((p[i] & 0xF0) == 0xE0) {
            more = 2;
        } else if ((p[i] & 0xF8) == 0xF0) {
            more = 3;
        } else {
            return false;
        }
        if (i + more >= size) return false;
        for (std::size_t k = 1; k <= more; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
        }
        i += more;
    }
    return true;
}

// The flag of a name written in UTF-8. The zip library refuses to open an
// archive in which a name so flagged holds a control character other than
// tab, line feed or carriage return; such names are written without it, as
// the raw bytes under which every name is looked up anyway.
uint16_t NameFlags(const std::string& name) {
    bool ascii = true;
    for (char c : name) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') return 0;
        if (byte >= 0x80) ascii = false;
    }
    return ascii ? 0 : kFlagUtf8;
}

std::string FolderOf(const std::string& path) {
    std::string::size_type slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The header fields shared by a local header (from its version field on)
// and a central record (from its version-needed field on).
std::string CommonFields(uint16_t flags, uint16_t method, uint16_t time, uint16_t date,
                         uint32_t crc, uint32_t compressed, uint32_t size,
                         const std::string& name) {
    std::string out;
    Put16(out, kNeeded);
    Put16(out, flags);
    Put16(out, method);
    Put16(out, time);
    Put16(out, date);
    Put32(out, crc);
    Put32(out, compressed);
    Put32(out, size);
    Put16(out, static_cast<uint32_t>(name.size()));
    Put16(out, 0);  // no extra field
    return out;
}

std::string CentralRecord(uint16_t flags, uint16_t method, uint16_t time, uint16_t date,
                          uint32_t crc, uint32_t compressed, uint32_t size, const std::string& name,
                          uint32_t mode, uint32_t offset) {
    std::string out;
    Put32(out, kCentralSignature);
    Put16(out, kMadeBy);
    out += CommonFields(flags, method, time, date, crc, compressed, size, name);
    Put16(out, 0);  // comment
    Put16(out, 0);  // disk
    Put16(out, 0);  // internal attributes
    Put32(out, mode << 16);
    Put32(out, offset);
    return out + name;
}

// Closes (and on failure removes) the new archive unless it was handed on.
struct NewFile {
    std::string path;
    std::FILE* file = nullptr;
    std::unique_ptr<char[]> buffer;
    ~NewFile() {
        if (file != nullptr) {
            std::fclose(file);
            std::remove(path.c_str());
        }
    }
};

struct Deflater {
    z_stream stream{};
    bool ready = false;
    ~Deflater() {
        if (ready) deflateEnd(&stream);
    }
};

}  // namespace

C_ZipRewriter::~C_ZipRewriter() {
    if (in != nullptr) std::fclose(in);
}

bool C_ZipRewriter::Load(const std::string& pathUtf8) {
    path = pathUtf8;
    in = C_Platform::OpenFile(path, "rb");
    if (in == nullptr || !C_Platform::SeekFile(in, 0, SEEK_END)) return false;
    int64_t size = C_Platform::TellFile(in);
    if (size < static_cast<int64_t>(kEndSize)) return false;

    // The end record: the last one whose comment reaches exactly to the end.
    // The zip library looks for it in the same tail (and a little before it)
    // and may settle on another one; with a second end signature there, the
    // two could read different directories, so such an archive is left to the
    // zip library alone.
    std::size_t tailSize =
        static_cast<std::size_t>(std::min<int64_t>(size, kEndSize + kMaxComment + kLocatorSize));
    std::string tail(tailSize, '\0');
    if (!ReadAt(in, size - static_cast<int64_t>(tailSize), &tail[0], tailSize)) return false;
    std::size_t end = std::string::npos;
    std::size_t signatures = 0;
    // Candidates are found by their first byte (memchr runs far faster than
    // a byte-by-byte look at the whole tail).
    const char* base = tail.data();
    std::size_t last = tailSize - kEndSize;
    for (const char* found = static_cast<const char*>(std::memchr(base, 'P', last + 1));
         found != nullptr;
         found = static_cast<const char*>(std::memchr(found + 1, 'P', last - (found - base)))) {
        std::size_t at = static_cast<std::size_t>(found - base);
        if (Get32(found) == kEndSignature) {
            ++signatures;
            if (at + kEndSize + Get16(found + 20) == tailSize) end = at;
        }
        if (at == last) break;
    }
    if (end == std::string::npos || signatures != 1) return false;
    const char* record = &tail[end];
    int64_t endOffset = size - static_cast<int64_t>(tailSize - end);
    uint16_t disk = Get16(record + 4);
    uint16_t directoryDisk = Get16(record + 6);
    uint16_t entriesHere = Get16(record + 8);
    uint16_t entries = Get16(record + 10);
    uint32_t directorySize = Get32(record + 12);
    directoryOffset = Get32(record + 16);
    comment = tail.substr(end + kEndSize);
    if (disk != 0 || directoryDisk != 0 || entriesHere != entries || entries == kMaxEntries ||
        directorySize == kTooLarge || directoryOffset == kTooLarge ||
        static_cast<int64_t>(directoryOffset) + directorySize != endOffset) {
        return false;
    }
    if (endOffset >= static_cast<int64_t>(kLocatorSize)) {
        char locator[4];
        int64_t locatorOffset = endOffset - static_cast<int64_t>(kLocatorSize);
        if (!ReadAt(in, locatorOffset, locator, sizeof locator)) return false;
        if (Get32(locator) == kZip64LocatorSignature) return false;
    }

    std::string directory(directorySize, '\0');
    if (directorySize > 0 && !ReadAt(in, directoryOffset, &directory[0], directorySize)) {
        return false;
    }
    std::vector<uint32_t> compressedSizes;
    std::vector<uint16_t> flags;
    compressedSizes.reserve(entries);
    flags.reserve(entries);
    names.reserve(entries);
    records.reserve(entries);
    std::size_t at = 0;
    for (uint16_t i = 0; i < entries; ++i) {
        if (at + kCentralSize > directory.size()) return false;
        const char* p = &directory[at];
        if (Get32(p) != kCentralSignature) return false;
        std::size_t length = kCentralSize + Get16(p + 28) + Get16(p + 30) + Get16(p + 32);
        if (at + length > directory.size()) return false;
        uint32_t compressed = Get32(p + 20);
        uint32_t plain = Get32(p + 24);
        uint16_t startDisk = Get16(p + 34);
        if (!PlainExtraField(p + kCentralSize + Get16(p + 28), Get16(p + 30))) return false;
        if ((Get16(p + 8) & kFlagUtf8) != 0 &&
            (!ReadsAsUtf8(p + kCentralSize, Get16(p + 28)) ||
             !ReadsAsUtf8(p + kCentralSize + Get16(p + 28) + Get16(p + 30), Get16(p + 32)))) {
            return false;
        }
        Record entry;
        entry.offset = Get32(p + 42);
        entry.method = Get16(p + 10);
        entry.crc = Get32(p + 16);
        entry.size = plain;
        if (compressed == kTooLarge || plain == kTooLarge || entry.offset == kTooLarge ||
            startDisk != 0) {
            return false;
        }
        entry.central = directory.substr(at, length);
        std::string name = directory.substr(at + kCentralSize, Get16(p + 28));
        // The zip library reads a NUL in a name as a space: such names are
        // found through it alone.
        if (name.find('\0') != std::string::npos) return false;
        names.push_back(name);
        records.push_back(entry);
        compressedSizes.push_back(compressed);
        flags.push_back(Get16(p + 8));
        at += length;
    }
    if (at != directory.size()) return false;

    // Every entry's bytes run from its local header to the next one (or to
    // the directory); entries never share bytes. The bytes are copied as they
    // are, so only the entry that is taken out needs a closer look (Write).
    std::vector<std::size_t> order(records.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return records[a].offset < records[b].offset; });
    for (std::size_t k = 0; k < order.size(); ++k) {
        Record& entry = records[order[k]];
        uint32_t next = k + 1 < order.size() ? records[order[k + 1]].offset : directoryOffset;
        if (next <= entry.offset) return false;
        entry.extent = next - entry.offset;
        entry.compressed = compressedSizes[order[k]];
        entry.flags = flags[order[k]];
    }
    return true;
}

bool C_ZipRewriter::HoldsItsEntry(const Record& entry) {
    char local[kLocalSize];
    if (entry.extent < kLocalSize || !ReadAt(in, entry.offset, local, sizeof local) ||
        Get32(local) != kLocalSignature) {
        return false;
    }
    uint64_t dataEnd = static_cast<uint64_t>(entry.offset) + kLocalSize + Get16(local + 26) +
                       Get16(local + 28) + entry.compressed;
    uint64_t next = static_cast<uint64_t>(entry.offset) + entry.extent;
    if ((entry.flags & kFlagDescriptor) != 0) {
        char signature[4];
        if (dataEnd + 12 > next) return false;
        bool marked = dataEnd + 16 <= next &&
                      ReadAt(in, static_cast<int64_t>(dataEnd), signature, sizeof signature) &&
                      Get32(signature) == kDescriptorSignature;
        dataEnd += marked ? 16 : 12;
    }
    return dataEnd <= next;
}

C_ZipRewriter::Result C_ZipRewriter::ReadEntry(
    std::size_t index, const std::function<bool(const char*, std::size_t)>& write,
    std::string& errorText) {
    const uint16_t kFlagEncrypted = 0x0001;
    if (in == nullptr || index >= records.size()) return Result::kUnsupported;
    const Record& entry = records[index];
    if ((entry.flags & kFlagEncrypted) != 0 || (entry.method != 0 && entry.method != 8) ||
        (entry.method == 0 && entry.compressed != entry.size)) {
        return Result::kUnsupported;
    }
    char local[kLocalSize];
    if (entry.extent < kLocalSize || !ReadAt(in, entry.offset, local, sizeof local) ||
        Get32(local) != kLocalSignature) {
        return Result::kUnsupported;
    }
    uint64_t data =
        static_cast<uint64_t>(entry.offset) + kLocalSize + Get16(local + 26) + Get16(local + 28);
    if (data + entry.compressed > static_cast<uint64_t>(entry.offset) + entry.extent ||
        !C_Platform::SeekFile(in, static_cast<int64_t>(data), SEEK_SET)) {
        return Result::kUnsupported;
    }
    auto damaged = [&] {
        errorText = "Cannot read entry " + names[index] + " of " + path + ": damaged data";
        return Result::kFailed;
    };
    auto refused = [&] {
        errorText = "Cannot write the content of entry " + names[index] + " of " + path;
        return Result::kFailed;
    };
    // Blocks no larger than the entry needs, left uninitialised.
    std::size_t inputSize = std::min<std::size_t>(kBlock, std::max<uint32_t>(entry.compressed, 1));
    std::unique_ptr<char[]> input(new char[inputSize]);
    uLong crc = crc32(0L, Z_NULL, 0);
    uint32_t left = entry.compressed;
    if (entry.method == 0) {
        while (left > 0) {
            std::size_t want = std::min<std::size_t>(inputSize, left);
            if (std::fread(input.get(), 1, want, in) != want) return damaged();
            crc = crc32(crc, reinterpret_cast<const Bytef*>(input.get()), static_cast<uInt>(want));
            if (!write(input.get(), want)) return refused();
            left -= static_cast<uint32_t>(want);
        }
        return crc == entry.crc ? Result::kDone : damaged();
    }
    struct Inflater {
        z_stream stream{};
        bool ready = false;
        ~Inflater() {
            if (ready) inflateEnd(&stream);
        }
    } inflater;
    if (inflateInit2(&inflater.stream, -MAX_WBITS) != Z_OK) return damaged();
    inflater.ready = true;
    std::size_t outputSize =
        std::min<std::size_t>(kBlock, static_cast<std::size_t>(entry.size) + 1);
    std::unique_ptr<char[]> output(new char[outputSize]);
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        if (inflater.stream.avail_in == 0) {
            if (left == 0) return damaged();  // the data ends before the stream does
            std::size_t want = std::min<std::size_t>(inputSize, left);
            if (std::fread(input.get(), 1, want, in) != want) return damaged();
            left -= static_cast<uint32_t>(want);
            inflater.stream.next_in = reinterpret_cast<Bytef*>(input.get());
            inflater.stream.avail_in = static_cast<uInt>(want);
        }
        inflater.stream.next_out = reinterpret_cast<Bytef*>(output.get());
        inflater.stream.avail_out = static_cast<uInt>(outputSize);
        status = inflate(&inflater.stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) return damaged();
        std::size_t got = outputSize - inflater.stream.avail_out;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(output.get()), static_cast<uInt>(got));
        if (got > 0 && !write(output.get(), got)) return refused();
    }
    return crc == entry.crc ? Result::kDone : damaged();
}

C_ZipRewriter::Result C_ZipRewriter::WriteFolder(std::FILE* out, const std::string& name,
                                                 uint16_t time, uint16_t date, int64_t& position,
                                                 Record& record, std::string& errorText) {
    uint16_t flags = NameFlags(name);
    std::string local;
    Put32(local, kLocalSignature);
    local += CommonFields(flags, 0, time, date, 0, 0, 0, name) + name;
    if (position > kTooLarge) return Result::kUnsupported;
    record.central = CentralRecord(flags, 0, time, date, 0, 0, 0, name, kFolderMode,
                                   static_cast<uint32_t>(position));
    if (std::fwrite(local.data(), 1, local.size(), out) != local.size()) {
        errorText = "Cannot write archive " + path;
        return Result::kFailed;
    }
    position += static_cast<int64_t>(local.size());
    return Result::kDone;
}

C_ZipRewriter::Result C_ZipRewriter::WriteFile(std::FILE* out, const FileEntry& file,
                                               int64_t& position, Record& record,
                                               std::string& errorText) {
    std::FILE* source = C_Platform::OpenFile(file.sourceUtf8, "rb");
    if (source == nullptr) {
        errorText = "Cannot read file " + file.sourceUtf8;
        return Result::kFailed;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(source, std::fclose);
    if (position > kTooLarge) return Result::kUnsupported;
    int64_t header = position;
    uint16_t flags = kFlagMaximum | NameFlags(file.nameUtf8);
    std::string local;
    Put32(local, kLocalSignature);
    // Sizes and CRC are filled in once the data is written.
    local +=
        CommonFields(flags, 8, file.dosTime, file.dosDate, 0, 0, 0, file.nameUtf8) + file.nameUtf8;
    auto writeFailed = [&] {
        errorText = "Cannot write archive " + path;
        return Result::kFailed;
    };
    if (std::fwrite(local.data(), 1, local.size(), out) != local.size()) return writeFailed();
    position += static_cast<int64_t>(local.size());

    Deflater deflater;
    if (deflateInit2(&deflater.stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        errorText = "Cannot compress " + file.sourceUtf8;
        return Result::kFailed;
    }
    deflater.ready = true;
    // Blocks no larger than the source needs (one read finds its end), left
    // uninitialised: a small entry does not pay for clearing a large buffer.
    std::error_code sizeError;
    uintmax_t sourceSize =
        std::filesystem::file_size(std::filesystem::u8path(file.sourceUtf8), sizeError);
    std::size_t inputSize =
        sizeError || sourceSize >= kBlock ? kBlock : static_cast<std::size_t>(sourceSize) + 1;
    std::size_t outputSize = std::min<std::size_t>(kBlock, compressBound(inputSize));
    std::unique_ptr<unsigned char[]> input(new unsigned char[inputSize]);
    std::unique_ptr<unsigned char[]> output(new unsigned char[outputSize]);
    uLong crc = crc32(0L, Z_NULL, 0);
    uint64_t plain = 0;
    uint64_t compressed = 0;
    for (bool last = false; !last;) {
        std::size_t got = std::fread(input.get(), 1, inputSize, source);
        if (got < inputSize) {
            if (std::ferror(source)) {
                errorText = "Cannot read file " + file.sourceUtf8;
                return Result::kFailed;
            }
            last = true;
        }
        crc = crc32(crc, input.get(), static_cast<uInt>(got));
        plain += got;
        deflater.stream.next_in = input.get();
        deflater.stream.avail_in = static_cast<uInt>(got);
        int status;
        do {
            deflater.stream.next_out = output.get();
            deflater.stream.avail_out = static_cast<uInt>(outputSize);
            status = deflate(&deflater.stream, last ? Z_FINISH : Z_NO_FLUSH);
            if (status == Z_STREAM_ERROR) {
                errorText = "Cannot compress " + file.sourceUtf8;
                return Result::kFailed;
            }
            std::size_t produced = outputSize - deflater.stream.avail_out;
            if (std::fwrite(output.get(), 1, produced, out) != produced) return writeFailed();
            compressed += produced;
        } while (deflater.stream.avail_out == 0 || (last && status != Z_STREAM_END));
        if (plain >= kTooLarge || compressed >= kTooLarge) return Result::kUnsupported;
    }
    position += static_cast<int64_t>(compressed);

    std::string sizes;
    Put32(sizes, static_cast<uint32_t>(crc));
    Put32(sizes, static_cast<uint32_t>(compressed));
    Put32(sizes, static_cast<uint32_t>(plain));
    if (std::fflush(out) != 0 || !C_Platform::SeekFile(out, header + 14, SEEK_SET) ||
        std::fwrite(sizes.data(), 1, sizes.size(), out) != sizes.size() || std::fflush(out) != 0 ||
        !C_Platform::SeekFile(out, position, SEEK_SET)) {
        return writeFailed();
    }
    record.central = CentralRecord(flags, 8, file.dosTime, file.dosDate, static_cast<uint32_t>(crc),
                                   static_cast<uint32_t>(compressed), static_cast<uint32_t>(plain),
                                   file.nameUtf8, file.mode, static_cast<uint32_t>(header));
    return Result::kDone;
}

C_ZipRewriter::Result C_ZipRewriter::Write(int64_t replace, const std::vector<std::string>& folders,
                                           uint16_t folderTime, uint16_t folderDate,
                                           const FileEntry* file, std::string& errorText) {
    if (in == nullptr || replace >= static_cast<int64_t>(records.size())) {
        errorText = "Cannot rewrite archive " + path;
        return Result::kFailed;
    }
    std::size_t count = records.size() - (replace >= 0 ? 1 : 0) + folders.size() + (file ? 1 : 0);
    if (count >= kMaxEntries) return Result::kUnsupported;
    if (replace >= 0 && !HoldsItsEntry(records[replace])) return Result::kUnsupported;

    NewFile fresh;
    for (int attempt = 0; attempt < 16 && fresh.file == nullptr; ++attempt) {
        // Named after the archive, so that a file left by a killed process
        // tells where it comes from.
        fresh.path =
            path + "." + Poco::Path(Poco::TemporaryFile::tempName(FolderOf(path))).getFileName();
        fresh.file = C_Platform::OpenFile(fresh.path, "wbx");
    }
    if (fresh.file == nullptr) {
        errorText = "Cannot create a file beside " + path;
        return Result::kFailed;
    }
    fresh.buffer.reset(new char[kHeaderBuffer]);
    std::setvbuf(fresh.file, fresh.buffer.get(), _IOFBF, kHeaderBuffer);
    std::FILE* out = fresh.file;
    auto copyFailed = [&] {
        errorText = "Cannot copy the entries of " + path;
        return Result::kFailed;
    };

    // The new entries go where the replaced one was, or after the last one.
    uint32_t cut = replace >= 0 ? records[replace].offset : directoryOffset;
    uint32_t resume = replace >= 0 ? cut + records[replace].extent : directoryOffset;
    // The whole new archive's space is reserved at once (at most what it can
    // take; cut to its size at the end). Cheaper than block by block, and
    // with nothing left to allocate, the rename over the old archive does not
    // set off writing the new one out at once (some file systems do that),
    // which a following rewrite would then have to wait for.
    int64_t reserve = static_cast<int64_t>(cut) + (directoryOffset - resume) + kEndSize +
                      static_cast<int64_t>(comment.size());
    for (const Record& record : records) reserve += static_cast<int64_t>(record.central.size());
    for (const std::string& folder : folders) {
        reserve += static_cast<int64_t>(kLocalSize + kCentralSize + 2 * folder.size());
    }
    if (file != nullptr) {
        std::error_code code;
        uintmax_t size =
            std::filesystem::file_size(std::filesystem::u8path(file->sourceUtf8), code);
        if (code || size >= kTooLarge) size = 0;
        reserve += static_cast<int64_t>(kLocalSize + kCentralSize + 2 * file->nameUtf8.size() +
                                        compressBound(static_cast<uLong>(size)));
    }
    bool reserved = C_Platform::Preallocate(out, reserve);
    if (!C_Platform::CopyFileRange(in, 0, out, cut)) return copyFailed();
    int64_t position = cut;
    std::vector<Record> added;
    for (const std::string& folder : folders) {
        Record record;
        Result result =
            WriteFolder(out, folder, folderTime, folderDate, position, record, errorText);
        if (result != Result::kDone) return result;
        added.push_back(record);
    }
    if (file != nullptr) {
        Record record;
        Result result = WriteFile(out, *file, position, record, errorText);
        if (result != Result::kDone) return result;
        added.push_back(record);
    }
    int64_t shift = position - static_cast<int64_t>(resume);
    if (!C_Platform::CopyFileRange(in, resume, out, directoryOffset - resume)) return copyFailed();
    position += directoryOffset - resume;

    int64_t newDirectory = position;
    std::string directory;
    for (std::size_t i = 0; i <= records.size(); ++i) {
        bool here = replace >= 0 ? static_cast<int64_t>(i) == replace : i == records.size();
        if (here) {
            for (const Record& record : added) directory += record.central;
        }
        if (i == records.size() || static_cast<int64_t>(i) == replace) continue;
        std::string central = records[i].central;
        if (records[i].offset >= resume) {
            int64_t moved = records[i].offset + shift;
            if (moved < 0 || moved >= kTooLarge) return Result::kUnsupported;
            Set32(central, 42, static_cast<uint32_t>(moved));
        }
        directory += central;
    }
    if (newDirectory + static_cast<int64_t>(directory.size()) >= kTooLarge) {
        return Result::kUnsupported;
    }
    Put32(directory, kEndSignature);
    Put16(directory, 0);
    Put16(directory, 0);
    Put16(directory, static_cast<uint32_t>(count));
    Put16(directory, static_cast<uint32_t>(count));
    Put32(directory, static_cast<uint32_t>(directory.size() - 12));
    Put32(directory, static_cast<uint32_t>(newDirectory));
    Put16(directory, static_cast<uint32_t>(comment.size()));
    directory += comment;
    if (std::fwrite(directory.data(), 1, directory.size(), out) != directory.size()) {
        return copyFailed();
    }
    bool written = std::fflush(out) == 0 && !std::ferror(out);
    written =
        written && (!reserved || C_Platform::TruncateFile(
                                     out, newDirectory + static_cast<int64_t>(directory.size())));
    written = std::fclose(out) == 0 && written;
    fresh.file = nullptr;
    if (!written) {
        std::remove(fresh.path.c_str());
        errorText = "Cannot write archive " + path;
        return Result::kFailed;
    }
    std::fclose(in);
    in = nullptr;
    // The new archive keeps the permissions of the one it replaces.
    std::error_code ignored;
    std::filesystem::permissions(
        std::filesystem::u8path(fresh.path),
        std::filesystem::status(std::filesystem::u8path(path), ignored).permissions(),
        std::filesystem::perm_options::replace, ignored);
    if (!C_Platform::RenameOver(fresh.path, path)) {
        std::remove(fresh.path.c_str());
        errorText = "Cannot replace archive " + path;
        return Result::kFailed;
    }
    return Result::kDone;
}
