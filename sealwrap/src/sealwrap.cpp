/*
 * Encrypts and decrypts files and buffers with AES-256-GCM in a chunked format: a 20-byte header,
 * then records made of cipher text and a 16-byte tag. The exported functions check their arguments
 * and wrap input and output in a Reader and a Writer; Seal or Open then moves one chunk at a time
 * between the two. openSealwrap has to succeed first, because it fetches the cipher that the other
 * calls share through one atomic pointer. Outcomes are status codes, and the file and buffer calls
 * catch exceptions so that none crosses the C interface.
 */
#include "sealwrap.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "sealwrap_files.h"

namespace {

const unsigned char kMagic[4] = {'S', 'W', 'R', 'P'};
const unsigned char kVersion = 1;
const unsigned char kAlgorithmAes256Gcm = 1;
// Header layout: bytes 0-3 magic, 4 version, 5 algorithm, 6-7 zero, 8-11 chunk size (little
// endian), 12-19 the random nonce prefix.
const std::size_t kHeaderSize = 20;
const std::size_t kPrefixSize = 8;
const std::size_t kTagSize = 16;
// The 8-byte prefix from the header plus a 4-byte chunk counter.
const std::size_t kNonceSize = 12;
// Bounds a chunk to 4096 * 1024 = 4194304 bytes, so a chunk and its tag fit the int lengths of the
// EVP calls.
const int32_t kLargestUnit = 4096;  // KiB
// decryptBuffer hands out buffers with their capacity stored in front, so that
// clearDecryptBuffer can wipe what it frees.
const std::size_t kBufferPrefix = 16;

// Null until openSealwrap has succeeded. Once set it is not replaced or freed here, so calls may
// use the pointer without a lock.
std::atomic<EVP_CIPHER*> cipher{nullptr};
std::mutex openGuard;

struct ContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextFree>;

// Plain text held in memory is wiped before it is given back.
struct WipedBuffer {
    // The size is fixed here and the vector does not grow later; a reallocation would free the old
    // block without wiping it.
    explicit WipedBuffer(std::size_t size) : bytes(size) {}
    ~WipedBuffer() {
        // A plain memset on memory about to be freed may be optimised away; OPENSSL_cleanse is
        // not.
        if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    }
    std::vector<unsigned char> bytes;
};

// Works on the value, not on its bytes in memory, so the host's byte order does not matter: 65536
// is stored as 00 00 01 00.
void PutLittle32(unsigned char* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t GetLittle32(const unsigned char* in) {
    uint32_t value = 0;
    // The cast comes before the shift; without it the byte would be promoted to int, and 0x80 <<
    // 24 would reach the sign bit.
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(in[i]) << (8 * i);
    return value;
}

// GCM must not see the same nonce twice under one key. The prefix differs from one sealed output
// to the next and the counter from chunk to chunk. The counter is big endian here, unlike the
// header's chunk size: 258 becomes 00 00 01 02.
void ChunkNonce(const unsigned char* header, uint32_t counter, unsigned char* nonce) {
    std::memcpy(nonce, header + kHeaderSize - kPrefixSize, kPrefixSize);
    for (int i = 0; i < 4; ++i) {
        nonce[kPrefixSize + i] = static_cast<unsigned char>(counter >> (8 * (3 - i)));
    }
}

// Where bytes come from: a file or a block of memory. Read fills the whole
// request unless the input ends.
class Reader {
  public:
    virtual ~Reader() = default;
    virtual std::size_t Read(unsigned char* out, std::size_t size) = 0;
    virtual bool AtEnd() = 0;
    virtual bool Failed() const = 0;
};

class FileReader : public Reader {
  public:
    explicit FileReader(const std::filesystem::path& path) : stream(path, std::ios::binary) {}
    bool IsOpen() const { return stream.is_open(); }
    void Close() { stream.close(); }
    std::size_t Read(unsigned char* out, std::size_t size) override {
        stream.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(size));
        // Only bad() counts as a failure: a short read at the end of the file also sets the fail
        // bit, and that is a normal end.
        if (stream.bad()) failed = true;
        return static_cast<std::size_t>(stream.gcount());
    }
    bool AtEnd() override {
        // A short read has already set eof, but one that stops exactly at the last byte has not,
        // so peek looks ahead without consuming. A 65536-byte file read in 64 KiB chunks is thus
        // at its end after the first read, and no empty chunk follows.
        if (stream.eof()) return true;
        bool end = stream.peek() == std::ifstream::traits_type::eof();
        if (stream.bad()) failed = true;
        return end;
    }
    bool Failed() const override { return failed; }

  private:
    std::ifstream stream;
    bool failed = false;
};

class MemoryReader : public Reader {
  public:
    MemoryReader(const unsigned char* bytes, std::size_t count) : data(bytes), size(count) {}
    std::size_t Read(unsigned char* out, std::size_t wanted) override {
        // position never passes size, so the subtraction cannot wrap; at the end it gives 0.
        std::size_t n = std::min(wanted, size - position);
        if (n > 0) std::memcpy(out, data + position, n);
        position += n;
        return n;
    }
    bool AtEnd() override { return position == size; }
    bool Failed() const override { return false; }

