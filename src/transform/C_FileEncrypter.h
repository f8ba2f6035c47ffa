#pragma once

#include <Poco/Path.h>

#include <cstddef>
#include <functional>
#include <string>

// Enciphers and deciphers files through the cipher library. The enciphered
// form of a file is its name followed by ".kik". The key material is a
// setting loaded once (LoadKeyFile); it stays in memory only and is wiped when
// replaced or at exit. Without a usable key every encryption and decryption
// fails.
class C_FileEncrypter {
  public:
    // Makes sure the cipher library is open.
    C_FileEncrypter();
    virtual ~C_FileEncrypter();

    // Writes folder + name + ".kik" from `source`; on success `folder` becomes
    // the full path of the enciphered file. Paths are UTF-8; the cipher
    // library is handed them in Latin-1, and a path Latin-1 cannot spell
    // fails.
    bool Encrypt(const Poco::Path& source, const std::string& name, std::string& folder);
    // Deciphers folder + name + ".kik", or failing that folder + name, into
    // `outputPath`. Paths as for Encrypt.
    bool Decrypt(const Poco::Path& folder, const std::string& name, const std::string& outputPath);
    // Deciphers the enciphered file at `path` chunk by chunk,
    // handing each authenticated chunk to `take`, which answers false to stop.
    // Only true says that all of the file was handed over.
    bool DecryptTo(const std::string& path,
                   const std::function<bool(const char*, std::size_t)>& take);

    // Reads the key material from `path` (a file-system path; a relative one
    // is taken from the process's current directory): a file of exactly 32
    // bytes, or of 64 hexadecimal digits with white space around them. On
    // failure one error line names the file (never its content) and no key is
    // held any more.
    static bool LoadKeyFile(const std::string& path);
    // Forgets the key material (wiped); later calls fail until a key is loaded.
    static void ClearKey();
    static bool HasKey();
    // Starts the crypto library's own state (and its clean-up at exit) without
    // the costly part, fetching the cipher and reading the system's crypto
    // configuration, which the first instance does.
    static void PrepareCryptoLibrary();
    // Gives back what the crypto library keeps for the calling thread (its
    // random generators, its error queue). A background thread does so before
    // it publishes its result: a host that ends its process as soon as it
    // sees the result would otherwise race the thread's own clean-up against
    // the library's clean-up at exit (a double free, or state never freed).
    static void ReleaseThreadState();
};
