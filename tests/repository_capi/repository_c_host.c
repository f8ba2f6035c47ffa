/*
 * A host program in C that changes and lists repositories only through zor.h:
 * add, copy (overwrite, NULL source), move (also onto the file's own stored
 * file), delete and the two-call listing protocol, on local folders under a
 * private temporary folder.
 *
 * Prints one line per case and "N passed, N failed"; exits non-zero on a
 * failure.
 */
#define _XOPEN_SOURCE 700

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <direct.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "zor.h"

static int passed = 0;
static int failed = 0;
/* Raised by check and cleared by end_case, so several failed checks in one case still count as one
   failure. */
static int case_failed = 0;

/* Records a failure and returns, so the rest of the case still runs. The format and its arguments
   follow printf and are printed only when the condition is zero. */
static void check(int condition, const char* format, ...) {
    if (condition) return;
    va_list arguments;
    va_start(arguments, format);
    printf("    ");
    vprintf(format, arguments);
    printf("\n");
    va_end(arguments);
    case_failed = 1;
}

/* Has to be the last call of a case: it turns the flag into one count and resets it, otherwise a
   failure would be charged to the next case too. */
static void end_case(const char* name) {
    if (case_failed) {
        ++failed;
        printf("FAIL %s\n", name);
    } else {
        ++passed;
        printf("ok   %s\n", name);
    }
    case_failed = 0;
}

/* ---- Files ---------------------------------------------------------------- */

static char root[256];

/* Hands out eight static buffers in turn, so one expression can hold several paths at once. A
   returned pointer stays good until the eighth call after it, which reuses the same buffer. */
static const char* in_root(const char* relative) {
    static char paths[8][512];
    static int next = 0;
    char* path = paths[next++ % 8];
    snprintf(path, 512, "%s/%s", root, relative);
    return path;
}

static void write_file(const char* path, const char* content) {
    /* Binary mode keeps the bytes as given; text mode on Windows would turn line feeds into CR LF. */
    FILE* file = fopen(path, "wb");
    if (file == NULL) {
        /* An unwritable file fails the running case, and the return keeps fputs away from a null
           stream. */
        check(0, "cannot write %s", path);
        return;
    }
    fputs(content, file);
    fclose(file);
}

/* The whole (short) content of a file; "<missing>" when it cannot be read. */
static const char* read_file(const char* path) {
    /* The one buffer is overwritten by the next read, so callers compare the result at once. One
       byte is kept back for the terminator, which cuts longer files at 4095 bytes. */
    static char content[4096];
    FILE* file = fopen(path, "rb");
    if (file == NULL) return "<missing>";
    size_t got = fread(content, 1, sizeof content - 1, file);
    content[got] = '\0';
    fclose(file);
    return content;
}

static int exists(const char* path) {
    /* True for a folder as well as for a file, since stat answers for both. */
    struct stat info;
    return stat(path, &info) == 0;
}

#if defined(_WIN32)
static void make_folder(const char* relative) { _mkdir(in_root(relative)); }
#else
/* The result is ignored because the folder may already be there, as when two repositories name the
   same one. Mode 0700 keeps it to the owner. */
static void make_folder(const char* relative) { mkdir(in_root(relative), 0700); }
#endif

/* ZOR.xml with the log off and these repositories: each "NAME=folder,folder". */
static int init_with(const char* const* repositories, int count) {
    char xml[8192];
    /* used is the offset where the next piece of XML goes; each snprintf returns the length it
       added. */
    size_t used = (size_t)snprintf(xml, sizeof xml,
                                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ZORConfiguration>"
                                   "<VirtualRepositories>");
    for (int i = 0; i < count; ++i) {
        char spec[512];
        /* Works on a copy, since cutting at the equals sign and strtok both write into the text,
           and the callers pass string literals. */
        snprintf(spec, sizeof spec, "%s", repositories[i]);
        char* equals = strchr(spec, '=');
        /* A specification without an equals sign ends here with 0, before ZOR.xml is written. */
        if (equals == NULL) return 0;
        *equals = '\0';
        used += (size_t)snprintf(xml + used, sizeof xml - used,
                                 "<VirtualRepository name=\"%s\"><LocationRules>", spec);
        /* "DEFAULT=d1,d2" gives the folders d1 and d2 in that order, each created before its rule
           is written. The listing case relies on the order being kept. */
        for (char* folder = strtok(equals + 1, ","); folder != NULL; folder = strtok(NULL, ",")) {
            make_folder(folder);
            used += (size_t)snprintf(xml + used, sizeof xml - used,
                                     "<LocationRule><Address><Path>%s/</Path></Address>"
                                     "</LocationRule>",
                                     in_root(folder));
        }
        used +=
            (size_t)snprintf(xml + used, sizeof xml - used, "</LocationRules></VirtualRepository>");
    }
    snprintf(xml + used, sizeof xml - used, "</VirtualRepositories></ZORConfiguration>");
    write_file(in_root("ZOR.xml"), xml);
    /* The configuration must be on disk by now, because the library is given just the folder that
       holds it. Each case calls this again with its own set of repositories. */
    return ZOR_Init(root) == ZOR_RESULT_SUCCESS;
}

