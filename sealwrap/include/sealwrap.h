#ifndef SEALWRAP_H
#define SEALWRAP_H

/*
 * sealwrap: authenticated file encryption (AES-256-GCM) behind a flat C
 * interface.
 *
 * Every function uses the C calling convention and answers a 32-bit integer.
 * Paths are NUL-terminated Latin-1 strings; the library converts them for the
 * file system itself. The key is a block of exactly 32 bytes.
 *
 * The integer parameter ("unit" below) is a size in KiB:
 *   - encryptFile cuts the plain file into chunks of `unit` KiB;
 *   - decryptFile and decryptBuffer accept chunks of at most `unit` KiB, so a
 *     hostile header cannot make the library allocate more than that.
 * Accepted values are 1 to 4096; callers of this system always pass 1024
 * (chunks of 1 MiB). Memory use per call is about two chunks whatever the size
 * of the file.
 *
 * Format (all integers little endian):
 *   header, 20 bytes: magic "SWRP", version (1 byte, 1), algorithm (1 byte,
 *     1 = AES-256-GCM), 2 reserved zero bytes, chunk size in bytes (4 bytes),
 *     nonce prefix (8 random bytes drawn for every file);
 *   then one or more chunks: ciphertext followed by its 16-byte tag. Every
 *     chunk but the last holds exactly `chunk size` bytes of ciphertext; the
 *     last one holds 0 to `chunk size` bytes (an empty file has one empty
 *     chunk).
 * The nonce of chunk i is the file's prefix followed by i (4 bytes, big
 * endian), so it is never reused under one key except by a collision of two
 * random 64-bit prefixes. The additional data of every chunk is the header
 * followed by one byte, 1 for the last chunk and 0 otherwise: a changed
 * header, a flipped bit, chunks swapped or dropped, a truncated file, data
 * appended after the last chunk, or a wrong key all fail authentication.
 *
 * Output files are written to a temporary file beside the destination and
 * renamed over it only when the whole input was processed and authenticated:
 * after a failure the destination is as it was (absent, or with its former
 * content). Input and output may be the same path. All functions may be
 * called from several threads at once.
 */

#include <stdint.h>

#if defined(_WIN32)
#if defined(SEALWRAP_BUILDING)
#define SEALWRAP_API __declspec(dllexport)
#else
#define SEALWRAP_API __declspec(dllimport)
#endif
#define SEALWRAP_CALL __cdecl
#else
#define SEALWRAP_API __attribute__((visibility("default")))
#define SEALWRAP_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Results. 0 is success; everything else is a failure. */
#define SEALWRAP_OK 0
#define SEALWRAP_ERROR_ARGUMENT 1       /* null pointer, bad unit or length */
#define SEALWRAP_ERROR_NOT_OPEN 2       /* openSealwrap has not succeeded */
#define SEALWRAP_ERROR_READ 3           /* the input cannot be read */
#define SEALWRAP_ERROR_WRITE 4          /* the output cannot be written */
#define SEALWRAP_ERROR_FORMAT 5         /* not a sealwrap file, or unknown version */
#define SEALWRAP_ERROR_AUTHENTICATION 6 /* wrong key, or the data was changed */
#define SEALWRAP_ERROR_CRYPTO 7         /* the cipher could not be run */
#define SEALWRAP_ERROR_MEMORY 8         /* out of memory */

/* Non-zero once openSealwrap has succeeded. */
SEALWRAP_API int32_t SEALWRAP_CALL isSealwrapOpen(void);

/* Checks that the cipher is available and makes the library ready. May be
 * called again (and from several threads); answers SEALWRAP_OK when ready. */
SEALWRAP_API int32_t SEALWRAP_CALL openSealwrap(void);

SEALWRAP_API int32_t SEALWRAP_CALL encryptFile(const char* sourcePath, const unsigned char* key,
                                               int32_t unit, const char* destinationPath);

SEALWRAP_API int32_t SEALWRAP_CALL decryptFile(const char* encryptedPath, const unsigned char* key,
                                               int32_t unit, const char* outputPath);

/* Receives plain text in pieces; answers 1 to go on, anything else to stop. */
typedef int32_t(SEALWRAP_CALL* sealwrapWriter)(void* context, const unsigned char* data,
                                               int32_t length);

/* Deciphers an encrypted file chunk by chunk and hands each chunk to `writer`
 * as soon as it is authenticated, holding about two chunks of memory. A
 * failure (SEALWRAP_ERROR_WRITE when the writer stopped) may come after some
 * chunks were handed over: what was handed is authentic, but only SEALWRAP_OK
 * says that it is the whole file. */
SEALWRAP_API int32_t SEALWRAP_CALL decryptFileToWriter(const char* encryptedPath,
                                                       const unsigned char* key, int32_t unit,
                                                       sealwrapWriter writer, void* context);

/* Deciphers `length` bytes of a whole encrypted file. On success *buffer
 * points to a buffer of the library's own (never null, also for an empty
 * plain text) holding *bufferLength bytes; it stays valid until
 * clearDecryptBuffer. On failure *buffer is null and *bufferLength 0. */
SEALWRAP_API int32_t SEALWRAP_CALL decryptBuffer(const unsigned char* data, int32_t length,
                                                 const unsigned char* key, int32_t unit,
                                                 unsigned char** buffer, int32_t* bufferLength);

/* Wipes and frees a buffer given by decryptBuffer and sets *buffer to null. */
SEALWRAP_API int32_t SEALWRAP_CALL clearDecryptBuffer(unsigned char** buffer);

#ifdef __cplusplus
}
#endif

#endif
