/*
 * Enciphers and deciphers files with one process-wide 32-byte key, handing the actual work to the
 * sealwrap library. The key sits in a single holder behind a mutex: loading a key file sets it,
 * and a failed load or a clear wipes it. Each cipher operation takes its own copy of the key,
 * converts its paths from UTF-8 to Latin-1 and then makes one library call, or two when
 * deciphering falls back to the plain name. A key must therefore be loaded before any of them can
 * succeed. Instances carry no key of their own; constructing one only makes sure the library is
 * open.
 */
#include "transform/C_FileEncrypter.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <openssl/crypto.h>
#include <sealwrap.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <mutex>

#include "config/Helpers.h"
#include "platform/C_LogManager.h"
#include "platform/C_Platform.h"

namespace {

// The unit handed to every cipher call: chunks of 1024 KiB (see sealwrap.h).
const int32_t kCipherUnit = 1024;
const std::size_t kKeySize = 32;
// A key file is tiny; anything larger is refused without being read whole.
const std::size_t kLargestKeyFile = 4096;

using Key = std::array<unsigned char, kKeySize>;

// Wipes a key (or a copy of it) when it goes away.
struct WipedKey {
    Key bytes{};
    ~WipedKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// The process's key material, behind one mutex.
struct KeyHolder {
    std::mutex guard;
    WipedKey key;
    // This flag, not the content of the key bytes, says whether a key is held.
    bool loaded = false;

