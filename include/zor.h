/*
 * zor: virtual repositories of files.
 *
 * A host names a file by repository and name; the library finds it through the
 * repository's location rules, hands out a plain local working copy and stores
 * changes back when the file is closed. Every function returns one of the
 * ZOR_RESULT_* codes below. Texts are NUL-terminated Latin-1 byte strings.
 */
#ifndef ZOR_H
#define ZOR_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(ZOR_BUILDING_LIBRARY)
#define ZOR_API __declspec(dllexport)
#else
#define ZOR_API __declspec(dllimport)
#endif
#define ZOR_CALL __cdecl
#else
#define ZOR_API __attribute__((visibility("default")))
#define ZOR_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
#define ZOR_RESULT_FAILURE 0
#define ZOR_RESULT_SUCCESS 1
#define ZOR_RESULT_EMPTY_ARGUMENT 2
#define ZOR_RESULT_CONFIG_ERROR 3
#define ZOR_RESULT_NOT_INITIALIZED 4
#define ZOR_RESULT_REPOSITORIES_ERROR 5
#define ZOR_RESULT_PARTIAL_LISTING 6
#define ZOR_RESULT_NOT_FOUND 7
#define ZOR_RESULT_ALREADY_EXISTS 8
#define ZOR_RESULT_WRITE_NOT_ALLOWED 9
#define ZOR_RESULT_INVALID_HANDLE 10
#define ZOR_RESULT_DISTANT_READ_ERROR 11
#define ZOR_RESULT_PATH_ERROR 12
#define ZOR_RESULT_LOCATION_UNSUITABLE 13
#define ZOR_RESULT_DISTANT_STORE_ERROR 14
#define ZOR_RESULT_BUFFER_TOO_SMALL 15
#define ZOR_RESULT_NULL_ARGUMENT 16
#define ZOR_RESULT_UNKNOWN_REPOSITORY 17
#define ZOR_RESULT_TASK_CREATED 18
#define ZOR_RESULT_TASK_RUNNING 19
#define ZOR_RESULT_TASK_NOT_STARTED 20
#define ZOR_RESULT_UNKNOWN_THREAD 21
#define ZOR_RESULT_TASK_SUCCEEDED 22

/* Description of one file: 296 bytes, 8-byte aligned, little-endian. */
typedef struct ZOR_FileInfo {
    char fileName[256]; /* last path component, NUL-terminated, at most 255 characters */
    double size;        /* size in bytes */
    int64_t modified;   /* seconds since 1970-01-01 00:00 UTC */
    int64_t created;    /* seconds since 1970-01-01 00:00 UTC */
    int32_t canExecute;
    int32_t canRead;
    int32_t canWrite;
    int32_t padding; /* always zero */
} ZOR_FileInfo;

/* One entry of a repository listing: 260 bytes. */
typedef struct ZOR_FileListEntry {
    char entryName[256]; /* NUL-terminated, at most 255 characters, rest zero */
    int32_t isDirectory; /* 1 for a directory, 0 for a file */
} ZOR_FileListEntry;

#if defined(__cplusplus)
#define ZOR_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define ZOR_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
ZOR_STATIC_ASSERT(sizeof(ZOR_FileInfo) == 296, "ZOR_FileInfo must be 296 bytes");
ZOR_STATIC_ASSERT(offsetof(ZOR_FileInfo, size) == 256, "ZOR_FileInfo.size offset");
ZOR_STATIC_ASSERT(offsetof(ZOR_FileInfo, modified) == 264, "ZOR_FileInfo.modified offset");
ZOR_STATIC_ASSERT(offsetof(ZOR_FileInfo, created) == 272, "ZOR_FileInfo.created offset");
ZOR_STATIC_ASSERT(offsetof(ZOR_FileInfo, canExecute) == 280, "ZOR_FileInfo.canExecute offset");
ZOR_STATIC_ASSERT(offsetof(ZOR_FileInfo, canRead) == 284, "ZOR_FileInfo.canRead offset");
ZOR_STATIC_ASSERT(offsetof(ZOR_FileInfo, canWrite) == 288, "ZOR_FileInfo.canWrite offset");
ZOR_STATIC_ASSERT(sizeof(ZOR_FileListEntry) == 260, "ZOR_FileListEntry must be 260 bytes");
ZOR_STATIC_ASSERT(offsetof(ZOR_FileListEntry, isDirectory) == 256,
                  "ZOR_FileListEntry.isDirectory offset");