static void clear_folders(void) {
    char command[600];
#if defined(_WIN32)
    snprintf(command, sizeof command, "rmdir /s /q \"%s\"", root);
    /* rmdir takes the root folder away as well, so it is made again for the next case. */
    if (system(command) != 0 || _mkdir(root) != 0) check(0, "cannot empty %s", root);
#else
    /* The star stands outside the quotes so that the shell expands it; the root itself stays. */
    snprintf(command, sizeof command, "rm -rf '%s'/*", root);
    if (system(command) != 0) check(0, "cannot empty %s", root);
#endif
}

/* ---- Cases ---------------------------------------------------------------- */

static void add_with_new_name(void) {
    const char* repositories[] = {"DEFAULT=d"};
    check(init_with(repositories, 1), "init");
    make_folder("in");
    write_file(in_root("in/a.txt"), "alpha");
    /* With NULL as the repository the file lands in d, the folder of DEFAULT. */
    check(ZOR_AddFileByPath(in_root("in/a.txt"), NULL, 0, "b.txt") == 1, "add");
    check(strcmp(read_file(in_root("d/b.txt")), "alpha") == 0, "stored under the new name");
    check(!exists(in_root("d/a.txt")), "not under its own name");
    /* The same name again with overwrite 0 gives 8. This call passes an empty repository name
       where the first passed NULL, covering both spellings of the default. */
    check(ZOR_AddFileByPath(in_root("in/a.txt"), "", 0, "b.txt") == 8, "new name exists: 8");
    end_case("add with a new name");
}

static void copy_overwrite_and_null_source(void) {
    const char* repositories[] = {"DEFAULT=d", "OTHER=o"};
    check(init_with(repositories, 2), "init");
    write_file(in_root("d/a.txt"), "new");
    write_file(in_root("o/a.txt"), "old");
    /* Both folders hold a.txt with different text, so the content afterwards tells whether the
       refused copy touched the target. */
    check(ZOR_Copy(NULL, "OTHER", "a.txt", 0, NULL) == 8, "overwrite 0 onto an existing name");
    check(strcmp(read_file(in_root("o/a.txt")), "old") == 0, "kept");
    check(ZOR_Copy(NULL, "OTHER", "a.txt", 1, NULL) == 1, "overwrite 1");
    check(strcmp(read_file(in_root("o/a.txt")), "new") == 0, "replaced from DEFAULT");
    /* Overwrite stays 0 here because c.txt does not exist in OTHER yet. */
    check(ZOR_Copy("", "OTHER", "a.txt", 0, "c.txt") == 1, "empty source is DEFAULT");
    check(strcmp(read_file(in_root("o/c.txt")), "new") == 0, "copied under the new name");
    end_case("copy with and without overwrite, NULL source");
}

static void move_and_onto_itself(void) {
    /* ALIAS names the same folder as DEFAULT, which gives one stored file two repository names. */
    const char* repositories[] = {"DEFAULT=d", "OTHER=o", "ALIAS=d"};
    check(init_with(repositories, 3), "init");
    write_file(in_root("d/a.txt"), "moved");
    check(ZOR_Move(NULL, "OTHER", "a.txt", 0, NULL) == 1, "move");
    check(!exists(in_root("d/a.txt")), "source gone");
    check(strcmp(read_file(in_root("o/a.txt")), "moved") == 0, "target holds it");

    write_file(in_root("d/b.txt"), "whole");
    /* A move done as copy and then delete would lose the file here, since source and target are
       the same. The result must be 1 with the content intact. */
    check(ZOR_Move("DEFAULT", "DEFAULT", "b.txt", 1, NULL) == 1, "move onto itself");
    check(strcmp(read_file(in_root("d/b.txt")), "whole") == 0, "kept whole (same repository)");
    /* The repository names differ but the stored file is the same, so comparing names would not be
       enough to notice it. */
    check(ZOR_Move("DEFAULT", "ALIAS", "b.txt", 1, NULL) == 1, "move to a sharing repository");
    check(strcmp(read_file(in_root("d/b.txt")), "whole") == 0, "kept whole (shared folder)");
    /* Opening the target for writing first would empty the source, which the content check below
       would show. */
    check(ZOR_Copy("ALIAS", "DEFAULT", "b.txt", 1, NULL) == 1, "copy onto itself");
    check(strcmp(read_file(in_root("d/b.txt")), "whole") == 0, "kept whole (copy)");
    end_case("move, and move or copy onto the file's own stored file");
}

