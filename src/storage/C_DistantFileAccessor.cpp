#include "storage/C_DistantFileAccessor.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/NetException.h>
#include <Poco/Timespan.h>

#include <algorithm>
#include <atomic>
#include <istream>
#include <memory>
#include <sstream>

#include "config/Helpers.h"
#include "interface/C_LogManager.h"
#include "storage/C_SecretScrubber.h"
#include "storage/C_TimedFtpSession.h"

namespace {

const int kDefaultTimeout = 30;
const int kMaxRedirects = 10;
std::atomic<int> timeoutSeconds(kDefaultTimeout);

Poco::Timespan Timeout() { return Poco::Timespan(timeoutSeconds.load(), 0); }

// Copies the whole stream in blocks; a stream that broke off (a time-out, a
// reset) is an error, not a short success.
void CopyStream(std::istream& in, std::ostream& out, std::streamsize expected) {
    char block[8192];
    std::streamsize copied = 0;
    while (in.good()) {
        in.read(block, sizeof block);
        std::streamsize got = in.gcount();
        if (got > 0) {
            out.write(block, got);
            copied += got;
        }
    }
    if (in.bad()) throw Poco::IOException("Transfer interrupted");
    if (!out) throw Poco::WriteFileException("Content could not be stored");
    if (expected >= 0 && copied != expected) throw Poco::IOException("Incomplete content");
}

// Runs `work` on a logged-in session; after an error the session is dropped
// at once instead of saying goodbye to a server that may not answer.
template <typename Work>
void WithFtpSession(const Poco::URI& uri, Work&& work) {
    C_TimedFtpSession session(uri, Timeout());
    try {
        work(session);
    } catch (...) {
        session.Abandon();
        throw;
    }
}

std::string ReadList(C_TimedFtpSession& session, const std::string& folder, bool full) {
    std::ostringstream text;
    CopyStream(session.beginList(folder, full), text, -1);
    session.endList();
    return text.str();
}

// Lines end at a line feed; a carriage return before it is not part of the
// line.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool IsDirectoryLine(const std::string& line, const std::string& format) {
    if (format == "Ms-dos" || format == "MS-DOS") return line.find("<DIR>") != std::string::npos;
    if (format == "Unix" || format == "UNIX" || format == "Mac" || format == "MAC") {
        return !line.empty() && line[0] == 'd';
    }
    if (format == "Os2" || format == "OS2") {
        // The field after the size; servers pad the columns with runs of
        // spaces, so fields are separated by any number of them.
        std::istringstream fields(line);
        std::string size;
        std::string kind;
        fields >> size >> kind;
        return kind == "DIR";
    }
    return false;
}

}  // namespace

C_DistantFileAccessor::C_DistantFileAccessor(Poco::URI uri) : uri(std::move(uri)) {}

C_DistantFileAccessor::~C_DistantFileAccessor() = default;

void C_DistantFileAccessor::SetTimeout(int seconds) {
    timeoutSeconds = seconds >= 1 ? seconds : kDefaultTimeout;
}

int C_DistantFileAccessor::GetTimeout() { return timeoutSeconds.load(); }

Poco::URI C_DistantFileAccessor::Resolve(const std::string& name) const {
    // The name is a path and nothing else: taken as URI text, "#", "?", "%"
    // or a ":" in a file name would be read as syntax.
    Poco::URI reference;
    reference.setPath(name);
    Poco::URI resolved(uri);
    resolved.resolve(reference);
    return resolved;
}

