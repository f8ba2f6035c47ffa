/*
 * A host program in C that drives the library only through zor.h: path
 * resolution, queries, opening and closing, with the log lines each export
 * writes. It starts its own nginx (WebDAV for PUT) on a free loopback port.
 *
 * Usage: zor_c_host_tests [nginx-executable]
 * Prints one line per case and "N passed, N failed"; exits non-zero on a
 * failure.
 */
#define _XOPEN_SOURCE 700

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "zor.h"

/* ---- Reporting ---------------------------------------------------------- */

static int passed = 0;
/* Both counters change only in end_case, and main turns them into the final totals and the exit
   status. A case counts once, however many of its expectations went wrong. */
static int failed = 0;
/* Messages of the current case, joined by "; ". An empty string means that the case has held so
   far, which is what end_case and expect_log test, so a case reports a problem only by putting
   text here. */
static char failure[2048];

/* Appends to the failure text and returns, so the case goes on and can gather several messages.
   Nothing is added once fewer than five bytes are left; that margin leaves room for the
   two-character separator and a terminator, and vsnprintf cuts a message that is longer than the
   rest of the buffer. */
static void fail(const char* format, ...) {
    va_list arguments;
    size_t used = strlen(failure);
    if (used + 4 >= sizeof failure) return;
    if (used > 0) strcat(failure, "; ");
    used = strlen(failure);
    va_start(arguments, format);
    vsnprintf(failure + used, sizeof failure - used, format, arguments);
    va_end(arguments);
}

/* Has to come before the first expectation of a case. end_case leaves the text in place, so
   without this call the messages of a failed case would also fail the one after it. */
static void begin_case(void) { failure[0] = '\0'; }

static void end_case(const char* name) {
    if (failure[0] == '\0') {
        ++passed;
        printf("PASS %s\n", name);
    } else {
        ++failed;
        printf("FAIL %s: %s\n", name, failure);
    }
    /* Pushes the line out at once, so that the results printed so far survive if a later call into
       the library crashes the process, and keep their place among the messages on stderr. */
    fflush(stdout);
}

static void expect_code(const char* what, int32_t actual, int32_t expected) {
    if (actual != expected) fail("%s returned %d, expected %d", what, (int)actual, (int)expected);
}

/* A NULL actual text counts as a mismatch. Callers can therefore hand over the result of read_path
   or unzip_entry unchecked and then free it, since free accepts NULL. */
static void expect_text(const char* what, const char* actual, const char* expected) {
    if (actual == NULL || strcmp(actual, expected) != 0) {
        fail("%s is \"%s\", expected \"%s\"", what, actual ? actual : "(null)", expected);
    }
}

/* ---- Files -------------------------------------------------------------- */

static char work[200]; /* the working directory, no trailing slash */

/* Builds a path below the working directory. snprintf cuts a result that does not fit, so callers
   pass buffers well above the 199 characters that work can hold. */
static void path_of(char* out, size_t size, const char* relative) {
    snprintf(out, size, "%s/%s", work, relative);
}

/* Creates a folder and its missing parents below the working directory. For "web/data/sub" the
   loop makes web and web/data by ending the string at each slash for a moment, and the call after
   the loop makes the last part. Results of mkdir are ignored because a folder that exists already
   is the normal case for shared parents. */
static void make_dirs(const char* relative) {
    char path[1024];
    path_of(path, sizeof path, relative);
    /* Starts behind the working directory and its slash, so only the relative part is split; the
       directory itself was made by mkdtemp. */
    for (char* p = path + strlen(work) + 1; *p; ++p) {
        if (*p == '/') {
            *p = '\0';
            mkdir(path, 0755);
            *p = '/';
        }
    }
    mkdir(path, 0755);
}

/* Replaces the file with the text up to its terminating zero. The parent folder must exist, which
   is why prepare makes the folders first. A file that cannot be opened ends the program with 2,
   the status for a failed set-up, and not as a failed case. */
static void write_file(const char* relative, const char* content) {
    char path[1024];
    path_of(path, sizeof path, relative);
    FILE* file = fopen(path, "wb");
    if (file == NULL) {
        fprintf(stderr, "cannot write %s: %s\n", path, strerror(errno));
        exit(2);
    }
    fwrite(content, 1, strlen(content), file);
    fclose(file);
}

/* The whole file, NUL-terminated, or NULL; the caller frees it. */
static char* read_path(const char* path, long* size) {
    FILE* file = fopen(path, "rb");
    if (file == NULL) return NULL;
    fseek(file, 0, SEEK_END);
    long length = ftell(file);
    fseek(file, 0, SEEK_SET);
    /* One byte more than the file for the terminator. An empty file therefore gives an empty
       string and not NULL, a difference that case_created_on_uri needs to tell a file created
       empty from one that is absent. */
    char* data = malloc((size_t)length + 1);
    size_t got = fread(data, 1, (size_t)length, file);
    data[got] = '\0';
    fclose(file);
    /* The length lets expect_log check its mark against the real end of the data; callers that
       only want the text pass NULL. */
    if (size) *size = (long)got;
    return data;
}

static char* read_file(const char* relative) {
    char path[1024];
    path_of(path, sizeof path, relative);
    return read_path(path, NULL);
}

static int exists_path(const char* path) {
    struct stat info;
    return stat(path, &info) == 0;
}

static int exists_file(const char* relative) {
    char path[1024];
    path_of(path, sizeof path, relative);
    return exists_path(path);
}

/* Runs a shell command for set-up or clean-up. A status other than 0 ends the program with 2,
   because the cases would mean nothing on a half-made tree. */
static void run(const char* format, ...) {
    char command[2048];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(command, sizeof command, format, arguments);
    va_end(arguments);
    if (system(command) != 0) {
        fprintf(stderr, "command failed: %s\n", command);
        exit(2);
    }
}

/* Content of one entry of a zip archive, through an independent reader. */
static char* unzip_entry(const char* archive, const char* entry) {
    char command[2048];
    char output[1024];
    /* One scratch file serves all calls, and the shell truncates it each time. Its content is read
       into memory before the function returns, so a later call cannot disturb an earlier result. */
    path_of(output, sizeof output, "unzipped.out");
    snprintf(command, sizeof command, "unzip -p '%s/%s' '%s' > '%s' 2>/dev/null", work, archive,
             entry, output);
    /* unzip ends with a non-zero status when the archive or the entry is missing, and the caller
       then gets NULL. An entry that exists but is empty gives an empty string. */
    if (system(command) != 0) return NULL;
    return read_path(output, NULL);
}

/* ---- The log ------------------------------------------------------------ */

static long log_mark(void) {
    /* The current length of the log in bytes, taken just before the call under test. expect_log
       starts reading there, so lines of earlier calls do not count. A log that does not exist yet
       has the mark 0. */
    char path[1024];
    struct stat info;
    path_of(path, sizeof path, "ZOR0.log");
    return stat(path, &info) == 0 ? (long)info.st_size : 0;
}

/* '*' matches any run of characters. */
static int glob_match(const char* pattern, const char* text) {
    if (*pattern == '\0') return *text == '\0';
    if (*pattern == '*') {
        /* A star is tried against each remaining suffix of the text, the empty one included, until
           the rest of the pattern fits. With "File created to cache (*)." the star grows over the
           path until only ")." is left. When even the empty suffix fails there is no match. */
        for (const char* t = text;; ++t) {
            if (glob_match(pattern + 1, t)) return 1;
            if (*t == '\0') return 0;
        }
    }
    /* The pattern is not at its end here, so when the text is, the two characters differ and the
       recursion stops before it reads past the terminator. */
    return *pattern == *text && glob_match(pattern + 1, text + 1);
}

