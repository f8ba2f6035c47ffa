/* A Windows host as the DLL's users write them: it includes zor.h for the
 * types and codes only, loads zor.dll with LoadLibrary and calls every export
 * through a __cdecl pointer from GetProcAddress, by its plain name. The
 * repositories lie under a drive-letter folder spelt with backslashes and
 * without a final separator.
 * With "appdir" the rule is ${application.dir}store: the folder of the
 * program, read with GetModuleFileNameW and given back in Latin-1 (run from a
 * folder with non-ASCII characters).
 * Usage: loadlibrary_host ZOR_DLL [appdir] */
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <windows.h>

#include "zor.h"

/* GetProcAddress returns an untyped function pointer and the casts in main are unchecked, so these
   types must be kept in step with the exports by hand. A wrong calling convention or argument list
   would compile and then upset the stack or the arguments at run time. */
typedef int32_t(__cdecl* InitFn)(const char*);
typedef int32_t(__cdecl* ReleaseBufferFn)(void**);
typedef int32_t(__cdecl* GetPathFn)(const char*, const char*, char*, uint32_t, uint8_t);
typedef int32_t(__cdecl* GetPathByHandleFn)(int32_t, char*, uint32_t);
typedef int32_t(__cdecl* GetContentFn)(const char*, const char*, char*, uint32_t, uint32_t*,
                                       uint8_t);
typedef int32_t(__cdecl* GetContentExFn)(const char*, const char*, void**, uint32_t*, uint32_t*);
typedef int32_t(__cdecl* GetContentByPathFn)(const char*, char*, uint32_t, uint32_t*);
typedef int32_t(__cdecl* GetContentByHandleFn)(int32_t, char*, uint32_t, uint32_t*);
typedef int32_t(__cdecl* GetFileSizeFn)(int32_t, uint32_t*);
typedef int32_t(__cdecl* GetFileInfoFn)(const char*, const char*, ZOR_FileInfo*, uint8_t);
typedef int32_t(__cdecl* GetFileInfoByPathFn)(const char*, ZOR_FileInfo*);
typedef int32_t(__cdecl* GetFileInfoByHandleFn)(int32_t, ZOR_FileInfo*);
typedef int32_t(__cdecl* OpenFn)(const char*, const char*, int32_t*, uint8_t, uint8_t);
typedef int32_t(__cdecl* OpenByPathFn)(const char*, int32_t*, uint8_t);
typedef int32_t(__cdecl* HandleFn)(int32_t);
/* Shared by ZOR_SetContent and ZOR_AddContent, which take the same arguments. CopyFn serves copy
   and move in the same way, and GetPathFn both path calls. */
typedef int32_t(__cdecl* ContentFn)(int32_t, const char*, uint32_t);
typedef int32_t(__cdecl* ClearCacheFn)(void);
typedef int32_t(__cdecl* AddFileByPathFn)(const char*, const char*, uint8_t, const char*);
typedef int32_t(__cdecl* CopyFn)(const char*, const char*, const char*, uint8_t, const char*);
typedef int32_t(__cdecl* DeleteFn)(const char*, const char*, uint8_t);
typedef int32_t(__cdecl* ListFn)(const char*, const char*, ZOR_FileListEntry*, uint32_t, uint32_t*);
typedef int32_t(__cdecl* CloseAsyncFn)(int32_t, int32_t*);
typedef int32_t(__cdecl* AddFileByPathAsyncFn)(const char*, const char*, uint8_t, const char*,
                                               int32_t*);
typedef int32_t(__cdecl* CopyAsyncFn)(const char*, const char*, const char*, uint8_t, const char*,
                                      int32_t*);
typedef int32_t(__cdecl* StatusFn)(int32_t);
typedef int32_t(__cdecl* WriteToDescriptorFn)(const char*, const char*, int32_t, uint8_t,
                                              uint64_t*);