int C_DistantFileAccessor::SendHttpRequest(const Poco::URI& server, const std::string& method,
                                           const std::string& target, const std::string* body,
                                           Poco::Net::HTTPResponse& response) {
    Poco::Net::HTTPClientSession session(server.getHost(), server.getPort());
    session.setTimeout(Timeout(), Timeout(), Timeout());
    // Without keep-alive Poco adds a "Connection: Close" header; the session
    // ends after this one exchange anyway.
    session.setKeepAlive(true);
    Poco::Net::HTTPRequest request(method, target.empty() ? "/" : target,
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    if (body) request.setContentLength(static_cast<std::streamsize>(body->size()));
    std::ostream& out = session.sendRequest(request);
    if (body) out.write(body->data(), static_cast<std::streamsize>(body->size()));
    out.flush();
    if (!out) throw Poco::IOException("Request could not be sent");
    std::istream& in = session.receiveResponse(response);
    // The reply body is of no use but is read so the exchange ends cleanly.
    std::ostringstream discard;
    try {
        CopyStream(in, discard, -1);
    } catch (const Poco::Exception&) {
    }
    return static_cast<int>(response.getStatus());
}

void C_DistantFileAccessor::Download(const Poco::URI& source, std::ostream& out) {
    const std::string& scheme = source.getScheme();
    if (scheme == "ftp") {
        WithFtpSession(source, [&](C_TimedFtpSession& session) {
            CopyStream(session.beginDownload(source.getPath()), out, -1);
            session.endDownload();
        });
        return;
    }
    if (scheme != "http") throw Poco::UnknownURISchemeException(C_SecretScrubber::UriText(source));
    Poco::URI current(source);
    for (int redirects = 0;; ++redirects) {
        Poco::Net::HTTPClientSession session(current.getHost(), current.getPort());
        session.setTimeout(Timeout(), Timeout(), Timeout());
        session.setKeepAlive(true);
        std::string target = current.getPathAndQuery();
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET,
                                       target.empty() ? "/" : target,
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        std::istream& in = session.receiveResponse(response);
        Poco::Net::HTTPResponse::HTTPStatus status = response.getStatus();
        bool redirect = status == Poco::Net::HTTPResponse::HTTP_MOVED_PERMANENTLY ||
                        status == Poco::Net::HTTPResponse::HTTP_FOUND ||
                        status == Poco::Net::HTTPResponse::HTTP_SEE_OTHER ||
                        status == Poco::Net::HTTPResponse::HTTP_TEMPORARY_REDIRECT ||
                        status == Poco::Net::HTTPResponse::HTTP_PERMANENT_REDIRECT;
        if (redirect && response.has("Location") && redirects < kMaxRedirects) {
            Poco::URI next(current);
            next.resolve(response.get("Location"));
            if (next.getScheme() != "http") {
                throw Poco::Net::UnsupportedRedirectException(C_SecretScrubber::UriText(next));
            }
            current = next;
            continue;
        }
        if (status != Poco::Net::HTTPResponse::HTTP_OK) {
            throw Poco::Net::HTTPException(response.getReason(),
                                           C_SecretScrubber::UriText(current));
        }
        CopyStream(in, out, response.hasContentLength() ? response.getContentLength() : -1);
        return;
    }
}

void C_DistantFileAccessor::FtpStore(const Poco::URI& location, const std::string& path,
                                     const std::string& bytes) {
    WithFtpSession(location, [&](C_TimedFtpSession& session) {
        std::ostream& out = session.beginUpload(path);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) throw Poco::IOException("Upload interrupted");
        session.endUpload();
    });
}

bool C_DistantFileAccessor::IsFtpRefusal(const Poco::Exception& error) {
    // Only a reply of the server counts; a port or address that happens to
    // hold "550" in a connection error does not.
    return dynamic_cast<const Poco::Net::FTPException*>(&error) != nullptr &&
           error.displayText().find("550") != std::string::npos;
}

int C_DistantFileAccessor::GetContent(std::string& content) {
    C_LogManager* log = C_LogManager::GetInstance();
    try {
        std::ostringstream out;
        Download(uri, out);
        content = out.str();
        log->Information("Content of file successfully read at URI %s",
                         C_SecretScrubber::UriText(uri).c_str());
        return 1;
    } catch (const Poco::Exception& error) {
        log->Error("%s", C_SecretScrubber::Scrub(error.displayText(), uri).c_str());
    } catch (const std::exception& error) {
        log->Error("%s", C_SecretScrubber::Scrub(error.what(), uri).c_str());
    }
    return 5;
}

int C_DistantFileAccessor::SetContent(const std::string& name, const std::string& content) {
    C_LogManager* log = C_LogManager::GetInstance();
    const std::string& scheme = uri.getScheme();
    if (scheme == "http") {
        try {
            std::string path(name);
            std::replace(path.begin(), path.end(), '\\', '/');
            Poco::URI resolved = Resolve(path);
            Poco::Net::HTTPResponse response;
            int status = SendHttpRequest(uri, Poco::Net::HTTPRequest::HTTP_PUT,
                                         resolved.getPathAndQuery(), &content, response);
            if (status >= 200 && status <= 299) {
                log->Information("Content of file successfully written to URI %s",
                                 C_SecretScrubber::UriText(resolved).c_str());
                return 1;
            }
            if (status == 403 || status == 405) {
                log->Information(
                    "Failed to set content file to URI %s: %s",
                    C_SecretScrubber::UriText(resolved).c_str(),
                    Poco::Net::HTTPResponse::getReasonForStatus(response.getStatus()).c_str());
                return 3;
            }
        } catch (...) {
        }
        return 2;
    }
    if (scheme == "ftp") {
        try {
            Poco::URI resolved = Resolve(Helpers::ToUtf8(name));
            FtpStore(uri, resolved.getPath(), content);
            log->Information("Content of file successfully written to URI %s",
                             C_SecretScrubber::UriText(resolved).c_str());
            return 1;
        } catch (const Poco::Exception& error) {
            log->Information("%s", C_SecretScrubber::Scrub(error.displayText(), uri).c_str());
            return IsFtpRefusal(error) ? 3 : 2;
        } catch (const std::exception& error) {
            log->Information("%s", C_SecretScrubber::Scrub(error.what(), uri).c_str());
        }
    }
    return 2;
}