/* The lines written since `mark` must be `expected`, in order, exactly. */
static void expect_log(long mark, const char* const* expected) {
    /* Compares the log from the mark on with an array that must end in NULL. It is the NULL that
       shows both an extra line and a missing one, so an array without it would be read past its
       end. */
    char path[1024];
    path_of(path, sizeof path, "ZOR0.log");
    long size = 0;
    char* all = read_path(path, &size);
    if (all == NULL) {
        fail("no log file");
        return;
    }
    /* A mark beyond the end of the file is moved back to the end, which leaves no lines to compare
       instead of a pointer outside the buffer. */
    char* cursor = all + (mark <= size ? mark : size);
    size_t index = 0;
    while (*cursor) {
        char* end = strchr(cursor, '\n');
        if (end) *end = '\0';
        /* The expected lines are used up but the log has more. Leaving the loop here also keeps
           index from moving past the NULL. */
        if (expected[index] == NULL) {
            fail("unexpected log line \"%s\"", cursor);
            break;
        }
        if (!glob_match(expected[index], cursor)) {
            fail("log line %u is \"%s\", expected \"%s\"", (unsigned)index + 1, cursor,
                 expected[index]);
            break;
        }
        ++index;
        /* The last line had no newline, so there is nothing behind it to go on with. */
        if (!end) break;
        cursor = end + 1;
    }
    /* Reached with lines still expected when the log ended early. The message is added only while
       the case has no other failure, since a mismatch above also leaves index short of the end. */
    if (failure[0] == '\0' && expected[index] != NULL) {
        fail("missing log line \"%s\"", expected[index]);
    }
    free(all);
}

/* ---- nginx -------------------------------------------------------------- */

static pid_t nginx = -1;
/* Set by start_nginx and then written into ZOR.xml by write_configuration, so the server has to be
   started before prepare runs. */
static int port = 0;

/* Binds a socket to port 0, which makes the system choose an unused port, and reads the choice
   back with getsockname. The socket is closed again so that nginx can bind the same number. The
   result is in host byte order, or 0 if binding failed. */
static int free_port(void) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (bind(s, (struct sockaddr*)&address, sizeof address) != 0 ||
        getsockname(s, (struct sockaddr*)&address, &length) != 0) {
        close(s);
        return 0;
    }
    close(s);
    return ntohs(address.sin_port);
}

/* Tells whether something accepts TCP connections on the chosen port. No request is sent, so the
   answer does not depend on the web folder, which prepare fills only later. */
static int can_connect(void) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons((uint16_t)port);
    int ok = connect(s, (struct sockaddr*)&address, sizeof address) == 0;
    close(s);
    return ok;
}

static void stop_nginx(void) {
    /* The test keeps kill away from a pid of -1, which would signal every process the user may
       reach. Resetting the variable below makes a second call do nothing. */
    if (nginx > 0) {
        kill(nginx, SIGTERM);
        /* Waits until the server has really gone, so that nothing writes into the working
           directory when main removes it, and no zombie is left. */
        waitpid(nginx, NULL, 0);
        nginx = -1;
    }
}

/* Writes a configuration into the working directory, starts nginx as a child process and returns
   once it accepts connections. If it does not, the program ends with 2. */
static void start_nginx(const char* executable) {
    char conf[8192];
    port = free_port();
    make_dirs("nginx/tmp");
    /* With the daemon and the master process off, the forked child is itself the server, so the
       pid that fork returns is the one stop_nginx must signal. Logs, pid file and temporary
       folders all lie below the working directory, so no system folder has to be writable. The PUT
       method is what lets the library store files back, and create_full_put_path makes missing
       parent folders. */
    snprintf(conf, sizeof conf,
             "%s"
             "daemon off;\nmaster_process off;\nworker_processes 1;\n"
             "error_log %s/nginx/error.log;\npid %s/nginx/nginx.pid;\n"
             "events { worker_connections 64; }\n"
             "http {\n access_log %s/nginx/access.log;\n"
             " client_body_temp_path %s/nginx/tmp/body;\n proxy_temp_path %s/nginx/tmp/proxy;\n"
             " fastcgi_temp_path %s/nginx/tmp/fcgi;\n uwsgi_temp_path %s/nginx/tmp/uwsgi;\n"
             " scgi_temp_path %s/nginx/tmp/scgi;\n"
             " server {\n  listen 127.0.0.1:%d;\n  root %s/web;\n"
             "  location / { dav_methods PUT DELETE MKCOL; create_full_put_path on;"
             " dav_access user:rw group:r all:r; }\n }\n}\n",
             geteuid() == 0 ? "user root;\n" : "", work, work, work, work, work, work, work, work,
             port, work);
    write_file("nginx/nginx.conf", conf);
    char confPath[1024];
    char prefix[1024];
    path_of(confPath, sizeof confPath, "nginx/nginx.conf");
    path_of(prefix, sizeof prefix, "nginx/");
    nginx = fork();
    if (nginx == 0) {
        /* execlp searches PATH when the name has no slash, so both the default "nginx" and a full
           path given on the command line work. */
        execlp(executable, executable, "-p", prefix, "-c", confPath, (char*)NULL);
        /* Reached only if the program could not be run. _exit leaves without the exit handlers and
           stdio flushing that belong to the parent, whose buffers the child has copied. */
        _exit(127);
    }
    /* Up to 100 attempts with 50 ms between them, so about 5 seconds in all. A child that could
       not run nginx is noticed here too, as a port that never answers. */
    for (int i = 0; i < 100; ++i) {
        if (can_connect()) return;
        struct timespec pause = {0, 50 * 1000 * 1000};
        nanosleep(&pause, NULL);
    }
    fprintf(stderr, "nginx did not start on port %d\n", port);
    stop_nginx();
    exit(2);
}

/* ---- The working directory ---------------------------------------------- */