typedef int32_t(__cdecl* WriteToCallbackFn)(const char*, const char*, ZOR_ContentWriter, void*,
                                            uint8_t, uint64_t*);

/* Also raised by Export for a missing name, which is not counted in checks. The exit status
   depends on this count. */
static int failures = 0;
static int checks = 0;

/* Reports and carries on, so one run shows as many failures as possible. Later checks may then
   fail merely as a result of an earlier one. */
static void Check(int condition, const char* what, int line) {
    ++checks;
    if (!condition) {
        ++failures;
        fprintf(stderr, "line %d: %s\n", line, what);
    }
}
/* A macro, so that __LINE__ is the caller's line and #condition the text of the check. The
   condition is evaluated once, which matters because most checks contain the call they test. */
#define CHECK(condition) Check((condition) ? 1 : 0, #condition, __LINE__)

static HMODULE library;

/* Returns NULL for a missing name after counting it, so main can look up the whole list and report
   the gaps together before it stops. */
static FARPROC Export(const char* name) {
    FARPROC function = GetProcAddress(library, name);
    if (function == NULL) {
        fprintf(stderr, "%s is not exported\n", name);
        ++failures;
    }
    return function;
}

/* Binary mode writes the text unchanged. A file that cannot be opened is passed over here and
   shows up in the checks that use it. */
static void WriteText(const char* path, const char* text) {
    FILE* file = fopen(path, "wb");
    if (file != NULL) {
        fputs(text, file);
        fclose(file);
    }
}

/* What a content writer received. */
typedef struct {
    char bytes[64];
    uint32_t size;
} Received;

/* Blocks are appended, so content may come in several pieces. The room left is found by
   subtraction, which cannot wrap because received->size stays at 64 or less: with 60 bytes held, a
   block of 5 exceeds the 4 left and is refused with 0, nothing copied. */
static int32_t ZOR_CALL Receive(void* context, const char* block, uint32_t size) {
    Received* received = (Received*)context;
    if (size > sizeof received->bytes - received->size) return 0;
    memcpy(received->bytes + received->size, block, size);
    received->size += size;
    return 1;
}

/* Waits for a background task and gives its final status. */
static int32_t Finish(StatusFn status, int32_t thread) {
    int32_t value = status(thread);
    int i;
    /* Polls up to 1000 times, 10 ms apart, so about 10 seconds. A task that is still unfinished
       then gives its created or running code, which fails the caller's comparison with
       ZOR_RESULT_TASK_SUCCEEDED. */
    for (i = 0; i < 1000 && (value == ZOR_RESULT_TASK_CREATED || value == ZOR_RESULT_TASK_RUNNING);
         ++i) {
        Sleep(10);
        value = status(thread);
    }
    return value;
}

/* Loads the DLL, looks up the exports and then takes one of two ways: the short appdir check,
   which returns early, or the full run. The steps of the full run build on each other, as files
   made by one are read, moved or listed by later ones, so their order matters. Returns 0 when
   nothing failed, 1 on failure and 2 on wrong usage. */