static void delete_everywhere(void) {
    const char* repositories[] = {"DEFAULT=d1,d2"};
    check(init_with(repositories, 1), "init");
    write_file(in_root("d1/a.txt"), "1");
    write_file(in_root("d2/a.txt"), "2");
    write_file(in_root("d2/b.txt"), "3");
    check(ZOR_Delete(NULL, "a.txt", 0) == 1, "delete from both");
    check(!exists(in_root("d1/a.txt")) && !exists(in_root("d2/a.txt")), "both gone");
    /* The first folder has no b.txt, yet the deletion in the second makes the result 1. */
    check(ZOR_Delete(NULL, "b.txt", 0) == 1, "only in the second: 1");
    check(ZOR_Delete(NULL, "c.txt", 0) == 7, "nowhere: the last location's 7");
    end_case("delete from every location");
}

static void listing_protocol(void) {
    const char* repositories[] = {"DEFAULT=l1,l2"};
    check(init_with(repositories, 1), "init");
    write_file(in_root("l1/a.txt"), "1");
    write_file(in_root("l1/b.txt"), "2");
    write_file(in_root("l2/a.txt"), "3");
    write_file(in_root("l2/c.txt"), "4");
    /* Three entries are enough for four files: a.txt lies in both folders and is listed once, next
       to b.txt and c.txt. */
    ZOR_FileListEntry entries[3];
    uint32_t count = 0;
    /* The first call offers no room and gets 2, with count set to the number of entries needed. */
    check(ZOR_GetListOfFiles(NULL, NULL, entries, 0, &count) == 2, "capacity 0 gives 2");
    check(count == 3, "count 3, got %u", count);
    /* Fills the entries with a non-zero byte, so a flag or a terminator the library failed to
       write would show as 0x55. */
    memset(entries, 0x55, sizeof entries);
    check(ZOR_GetListOfFiles("DEFAULT", "", entries, 3, &count) == 1, "second call");
    check(count == 3, "still 3");
    /* Entries of the first folder come before those found only in the second. The order of a.txt
       and b.txt is left open. */
    int seen_c_last = strcmp(entries[2].entryName, "c.txt") == 0;
    check(seen_c_last, "c.txt, only in the second folder, comes last");
    for (int i = 0; i < 3; ++i) {
        check(entries[i].isDirectory == 0, "entry %d is a file", i);
        check(entries[i].entryName[255] == 0, "entry %d is terminated", i);
    }
    end_case("listing: count first, then the entries");
}

int main(void) {
#if defined(_WIN32)
    /* The user's temporary folder, spelt with a drive and backslashes. */
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    /* GetTempPathA ends its answer with a backslash, so the name follows directly. The process id
       keeps parallel runs apart. */
    snprintf(root, sizeof root, "%szor-c-repository-%d", temp, _getpid());
    if (_mkdir(root) != 0) {
        perror("mkdir");
        /* Exit code 2 means that no case ran, as opposed to 1 for failed cases. */
        return 2;
    }
#else
    snprintf(root, sizeof root, "/tmp/zor-c-repository-XXXXXX");
    /* mkdtemp replaces the six X characters in root itself and creates the folder for the owner
       alone. */
    if (mkdtemp(root) == NULL) {
        perror("mkdtemp");
        return 2;
    }
#endif
    /* The cases run in this order, and a new one has to be added here to run at all. */
    void (*cases[])(void) = {add_with_new_name, copy_overwrite_and_null_source,
                             move_and_onto_itself, delete_everywhere, listing_protocol};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        cases[i]();
        clear_folders();
    }
    char command[600];
#if defined(_WIN32)
    snprintf(command, sizeof command, "rmdir /s /q \"%s\"", root);
#else
    snprintf(command, sizeof command, "rm -rf '%s'", root);
#endif
    /* A folder that cannot be removed gives a warning and leaves the exit code alone. */
    if (system(command) != 0) fprintf(stderr, "cannot remove %s\n", root);
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