static void write_configuration(void) {
    /* Writes ZOR.xml with one repository for each behaviour the cases need. The order of the rules
       inside a repository matters: DEFAULT looks in a before b, while LAST7 and LAST11 hold the
       same two rules in opposite order. */
    char xml[8192];
    /* The arguments at the end follow the placeholders one by one, with work for each %s and port
       for each %d. A new rule needs its argument at the matching position, because a number read
       as a string is undefined behaviour. */
    snprintf(xml, sizeof xml,
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZORConfiguration>\n"
             " <ZOR><Log Enabled=\"Yes\"><MaxSize>50 M</MaxSize></Log>"
             "<Cipher><KeyFile>zor.key</KeyFile></Cipher></ZOR>\n"
             " <VirtualRepositories>\n"
             "  <VirtualRepository name=\"DEFAULT\"><LocationRules>\n"
             "   <LocationRule><Address><Path>%s/a/</Path></Address></LocationRule>\n"
             "   <LocationRule><Address><Path>%s/b/</Path></Address></LocationRule>\n"
             "  </LocationRules></VirtualRepository>\n"
             "  <VirtualRepository name=\"ZIP\"><LocationRules>\n"
             "   <LocationRule><Address><Path>%s/z/</Path></Address><ExtraOperations>"
             "<ExtraOperation name=\"Compression\">zip</ExtraOperation></ExtraOperations>"
             "</LocationRule>\n"
             "  </LocationRules></VirtualRepository>\n"
             "  <VirtualRepository name=\"CIPHER\"><LocationRules>\n"
             "   <LocationRule><Address><Path>%s/c/</Path></Address><ExtraOperations>"
             "<ExtraOperation name=\"Cipher\">AES</ExtraOperation></ExtraOperations>"
             "</LocationRule>\n"
             "  </LocationRules></VirtualRepository>\n"
             "  <VirtualRepository name=\"WEB\"><LocationRules>\n"
             "   <LocationRule><Address><Path>%s/loc/</Path></Address></LocationRule>\n"
             "   <LocationRule><Address><Scheme>http</Scheme><Authority>127.0.0.1:%d</Authority>"
             "<URIPath>/data/</URIPath></Address></LocationRule>\n"
             "  </LocationRules></VirtualRepository>\n"
             "  <VirtualRepository name=\"LAST7\"><LocationRules>\n"
             "   <LocationRule><Address><Scheme>http</Scheme><Authority>127.0.0.1:%d</Authority>"
             "<URIPath>/missing/</URIPath></Address></LocationRule>\n"
             "   <LocationRule><Address><Path>%s/loc/</Path></Address></LocationRule>\n"
             "  </LocationRules></VirtualRepository>\n"
             "  <VirtualRepository name=\"LAST11\"><LocationRules>\n"
             "   <LocationRule><Address><Path>%s/loc/</Path></Address></LocationRule>\n"
             "   <LocationRule><Address><Scheme>http</Scheme><Authority>127.0.0.1:%d</Authority>"
             "<URIPath>/missing/</URIPath></Address></LocationRule>\n"
             "  </LocationRules></VirtualRepository>\n"
             "  <VirtualRepository name=\"JOINED\"><LocationRules>\n"
             "   <LocationRule><Address><Scheme>http</Scheme><Authority>127.0.0.1:%d</Authority>"
             "<URIPath>/pub/data</URIPath></Address></LocationRule>\n"
             "  </LocationRules></VirtualRepository>\n"
             "  <VirtualRepository name=\"CIPHERWEB\"><LocationRules>\n"
             "   <LocationRule><Address><Path>%s/c2/</Path></Address><ExtraOperations>"
             "<ExtraOperation name=\"Cipher\">AES</ExtraOperation></ExtraOperations>"
             "</LocationRule>\n"
             "   <LocationRule><Address><Scheme>http</Scheme><Authority>127.0.0.1:%d</Authority>"
             "<URIPath>/data/</URIPath></Address></LocationRule>\n"
             "  </LocationRules></VirtualRepository>\n"
             "  <VirtualRepository name=\"UPZIP\"><LocationRules>\n"
             "   <LocationRule><Address><Scheme>http</Scheme><Authority>127.0.0.1:%d</Authority>"
             "<URIPath>/upzip/</URIPath></Address><ExtraOperations>"
             "<ExtraOperation name=\"Compression\">zip</ExtraOperation></ExtraOperations>"
             "</LocationRule>\n"
             "  </LocationRules></VirtualRepository>\n"
             "  <VirtualRepository name=\"UP\"><LocationRules>\n"
             "   <LocationRule><Address><Scheme>http</Scheme><Authority>127.0.0.1:%d</Authority>"
             "<URIPath>/up/</URIPath></Address></LocationRule>\n"
             "  </LocationRules></VirtualRepository>\n"
             " </VirtualRepositories>\n</ZORConfiguration>\n",
             work, work, work, work, work, port, port, work, work, port, port, work, port, port,
             port);
    write_file("ZOR.xml", xml);
    /* The name must stay equal to the KeyFile element above. The cipher rules of CIPHER and
       CIPHERWEB depend on it. */
    write_file("zor.key", "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\n");
}

/* Builds the stored files on disk and on the web server, then the configuration. It runs after
   start_nginx, which sets the port, and before ZOR_Init. Several cases check exact sizes and
   texts, so a changed content here also changes their expected values. */
static void prepare(void) {
    const char* folders[] = {"a",       "b",      "z/sub",    "c", "c2", "loc", "web/data/sub",
                             "web/pub", "web/up", "web/upzip"};
    for (size_t i = 0; i < sizeof folders / sizeof folders[0]; ++i) make_dirs(folders[i]);
    /* The same name in both folders with different content shows which rule answered; g.txt exists
       in b alone, so it is found only by going on to the second rule. */
    write_file("a/f.txt", "from a");
    write_file("b/f.txt", "from b");
    write_file("b/g.txt", "only in b");
    write_file("a/ro.txt", "ro");
    write_file("web/data/h.txt", "from the web");
    write_file("web/data/w.txt", "distant, behind a broken cipher file");
    /* Plain text under the name the cipher rule looks for. The rule finds a file that it cannot
       decipher, and the web rule has to supply w.txt instead. */
    write_file("c2/w.txt.kik", "not enciphered at all");
    write_file("web/data/sub/n.txt", "nested on the web");
    /* Lies in web/pub, not in a folder called data. JOINED ends its path in "/pub/data" without a
       slash, so asking for file.txt leads to this file. */
    write_file("web/pub/datafile.txt", "joined without a slash");
    write_file("z/o.txt", "old zipped");
    write_file("z/sub/x.txt", "x in sub");
    write_file("z/x.txt", "x at the top");
    write_file("z/r.txt", "read-only zipped");
    /* zip runs inside the folder so that each entry has a bare name such as o.txt, the name
       unzip_entry asks for. The plain files are removed afterwards, which leaves the archives as
       the only source. r.txt.zip loses its write permission for the case of refused writes. */
    run("cd '%s/z' && zip -q o.txt.zip o.txt && zip -q x.txt.zip x.txt && zip -q r.txt.zip r.txt"
        " && rm o.txt x.txt r.txt && chmod 0444 r.txt.zip",
        work);
    /* A second x.txt with 8 bytes, against 12 bytes for the one in the folder above. The size
       alone tells the two apart in case_file_info_short_name. */
    run("cd '%s/z/sub' && zip -q x.txt.zip x.txt && rm x.txt", work);
    char path[1024];
    path_of(path, sizeof path, "a/ro.txt");
    chmod(path, 0444);
    write_configuration();
}

/* ---- Cases -------------------------------------------------------------- */

static int32_t content_of(const char* repository, const char* name, char* buffer, size_t size,
                          uint8_t refresh) {
    uint32_t length = 0;
    /* Clears the buffer first so that it is a valid string even when the call fails and writes
       nothing, because callers compare it as text without looking at the code. */
    memset(buffer, 0, size);
    return ZOR_GetContent(repository, name, buffer, (uint32_t)size, &length, refresh);
}

/* f.txt must come from a although b has one too, and g.txt must be found in b after a has failed.
   The log part shows that a plain local file writes just the request and the result, with no line
   about the cache. */
static void case_first_rule_wins(void) {
    static const struct {
        const char* name;
        const char* content;
    } rows[] = {{"f.txt", "from a"}, {"g.txt", "only in b"}};
    begin_case();
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        char buffer[256];
        expect_code(rows[i].name, content_of("DEFAULT", rows[i].name, buffer, sizeof buffer, 0), 1);
        expect_text(rows[i].name, buffer, rows[i].content);
    }
    char buffer[256];
    long mark = log_mark();
    content_of("DEFAULT", "f.txt", buffer, sizeof buffer, 0);
    const char* lines[] = {"Content of file 'f.txt' in 'DEFAULT' repository required.",
                           "ZOR_GetContent result: 1", NULL};
    expect_log(mark, lines);
    end_case("resolution: the first rule that has the file wins");
}

static void case_plain_local_hit(void) {
    char expected[1024];
    char path[1024];
    char line[1200];
    begin_case();
    path_of(expected, sizeof expected, "a/f.txt");
    snprintf(line, sizeof line, "The path to 'f.txt' in 'DEFAULT' repository is %s.", expected);
    /* The second round would show a cache line if the first had stored anything, so both must log
       the same three lines. */
    for (int round = 0; round < 2; ++round) {
        long mark = log_mark();
        expect_code("ZOR_GetPath", ZOR_GetPath("", "f.txt", path, sizeof path, 0), 1);
        expect_text("path", path, expected);
        /* No cache line in either round: a plain hit is never cached. */
        const char* lines[] = {"Path to file 'f.txt' in 'DEFAULT' repository required.", line,
                               "ZOR_GetPath result: 1", NULL};
        expect_log(mark, lines);
    }
    end_case("resolution: a plain local hit is the stored file and caches nothing");
}

