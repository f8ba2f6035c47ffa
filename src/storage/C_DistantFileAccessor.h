#pragma once

#include <Poco/Exception.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Path.h>
#include <Poco/URI.h>

#include <exception>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/C_Status.h"

class C_ContentOutput;
class C_UploadSource;

// Reads, writes, deletes and lists files at an "http" or "ftp" location. One
// accessor serves one operation; every operation opens its own session, and
// every session obeys the process-wide network time-out.
class C_DistantFileAccessor {
  public:
    // Entry list element: name and directory flag.
    using EntryList = std::vector<std::pair<std::string, bool>>;

    explicit C_DistantFileAccessor(Poco::URI uri);
    virtual ~C_DistantFileAccessor();

    // 1 read; 6 the server has no such file (see IsAbsence); 5 failed.
    int GetContent(std::string& content);
    // The same read written to `out` in blocks as it arrives, never held
    // whole; a failed write leaves `out` failed and does not make the read
    // fail. A transfer that breaks off gives 5 with its first part already in
    // `out`, for the caller to discard.
    int GetContent(std::ostream& out);
    // The same read written to `output` as it arrives (moved from the socket
    // to the output in the kernel where the system can), and to `copy` as
    // well when one is given; never held whole. Ok, NotFound when the server
    // has no such file, ZOR_RESULT_DISTANT_READ_ERROR when the read failed
    // (its first part may be out already: output.Written() tells), and
    // ZOR_RESULT_WRITE_NOT_ALLOWED when the output took no more, which ends
    // the transfer. The log lines are those of GetContent.
    C_Status SendContent(C_ContentOutput& output, std::ostream* copy);
    // 1 written; 3 refused (HTTP 403/405, FTP "550"); 2 any other failure.
    int SetContent(const std::string& name, const std::string& content);
    // The same with the content of the local file `localFile`,
    // sent in blocks as it is read instead of being held whole. A file that
    // cannot be opened gives 2 and sends nothing; one that changes size
    // during the upload gives 2.
    int SetContentFromFile(const std::string& name, const Poco::Path& localFile);
    // The URI of the file `name` at the location `location`, as a
    // plain read asks for it: the name appended to the location's path as it
    // stands ("/pub/data" + "file.txt" asks for "/pub/datafile.txt"), "\\"
    // read as "/" over HTTP; names go in Latin-1 over HTTP and in UTF-8 over
    // FTP; other schemes keep the location's path.
    static Poco::URI ReadTarget(Poco::URI location, const std::string& name);
    // The URI that a write of `name` goes to, as the writes above
    // resolve it: for reading back what such a write would replace.
    Poco::URI WriteTarget(const std::string& name) const;
    // 1 deleted; 4 refused (HTTP 403/405, FTP "550"); 0 any other failure.
    int Delete(const std::string& name);
    // Downloads the file archive of `name`: name + ".zip" appended
    // to the location's path, "\\" read as "/" over HTTP, spelt as above.
    // The archive goes to the new file `fileUtf8` block by block as it
    // arrives, within the download bounds, never whole into memory. Ok;
    // NotFound when the server has no such archive;
    // ZOR_RESULT_DISTANT_READ_ERROR when it could not be fetched; a failure
    // when the local file could not be written. Failures are logged without
    // the location's login or password.
    C_Status FetchArchive(const std::string& name, const std::string& fileUtf8);
    // Sends the local file `archiveFile` as the file archive
    // of `name`, to the same place FetchArchive reads it from, in blocks as
    // it is read. 1 stored; 3 refused (HTTP 403 or 405, FTP 550: for FTP a
    // missing folder); 2 any other failure, a scheme other than "http" and
    // "ftp" included.
    int StoreArchive(const std::string& name, const Poco::Path& archiveFile);
    // FTP only: the folder `folder`. 1 created; 3 FTP "550"; 2 any
    // other failure.
    int CreateDirectory(const std::string& folder);
    // FTP only: the folder `folder`, its names as listed (UTF-8); names
    // Latin-1 cannot hold are left out, with a log line.
    // 1 listed; 7 the server's listing was empty; 0 failure.
    int ListFiles(const std::string& folder, const std::string& listFormat, EntryList& list);

    // Time-out in seconds for connecting, sending and receiving of every HTTP
    // and FTP session; values below 1 restore the default of 30.
    static void SetTimeout(int seconds);
    static int GetTimeout();

    // The most bytes one download may bring (more fails it, and so does an
    // announced length above it); 0 restores the default. The default is the
    // largest content the host interface's 32-bit sizes can hand over.
    static constexpr unsigned long long kDefaultMaxDownloadSize = 4294967295ull;
    static void SetMaxDownloadSize(unsigned long long bytes);
    static unsigned long long GetMaxDownloadSize();

    // Transport of the reads and writes above. They raise the network
    // layer's exceptions; callers catch them.

    // The whole resource named by `uri` (HTTP GET following redirects, or FTP
    // RETR with the URI's login), within the bounds of C_DownloadBounds: the
    // announced length, the size limit and progress in every time-out.
    static void Download(const Poco::URI& uri, std::string& content);
    static void Download(const Poco::URI& uri, std::ostream& out);
    // Sends one request to the host and port of `server` with `target` as
    // request target, a Content-Length and `body` (when not null) and nothing
    // else; answers the status and leaves the response in `response`.
    static int SendHttpRequest(const Poco::URI& server, const std::string& method,
                               const std::string& target, const std::string* body,
                               Poco::Net::HTTPResponse& response);
    static int SendHttpRequest(const Poco::URI& server, const std::string& method,
                               const std::string& target, C_UploadSource* body,
                               Poco::Net::HTTPResponse& response);
    // Logs in with the user information of `location` and stores `bytes` at
    // `path` (FTP STOR).
    static void FtpStore(const Poco::URI& location, const std::string& path,
                         const std::string& bytes);
    static void FtpStore(const Poco::URI& location, const std::string& path,
                         C_UploadSource& source);
    // Sets the path of `target` to `path` exactly as written (no percent
    // escape in it is decoded).
    static void SetLiteralPath(Poco::URI& target, const std::string& path);
    // True when a failed FTP operation was refused by the server with reply
    // 550 (file unavailable, a missing folder included).
    static bool IsFtpRefusal(const std::exception& error);
    // True when a failed read says the file is not there (HTTP 404 or 410,
    // FTP 550) rather than that it could not be read.
    static bool IsAbsence(const std::exception& error);

  private:
    Poco::URI Resolve(const std::string& name) const;
    // Where the file archive of `name` lies: name + ".zip" appended to the
    // location's path as it stands.
    Poco::URI ArchiveTarget(const std::string& name) const;
    // SetContent's request, whatever the bytes come from.
    int Upload(const std::string& name, C_UploadSource& source);

    Poco::URI uri;
};