int C_DistantFileAccessor::Delete(const std::string& name) {
    C_LogManager* log = C_LogManager::GetInstance();
    const std::string& scheme = uri.getScheme();
    if (scheme == "ftp") {
        try {
            Poco::URI resolved = Resolve(name);
            WithFtpSession(uri,
                           [&](C_TimedFtpSession& session) { session.remove(resolved.getPath()); });
            log->Information("File successfully deleted from URI %s",
                             C_SecretScrubber::UriText(resolved).c_str());
            return 1;
        } catch (const Poco::Exception& error) {
            return IsFtpRefusal(error) ? 4 : 0;
        } catch (...) {
        }
        return 0;
    }
    if (scheme == "http") {
        try {
            std::string path(name);
            std::replace(path.begin(), path.end(), '\\', '/');
            Poco::URI resolved = Resolve(path);
            Poco::Net::HTTPResponse response;
            int status = SendHttpRequest(uri, Poco::Net::HTTPRequest::HTTP_DELETE,
                                         resolved.getPathAndQuery(), nullptr, response);
            if (status == 200 || status == 204) {
                log->Information("File successfully deleted from URI %s",
                                 C_SecretScrubber::UriText(resolved).c_str());
                return 1;
            }
            if (status == 403 || status == 405) {
                log->Information(
                    "Failed to delete file from URI %s: Forbidden or method not allowed",
                    C_SecretScrubber::UriText(resolved).c_str());
                return 4;
            }
        } catch (...) {
        }
    }
    return 0;
}

int C_DistantFileAccessor::CreateDirectory(const std::string& folder) {
    if (uri.getScheme() != "ftp") return 2;
    C_LogManager* log = C_LogManager::GetInstance();
    try {
        Poco::URI resolved = Resolve(folder);
        WithFtpSession(
            uri, [&](C_TimedFtpSession& session) { session.createDirectory(resolved.getPath()); });
        log->Information("Directory successfully created into URI %s",
                         C_SecretScrubber::UriText(resolved).c_str());
        return 1;
    } catch (const Poco::Exception& error) {
        log->Information("%s", C_SecretScrubber::Scrub(error.displayText(), uri).c_str());
        return IsFtpRefusal(error) ? 3 : 2;
    } catch (const std::exception& error) {
        log->Information("%s", C_SecretScrubber::Scrub(error.what(), uri).c_str());
    }
    return 2;
}

int C_DistantFileAccessor::ListFiles(const std::string& folder, const std::string& listFormat,
                                     EntryList& list) {
    if (uri.getScheme() != "ftp") return 0;
    C_LogManager* log = C_LogManager::GetInstance();
    const std::string uriText = C_SecretScrubber::UriText(uri);
    std::string names;
    std::string full;
    bool empty = false;
    try {
        WithFtpSession(uri, [&](C_TimedFtpSession& session) {
            names = ReadList(session, folder, false);
            if (names.empty()) {
                empty = true;
                return;
            }
            full = ReadList(session, folder, true);
            empty = full.empty();
        });
    } catch (const Poco::Exception& error) {
        log->Information("List of files in  %s failed: %s", uriText.c_str(),
                         C_SecretScrubber::Scrub(error.displayText(), uri).c_str());
        return 0;
    } catch (const std::exception& error) {
        log->Information("List of files in  %s failed: %s", uriText.c_str(),
                         C_SecretScrubber::Scrub(error.what(), uri).c_str());
        return 0;
    }
    if (empty) {
        log->Information("List of files EMPTY in %s", uriText.c_str());
        return 7;
    }
    const std::vector<std::string> nameLines = SplitLines(names);
    for (const std::string& line : SplitLines(full)) {
        try {
            // The first name of the short list that occurs in the line wins.
            const std::string* found = nullptr;
            for (const std::string& name : nameLines) {
                if (line.find(name) != std::string::npos) {
                    found = &name;
                    break;
                }
            }
            if (!found || found->empty()) continue;
            list.emplace_back(*found, IsDirectoryLine(line, listFormat));
        } catch (...) {
            // A line that cannot be handled is left out; the others are listed.
        }
    }
    log->Information("List of files successfully retreived from URI %s", uriText.c_str());
    return 1;
}