  private:
    const unsigned char* data;
    std::size_t size;
    std::size_t position = 0;
};

// Where plain or sealed bytes go.
class Writer {
  public:
    virtual ~Writer() = default;
    virtual bool Write(const unsigned char* data, std::size_t size) = 0;
};

class FileWriter : public Writer {
  public:
    explicit FileWriter(sealwrap::OutputFile& out) : file(out) {}
    bool Write(const unsigned char* data, std::size_t size) override {
        return file.Write(data, size);
    }

  private:
    // Not owned: the OutputFile has to outlive this writer, and committing it is left to
    // TransformFile.
    sealwrap::OutputFile& file;
};

class MemoryWriter : public Writer {
  public:
    MemoryWriter(unsigned char* out, std::size_t capacity) : buffer(out), room(capacity) {}
    bool Write(const unsigned char* data, std::size_t size) override {
        // Written as a subtraction because used + size could overflow, while used never exceeds
        // room. A write that does not fit is refused whole.
        if (size > room - used) return false;
        if (size > 0) std::memcpy(buffer + used, data, size);
        used += size;
        return true;
    }
    std::size_t Used() const { return used; }

  private:
    unsigned char* buffer;
    std::size_t room;
    std::size_t used = 0;
};

// Hands every authenticated chunk to the caller's function.
class CallbackWriter : public Writer {
  public:
    CallbackWriter(sealwrapWriter function, void* state) : write(function), context(state) {}
    // Any answer other than 1 stops Open with a write error. Chunks handed over before that stay
    // with the caller.
    bool Write(const unsigned char* data, std::size_t size) override {
        // Chunks are at most 4 MiB (the largest unit), so the size fits.
        return write(context, data, static_cast<int32_t>(size)) == 1;
    }