/* The local rule of WEB finds no h.txt, so the second rule downloads it. Refresh is 1 so that the
   download happens whatever the cache holds, which the list of log lines relies on. */
static void case_http_fallback(void) {
    char path[1024];
    char uri[256];
    char downloaded[512];
    begin_case();
    snprintf(uri, sizeof uri, "http://127.0.0.1:%d/data/h.txt", port);
    snprintf(downloaded, sizeof downloaded, "Content of file successfully read at URI %s", uri);
    long mark = log_mark();
    expect_code("ZOR_GetPath", ZOR_GetPath("WEB", "h.txt", path, sizeof path, 1), 1);
    /* Working copies are made outside the working directory. A path inside it would mean that the
       library handed out a stored file. */
    if (strncmp(path, work, strlen(work)) == 0) fail("the path %s is not a working copy", path);
    char* content = read_path(path, NULL);
    expect_text("working copy", content, "from the web");
    free(content);
    const char* lines[] = {"Path to file 'h.txt' in 'WEB' repository required.",
                           downloaded,
                           "File created to cache (*).",
                           "Set Description in cache of h.txt located in WEB virtual repository .",
                           "GetValidPath: Write acess of h.txt located in WEB repository is 0 (0 = "
                           "false, 1 = true)",
                           "Setting h.txt write access located in WEB virtual repository.",
                           "The path to 'h.txt' in 'WEB' repository is *.",
                           "ZOR_GetPath result: 1",
                           NULL};
    expect_log(mark, lines);
    /* The flag false reaches the record of the file. */
    ZOR_FileInfo info;
    /* The pattern fills the whole record, so a field or padding that the library leaves unset
       cannot pass for 0. The size 12 is the length of "from the web". */
    memset(&info, 0xAB, sizeof info);
    /* Refresh is 0 this time, so the record has to come from the cache entry that the ZOR_GetPath
       call above made, as the expected lines state. */
    mark = log_mark();
    expect_code("ZOR_GetFileInfo", ZOR_GetFileInfo("WEB", "h.txt", &info, 0), 1);
    if (info.canWrite != 0 || info.size != 12 || info.padding != 0) fail("record fields");
    const char* infoLines[] = {
        "Get h.txt information from WEB repository required.",
        "File h.txt of WEB virtual repository found in cache.",
        "Write acces of h.txt located in WEB virtual repository retreived from cache : 0 (0 = "
        "false, 1 = true)",
        "ZOR_GetFileInfo result: 1", NULL};
    expect_log(mark, infoLines);
    end_case("resolution: HTTP after a local miss makes a working copy, rule 2, flag false");
}

static void case_distant_names(void) {
    static const struct {
        const char* repository;
        const char* name;
        const char* content;
    } rows[] = {{"WEB", "sub\\n.txt", "nested on the web"},
                {"JOINED", "file.txt", "joined without a slash"}};
    begin_case();
    /* In WEB the name is sub, a backslash and n.txt, which is requested as /data/sub/n.txt. In
       JOINED the path /pub/data and the name file.txt are put together with no slash between them,
       giving /pub/datafile.txt. */
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        char buffer[256];
        expect_code(rows[i].name, content_of(rows[i].repository, rows[i].name, buffer, 256, 1), 1);
        expect_text(rows[i].name, buffer, rows[i].content);
    }
    end_case("resolution: backslashes become slashes over HTTP; names join the path as is");
}

/* none.txt exists nowhere, so both rules fail in either repository. LAST7 ends with the local rule
   and gives 7, LAST11 ends with the HTTP rule and gives 11; the order of the rules is the only
   difference. */
static void case_last_rule_decides(void) {
    static const struct {
        const char* repository;
        int32_t code;
    } rows[] = {{"LAST7", 7}, {"LAST11", 11}};
    begin_case();
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        char buffer[64];
        expect_code(rows[i].repository, content_of(rows[i].repository, "none.txt", buffer, 64, 1),
                    rows[i].code);
    }
    end_case("resolution: the last rule examined decides the code");
}

static void case_unknown_repository(void) {
    char path[256];
    char buffer[64];
    uint32_t size = 0;
    ZOR_FileInfo info;
    begin_case();
    long mark = log_mark();
    /* Here 7 is also the code for a local file that is missing, so only the log line in the middle
       tells the two situations apart. The three calls below answer 17 instead. */
    expect_code("ZOR_GetPath", ZOR_GetPath("NOPE", "f.txt", path, sizeof path, 0), 7);
    const char* lines[] = {"Path to file 'f.txt' in 'NOPE' repository required.",
                           "Unknown repository (NOPE).", "ZOR_GetPath result: 7", NULL};
    expect_log(mark, lines);
    expect_code("ZOR_GetContent", ZOR_GetContent("NOPE", "f.txt", buffer, 64, &size, 0), 17);
    expect_code("ZOR_GetPathNoCipher", ZOR_GetPathNoCipher("NOPE", "f.txt", path, 256, 0), 17);
    expect_code("ZOR_GetFileInfo", ZOR_GetFileInfo("NOPE", "f.txt", &info, 0), 17);
    end_case("queries: an unknown repository is 7 for GetPath and 17 for the others");
}

/* Three calls for one file: the first forces a fresh copy so that the start is known, the second
   must reuse it, the third must replace it. The buffers start as empty strings so that the
   comparisons stay defined if a call fails. */
static void case_cache_hit_and_refresh(void) {
    char first[1024] = "";
    char second[1024] = "";
    char third[1024] = "";
    begin_case();
    expect_code("first", ZOR_GetPath("WEB", "h.txt", first, sizeof first, 1), 1);
    long mark = log_mark();
    expect_code("cached", ZOR_GetPath("WEB", "h.txt", second, sizeof second, 0), 1);
    expect_text("cached path", second, first);
    /* No download line and no "File created to cache" line may appear, which proves that the
       second call did not go to the server. */
    const char* lines[] = {"Path to file 'h.txt' in 'WEB' repository required.",
                           "File h.txt of WEB virtual repository found in cache.",
                           "The path to 'h.txt' in 'WEB' repository is *.", "ZOR_GetPath result: 1",
                           NULL};
    expect_log(mark, lines);
    /* The new copy must have another name, and the old one must be gone from the disk, so a host
       cannot keep a path across a refresh of the same file. */
    expect_code("refreshed", ZOR_GetPath("WEB", "h.txt", third, sizeof third, 1), 1);
    if (strcmp(third, first) == 0) fail("refresh kept the working copy %s", first);
    if (exists_path(first)) fail("the dropped working copy %s is still there", first);
    end_case("queries: a cached copy is used; refresh 1 makes a new working copy");
}

static void case_path_truncation(void) {
    char path[16];
    char full[1024];
    begin_case();
    /* The letter Z marks bytes that the library has not touched. With pathSize 10 it may write 9
       characters and the zero at index 9, so index 10 must still be Z. */
    memset(path, 'Z', sizeof path);
    expect_code("full", ZOR_GetPath("DEFAULT", "f.txt", full, sizeof full, 0), 1);
    /* A path that is cut still gives 1. The code does not tell the host that the result is
       incomplete. */
    expect_code("cut", ZOR_GetPath("DEFAULT", "f.txt", path, 10, 0), 1);
    if (strncmp(path, full, 9) != 0 || path[9] != '\0') fail("not cut to 9 characters");
    if (path[10] != 'Z') fail("wrote past pathSize");
    /* Filled again because the call before it wrote into the first bytes, and the next check looks
       at index 0. */
    memset(path, 'Z', sizeof path);
    expect_code("size 0", ZOR_GetPath("DEFAULT", "f.txt", path, 0, 0), 1);
    if (path[0] != 'Z') fail("pathSize 0 wrote into the buffer");
    end_case("ZOR_GetPath: the path is cut to pathSize - 1; pathSize 0 writes nothing");
}