/* Initialises or re-initialises the library from ZOR.xml in workingPath.
 * A re-initialisation may run while other calls and background tasks run:
 * they see the old or the new repositories, never a half-built table. A file
 * opened before it is stored back through the rule of the same position in
 * the new configuration, so change the rules only while no file is open. */
ZOR_API int32_t ZOR_CALL ZOR_Init(const char* workingPath);

/* Frees a buffer allocated by ZOR_GetContentEx and sets *buffer to NULL. */
ZOR_API int32_t ZOR_CALL ZOR_ReleaseBuffer(void** buffer);

/* Queries about one file. Paths are copied NUL-terminated and cut to
 * pathSize - 1 characters; a refresh of 1 drops a cached working copy first. */
ZOR_API int32_t ZOR_CALL ZOR_GetPath(const char* repository, const char* fileName, char* path,
                                     uint32_t pathSize, uint8_t refresh);
ZOR_API int32_t ZOR_CALL ZOR_GetPathNoCipher(const char* repository, const char* fileName,
                                             char* path, uint32_t pathSize, uint8_t refresh);
ZOR_API int32_t ZOR_CALL ZOR_GetPathByHandle(int32_t handle, char* path, uint32_t pathSize);

/* Content into the caller's buffer. ZOR_GetContent and ZOR_GetContentByPath
 * need one byte more than the content for its terminating zero. */
ZOR_API int32_t ZOR_CALL ZOR_GetContent(const char* repository, const char* fileName, char* buffer,
                                        uint32_t bufferSize, uint32_t* contentSize,
                                        uint8_t refresh);
/* Allocates *buffer (content plus a terminating zero, one byte on failure);
 * give it back with ZOR_ReleaseBuffer. A plain file of an HTTP or FTP
 * location is downloaded straight into it, with no working copy. */
ZOR_API int32_t ZOR_CALL ZOR_GetContentEx(const char* repository, const char* fileName,
                                          void** buffer, uint32_t* bufferSize,
                                          uint32_t* contentSize);
ZOR_API int32_t ZOR_CALL ZOR_GetContentByPath(const char* path, char* buffer, uint32_t bufferSize,
                                              uint32_t* contentSize);
ZOR_API int32_t ZOR_CALL ZOR_GetContentByHandle(int32_t handle, char* buffer, uint32_t bufferSize,
                                                uint32_t* contentSize);
ZOR_API int32_t ZOR_CALL ZOR_GetFileSize(int32_t handle, uint32_t* size);

/* Extension of this library (not among the functions above): the plain
 * content of a repository's file written out in blocks, never held whole in
 * memory and without a 4 GiB limit. The file is resolved as ZOR_GetContent
 * resolves it (a refresh of 1 drops a cached working copy first). *written,
 * when not NULL, receives the number of bytes that were written out.
 * Returns 9 (ZOR_RESULT_WRITE_NOT_ALLOWED) when writing out failed or the
 * writer asked to stop (the bytes before stay written), 10 for a negative
 * descriptor, 16 for a NULL fileName or writer. A plain file of an HTTP or
 * FTP location goes out as it arrives, with no working copy (one is made
 * from the same bytes when the rule asks for CopyToCache or CopyTo); a
 * download that breaks off after its first bytes went out gives 11 and no
 * later rule is tried.
 *
 * ZOR_WriteContentToDescriptor writes to an open descriptor (on Windows one
 * of the C runtime the library uses): a file, a pipe, a socket or a terminal,
 * by the system's own copy where it has one. ZOR_WriteContentToCallback hands
 * each block to `writer`, which answers 1 to go on and 0 to stop. */
typedef int32_t(ZOR_CALL* ZOR_ContentWriter)(void* context, const char* block, uint32_t size);
ZOR_API int32_t ZOR_CALL ZOR_WriteContentToDescriptor(const char* repository, const char* fileName,
                                                      int32_t descriptor, uint8_t refresh,
                                                      uint64_t* written);
ZOR_API int32_t ZOR_CALL ZOR_WriteContentToCallback(const char* repository, const char* fileName,
                                                    ZOR_ContentWriter writer, void* context,
                                                    uint8_t refresh, uint64_t* written);

ZOR_API int32_t ZOR_CALL ZOR_GetFileInfo(const char* repository, const char* fileName,
                                         ZOR_FileInfo* info, uint8_t refresh);