  private:
    sealwrapWriter write;
    void* context;
};

// Checked before the unit is multiplied by 1024, so a negative value never turns into a huge
// size_t.
bool UnitAccepted(int32_t unit) { return unit >= 1 && unit <= kLargestUnit; }

// The acquire load pairs with the release store in openSealwrap: a thread that sees the pointer
// also sees the finished cipher object.
EVP_CIPHER* ReadyCipher() { return cipher.load(std::memory_order_acquire); }

// Starts a chunk in the context's own direction: its nonce, then the header
// and the last-chunk mark as associated data, so that chunks cannot be
// reordered, cut off or moved to another file.
bool BeginChunk(EVP_CIPHER_CTX* context, const unsigned char* header, uint32_t counter, bool last) {
    unsigned char nonce[kNonceSize];
    ChunkNonce(header, counter, nonce);
    unsigned char mark = last ? 1 : 0;
    int length = 0;
    // The null cipher and key and the -1 keep what the context was set up with, so only the nonce
    // changes. A null output pointer makes EVP take the bytes as associated data, which the tag
    // covers but which is not encrypted.
    return EVP_CipherInit_ex(context, nullptr, nullptr, nullptr, nonce, -1) == 1 &&
           EVP_CipherUpdate(context, nullptr, &length, header, kHeaderSize) == 1 &&
           EVP_CipherUpdate(context, nullptr, &length, &mark, 1) == 1;
}

// Writes the header, then one record per chunk until the one marked last. With 64 KiB chunks,
// 100000 bytes become records of 65552 and 34480 bytes, 100052 with the header. An empty input
// still gives one record holding just a tag, 36 bytes in all.
int32_t Seal(Reader& in, Writer& out, const unsigned char* key, std::size_t chunkSize) {
    EVP_CIPHER* aes = ReadyCipher();
    if (aes == nullptr) return SEALWRAP_ERROR_NOT_OPEN;
    // Zeroed because bytes 6 and 7 are not set below and Open rejects a header where they are not
    // 0.
    unsigned char header[kHeaderSize] = {0};
    std::memcpy(header, kMagic, sizeof kMagic);
    header[4] = kVersion;
    header[5] = kAlgorithmAes256Gcm;
    PutLittle32(header + 8, static_cast<uint32_t>(chunkSize));
    if (RAND_bytes(header + kHeaderSize - kPrefixSize, kPrefixSize) != 1) {
        return SEALWRAP_ERROR_CRYPTO;
    }
    if (!out.Write(header, kHeaderSize)) return SEALWRAP_ERROR_WRITE;

    Context context(EVP_CIPHER_CTX_new());
    if (!context || EVP_EncryptInit_ex(context.get(), aes, nullptr, key, nullptr) != 1) {
        return SEALWRAP_ERROR_CRYPTO;
    }
    WipedBuffer plain(chunkSize);
    std::vector<unsigned char> sealed(chunkSize + kTagSize);
    uint32_t counter = 0;
    for (;;) {
        std::size_t n = in.Read(plain.bytes.data(), chunkSize);
        // The end has to be known before the chunk is encrypted, since the last-chunk mark goes
        // into its tag. Failed is asked afterwards because looking for the end can itself hit a
        // read error.
        bool last = in.AtEnd();
        if (in.Failed()) return SEALWRAP_ERROR_READ;
        int length = 0;
        int tail = 0;
        // GCM output is as long as its input, so the final call adds no bytes and the tag belongs
        // at offset n.
        if (!BeginChunk(context.get(), header, counter, last) ||
            EVP_EncryptUpdate(context.get(), sealed.data(), &length, plain.bytes.data(),
                              static_cast<int>(n)) != 1 ||
            EVP_EncryptFinal_ex(context.get(), sealed.data() + length, &tail) != 1 ||
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, sealed.data() + n) !=
                1) {
            return SEALWRAP_ERROR_CRYPTO;
        }
        if (!out.Write(sealed.data(), n + kTagSize)) return SEALWRAP_ERROR_WRITE;
        if (last) return SEALWRAP_OK;
        // Going on would wrap the counter to 0 and use the first nonce again. The test follows the
        // return above, so a last chunk may still carry the highest number.
        if (counter == UINT32_MAX) return SEALWRAP_ERROR_ARGUMENT;  // beyond 4 Gi chunks
        ++counter;
    }
}

// A chunk is written only once its tag has been verified, but earlier chunks are already out when
// a later one fails. On any result but SEALWRAP_OK the output is therefore partial and the caller
// has to discard it.
int32_t Open(Reader& in, Writer& out, const unsigned char* key, std::size_t largestChunk) {
    EVP_CIPHER* aes = ReadyCipher();
    if (aes == nullptr) return SEALWRAP_ERROR_NOT_OPEN;
    unsigned char header[kHeaderSize];
    std::size_t got = in.Read(header, kHeaderSize);
    if (in.Failed()) return SEALWRAP_ERROR_READ;
    // The length test comes first, so the bytes of a short, partly filled header are not compared.
    if (got != kHeaderSize || std::memcmp(header, kMagic, sizeof kMagic) != 0 ||
        header[4] != kVersion || header[5] != kAlgorithmAes256Gcm || header[6] != 0 ||
        header[7] != 0) {
        return SEALWRAP_ERROR_FORMAT;
    }
    std::size_t chunkSize = GetLittle32(header + 8);
    // This size is used before any tag has been checked, so the limit keeps a damaged header from
    // causing a huge allocation. A file sealed with unit 64 opens with 64 or more; with 32 it
    // fails here, as 65536 > 32768.
    if (chunkSize == 0 || chunkSize > largestChunk) return SEALWRAP_ERROR_FORMAT;

    Context context(EVP_CIPHER_CTX_new());
    if (!context || EVP_DecryptInit_ex(context.get(), aes, nullptr, key, nullptr) != 1) {
        return SEALWRAP_ERROR_CRYPTO;
    }
    std::vector<unsigned char> sealed(chunkSize + kTagSize);
    WipedBuffer plain(chunkSize);
    uint32_t counter = 0;
    for (;;) {
        std::size_t n = in.Read(sealed.data(), sealed.size());
        bool last = in.AtEnd();
        if (in.Failed()) return SEALWRAP_ERROR_READ;
        // A record shorter than a tag is a cut file.
        if (n < kTagSize) return SEALWRAP_ERROR_AUTHENTICATION;
        std::size_t textSize = n - kTagSize;
        int length = 0;
        int tail = 0;
        if (!BeginChunk(context.get(), header, counter, last) ||
            EVP_DecryptUpdate(context.get(), plain.bytes.data(), &length, sealed.data(),
                              static_cast<int>(textSize)) != 1 ||
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize,
                                sealed.data() + textSize) != 1) {
            return SEALWRAP_ERROR_CRYPTO;
        }
        // The tag set above is compared here; until then the plain text is unverified. A file cut
        // after a whole record also fails: that record now reads as the last one, but was sealed
        // with mark 0.
        if (EVP_DecryptFinal_ex(context.get(), plain.bytes.data() + length, &tail) != 1) {
            return SEALWRAP_ERROR_AUTHENTICATION;
        }
        if (!out.Write(plain.bytes.data(), textSize)) return SEALWRAP_ERROR_WRITE;
        if (last) return SEALWRAP_OK;
        if (counter == UINT32_MAX) return SEALWRAP_ERROR_AUTHENTICATION;
        ++counter;
    }
}