static void case_content_buffers(void) {
    /* "from a" has 6 bytes. */
    static const struct {
        /* The four sizes lie around the length 6. With 5 the content does not fit and the code is
           15; with 6 it fits but its zero does not, giving 0; with 7 both fit, giving 1; a size of
           0 is answered like any size that is too small. */
        uint32_t bufferSize;
        int32_t code;
        uint32_t contentSize;
    } rows[] = {{5, 15, 99}, {6, 0, 99}, {7, 1, 6}, {0, 15, 99}};
    begin_case();
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        char buffer[16];
        /* 99 is a value no row can produce, so a contentSize that is still 99 shows that a failed
           call left the output alone. Only the row with 7 sets it, to 6. */
        uint32_t size = 99;
        memset(buffer, 'Z', sizeof buffer);
        expect_code("ZOR_GetContent",
                    ZOR_GetContent("DEFAULT", "f.txt", buffer, rows[i].bufferSize, &size, 0),
                    rows[i].code);
        if (size != rows[i].contentSize) fail("contentSize %u", size);
        /* Looks at the first byte behind the size that was passed in. The buffer has 16 bytes and
           the largest size is 7, so the index stays inside it. */
        if (buffer[rows[i].bufferSize] != 'Z') fail("wrote past bufferSize %u", rows[i].bufferSize);
        if (rows[i].code == 1 && strcmp(buffer, "from a") != 0) fail("content \"%s\"", buffer);
    }
    char buffer[8];
    uint32_t size = 99;
    memset(buffer, 'Z', sizeof buffer);
    /* A missing file behaves differently from a buffer that is too small: contentSize becomes 0
       and the buffer is zeroed, checked at its first and last byte. */
    expect_code("missing", ZOR_GetContent("DEFAULT", "none.txt", buffer, 8, &size, 0), 7);
    if (size != 0 || buffer[0] != 0 || buffer[7] != 0) fail("missing file: size or buffer");
    long mark = log_mark();
    expect_code("equal size", ZOR_GetContent("DEFAULT", "f.txt", buffer, 6, &size, 0), 0);
    const char* lines[] = {"Content of file 'f.txt' in 'DEFAULT' repository required.",
                           "ZOR_GetContent failed: copy content failure.",
                           "ZOR_GetContent result: 0", NULL};
    expect_log(mark, lines);
    end_case("ZOR_GetContent: buffer sizes, the terminating zero and a missing file");
}

/* Each call breaks at least one rule, and some break several, which fixes which check comes first.
   The codes are 16 for a NULL pointer, 2 for an empty name or path, 10 for a bad handle and 15 for
   a size of 0. */
static void case_argument_checks(void) {
    char buffer[8];
    uint32_t size = 0;
    int32_t handle = 0;
    ZOR_FileInfo info;
    static const char content[] = "x";
    begin_case();
    expect_code("GetPath NULL path", ZOR_GetPath(NULL, "f.txt", NULL, 8, 0), 16);
    expect_code("GetPath NULL name", ZOR_GetPath(NULL, NULL, buffer, 8, 0), 16);
    expect_code("GetPathByHandle -1", ZOR_GetPathByHandle(-1, buffer, 8), 10);
    expect_code("GetContent NULL", ZOR_GetContent(NULL, "f.txt", buffer, 8, NULL, 0), 16);
    expect_code("GetContentEx NULL buffer", ZOR_GetContentEx(NULL, "f.txt", NULL, &size, &size),
                16);
    expect_code("GetContentByPath empty", ZOR_GetContentByPath("", buffer, 8, &size), 2);
    expect_code("GetContentByHandle 0", ZOR_GetContentByHandle(0, buffer, 8, &size), 10);
    /* main runs this case before any file is opened, so handle 1 belongs to no file. Code 16
       instead of 10 shows that the pointer is checked before the handle is looked up. */
    expect_code("GetFileSize NULL", ZOR_GetFileSize(1, NULL), 16);
    expect_code("GetFileInfo empty", ZOR_GetFileInfo(NULL, "", &info, 0), 2);
    expect_code("GetFileInfoByPath NULL", ZOR_GetFileInfoByPath("x", NULL), 16);
    expect_code("GetFileInfoByHandle -1", ZOR_GetFileInfoByHandle(-1, &info), 10);
    expect_code("Open NULL", ZOR_Open(NULL, NULL, &handle, 0, 0), 16);
    expect_code("OpenByPath empty", ZOR_OpenByPath("", &handle, 0), 2);
    expect_code("Close 0", ZOR_Close(0), 10);
    /* Handle, pointer and size are all wrong here and the handle wins. The next call has a handle
       above 0 and gets 15, so the size is checked before the NULL content; the one after it has a
       valid size and gets 16. */
    expect_code("SetContent 0 NULL", ZOR_SetContent(0, NULL, 0), 10);
    expect_code("SetContent size 0", ZOR_SetContent(1, NULL, 0), 15);
    expect_code("AddContent NULL", ZOR_AddContent(1, NULL, 1), 16);
    /* All arguments have a valid form, so only the lookup of the handle can fail, and it gives the
       same code 10 as a handle of 0. */
    expect_code("SetContent unknown", ZOR_SetContent(999, content, 1), 10);
    expect_code("GetFileInfoByHandle unknown", ZOR_GetFileInfoByHandle(999, &info), 10);
    memset(buffer, 'Z', sizeof buffer);
    expect_code("GetPathByHandle unknown", ZOR_GetPathByHandle(999, buffer, 8), 10);
    if (buffer[0] != 'Z') fail("a failed GetPathByHandle wrote the path");
    end_case("exports: argument checks in their order");
}