int main(int argc, char** argv) {
    char temp[MAX_PATH];
    char root[MAX_PATH];
    /* Holds the root folder twice, once for each repository, plus the fixed XML around it. */
    char config[2 * MAX_PATH + 1024];
    char path[MAX_PATH];
    char buffer[64];
    /* Leaves room for the root and a tail such as "\plain\a.txt", which is 12 characters. It is
       first the expected path, then a source file for the imports. */
    char local[MAX_PATH + 16];
    uint32_t size = 0;
    int32_t handle = 0;
    int32_t thread = -1;
    void* content = NULL;
    uint32_t bufferSize = 0;
    ZOR_FileInfo info;
    ZOR_FileListEntry entries[8];
    uint32_t count = 0;
    uint32_t i;
    int sawA = 0;
    int sawC = 0;

    if (argc != 2 && !(argc == 3 && strcmp(argv[2], "appdir") == 0)) {
        fprintf(stderr, "usage: %s ZOR_DLL [appdir]\n", argv[0]);
        return 2;
    }
    library = LoadLibraryA(argv[1]);
    if (library == NULL) {
        fprintf(stderr, "cannot load %s: error %lu\n", argv[1], GetLastError());
        return 1;
    }
    /* No stdcall or underscore spellings beside the plain names. */
    CHECK(GetProcAddress(library, "_ZOR_Init") == NULL);
    /* The suffix @4 is the stdcall mark for 4 bytes of arguments, which is the single pointer of
       ZOR_Init in a 32-bit build. */
    CHECK(GetProcAddress(library, "ZOR_Init@4") == NULL);

    InitFn init = (InitFn)Export("ZOR_Init");
    ReleaseBufferFn releaseBuffer = (ReleaseBufferFn)Export("ZOR_ReleaseBuffer");
    GetPathFn getPath = (GetPathFn)Export("ZOR_GetPath");
    GetPathFn getPathNoCipher = (GetPathFn)Export("ZOR_GetPathNoCipher");
    GetPathByHandleFn getPathByHandle = (GetPathByHandleFn)Export("ZOR_GetPathByHandle");
    GetContentFn getContent = (GetContentFn)Export("ZOR_GetContent");
    GetContentExFn getContentEx = (GetContentExFn)Export("ZOR_GetContentEx");
    GetContentByPathFn getContentByPath = (GetContentByPathFn)Export("ZOR_GetContentByPath");
    GetContentByHandleFn getContentByHandle =
        (GetContentByHandleFn)Export("ZOR_GetContentByHandle");
    GetFileSizeFn getFileSize = (GetFileSizeFn)Export("ZOR_GetFileSize");
    GetFileInfoFn getFileInfo = (GetFileInfoFn)Export("ZOR_GetFileInfo");
    GetFileInfoByPathFn getFileInfoByPath = (GetFileInfoByPathFn)Export("ZOR_GetFileInfoByPath");
    GetFileInfoByHandleFn getFileInfoByHandle =
        (GetFileInfoByHandleFn)Export("ZOR_GetFileInfoByHandle");
    /* The locals open, close and remove hide the C runtime functions of the same names inside
       main, so work on real descriptors below has to use _open and _close. */
    OpenFn open = (OpenFn)Export("ZOR_Open");
    OpenByPathFn openByPath = (OpenByPathFn)Export("ZOR_OpenByPath");
    HandleFn close = (HandleFn)Export("ZOR_Close");
    ContentFn setContent = (ContentFn)Export("ZOR_SetContent");
    ContentFn addContent = (ContentFn)Export("ZOR_AddContent");
    ClearCacheFn clearCache = (ClearCacheFn)Export("ZOR_ClearCache");
    AddFileByPathFn addFileByPath = (AddFileByPathFn)Export("ZOR_AddFileByPath");
    CopyFn copy = (CopyFn)Export("ZOR_Copy");
    CopyFn move = (CopyFn)Export("ZOR_Move");
    DeleteFn remove = (DeleteFn)Export("ZOR_Delete");
    ListFn list = (ListFn)Export("ZOR_GetListOfFiles");
    CloseAsyncFn closeAsync = (CloseAsyncFn)Export("ZOR_Close_Async");
    AddFileByPathAsyncFn addFileByPathAsync =
        (AddFileByPathAsyncFn)Export("ZOR_AddFileByPath_Async");
    CopyAsyncFn copyAsync = (CopyAsyncFn)Export("ZOR_Copy_Async");
    CopyAsyncFn moveAsync = (CopyAsyncFn)Export("ZOR_Move_Async");
    StatusFn status = (StatusFn)Export("ZOR_GetStatusByThreadHandle");
    WriteToDescriptorFn writeToDescriptor =
        (WriteToDescriptorFn)Export("ZOR_WriteContentToDescriptor");
    WriteToCallbackFn writeToCallback = (WriteToCallbackFn)Export("ZOR_WriteContentToCallback");
    /* Past this point the pointers are called without a test for NULL, so a single missing export
       ends the run here. */
    if (failures > 0) return 1;

    CHECK(status(-1) == ZOR_RESULT_UNKNOWN_THREAD);
    /* Has to come before the first init, because it checks that the library refuses work until
       then. */
    CHECK(getContentEx("", "a.txt", &content, &bufferSize, &size) == ZOR_RESULT_NOT_INITIALIZED);
    releaseBuffer(&content);

    if (argc == 3) {
        wchar_t program[MAX_PATH];
        wchar_t* slash;
        char expected[MAX_PATH + 16];
        HANDLE file;
        DWORD length = GetModuleFileNameW(NULL, program, MAX_PATH);
        /* A result equal to MAX_PATH means that the path was cut off, so it counts as a failure
           too. */
        CHECK(length > 0 && length < MAX_PATH);
        slash = wcsrchr(program, L'\\');
        /* Cuts behind the last backslash and keeps it: "C:\dir\host.exe" becomes "C:\dir\". That
           is why "store" is joined on without a separator, here as in the rule. */
        if (slash != NULL) slash[1] = 0;
        /* The folder in Latin-1, as the library answers. */
        WideCharToMultiByte(28591, 0, program, -1, expected, MAX_PATH, NULL, NULL);
        wcscat(program, L"store");
        /* The result is ignored because the folder may be left from an earlier run. CREATE_ALWAYS
           likewise accepts an existing a.txt. */
        CreateDirectoryW(program, NULL);
        wcscat(program, L"\\a.txt");
        file = CreateFileW(program, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        CHECK(file != INVALID_HANDLE_VALUE);
        CloseHandle(file);
        strcat(expected, "store\\a.txt");
        GetTempPathA(sizeof temp, temp);
        snprintf(root, sizeof root, "%szor-appdir-%lu", temp, GetCurrentProcessId());
        CreateDirectoryA(root, NULL);
        /* ${application.dir} goes into the file as it stands, for the library to replace when it
           reads the rule. */
        snprintf(config, sizeof config,
                 "<ZORConfiguration><ZOR/><VirtualRepositories>"
                 "<VirtualRepository name=\"DEFAULT\"><LocationRules><LocationRule><Address>"
                 "<Path>${application.dir}store</Path></Address></LocationRule></LocationRules>"
                 "</VirtualRepository></VirtualRepositories></ZORConfiguration>");
        snprintf(path, sizeof path, "%s\\ZOR.xml", root);
        WriteText(path, config);
        CHECK(init(root) == ZOR_RESULT_SUCCESS);
        CHECK(getPath("", "a.txt", path, sizeof path, 0) == ZOR_RESULT_SUCCESS);
        /* CHECK prints just the text of the condition, so the two paths are shown here for a
           failure to be understood. */
        if (strcmp(path, expected) != 0) fprintf(stderr, "got %s, expected %s\n", path, expected);
        CHECK(strcmp(path, expected) == 0);
        printf("%d passed, %d failed\n", checks - failures, failures);
        return failures == 0 ? 0 : 1;
    }

    /* A new C:\...\zor-host-N with the folders plain and zipped in it (wine
     * hands out the same process ids again and again). */
    GetTempPathA(sizeof temp, temp);
    /* Counts up until a folder is really new: if zor-host-32-0 exists, zor-host-32-1 is tried.
       Leftover files would upset later checks, such as the count of listed files or the copy into
       the zip rule. */
    for (i = 0;; ++i) {
        snprintf(root, sizeof root, "%szor-host-%lu-%u", temp, GetCurrentProcessId(), i);
        if (CreateDirectoryA(root, NULL)) break;
        /* Only an existing folder is a reason to try the next number. With another error, such as
           a missing parent, the loop would go on to no purpose, and the limit on i ends it in any
           case. */
        if (GetLastError() != ERROR_ALREADY_EXISTS || i > 10000) {
            fprintf(stderr, "cannot create a folder %s\n", root);
            return 1;
        }
    }
    /* Confirms the spelling this run is meant to test; with forward slashes the path comparisons
       below would prove something else. */
    CHECK(root[1] == ':' && strchr(root, '/') == NULL);
    snprintf(path, sizeof path, "%s\\plain", root);
    CreateDirectoryA(path, NULL);
    snprintf(path, sizeof path, "%s\\zipped", root);
    CreateDirectoryA(path, NULL);
    /* Neither path ends in a separator, so the library has to add it. The second repository
       differs by its zip compression, which lets the same calls be tried with and without it. */
    snprintf(config, sizeof config,
             "<ZORConfiguration><ZOR/><VirtualRepositories>"
             "<VirtualRepository name=\"DEFAULT\"><LocationRules><LocationRule>"
             "<Address><Path>%s\\plain</Path></Address></LocationRule></LocationRules>"
             "</VirtualRepository>"
             "<VirtualRepository name=\"ZIPPED\"><LocationRules><LocationRule>"
             "<Address><Path>%s\\zipped</Path></Address><ExtraOperations>"
             "<ExtraOperation name=\"Compression\">zip</ExtraOperation></ExtraOperations>"
             "</LocationRule></LocationRules></VirtualRepository>"
             "</VirtualRepositories></ZORConfiguration>",
             root, root);
    snprintf(path, sizeof path, "%s\\ZOR.xml", root);
    WriteText(path, config);
    CHECK(init(root) == ZOR_RESULT_SUCCESS);

    /* A new file through a handle. */
    CHECK(open("", "a.txt", &handle, 1, 0) == ZOR_RESULT_SUCCESS);
    CHECK(setContent(handle, "hello", 5) == ZOR_RESULT_SUCCESS);
    CHECK(addContent(handle, " world", 6) == ZOR_RESULT_SUCCESS);
    /* 5 bytes from setContent and 6 from addContent make 11, so this shows that the second call
       appends and does not replace. */
    CHECK(getFileSize(handle, &size) == ZOR_RESULT_SUCCESS && size == 11);
    CHECK(getPathByHandle(handle, path, sizeof path) == ZOR_RESULT_SUCCESS);
    /* Compared by length, as the content is bytes and a terminating null is not asked for. The
       handle is still open, so what was written must be readable before the close. */
    CHECK(getContentByHandle(handle, buffer, sizeof buffer, &size) == ZOR_RESULT_SUCCESS &&
          size == 11 && memcmp(buffer, "hello world", 11) == 0);
    CHECK(getFileInfoByHandle(handle, &info) == ZOR_RESULT_SUCCESS && info.size == 11.0);
    CHECK(close(handle) == ZOR_RESULT_SUCCESS);
    /* The first close ends the handle's life, so using the number again has to be reported and not
       accepted. */
    CHECK(close(handle) == ZOR_RESULT_INVALID_HANDLE);

    /* The separator "\" is appended to the rule's folder. */
    CHECK(getPath("", "a.txt", path, sizeof path, 0) == ZOR_RESULT_SUCCESS);
    snprintf(local, sizeof local, "%s\\plain\\a.txt", root);
    CHECK(strcmp(path, local) == 0);
    CHECK(getPathNoCipher("", "a.txt", path, sizeof path, 0) == ZOR_RESULT_SUCCESS);
    /* strcmp also requires a terminating null after the 11 bytes, which the memcmp checks do not. */
    CHECK(getContent("", "a.txt", buffer, sizeof buffer, &size, 0) == ZOR_RESULT_SUCCESS &&
          size == 11 && strcmp(buffer, "hello world") == 0);
    /* The library supplies this buffer, so it goes back through releaseBuffer and not free. The
       next check also wants the pointer set to NULL, so that it cannot be used again by mistake. */
    CHECK(getContentEx("", "a.txt", &content, &bufferSize, &size) == ZOR_RESULT_SUCCESS &&
          size == 11 && content != NULL && memcmp(content, "hello world", 11) == 0);
    CHECK(releaseBuffer(&content) == ZOR_RESULT_SUCCESS && content == NULL);
    CHECK(getFileInfo("", "a.txt", &info, 0) == ZOR_RESULT_SUCCESS &&
          strcmp(info.fileName, "a.txt") == 0 && info.canRead == 1 && info.canWrite == 1);
    /* local still holds the full path of a.txt, so the by-path calls reach the same file without
       naming a repository. */
    CHECK(getContentByPath(local, buffer, sizeof buffer, &size) == ZOR_RESULT_SUCCESS &&
          size == 11);
    CHECK(getFileInfoByPath(local, &info) == ZOR_RESULT_SUCCESS && info.size == 11.0);
    CHECK(openByPath(local, &handle, 0) == ZOR_RESULT_SUCCESS);
    CHECK(close(handle) == ZOR_RESULT_SUCCESS);
    CHECK(getContent("", "missing.txt", buffer, sizeof buffer, &size, 0) == ZOR_RESULT_NOT_FOUND);

    /* Content written out: into a descriptor of the host's C runtime, which
     * zor.dll shares (both import msvcrt.dll), and to a writer. */
    {
        char out[MAX_PATH + 16];
        uint64_t written = 0;
        Received received;
        FILE* file;
        int descriptor;
        snprintf(out, sizeof out, "%s\\out.bin", root);
        /* Without _O_BINARY the runtime would expand line feeds on the way out, and the file could
           differ from the count in written. */
        descriptor = _open(out, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
        CHECK(descriptor >= 0);
        CHECK(writeToDescriptor("", "a.txt", descriptor, 0, &written) == ZOR_RESULT_SUCCESS &&
              written == 11);
        /* The host opened the descriptor and closes it itself, before the file is read back by
           name. */
        if (descriptor >= 0) _close(descriptor);
        file = fopen(out, "rb");
        /* buffer still holds "hello world" from an earlier check, so a failed fopen must set size
           to 0 or the comparison would pass on old bytes. */
        size = file != NULL ? (uint32_t)fread(buffer, 1, sizeof buffer, file) : 0;
        if (file != NULL) fclose(file);
        CHECK(size == 11 && memcmp(buffer, "hello world", 11) == 0);
        /* Receive adds behind size, so it must start at 0; the bytes themselves need no clearing. */
        received.size = 0;
        CHECK(writeToCallback("", "a.txt", Receive, &received, 0, &written) == ZOR_RESULT_SUCCESS &&
              written == 11);
        CHECK(received.size == 11 && memcmp(received.bytes, "hello world", 11) == 0);
    }

    /* Repository operations, into and out of a zip rule. */
    snprintf(local, sizeof local, "%s\\local.txt", root);
    WriteText(local, "from a local file");
    CHECK(addFileByPath(local, "ZIPPED", 0, "b.txt") == ZOR_RESULT_SUCCESS);
    /* The same import again: the name b.txt is now taken, so it must be refused and not overwrite
       the file. */
    CHECK(addFileByPath(local, "ZIPPED", 0, "b.txt") == ZOR_RESULT_ALREADY_EXISTS);
    /* With NULL for the new name the file keeps its own, so this makes a.txt in ZIPPED. */
    CHECK(copy("", "ZIPPED", "a.txt", 0, NULL) == ZOR_RESULT_SUCCESS);
    /* Moves out of the zip rule into the plain one under a new name. The check after it expects
       the original text, so the compression must have been undone on the way. */
    CHECK(move("ZIPPED", "DEFAULT", "b.txt", 0, "c.txt") == ZOR_RESULT_SUCCESS);
    CHECK(getContent("", "c.txt", buffer, sizeof buffer, &size, 0) == ZOR_RESULT_SUCCESS &&
          strcmp(buffer, "from a local file") == 0);
    /* DEFAULT now holds a.txt from the handle and c.txt from the move. The loop below looks for
       both by name, whatever their order, and its second bound keeps it inside entries should
       count be larger than 8. */
    CHECK(list("", NULL, entries, 8, &count) == ZOR_RESULT_SUCCESS && count == 2);
    for (i = 0; i < count && i < 8; ++i) {
        sawA |= strcmp(entries[i].entryName, "a.txt") == 0;
        sawC |= strcmp(entries[i].entryName, "c.txt") == 0;
    }
    CHECK(sawA && sawC);
    CHECK(remove("", "c.txt", 0) == ZOR_RESULT_SUCCESS);
    CHECK(getContent("", "c.txt", buffer, sizeof buffer, &size, 0) == ZOR_RESULT_NOT_FOUND);

    /* The same through background tasks. */
    CHECK(open("ZIPPED", "d.txt", &handle, 1, 0) == ZOR_RESULT_SUCCESS);
    CHECK(setContent(handle, "later", 5) == ZOR_RESULT_SUCCESS);
    /* Success here means the task is running, not that the file is stored. Finish has to be called
       before the next step, because copyAsync needs d.txt in place and moveAsync needs e.txt. */
    CHECK(closeAsync(handle, &thread) == ZOR_RESULT_TASK_RUNNING);
    CHECK(Finish(status, thread) == ZOR_RESULT_TASK_SUCCEEDED);
    CHECK(addFileByPathAsync(local, "DEFAULT", 0, "e.txt", &thread) == ZOR_RESULT_TASK_RUNNING);
    CHECK(Finish(status, thread) == ZOR_RESULT_TASK_SUCCEEDED);
    CHECK(copyAsync("ZIPPED", "DEFAULT", "d.txt", 0, NULL, &thread) == ZOR_RESULT_TASK_RUNNING);
    CHECK(Finish(status, thread) == ZOR_RESULT_TASK_SUCCEEDED);
    CHECK(moveAsync("DEFAULT", "ZIPPED", "e.txt", 0, NULL, &thread) == ZOR_RESULT_TASK_RUNNING);
    CHECK(Finish(status, thread) == ZOR_RESULT_TASK_SUCCEEDED);
    /* Follows e.txt through two tasks: imported into DEFAULT from local.txt, then moved to ZIPPED
       under its own name. Reading it back must give the text of the local file. */
    CHECK(getContent("ZIPPED", "e.txt", buffer, sizeof buffer, &size, 0) == ZOR_RESULT_SUCCESS &&
          strcmp(buffer, "from a local file") == 0);
    CHECK(clearCache() == ZOR_RESULT_SUCCESS);

    /* A background store still running when the host unloads the DLL and
     * ends: the library keeps itself loaded until the process is gone, so
     * neither the unload nor the exit may crash (the exit status tells). */
    {
        static char block[65536];
        FILE* big = fopen(local, "wb");
        int n;
        memset(block, 'x', sizeof block);
        /* 256 blocks of 65536 bytes make 16 MiB, enough to give the background task some work. The
           file replaces the short local.txt, which is not needed any more. */
        for (n = 0; big != NULL && n < 256; ++n) fwrite(block, 1, sizeof block, big);
        if (big != NULL) fclose(big);
        /* Finish is deliberately not called, since the task is meant to be still under way at the
           unload. */
        CHECK(addFileByPathAsync(local, "ZIPPED", 1, "big.txt", &thread) ==
              ZOR_RESULT_TASK_RUNNING);
    }
    /* The function pointers must not be used after this call. A crash from here on changes the
       exit status even if the line below has reported no failures. */
    FreeLibrary(library);
    printf("%d passed, %d failed\n", checks - failures, failures);
    return failures == 0 ? 0 : 1;
}