enum class Direction { kSeal, kOpen };

// Every return before Commit destroys `output`, which removes its temporary file and leaves the
// destination as it was.
int32_t TransformFile(Direction direction, const char* inputPath, const unsigned char* key,
                      int32_t unit, const char* outputPath) {
    if (inputPath == nullptr || outputPath == nullptr || key == nullptr || !UnitAccepted(unit)) {
        return SEALWRAP_ERROR_ARGUMENT;
    }
    if (ReadyCipher() == nullptr) return SEALWRAP_ERROR_NOT_OPEN;
    try {
        std::size_t chunk = static_cast<std::size_t>(unit) * 1024;
        // Declared outside the inner block so that it outlives the input, which matters when both
        // paths name the same file.
        sealwrap::OutputFile output;
        int32_t result;
        {
            FileReader input(sealwrap::NativePath(inputPath));
            if (!input.IsOpen()) return SEALWRAP_ERROR_READ;
            if (!output.Open(sealwrap::NativePath(outputPath))) return SEALWRAP_ERROR_WRITE;
            FileWriter writer(output);
            result = direction == Direction::kSeal ? Seal(input, writer, key, chunk)
                                                   : Open(input, writer, key, chunk);
            // The input is closed before the output may replace it.
            input.Close();
        }
        if (result != SEALWRAP_OK) return result;
        return output.Commit() ? SEALWRAP_OK : SEALWRAP_ERROR_WRITE;
    } catch (const std::bad_alloc&) {
        return SEALWRAP_ERROR_MEMORY;
    } catch (...) {
        return SEALWRAP_ERROR_WRITE;
    }
}

}  // namespace