static void case_cipher_in_memory(void) {
    int32_t handle = 0;
    char path[1024] = "";
    char stored[1024];
    void* buffer = NULL;
    uint32_t bufferSize = 0;
    uint32_t contentSize = 0;
    begin_case();
    /* The fourth argument is 1, which creates the file. Later checks in this case read what is
       written here, so the order of open, write and close is needed. */
    expect_code("create", ZOR_Open("CIPHER", "s.txt", &handle, 1, 0), 1);
    expect_code("set", ZOR_SetContent(handle, "secret text", 11), 1);
    expect_code("close", ZOR_Close(handle), 1);
    /* The stored name gets .kik added, and no plain s.txt may be left beside it. */
    if (!exists_file("c/s.txt.kik") || exists_file("c/s.txt")) fail("not stored as s.txt.kik");
    char* raw = read_file("c/s.txt.kik");
    if (raw && strstr(raw, "secret") != NULL) fail("the stored file is not enciphered");
    free(raw);

    long mark = log_mark();
    expect_code("ZOR_GetContentEx",
                ZOR_GetContentEx("CIPHER", "s.txt", &buffer, &bufferSize, &contentSize), 1);
    /* The buffer is one byte larger than the content: 11 bytes of text and the terminating zero
       make 12. Comparing 12 bytes includes the zero of the literal, so the terminator is checked
       as well. */
    if (buffer == NULL || contentSize != 11 || bufferSize != 12 ||
        memcmp(buffer, "secret text", 12) != 0) {
        fail("content, sizes or terminating zero wrong");
    }
    /* There is no "File created to cache" line, unlike for a zip or web file: the content is
       deciphered without a working copy being made. */
    const char* lines[] = {
        "Content of file 's.txt' in 'CIPHER' repository required.",
        "Set Description in cache of s.txt located in CIPHER virtual repository .",
        "GetValidPath: Write acess of s.txt located in CIPHER repository is 1 (0 "
        "= false, 1 = true)",
        "Setting s.txt write access located in CIPHER virtual repository.",
        "ZOR_GetContentEx result: 1",
        NULL};
    expect_log(mark, lines);
    /* Takes the address of the pointer so that it can reset it to NULL after releasing the memory. */
    expect_code("ZOR_ReleaseBuffer", ZOR_ReleaseBuffer(&buffer), 1);
    if (buffer != NULL) fail("buffer not reset");

    path_of(stored, sizeof stored, "c/s.txt.kik");
    mark = log_mark();
    /* Hands out the stored file itself, still enciphered, where a rule with a cipher would
       otherwise need a deciphered copy. */
    expect_code("ZOR_GetPathNoCipher", ZOR_GetPathNoCipher("CIPHER", "s.txt", path, 1024, 1), 1);
    expect_text("path", path, stored);
    const char* noCipherLines[] = {
        "Path to file 's.txt' in 'CIPHER' repository required.",
        "Set Description in cache of s.txt located in CIPHER virtual repository .",
        "GetValidPath: Write acess of s.txt located in CIPHER repository is 1 (0 = false, 1 = "
        "true)",
        "Setting s.txt write access located in CIPHER virtual repository.",
        "ZOR_GetPathNoCipher result: 1",
        NULL};
    expect_log(mark, noCipherLines);

    /* A failed call also allocates: one byte holding zero, with bufferSize 1 and contentSize 0.
       The host therefore has to release the buffer after a failure too, as the call below does. */
    expect_code("missing",
                ZOR_GetContentEx("DEFAULT", "none.txt", &buffer, &bufferSize, &contentSize), 7);
    if (buffer == NULL || bufferSize != 1 || contentSize != 0 || ((char*)buffer)[0] != 0) {
        fail("a failure must still hand back a one-byte buffer");
    }
    ZOR_ReleaseBuffer(&buffer);
    end_case("ZOR_GetContentEx deciphers in memory; ZOR_GetPathNoCipher gives the .kik file");
}

static void case_file_info_short_name(void) {
    static const struct {
        const char* primeName; /* the name a first GetPath caches the file under */
        const char* cacheLine; /* what GetFileInfo of "sub\x.txt" logs first */
        double size;           /* which x.txt the record describes */
    } rows[] = {{"sub\\x.txt", "File created to cache (*).", 8},
                {"x.txt", "File x.txt of ZIP virtual repository found in cache.", 12}};
    begin_case();
    /* The order of the rows matters. In the first, x.txt is not cached yet, so the request makes a
       new copy of the 8-byte file in sub. The second row caches the 12-byte file from the top
       folder under x.txt, and the same request then returns that record. */
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        char path[1024];
        ZOR_FileInfo info;
        expect_code("prime", ZOR_GetPath("ZIP", rows[i].primeName, path, sizeof path, 1), 1);
        long mark = log_mark();
        memset(&info, 0xCD, sizeof info);
        if (ZOR_GetFileInfo("ZIP", "sub\\x.txt", &info, 0) != 1) {
            fail("ZOR_GetFileInfo of row %u failed", (unsigned)i);
            continue;
        }
        expect_text("fileName", info.fileName, "x.txt");
        if (info.size != rows[i].size) fail("size %.0f, expected %.0f", info.size, rows[i].size);
        if (info.padding != 0) fail("bytes 292-295 are not zero");
        const char* lines[] = {"Get sub\\x.txt information from ZIP repository required.",
                               rows[i].cacheLine, NULL};
        /* Only the first line after the request is compared here. */
        char path2[1024];
        path_of(path2, sizeof path2, "ZOR0.log");
        char* all = read_path(path2, NULL);
        if (all) {
            /* Skips to the first line of the ZOR_GetFileInfo call. That line and the one behind it
               are cut out by putting a zero over each newline; the rest of the log is left alone. */
            char* cursor = all + mark;
            char* second = strchr(cursor, '\n');
            if (second) {
                *second = '\0';
                char* end = strchr(second + 1, '\n');
                if (end) *end = '\0';
                if (!glob_match(lines[0], cursor) || !glob_match(lines[1], second + 1)) {
                    fail("row %u logged \"%s\" / \"%s\"", (unsigned)i, cursor, second + 1);
                }
            }
            free(all);
        }
    }
    end_case("ZOR_GetFileInfo with sub\\x.txt asks the cache under x.txt");
}

static void case_file_info_of_a_vanished_copy(void) {
    char path[1024] = "";
    ZOR_FileInfo info;
    begin_case();
    expect_code("prime", ZOR_GetPath("ZIP", "x.txt", path, sizeof path, 1), 1);
    /* Deletes the working copy behind the library's back, so the cache still has an entry whose
       file is gone. */
    remove(path);
    memset(&info, 0x5A, sizeof info);
    expect_code("ZOR_GetFileInfo", ZOR_GetFileInfo("ZIP", "x.txt", &info, 0), 7);
    /* The first byte and the padding must keep the fill pattern; four bytes of 0x5A read as one
       number give 0x5A5A5A5A. */
    if (((unsigned char*)&info)[0] != 0x5A || info.padding != 0x5A5A5A5A) {
        fail("a failed ZOR_GetFileInfo wrote the record");
    }
    /* With refresh 1 the stale entry is given up and a new copy is made from the archive, so the
       file can be reached again. */
    expect_code("refreshed", ZOR_GetFileInfo("ZIP", "x.txt", &info, 1), 1);
    end_case("ZOR_GetFileInfo of a path that names no file is 7, the record untouched");
}

static void case_failed_rule_keeps_cached_copy(void) {
    char path[1024] = "";
    int32_t handle = 0;
    void* buffer = NULL;
    uint32_t bufferSize = 0;
    uint32_t contentSize = 0;
    begin_case();
    /* The cipher rule lacks the file; the web rule gives the working copy. */
    expect_code("ZOR_Open", ZOR_Open("CIPHERWEB", "h.txt", &handle, 0, 1), 1);
    expect_code("path", ZOR_GetPathByHandle(handle, path, sizeof path), 1);
    /* Goes through the rules again while the copy is open. The cipher rule fails once more, and
       its clean-up must not touch the copy that the web rule made for ZOR_Open. */
    expect_code("ZOR_GetContentEx",
                ZOR_GetContentEx("CIPHERWEB", "h.txt", &buffer, &bufferSize, &contentSize), 1);
    if (buffer == NULL || strcmp((const char*)buffer, "from the web") != 0) fail("content");
    ZOR_ReleaseBuffer(&buffer);
    /* Has to stand before ZOR_Close, because closing removes the working copy in any case. */
    if (!exists_path(path)) fail("the open working copy %s was deleted", path);
    expect_code("close", ZOR_Close(handle), 1);
    end_case("a rule that fails removes only the working copy it made itself");
}

/* Follows one zipped file through its whole life: opened into a working copy, replaced, extended
   and closed. Each step takes a new log mark so that its lines are checked on their own. */