    void Set(const Key& value) {
        std::lock_guard<std::mutex> lock(guard);
        key.bytes = value;
        loaded = true;
    }
    // OPENSSL_cleanse is used because a plain memset on memory that is not read again may be
    // dropped by the optimizer.
    void Clear() {
        std::lock_guard<std::mutex> lock(guard);
        OPENSSL_cleanse(key.bytes.data(), key.bytes.size());
        loaded = false;
    }
    // Copies the key out for one call; false when there is none.
    bool Copy(WipedKey& out) {
        // The lock covers only the copying, so a long encryption does not block other threads, and
        // a key replaced or cleared meanwhile does not affect a call already running with its
        // copy.
        std::lock_guard<std::mutex> lock(guard);
        if (!loaded) return false;
        out.bytes = key.bytes;
        return true;
    }
    bool Loaded() {
        std::lock_guard<std::mutex> lock(guard);
        return loaded;
    }
};

// A function-local static is built on first use, once even when threads race for it, and destroyed
// at exit, where the WipedKey member wipes the key.
KeyHolder& Holder() {
    static KeyHolder holder;
    return holder;
}

// Accepts both cases, so 'b' and 'B' give 11; -1 marks a character that is no hex digit.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Turns the bytes of a key file into a key: 32 bytes as they are, or 64 hex
// digits with white space around them.
bool ParseKey(const std::string& content, Key& key) {
    // The raw form is tested first and never trimmed, since any byte value, white space included,
    // may belong to a raw key. A raw key followed by a line break is 33 bytes, goes on to the hex
    // branch and is refused there.
    if (content.size() == kKeySize) {
        for (std::size_t i = 0; i < kKeySize; ++i) key[i] = static_cast<unsigned char>(content[i]);
        return true;
    }
    std::size_t first = 0;
    std::size_t end = content.size();
    while (first < end && std::isspace(static_cast<unsigned char>(content[first]))) ++first;
    while (end > first && std::isspace(static_cast<unsigned char>(content[end - 1]))) --end;
    // Only the ends were trimmed: 64 digits and a line feed (65 bytes) pass, while a space between
    // digits makes the length or a digit test fail.
    if (end - first != 2 * kKeySize) return false;
    for (std::size_t i = 0; i < kKeySize; ++i) {
        int high = HexValue(content[first + 2 * i]);
        int low = HexValue(content[first + 2 * i + 1]);
        if (high < 0 || low < 0) return false;
        // Two digits make one byte, high one first: "1f" gives 1 * 16 + 15 = 31. A bad digit
        // further on leaves `key` partly filled, so callers must use it only after true.
        key[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return true;
}

// The folder part of a path (ending with its separator), whichever
// separator it uses; empty when there is none.
std::string ParentOf(const std::string& path) {
    // Cuts after the last separator of either kind: "a/b/c.txt" gives "a/b/".
    std::string::size_type slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return std::string();
    return path.substr(0, slash + 1);
}

// A path as the cipher library takes it: Latin-1. False for a path Latin-1
// cannot spell, which the library could not open.
bool CipherPath(const std::string& utf8, std::string& latin1) {
    if (!Helpers::IsLatin1AsUtf8(utf8)) return false;
    latin1 = Helpers::ToLatin1(utf8);
    return true;
}

}  // namespace

C_FileEncrypter::C_FileEncrypter() {
    if (isSealwrapOpen() == 0) openSealwrap();
}

C_FileEncrypter::~C_FileEncrypter() = default;

bool C_FileEncrypter::LoadKeyFile(const std::string& path) {
    KeyHolder& holder = Holder();
    std::string content;
    // Doubles as the failure flag: as long as it is null, nothing has gone wrong, and the text
    // ends up in the one error line below.
    const char* reason = nullptr;
    try {
        Poco::File file(path);
        if (!file.exists() || !file.isFile()) {
            reason = "it does not exist or is not a file";
        } else if (file.getSize() > kLargestKeyFile) {
            reason = "it must hold 32 bytes or 64 hexadecimal digits";
        } else {
            Poco::FileInputStream in(path, std::ios::in | std::ios::binary);
            char block[512];
            // The last, short read fails at end of file yet still delivers bytes, hence the gcount
            // test: a 65-byte file arrives in a single pass with read() false and gcount() 65, and
            // the next pass ends the loop.
            while (in.read(block, sizeof block) || in.gcount() > 0) {
                content.append(block, static_cast<std::size_t>(in.gcount()));
                // The file may have grown since its size was checked, so the limit is applied to
                // what was really read too.
                if (content.size() > kLargestKeyFile) break;
            }
            OPENSSL_cleanse(block, sizeof block);
            // Reaching the end also sets the fail state, so only bad() tells a real read error
            // from a normal end.
            if (in.bad()) reason = "it cannot be read";
        }
    } catch (const Poco::Exception&) {
        reason = "it cannot be read";
    }
    // Being a WipedKey, the parsed copy is wiped on both the failing and the successful return.
    WipedKey parsed;
    if (reason == nullptr && !ParseKey(content, parsed.bytes)) {
        reason = "it must hold 32 bytes or 64 hexadecimal digits";
    }
    // The text form is as secret as the key itself, so it is wiped before either outcome is
    // handled.
    if (!content.empty()) OPENSSL_cleanse(&content[0], content.size());
    if (reason != nullptr) {
        holder.Clear();
        C_LogManager::GetInstance()->Error("Key file %s cannot be used: %s.", path.c_str(), reason);
        return false;
    }
    holder.Set(parsed.bytes);
    return true;
}

void C_FileEncrypter::ClearKey() { Holder().Clear(); }

bool C_FileEncrypter::HasKey() { return Holder().Loaded(); }

void C_FileEncrypter::PrepareCryptoLibrary() { OPENSSL_init_crypto(0, nullptr); }

void C_FileEncrypter::ReleaseThreadState() { OPENSSL_thread_stop(); }

// `folder` is read as the target folder and overwritten with the result path only on success;
// after a failure it still holds what the caller passed. The key is copied last, once both paths
// have proved convertible.
bool C_FileEncrypter::Encrypt(const Poco::Path& source, const std::string& name,
                              std::string& folder) {
    std::string destination = C_Platform::JoinPath(folder, name);
    try {
        // Taken from the joined path, so folder parts inside `name` are created as well.
        std::string parent = ParentOf(destination);
        if (!parent.empty()) {
            Poco::File parentFolder(parent);
            if (!parentFolder.exists()) parentFolder.createDirectories();
        }
    } catch (const Poco::Exception&) {
        return false;
    }
    destination += ".kik";
    std::string sourceText = source.toString();
    std::string sourceCipher;
    std::string destinationCipher;
    WipedKey key;
    // Starts as a failure, so an unconvertible path or a missing key reaches the same logged error
    // as a failed cipher call. This relies on -1 differing from SEALWRAP_OK.
    int32_t result = -1;
    if (CipherPath(sourceText, sourceCipher) && CipherPath(destination, destinationCipher) &&
        Holder().Copy(key)) {
        result = encryptFile(sourceCipher.c_str(), key.bytes.data(), kCipherUnit,
                             destinationCipher.c_str());
    }
    if (result == SEALWRAP_OK) {
        folder = destination;
        return true;
    }
    C_LogManager::GetInstance()->Error("Error while performing the encryption of %s file.",
                                       sourceText.c_str());
    return false;
}

// The second attempt follows any failure of the first, not just a missing ".kik" file, and it
// deciphers too: a file that is not enciphered is not simply copied. One key copy serves both
// attempts, so a key change in between cannot split them. Failures are not logged here.
bool C_FileEncrypter::Decrypt(const Poco::Path& folder, const std::string& name,
                              const std::string& outputPath) {
    WipedKey key;
    if (!Holder().Copy(key)) return false;
    std::string folderText = folder.toString();
    std::string output;
    if (!CipherPath(outputPath, output)) return false;
    std::string encrypted;
    if (CipherPath(C_Platform::JoinPath(folderText, name + ".kik"), encrypted) &&
        decryptFile(encrypted.c_str(), key.bytes.data(), kCipherUnit, output.c_str()) ==
            SEALWRAP_OK) {
        return true;
    }
    std::string plainName;
    return CipherPath(C_Platform::JoinPath(folderText, name), plainName) &&
           decryptFile(plainName.c_str(), key.bytes.data(), kCipherUnit, output.c_str()) ==
               SEALWRAP_OK;
}

namespace {

// Bridges the library's C callback to the caller's std::function, whose address travels in
// `context`; 1 asks for the next chunk and 0 stops.
int32_t SEALWRAP_CALL TakeChunk(void* context, const unsigned char* data, int32_t length) {
    const auto& take = *static_cast<const std::function<bool(const char*, std::size_t)>*>(context);
    try {
        return take(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length)) ? 1 : 0;
    } catch (...) {
        // Nothing may unwind through the cipher library.
        return 0;
    }
}

}  // namespace

bool C_FileEncrypter::DecryptTo(const std::string& path,
                                const std::function<bool(const char*, std::size_t)>& take) {
    WipedKey key;
    std::string cipherPath;
    if (!CipherPath(path, cipherPath) || !Holder().Copy(key)) return false;
    // The callback interface takes a plain void pointer, so const is cast away here and put back
    // in TakeChunk; the function object itself is not modified.
    auto* context = const_cast<std::function<bool(const char*, std::size_t)>*>(&take);
    return decryptFileToWriter(cipherPath.c_str(), key.bytes.data(), kCipherUnit, &TakeChunk,
                               context) == SEALWRAP_OK;
}