extern "C" {

// Gives 1 or 0, not one of the SEALWRAP status codes.
SEALWRAP_API int32_t SEALWRAP_CALL isSealwrapOpen(void) { return ReadyCipher() != nullptr; }

SEALWRAP_API int32_t SEALWRAP_CALL openSealwrap(void) {
    // The pointer is tested under the lock, so concurrent first calls fetch a single cipher and
    // repeated calls return SEALWRAP_OK. After a failed fetch it stays null and the call can be
    // tried again.
    std::lock_guard<std::mutex> lock(openGuard);
    if (ReadyCipher() != nullptr) return SEALWRAP_OK;
    EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    if (fetched == nullptr) return SEALWRAP_ERROR_CRYPTO;
    cipher.store(fetched, std::memory_order_release);
    return SEALWRAP_OK;
}

// The key comes without a length; AES-256 takes 32 bytes from it. The unit is the chunk size in
// KiB, so 64 gives chunks of 65536 bytes.
SEALWRAP_API int32_t SEALWRAP_CALL encryptFile(const char* sourcePath, const unsigned char* key,
                                               int32_t unit, const char* destinationPath) {
    return TransformFile(Direction::kSeal, sourcePath, key, unit, destinationPath);
}

// Here the unit is the largest chunk size accepted; the actual one comes from the file's header.
SEALWRAP_API int32_t SEALWRAP_CALL decryptFile(const char* encryptedPath, const unsigned char* key,
                                               int32_t unit, const char* outputPath) {
    return TransformFile(Direction::kOpen, encryptedPath, key, unit, outputPath);
}

// There is no temporary file on this route: the writer gets each chunk as soon as it is verified,
// so what it received is complete only if the result is SEALWRAP_OK.
SEALWRAP_API int32_t SEALWRAP_CALL decryptFileToWriter(const char* encryptedPath,
                                                       const unsigned char* key, int32_t unit,
                                                       sealwrapWriter writer, void* context) {
    if (encryptedPath == nullptr || key == nullptr || writer == nullptr || !UnitAccepted(unit)) {
        return SEALWRAP_ERROR_ARGUMENT;
    }
    if (ReadyCipher() == nullptr) return SEALWRAP_ERROR_NOT_OPEN;
    try {
        FileReader input(sealwrap::NativePath(encryptedPath));
        if (!input.IsOpen()) return SEALWRAP_ERROR_READ;
        CallbackWriter out(writer, context);
        return Open(input, out, key, static_cast<std::size_t>(unit) * 1024);
    } catch (const std::bad_alloc&) {
        return SEALWRAP_ERROR_MEMORY;
    } catch (...) {
        return SEALWRAP_ERROR_READ;
    }
}

SEALWRAP_API int32_t SEALWRAP_CALL decryptBuffer(const unsigned char* data, int32_t length,
                                                 const unsigned char* key, int32_t unit,
                                                 unsigned char** buffer, int32_t* bufferLength) {
    // These two are checked first so that both outputs can be cleared; any later failure then
    // leaves the caller with null and 0.
    if (buffer == nullptr || bufferLength == nullptr) return SEALWRAP_ERROR_ARGUMENT;
    *buffer = nullptr;
    *bufferLength = 0;
    if (data == nullptr || length < 0 || key == nullptr || !UnitAccepted(unit)) {
        return SEALWRAP_ERROR_ARGUMENT;
    }
    if (ReadyCipher() == nullptr) return SEALWRAP_ERROR_NOT_OPEN;
    std::size_t count = static_cast<std::size_t>(length);
    if (count < kHeaderSize + kTagSize) return SEALWRAP_ERROR_FORMAT;
    // The plain text is shorter than the input by the header and one tag at
    // least.
    std::size_t capacity = count - kHeaderSize - kTagSize;
    // For an input of 100052 bytes the capacity is 100016, of which 100000 get used if there are
    // two records. An input of 36 bytes gives capacity 0, yet the caller still gets a non-null
    // pointer thanks to the prefix.
    unsigned char* base = static_cast<unsigned char*>(std::malloc(kBufferPrefix + capacity));
    if (base == nullptr) return SEALWRAP_ERROR_MEMORY;
    std::memcpy(base, &capacity, sizeof capacity);
    MemoryReader reader(data, count);
    MemoryWriter writer(base + kBufferPrefix, capacity);
    int32_t result;
    // The block is held by a raw pointer, so an exception has to be turned into a result here for
    // the clean-up below to run.
    try {
        result = Open(reader, writer, key, static_cast<std::size_t>(unit) * 1024);
    } catch (...) {
        result = SEALWRAP_ERROR_MEMORY;
    }
    if (result != SEALWRAP_OK) {
        // Chunks verified before the failing one may already lie in the block as plain text.
        OPENSSL_cleanse(base, kBufferPrefix + capacity);
        std::free(base);
        return result;
    }
    *buffer = base + kBufferPrefix;
    *bufferLength = static_cast<int32_t>(writer.Used());
    return SEALWRAP_OK;
}

// Accepts only the exact pointer decryptBuffer returned, since the capacity is read from the 16
// bytes in front of it. Setting the caller's pointer to null makes a second call return an
// argument error instead of freeing twice.
SEALWRAP_API int32_t SEALWRAP_CALL clearDecryptBuffer(unsigned char** buffer) {
    if (buffer == nullptr || *buffer == nullptr) return SEALWRAP_ERROR_ARGUMENT;
    unsigned char* base = *buffer - kBufferPrefix;
    std::size_t capacity = 0;
    // Copied to a local first, because the wipe also covers the place where it is stored.
    std::memcpy(&capacity, base, sizeof capacity);
    OPENSSL_cleanse(base, kBufferPrefix + capacity);
    std::free(base);
    *buffer = nullptr;
    return SEALWRAP_OK;
}

}  // extern "C"