static void case_open_zip_store_back(void) {
    int32_t handle = 0;
    char path[1024] = "";
    char closeLine[64];
    char pathLine[64];
    char info[64];
    begin_case();
    long mark = log_mark();
    expect_code("ZOR_Open", ZOR_Open("ZIP", "o.txt", &handle, 0, 1), 1);
    const char* openLines[] = {
        "Open of file 'o.txt' in 'ZIP' repository required.",
        "File created to cache (*).",
        "Set Description in cache of o.txt located in ZIP virtual repository .",
        "GetValidPath: Write acess of o.txt located in ZIP repository is 1 (0 = false, 1 = true)",
        "Setting o.txt write access located in ZIP virtual repository.",
        "Description of o.txt located in ZIP virtual repository retreived from cache .",
        "Write acces of o.txt located in ZIP virtual repository retreived from cache : 1 (0 = "
        "false, 1 = true)",
        "ZOR_Open result: 1",
        NULL};
    expect_log(mark, openLines);

    mark = log_mark();
    expect_code("ZOR_GetPathByHandle", ZOR_GetPathByHandle(handle, path, sizeof path), 1);
    /* The same text is expected again at closing, since ZOR_Close logs a request for the path of
       the handle between its own two lines. */
    snprintf(pathLine, sizeof pathLine, "Path to file (handle %d) required.", handle);
    const char* pathLines[] = {pathLine, "ZOR_GetPathByHandle result: 1", NULL};
    expect_log(mark, pathLines);
    char* working = read_path(path, NULL);
    expect_text("working copy", working, "old zipped");
    free(working);

    /* Replacing and appending log alike, both through the cached write access. */
    const struct {
        const char* name;
        int32_t(ZOR_CALL* call)(int32_t, const char*, uint32_t);
        const char* request;
        const char* content;
    } writes[] = {{"ZOR_SetContent", ZOR_SetContent, "Set content", "new content"},
                  {"ZOR_AddContent", ZOR_AddContent, "Add content", "!"}};
    /* The order of the table decides the final text: the first row replaces the content with "new
       content" and the second adds "!", so the archive must hold "new content!" after closing. */
    for (size_t i = 0; i < sizeof writes / sizeof writes[0]; ++i) {
        mark = log_mark();
        expect_code(writes[i].name,
                    writes[i].call(handle, writes[i].content, (uint32_t)strlen(writes[i].content)),
                    1);
        snprintf(info, sizeof info, "%s to file (handle '%d') required.", writes[i].request,
                 handle);
        char resultLine[64];
        snprintf(resultLine, sizeof resultLine, "%s result: 1", writes[i].name);
        const char* writeLines[] = {
            info,
            "Write acces of o.txt located in ZIP virtual repository retreived from cache : 1 (0 = "
            "false, 1 = true)",
            resultLine, NULL};
        expect_log(mark, writeLines);
    }

    mark = log_mark();
    expect_code("ZOR_Close", ZOR_Close(handle), 1);
    snprintf(closeLine, sizeof closeLine, "Close of file (handle '%d') required.", handle);
    const char* closeLines[] = {closeLine, pathLine, "ZOR_Close result: 1", NULL};
    expect_log(mark, closeLines);
    /* Read with unzip and not through the library, so the check covers the archive on disk and
       cannot be answered from the cache. */
    char* stored = unzip_entry("z/o.txt.zip", "o.txt");
    expect_text("stored entry", stored, "new content!");
    free(stored);
    if (exists_path(path)) fail("the working copy %s is still there", path);
    /* Closing ended the handle, so using it again gives 10 like an unknown one. */
    expect_code("second close", ZOR_Close(handle), 10);
    end_case("open/close: a zip rule stores the new content back zipped, the copy goes");
}

static void case_writes_refused(void) {
    static const struct {
        const char* repository;
        const char* name;
        const char* stored; /* relative path of what must stay unchanged */
    } rows[] = {{"ZIP", "r.txt", "z/r.txt.zip"},
                {"WEB", "h.txt", "web/data/h.txt"},
                /* A writable but undecipherable c2/w.txt.kik comes first. */
                {"CIPHERWEB", "w.txt", "web/data/w.txt"}};
    /* Opening such files works, but both ways of writing give 9. Closing still gives 1, and the
       stored file is read before and after to show that nothing was sent back. */
    begin_case();
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        int32_t handle = 0;
        char path[1024];
        char* before = read_file(rows[i].stored);
        expect_code("open", ZOR_Open(rows[i].repository, rows[i].name, &handle, 0, 1), 1);
        expect_code("ZOR_GetPathByHandle", ZOR_GetPathByHandle(handle, path, sizeof path), 1);
        expect_code("SetContent", ZOR_SetContent(handle, "changed", 7), 9);
        expect_code("AddContent", ZOR_AddContent(handle, "changed", 7), 9);
        expect_code("Close", ZOR_Close(handle), 1);
        char* after = read_file(rows[i].stored);
        /* A file that could not be read on either side counts as changed, so a missing stored file
           cannot pass as untouched. */
        if (before == NULL || after == NULL || strcmp(before, after) != 0) {
            fail("%s changed", rows[i].stored);
        }
        if (exists_path(path)) fail("the working copy of %s stayed", rows[i].name);
        free(before);
        free(after);
    }
    end_case("open/close: read-only stored and distant files refuse writes and store nothing");
}

/* Stored content of a distant file: the file itself, or the one entry of its
 * archive for a zip rule. */
static char* distant_stored(const char* stored, const char* entry) {
    return entry ? unzip_entry(stored, entry) : read_file(stored);
}

static void case_created_on_uri(void) {
    static const struct {
        const char* repository;
        const char* name;
        const char* stored;
        const char* entry; /* NULL: stored as it is */
    } rows[] = {{"UP", "new.txt", "web/up/new.txt", NULL},
                {"UPZIP", "zn.txt", "web/upzip/zn.txt.zip", "zn.txt"}};
    begin_case();
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        int32_t handle = 0;
        char buffer[64];
        const char* name = rows[i].name;
        /* Without the create argument a missing file is an error, here 11 because the only rule is
           an HTTP one. The next call differs in that argument alone. */
        expect_code("open missing", ZOR_Open(rows[i].repository, name, &handle, 0, 1), 11);
        expect_code("create", ZOR_Open(rows[i].repository, name, &handle, 1, 1), 1);
        /* Creating already puts an empty file on the server, before anything is written or closed.
           For the zip rule this is an archive with an empty entry. */
        char* empty = distant_stored(rows[i].stored, rows[i].entry);
        expect_text("created on the server", empty, "");
        free(empty);
        expect_code("SetContent", ZOR_SetContent(handle, "made here", 9), 1);
        expect_code("Close", ZOR_Close(handle), 1);
        char* stored = distant_stored(rows[i].stored, rows[i].entry);
        expect_text("stored at close", stored, "made here");
        free(stored);
        /* Refresh is 1 so that the text comes from the server again and not from a cached copy. */
        expect_code("read back", content_of(rows[i].repository, name, buffer, 64, 1), 1);
        expect_text("read back", buffer, "made here");
    }
    end_case("open/close: a file created on a URI rule is stored back at closing");
}

static void case_plain_local_read_only(void) {
    int32_t handle = 0;
    char line[64];
    char pathLine[64];
    begin_case();
    long mark = log_mark();
    /* A NULL repository is logged as 'DEFAULT'. The two lines that follow show that the file is
       opened directly, without a working copy or a cache entry. */
    expect_code("ZOR_Open", ZOR_Open(NULL, "ro.txt", &handle, 0, 0), 1);
    const char* openLines[] = {"Open of file 'ro.txt' in 'DEFAULT' repository required.",
                               "ZOR_Open result: 1", NULL};
    expect_log(mark, openLines);
    /* Replacing is refused with 9, while appending to the same file gives 1, so the final content
       is "ro" followed by "+more". */
    expect_code("SetContent", ZOR_SetContent(handle, "x", 1), 9);
    expect_code("AddContent", ZOR_AddContent(handle, "+more", 5), 1);
    mark = log_mark();
    expect_code("ZOR_Close", ZOR_Close(handle), 1);
    snprintf(line, sizeof line, "Close of file (handle '%d') required.", handle);
    snprintf(pathLine, sizeof pathLine, "Path to file (handle %d) required.", handle);
    /* The line with the empty repository name is expected when a plain local file is closed, and
       the result is still 1. */
    const char* closeLines[] = {line, pathLine, "Unknown repository ().", "ZOR_Close result: 1",
                                NULL};
    expect_log(mark, closeLines);
    char* content = read_file("a/ro.txt");
    expect_text("content", content, "ro+more");
    free(content);
    end_case("open/close: a plain local read-only file refuses SetContent but appends");
}