ZOR_API int32_t ZOR_CALL ZOR_GetFileInfoByPath(const char* path, ZOR_FileInfo* info);
ZOR_API int32_t ZOR_CALL ZOR_GetFileInfoByHandle(int32_t handle, ZOR_FileInfo* info);

/* Opening, writing and closing. With create 1 a file that no location holds
 * is created; a stored file that is there but cannot be read gives the read's
 * failure and nothing is created. Closing stores the file back where it was
 * found. */
ZOR_API int32_t ZOR_CALL ZOR_Open(const char* repository, const char* fileName, int32_t* handle,
                                  uint8_t create, uint8_t refresh);
ZOR_API int32_t ZOR_CALL ZOR_OpenByPath(const char* path, int32_t* handle, uint8_t create);
ZOR_API int32_t ZOR_CALL ZOR_Close(int32_t handle);
ZOR_API int32_t ZOR_CALL ZOR_SetContent(int32_t handle, const char* content, uint32_t contentSize);
ZOR_API int32_t ZOR_CALL ZOR_AddContent(int32_t handle, const char* content, uint32_t contentSize);

/* Drops every working copy and everything the cache knows. */
ZOR_API int32_t ZOR_CALL ZOR_ClearCache(void);

/* Adding, copying, moving and deleting files of repositories. A NULL or empty
 * repository (source repository) is "DEFAULT"; the target repository must be
 * given. newName NULL or empty keeps the file's name. With overwrite 0 a name
 * the target repository already holds gives ZOR_RESULT_ALREADY_EXISTS. */
ZOR_API int32_t ZOR_CALL ZOR_AddFileByPath(const char* path, const char* repository,
                                           uint8_t overwrite, const char* newName);
ZOR_API int32_t ZOR_CALL ZOR_Copy(const char* sourceRepository, const char* targetRepository,
                                  const char* fileName, uint8_t overwrite, const char* newName);
/* Copies, then deletes the source from every location of its repository; when
 * the source cannot be deleted the copy is undone and 0 returned. */
ZOR_API int32_t ZOR_CALL ZOR_Move(const char* sourceRepository, const char* targetRepository,
                                  const char* fileName, uint8_t overwrite, const char* newName);
/* Deletes the file from every location; keepCacheEntry 0 drops its cached
 * working copy first. */
ZOR_API int32_t ZOR_CALL ZOR_Delete(const char* repository, const char* fileName,
                                    uint8_t keepCacheEntry);

/* Lists the files of a repository (of subFolder in it when not NULL or empty),
 * each name once, into entries. Returns ZOR_RESULT_EMPTY_ARGUMENT with *count
 * set when capacity is smaller than the number of names: call again with a
 * larger array. Only ZOR_RESULT_SUCCESS writes *count and entries;
 * ZOR_RESULT_PARTIAL_LISTING tells that a location could not be listed. */
ZOR_API int32_t ZOR_CALL ZOR_GetListOfFiles(const char* repository, const char* subFolder,
                                            ZOR_FileListEntry* entries, uint32_t capacity,
                                            uint32_t* count);

/* Background operations. Each starts the operation on a thread of its own and
 * returns at once: 19 with *threadHandle set when the thread runs, 20 when it
 * could not be started. The operation's result is then the task's status. */
ZOR_API int32_t ZOR_CALL ZOR_Close_Async(int32_t handle, int32_t* threadHandle);
ZOR_API int32_t ZOR_CALL ZOR_AddFileByPath_Async(const char* path, const char* repository,
                                                 uint8_t overwrite, const char* newName,
                                                 int32_t* threadHandle);
ZOR_API int32_t ZOR_CALL ZOR_Copy_Async(const char* sourceRepository, const char* targetRepository,
                                        const char* fileName, uint8_t overwrite,
                                        const char* newName, int32_t* threadHandle);
ZOR_API int32_t ZOR_CALL ZOR_Move_Async(const char* sourceRepository, const char* targetRepository,
                                        const char* fileName, uint8_t overwrite,
                                        const char* newName, int32_t* threadHandle);
/* Status of a background task: 18 created, 19 running, 20 not started, 22
 * succeeded, any other value the operation's failure code; 21 for an unknown
 * or negative thread handle. Thread handles stay valid until the process
 * ends. Works also before ZOR_Init. */
ZOR_API int32_t ZOR_CALL ZOR_GetStatusByThreadHandle(int32_t threadHandle);

#ifdef __cplusplus
}
#endif

#endif /* ZOR_H */