static void case_by_handle_and_path(void) {
    int32_t handle = 0;
    char path[1024];
    char buffer[64];
    char line[1200];
    uint32_t size = 0;
    ZOR_FileInfo info;
    begin_case();
    path_of(path, sizeof path, "b/g.txt");
    long mark = log_mark();
    expect_code("ZOR_OpenByPath", ZOR_OpenByPath(path, &handle, 0), 1);
    snprintf(line, sizeof line, "Open of file '%s' required.", path);
    const char* openLines[] = {line, "ZOR_OpenByPath result: 1", NULL};
    expect_log(mark, openLines);

    mark = log_mark();
    expect_code("ZOR_GetFileSize", ZOR_GetFileSize(handle, &size), 1);
    if (size != 9) fail("size %u", size);
    snprintf(line, sizeof line, "Size of file (handle '%d') required.", handle);
    const char* sizeLines[] = {line, "ZOR_GetFileSize result: 1", NULL};
    expect_log(mark, sizeLines);

    mark = log_mark();
    memset(buffer, 'Z', sizeof buffer);
    /* A size equal to the 9 bytes of content is enough here, because no terminating zero is
       written; index 9 must still be Z. ZOR_GetContent answers 0 to an equal size, so the two
       exports follow different rules. */
    expect_code("ZOR_GetContentByHandle", ZOR_GetContentByHandle(handle, buffer, 9, &size), 1);
    if (size != 9 || memcmp(buffer, "only in b", 9) != 0 || buffer[9] != 'Z') {
        fail("content by handle may fill the whole buffer, no more");
    }
    snprintf(line, sizeof line, "Content of file (handle '%d') required.", handle);
    const char* contentLines[] = {line, "ZOR_GetContentByHandle result: 1", NULL};
    expect_log(mark, contentLines);

    mark = log_mark();
    memset(&info, 0xEE, sizeof info);
    expect_code("ZOR_GetFileInfoByHandle", ZOR_GetFileInfoByHandle(handle, &info), 1);
    expect_text("name", info.fileName, "g.txt");
    if (info.size != 9 || info.padding != 0 || info.canRead != 1) fail("record fields");
    snprintf(line, sizeof line, "Get information of file (handle %d) required.", handle);
    const char* infoLines[] = {line, "ZOR_GetFileInfoByHandle result: 1", NULL};
    expect_log(mark, infoLines);
    expect_code("close", ZOR_Close(handle), 1);

    mark = log_mark();
    memset(&info, 0xEE, sizeof info);
    expect_code("ZOR_GetFileInfoByPath", ZOR_GetFileInfoByPath(path, &info), 1);
    expect_text("name", info.fileName, "g.txt");
    if (info.size != 9 || info.padding != 0) fail("record by path");
    snprintf(line, sizeof line, "Information of file '%s' required.", path);
    const char* byPathLines[] = {line, "ZOR_GetFileInfoByPath result: 1", NULL};
    expect_log(mark, byPathLines);

    mark = log_mark();
    /* Size 10 leaves room for the 9 bytes and a terminating zero, which the text comparison after
       it needs. */
    expect_code("ZOR_GetContentByPath", ZOR_GetContentByPath(path, buffer, 10, &size), 1);
    expect_text("content by path", buffer, "only in b");
    snprintf(line, sizeof line, "Content of file '%s' required.", path);
    const char* contentByPathLines[] = {line, "ZOR_GetContentByPath result: 1", NULL};
    expect_log(mark, contentByPathLines);

    static const struct {
        const char* relative;
        int32_t code;
    } rows[] = {{"b/none.txt", 7}, {"b/", 0}};
    /* A missing file gives 7 and a folder gives 0, the same for the record and for the content.
       The path buffer is overwritten here, so the checks on g.txt must come first. */
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        path_of(path, sizeof path, rows[i].relative);
        expect_code(rows[i].relative, ZOR_GetFileInfoByPath(path, &info), rows[i].code);
        expect_code(rows[i].relative, ZOR_GetContentByPath(path, buffer, 64, &size), rows[i].code);
    }
    end_case("queries by handle and by path, with their log lines");
}

static void case_clear_cache(void) {
    char path[1024];
    begin_case();
    /* Refresh 0 is enough: a cached copy is reused or a new one is made, and either way the path
       names a working copy that exists before the clearing. */
    expect_code("prime", ZOR_GetPath("WEB", "h.txt", path, sizeof path, 0), 1);
    long mark = log_mark();
    expect_code("ZOR_ClearCache", ZOR_ClearCache(), 1);
    const char* lines[] = {"Clear of cache required.", NULL};
    expect_log(mark, lines);
    if (exists_path(path)) fail("the working copy %s survived", path);
    end_case("ZOR_ClearCache drops every working copy and writes no result line");
}

/* Returns 0 if all cases passed, 1 if one failed and 2 if the set-up did not work. The optional
   argument names the nginx program. */
int main(int argc, char** argv) {
    const char* executable = argc > 1 ? argv[1] : "nginx";
    /* mkdtemp writes the generated name over the X characters, so this has to be an array that can
       be changed and not a pointer to a literal. */
    char pattern[] = "/tmp/zor-c-host-XXXXXX";
    if (mkdtemp(pattern) == NULL) {
        perror("mkdtemp");
        return 2;
    }
    snprintf(work, sizeof work, "%s", pattern);

    /* Has to run before ZOR_Init, since code 4 can be seen only until then. It needs neither the
       server nor any stored file. */
    begin_case();
    {
        char path[64];
        expect_code("ZOR_ClearCache before ZOR_Init", ZOR_ClearCache(), 4);
        expect_code("ZOR_GetPath before ZOR_Init", ZOR_GetPath(NULL, "f.txt", path, 64, 0), 4);
    }
    end_case("every operation answers 4 before ZOR_Init");

    /* The order is fixed: the server start chooses the port, prepare writes it into ZOR.xml, and
       ZOR_Init is then given the folder that holds that file. */
    start_nginx(executable);
    prepare();
    if (ZOR_Init(work) != 1) {
        fprintf(stderr, "ZOR_Init failed\n");
        stop_nginx();
        return 2;
    }

    /* The cases share one cache and one set of stored files, so their order is part of the test.
       For example, case_file_info_short_name expects that no earlier case has cached x.txt of ZIP. */
    case_argument_checks();
    case_first_rule_wins();
    case_plain_local_hit();
    case_http_fallback();
    case_distant_names();
    case_last_rule_decides();
    case_unknown_repository();
    case_cache_hit_and_refresh();
    case_path_truncation();
    case_content_buffers();
    case_cipher_in_memory();
    case_file_info_short_name();
    case_file_info_of_a_vanished_copy();
    case_failed_rule_keeps_cached_copy();
    case_open_zip_store_back();
    case_writes_refused();
    case_created_on_uri();
    case_plain_local_read_only();
    case_by_handle_and_path();
    case_clear_cache();

    /* Comes before the removal, because nginx keeps its logs and temporary files in the same
       folder. */
    stop_nginx();
    /* The folder is removed only after a full success; otherwise the log, the configuration and
       the stored files stay where they are. Write permission is given back first because some
       files were set to read-only. */
    if (failed == 0) run("chmod -R u+w '%s' && rm -rf '%s'", work, work);
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
