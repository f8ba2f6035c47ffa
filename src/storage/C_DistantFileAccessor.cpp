#include "storage/C_DistantFileAccessor.h"

#include <Poco/Buffer.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/NetException.h>
#include <Poco/Timespan.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <istream>
#include <memory>
#include <ostream>

#include "config/C_NameCheck.h"
#include "config/Helpers.h"
#include "platform/C_LogManager.h"
#include "platform/C_Platform.h"
#include "storage/C_ContentOutput.h"
#include "storage/C_DownloadBounds.h"
#include "storage/C_FtpListing.h"
#include "storage/C_SecretScrubber.h"
#include "storage/C_TimedFtpSession.h"
#include "storage/C_UploadSource.h"

namespace {

const int kDefaultTimeout = 30;
const int kMaxRedirects = 10;
std::atomic<int> timeoutSeconds(kDefaultTimeout);
std::atomic<unsigned long long> maxDownloadSize(C_DistantFileAccessor::kDefaultMaxDownloadSize);

Poco::Timespan Timeout() { return Poco::Timespan(timeoutSeconds.load(), 0); }

C_DownloadBounds NewBounds() {
    return C_DownloadBounds(maxDownloadSize.load(), std::chrono::seconds(timeoutSeconds.load()));
}

const int kBlock = 1 << 20;

// Where the bytes of a download go, in order: a string in memory, or a
// stream (a working copy) written block by block as they arrive.
class StringSink {
  public:
    explicit StringSink(std::string& target) : content(target) { content.clear(); }
    // A length announced ahead (never beyond the download limit: the bounds
    // refuse a larger one first) spares the regrowth of the buffer.
    void Expect(unsigned long long length) {
        if (length > 0 && length < content.max_size()) content.reserve(static_cast<size_t>(length));
    }
    void Append(const char* bytes, size_t count) { content.append(bytes, count); }
    size_t Size() const { return content.size(); }
    bool Splices() const { return false; }
    int SpliceFrom(Poco::Net::StreamSocket&, size_t) { return 0; }

  private:
    std::string& content;
};

class StreamSink {
  public:
    explicit StreamSink(std::ostream& target) : out(target) {}
    void Expect(unsigned long long) {}
    // A failed write leaves the stream failed for the caller to see; the
    // transfer itself goes on to its end, as a download into memory would.
    void Append(const char* bytes, size_t count) {
        if (out) out.write(bytes, static_cast<std::streamsize>(count));
        size += count;
    }
    size_t Size() const { return size; }
    bool Splices() const { return false; }
    int SpliceFrom(Poco::Net::StreamSocket&, size_t) { return 0; }

  private:
    std::ostream& out;
    size_t size = 0;
};

// Raised when the output of a download written out takes no more.
class OutputRefused : public std::exception {
  public:
    const char* what() const noexcept override { return "The output takes no more"; }
};

// The bytes of a download written out as they arrive (and to `copy` as well
// when one is given). Into a blocking pipe, and without a copy, they are
// moved from the socket in the kernel; otherwise they pass through a block.
class OutputSink {
  public:
    OutputSink(C_ContentOutput& target, std::ostream* copy)
        : output(target), copy(copy), pipe(copy == nullptr ? target.PipeDescriptor() : -1) {}
    void Expect(unsigned long long length) { output.Expect(length); }
    void Append(const char* bytes, size_t count) {
        if (count == 0) return;
        if (copy != nullptr && *copy) copy->write(bytes, static_cast<std::streamsize>(count));
        if (!output.Write(bytes, count)) throw OutputRefused();
        size += count;
    }
    size_t Size() const { return size; }
    bool Splices() const { return pipe >= 0; }
    // Takes at most `most` bytes that arrive on `socket` to the output;
    // answers how many, 0 once the peer has closed. Errors are raised as the
    // network layer raises them.
    int SpliceFrom(Poco::Net::StreamSocket& socket, size_t most) {
        if (pipe >= 0) {
            size_t moved = 0;
            switch (C_Platform::SpliceToPipe(static_cast<intptr_t>(socket.impl()->sockfd()), pipe,
                                             most, moved)) {
                case C_Platform::SpliceResult::kMoved:
                    output.Moved(moved);
                    size += moved;
                    return static_cast<int>(moved);
                case C_Platform::SpliceResult::kEnd:
                    return 0;
                case C_Platform::SpliceResult::kTimedOut:
                    throw Poco::TimeoutException();
                case C_Platform::SpliceResult::kReset:
                    throw Poco::Net::ConnectionResetException();
                case C_Platform::SpliceResult::kWriteFailed:
                    output.SetFailed();
                    throw OutputRefused();
                case C_Platform::SpliceResult::kReadFailed:
                    throw Poco::IOException("Transfer interrupted");
                case C_Platform::SpliceResult::kUnsupported:
                    pipe = -1;
                    break;
            }
        }
        if (block.empty()) block.resize(kBlock);
        int got = socket.receiveBytes(block.data(),
                                      static_cast<int>(std::min<size_t>(most, block.size())));
        if (got > 0) Append(block.data(), static_cast<size_t>(got));
        return got < 0 ? 0 : got;
    }

  private:
    C_ContentOutput& output;
    std::ostream* copy;
    int pipe;
    std::vector<char> block;
    size_t size = 0;
};

// The most one move from a socket may take: a block, and never much beyond
// what the bounds still keep (one byte more shows that the server sends too
// much).
size_t SplicedBlock(const C_DownloadBounds& bounds) {
    return static_cast<size_t>(std::min<std::uint64_t>(kBlock, bounds.Room() + 1));
}

// Reads a body of known length straight from the session's socket in large
// blocks (Poco's response stream reads 4 KiB at a time); what the session
// already buffered with the header comes first. A body that breaks off
// early is an error, not a short success.
template <typename Sink>
void ReceiveBody(Poco::Net::HTTPClientSession& session, unsigned long long length,
                 C_DownloadBounds& bounds, Sink& content) {
    bounds.Announce(length);
    content.Expect(length);
    Poco::Buffer<char> buffered(0);
    session.drainBuffer(buffered);
    bounds.Take(buffered.size());
    content.Append(buffered.begin(), buffered.size());
    std::vector<char> block(content.Splices() ? 0 : kBlock);
    while (bounds.Received() < length) {
        unsigned long long left = length - bounds.Received();
        int want = static_cast<int>(left < static_cast<unsigned long long>(kBlock) ? left : kBlock);
        if (content.Splices()) {
            // Never more than the announced length is asked for.
            int got = content.SpliceFrom(session.socket(), static_cast<size_t>(want));
            if (got <= 0) throw Poco::IOException("Incomplete content");
            bounds.Take(static_cast<size_t>(got));
            continue;
        }
        int got = session.socket().receiveBytes(block.data(), want);
        if (got <= 0) throw Poco::IOException("Incomplete content");
        bounds.Take(static_cast<size_t>(got));
        content.Append(block.data(), static_cast<size_t>(got));
    }
}

// A body that runs to the end of the connection is read as one of known
// length is, straight from the socket, until the server closes.
template <typename Sink>
void ReceiveUntilClose(Poco::Net::HTTPClientSession& session, C_DownloadBounds& bounds,
                       Sink& content) {
    Poco::Buffer<char> buffered(0);
    session.drainBuffer(buffered);
    bounds.Take(buffered.size());
    content.Append(buffered.begin(), buffered.size());
    std::vector<char> block(content.Splices() ? 0 : kBlock);
    for (;;) {
        if (content.Splices()) {
            int got = content.SpliceFrom(session.socket(), SplicedBlock(bounds));
            if (got == 0) return;
            bounds.Take(static_cast<size_t>(got));
            continue;
        }
        int got = session.socket().receiveBytes(block.data(), kBlock);
        if (got < 0) throw Poco::IOException("Transfer interrupted");
        if (got == 0) return;
        bounds.Take(static_cast<size_t>(got));
        content.Append(block.data(), static_cast<size_t>(got));
    }
}

// A chunked body goes through Poco's stream, which decodes it. Each turn
// takes what one receive brought (one byte waited for, the rest already
// buffered), so that the bounds see a trickle as it comes instead of after
// a whole block.
template <typename Sink>
void ReadStream(std::istream& in, C_DownloadBounds& bounds, Sink& content) {
    // The network layer's own error (a reset, a time-out) is the reason
    // worth logging; without this the stream would only turn bad.
    in.exceptions(std::ios::badbit);
    // Large enough to take the stream's whole buffer in one turn.
    std::vector<char> block(kBlock);
    while (in.read(block.data(), 1)) {
        std::streamsize got =
            1 + in.readsome(block.data() + 1, static_cast<std::streamsize>(block.size() - 1));
        bounds.Take(static_cast<size_t>(got));
        content.Append(block.data(), static_cast<size_t>(got));
    }
    if (in.bad()) throw Poco::IOException("Transfer interrupted");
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

}  // namespace

C_DistantFileAccessor::C_DistantFileAccessor(Poco::URI uri) : uri(std::move(uri)) {}

C_DistantFileAccessor::~C_DistantFileAccessor() = default;

void C_DistantFileAccessor::SetTimeout(int seconds) {
    timeoutSeconds = seconds >= 1 ? seconds : kDefaultTimeout;
}

int C_DistantFileAccessor::GetTimeout() { return timeoutSeconds.load(); }

void C_DistantFileAccessor::SetMaxDownloadSize(unsigned long long bytes) {
    maxDownloadSize = bytes >= 1 ? bytes : kDefaultMaxDownloadSize;
}

unsigned long long C_DistantFileAccessor::GetMaxDownloadSize() { return maxDownloadSize.load(); }

void C_DistantFileAccessor::SetLiteralPath(Poco::URI& target, const std::string& path) {
    // Poco::URI::setPath decodes percent escapes; escaped first, every
    // character of the path comes through as it is.
    std::string escaped;
    Poco::URI::encode(path, "", escaped);
    target.setPath(escaped);
}

Poco::URI C_DistantFileAccessor::Resolve(const std::string& name) const {
    // The name is a path and nothing else: taken as URI text, "#", "?", "%"
    // or a ":" in a file name would be read as syntax.
    Poco::URI reference;
    SetLiteralPath(reference, name);
    Poco::URI resolved(uri);
    resolved.resolve(reference);
    return resolved;
}

namespace {

// A name as it travels to the server of `scheme`, for every read, write,
// delete and listing alike, so that a file is found under the name it was
// stored under: FTP servers get the names in UTF-8, HTTP and other servers
// in Latin-1, the hosts' own spelling.
std::string WireName(const std::string& scheme, const std::string& name) {
    return scheme == "ftp" ? name : Helpers::ToLatin1(name);
}

}  // namespace

Poco::URI C_DistantFileAccessor::ReadTarget(Poco::URI location, const std::string& name) {
    const std::string& scheme = location.getScheme();
    // Literal, as the writes are: a "%" in a name is a character of the name,
    // so that what was stored under it reads back.
    if (scheme == "http") {
        std::string path(WireName(scheme, name));
        std::replace(path.begin(), path.end(), '\\', '/');
        SetLiteralPath(location, location.getPath() + path);
    } else if (scheme == "ftp") {
        SetLiteralPath(location, location.getPath() + WireName(scheme, name));
    }
    return location;
}

Poco::URI C_DistantFileAccessor::ArchiveTarget(const std::string& name) const {
    const std::string& scheme = uri.getScheme();
    std::string archiveName = WireName(scheme, name + ".zip");
    if (scheme == "http") std::replace(archiveName.begin(), archiveName.end(), '\\', '/');
    Poco::URI target(uri);
    SetLiteralPath(target, uri.getPath() + archiveName);
    return target;
}

Poco::URI C_DistantFileAccessor::WriteTarget(const std::string& name) const {
    const std::string& scheme = uri.getScheme();
    std::string path = WireName(scheme, name);
    if (scheme == "http") std::replace(path.begin(), path.end(), '\\', '/');
    return Resolve(path);
}

int C_DistantFileAccessor::SendHttpRequest(const Poco::URI& server, const std::string& method,
                                           const std::string& target, const std::string* body,
                                           Poco::Net::HTTPResponse& response) {
    if (!body) {
        return SendHttpRequest(server, method, target, static_cast<C_UploadSource*>(nullptr),
                               response);
    }
    C_UploadSource source(*body);
    return SendHttpRequest(server, method, target, &source, response);
}

int C_DistantFileAccessor::SendHttpRequest(const Poco::URI& server, const std::string& method,
                                           const std::string& target, C_UploadSource* body,
                                           Poco::Net::HTTPResponse& response) {
    C_Platform::StartNetwork();
    Poco::Net::HTTPClientSession session(server.getHost(), server.getPort());
    session.setTimeout(Timeout(), Timeout(), Timeout());
    // Without keep-alive Poco adds a "Connection: Close" header; the session
    // ends after this one exchange anyway.
    session.setKeepAlive(true);
    Poco::Net::HTTPRequest request(method, target.empty() ? "/" : target,
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    if (body) request.setContentLength64(static_cast<Poco::Int64>(body->Size()));
    // Poco holds the header of a request with a length in the body stream.
    std::ostream& header = session.sendRequest(request);
    header.flush();
    if (!header) throw Poco::IOException("Request could not be sent");
    // The header is out; the body goes straight to the socket in large
    // blocks (Poco's request stream writes 4 KiB at a time).
    if (body) body->SendTo(session.socket());
    session.receiveResponse(response);
    // The session ends here, so the reply body is left unread.
    return static_cast<int>(response.getStatus());
}

namespace {

template <typename Sink>
void DownloadInto(const Poco::URI& source, Sink& content) {
    const std::string& scheme = source.getScheme();
    if (scheme == "ftp") {
        // Each block goes on to the content as it arrives; a transfer that
        // breaks off raises after its first part was taken, and the caller
        // drops that part.
        WithFtpSession(source, [&](C_TimedFtpSession& session) {
            const std::string& path = source.getPath();
            C_DownloadBounds bounds = NewBounds();
            // Servers that give no size (or refuse SIZE) announce nothing.
            unsigned long long size = session.RemoteSize(path);
            if (size > 0) {
                bounds.Announce(size);
                content.Expect(size);
            }
            if (content.Splices()) {
                session.Retrieve(path, [&content, &bounds](Poco::Net::StreamSocket& data) {
                    int got = content.SpliceFrom(data, SplicedBlock(bounds));
                    if (got <= 0) return false;
                    bounds.Take(static_cast<size_t>(got));
                    return true;
                });
                return;
            }
            session.Retrieve(path, [&content, &bounds](const char* bytes, size_t count) {
                bounds.Take(count);
                content.Append(bytes, count);
            });
        });
        return;
    }
    if (scheme != "http") throw Poco::UnknownURISchemeException(C_SecretScrubber::UriText(source));
    Poco::URI current(source);
    C_Platform::StartNetwork();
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
            // The status goes with the error, so that "no such file" can be
            // told from a failed read.
            throw Poco::Net::HTTPException(response.getReason(), C_SecretScrubber::UriText(current),
                                           static_cast<int>(status));
        }
        C_DownloadBounds bounds = NewBounds();
        bool chunked = response.getChunkedTransferEncoding();
        if (chunked) {
            ReadStream(in, bounds, content);
        } else if (response.hasContentLength()) {
            Poco::Int64 length = response.getContentLength64();
            if (length < 0) throw Poco::Net::MessageException("Invalid Content-Length");
            ReceiveBody(session, static_cast<unsigned long long>(length), bounds, content);
        } else {
            ReceiveUntilClose(session, bounds, content);
        }
        return;
    }
}

}  // namespace

void C_DistantFileAccessor::Download(const Poco::URI& source, std::string& content) {
    StringSink sink(content);
    DownloadInto(source, sink);
}

void C_DistantFileAccessor::Download(const Poco::URI& source, std::ostream& out) {
    StreamSink sink(out);
    DownloadInto(source, sink);
}

void C_DistantFileAccessor::FtpStore(const Poco::URI& location, const std::string& path,
                                     const std::string& bytes) {
    C_UploadSource source(bytes);
    FtpStore(location, path, source);
}

void C_DistantFileAccessor::FtpStore(const Poco::URI& location, const std::string& path,
                                     C_UploadSource& source) {
    WithFtpSession(location, [&](C_TimedFtpSession& session) { session.Store(path, source); });
}

bool C_DistantFileAccessor::IsFtpRefusal(const std::exception& error) {
    // Only a reply of the server counts; a port or address that happens to
    // hold "550" in a connection error does not.
    const auto* reply = dynamic_cast<const Poco::Net::FTPException*>(&error);
    return reply != nullptr && reply->displayText().find("550") != std::string::npos;
}

bool C_DistantFileAccessor::IsAbsence(const std::exception& error) {
    const auto* http = dynamic_cast<const Poco::Net::HTTPException*>(&error);
    if (http != nullptr) {
        return http->code() == Poco::Net::HTTPResponse::HTTP_NOT_FOUND ||
               http->code() == Poco::Net::HTTPResponse::HTTP_GONE;
    }
    return IsFtpRefusal(error);
}

namespace {

// The text of a failed operation on `uri`, with no secret of the URI in it.
std::string FailureText(const std::exception& error, const Poco::URI& uri) {
    const auto* poco = dynamic_cast<const Poco::Exception*>(&error);
    return C_SecretScrubber::Scrub(poco ? poco->displayText() : std::string(error.what()), uri);
}

// Logs a failed FTP write (a file or a folder) and answers 3 when the server
// refused it (reply 550), 2 otherwise.
int FtpWriteFailure(const std::exception& error, const Poco::URI& uri) {
    C_LogManager::GetInstance()->Information("%s", FailureText(error, uri).c_str());
    return C_DistantFileAccessor::IsFtpRefusal(error) ? 3 : 2;
}

// Runs one read of `uri` and reports it: 1 read, 6 the server has no such
// file, 5 failed, with the log line of each and no secret of the URI in it.
template <typename Read>
int ReportedRead(const Poco::URI& uri, Read&& read) {
    C_LogManager* log = C_LogManager::GetInstance();
    try {
        read();
        log->Information("Content of file successfully read at URI %s",
                         C_SecretScrubber::UriText(uri).c_str());
        return 1;
    } catch (const std::exception& error) {
        log->Error("%s", FailureText(error, uri).c_str());
        if (C_DistantFileAccessor::IsAbsence(error)) return 6;
    }
    return 5;
}

}  // namespace

int C_DistantFileAccessor::GetContent(std::string& content) {
    // Only a complete read replaces what `content` held.
    std::string read;
    int answer = ReportedRead(uri, [&]() { Download(uri, read); });
    if (answer == 1) content.swap(read);
    return answer;
}

int C_DistantFileAccessor::GetContent(std::ostream& out) {
    return ReportedRead(uri, [&]() { Download(uri, out); });
}

C_Status C_DistantFileAccessor::SendContent(C_ContentOutput& output, std::ostream* copy) {
    bool refused = false;
    const int answer = ReportedRead(uri, [&]() {
        try {
            OutputSink sink(output, copy);
            DownloadInto(uri, sink);
        } catch (const OutputRefused&) {
            // The output failed, not the read: the read is reported as one
            // into a working copy would be.
            refused = true;
        }
    });
    if (refused) return C_Status(ZOR_RESULT_WRITE_NOT_ALLOWED);
    if (answer == 1) return C_Status::Ok();
    return answer == 6 ? C_Status::NotFound() : C_Status(ZOR_RESULT_DISTANT_READ_ERROR);
}

int C_DistantFileAccessor::SetContent(const std::string& name, const std::string& content) {
    C_UploadSource source(content);
    return Upload(name, source);
}

int C_DistantFileAccessor::SetContentFromFile(const std::string& name,
                                              const Poco::Path& localFile) {
    const std::string& scheme = uri.getScheme();
    if (scheme != "http" && scheme != "ftp") return 2;
    C_UploadSource source;
    std::string error;
    if (!source.OpenFile(localFile.toString(), error)) {
        C_LogManager::GetInstance()->Error("%s", error.c_str());
        return 2;
    }
    return Upload(name, source);
}

int C_DistantFileAccessor::Upload(const std::string& name, C_UploadSource& source) {
    C_LogManager* log = C_LogManager::GetInstance();
    const std::string& scheme = uri.getScheme();
    if (scheme == "http") {
        try {
            Poco::URI resolved = WriteTarget(name);
            Poco::Net::HTTPResponse response;
            int status = SendHttpRequest(uri, Poco::Net::HTTPRequest::HTTP_PUT,
                                         resolved.getPathAndQuery(), &source, response);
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
        } catch (const Poco::ReadFileException& error) {
            // Failures of the network stay silent; a local file that could
            // not be sent as it was is worth a line.
            log->Error("%s", error.displayText().c_str());
        } catch (...) {
        }
        return 2;
    }
    if (scheme == "ftp") {
        try {
            Poco::URI resolved = WriteTarget(name);
            FtpStore(uri, resolved.getPath(), source);
            log->Information("Content of file successfully written to URI %s",
                             C_SecretScrubber::UriText(resolved).c_str());
            return 1;
        } catch (const std::exception& error) {
            return FtpWriteFailure(error, uri);
        }
    }
    return 2;
}

int C_DistantFileAccessor::Delete(const std::string& name) {
    C_LogManager* log = C_LogManager::GetInstance();
    const std::string& scheme = uri.getScheme();
    if (scheme == "ftp") {
        try {
            Poco::URI resolved = Resolve(WireName("ftp", name));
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
            Poco::URI resolved = WriteTarget(name);
            Poco::Net::HTTPResponse response;
            int status = SendHttpRequest(uri, Poco::Net::HTTPRequest::HTTP_DELETE,
                                         resolved.getPathAndQuery(),
                                         static_cast<C_UploadSource*>(nullptr), response);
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
        Poco::URI resolved = Resolve(WireName("ftp", folder));
        WithFtpSession(
            uri, [&](C_TimedFtpSession& session) { session.createDirectory(resolved.getPath()); });
        log->Information("Directory successfully created into URI %s",
                         C_SecretScrubber::UriText(resolved).c_str());
        return 1;
    } catch (const std::exception& error) {
        return FtpWriteFailure(error, uri);
    }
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
            names = session.List(WireName("ftp", folder), false);
            if (names.empty()) {
                empty = true;
                return;
            }
            full = session.List(WireName("ftp", folder), true);
            empty = full.empty();
        });
    } catch (const std::exception& error) {
        log->Information("List of files in  %s failed: %s", uriText.c_str(),
                         FailureText(error, uri).c_str());
        return 0;
    }
    if (empty) {
        log->Information("List of files EMPTY in %s", uriText.c_str());
        return 7;
    }
    C_FtpListing::EntryList parsed;
    try {
        C_FtpListing::Parse(names, full, listFormat, parsed);
    } catch (const std::exception& error) {
        log->Information("List of files in  %s failed: %s", uriText.c_str(), error.what());
        return 0;
    }
    // A name that would leave the folder (or that no file system holds) is
    // one no host may ask for.
    const std::size_t limit = C_Platform::MaxPathBytes();
    for (const auto& entry : parsed) {
        const C_NameCheck::Verdict verdict = entry.second
                                                 ? C_NameCheck::CheckFolderName(entry.first, limit)
                                                 : C_NameCheck::CheckFileName(entry.first, limit);
        if (verdict != C_NameCheck::Verdict::kAccepted) {
            log->ErrorVerbatim("Name '%s' listed by %s left out: %s.", entry.first.c_str(),
                               uriText.c_str(), C_NameCheck::Reason(verdict));
            continue;
        }
        // Listed names travel in UTF-8, as requests send them; hosts name
        // files in Latin-1. A name Latin-1 cannot hold is one no host can
        // ask for: it is left out here, never cut short into another name.
        if (!Helpers::IsLatin1AsUtf8(entry.first)) {
            log->Error("Name '%s' listed by %s left out: it has no Latin-1 form.",
                       entry.first.c_str(), uriText.c_str());
            continue;
        }
        list.emplace_back(entry.first, entry.second);
    }
    log->Information("List of files successfully retreived from URI %s", uriText.c_str());
    return 1;
}

C_Status C_DistantFileAccessor::FetchArchive(const std::string& name, const std::string& fileUtf8) {
    C_LogManager* log = C_LogManager::GetInstance();
    const Poco::URI target = ArchiveTarget(name);
    // Unbuffered: each block received is one write.
    std::filesystem::path file;
    try {
        // A name that is no UTF-8 cannot be spelt for the system.
        file = std::filesystem::u8path(fileUtf8);
    } catch (const std::exception& error) {
        log->Error("%s", error.what());
        return C_Status::Failure();
    }
    std::ofstream out;
    out.rdbuf()->pubsetbuf(nullptr, 0);
    out.open(file, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
        log->ErrorVerbatim("Cannot fetch archive into %s", fileUtf8.c_str());
        return C_Status::Failure();
    }
    try {
        Download(target, out);
    } catch (const std::exception& error) {
        log->Error("%s", FailureText(error, target).c_str());
        return IsAbsence(error) ? C_Status::NotFound() : C_Status(ZOR_RESULT_DISTANT_READ_ERROR);
    }
    out.close();
    if (!out.good()) {
        log->ErrorVerbatim("Cannot fetch archive into %s", fileUtf8.c_str());
        return C_Status::Failure();
    }
    return C_Status::Ok();
}

int C_DistantFileAccessor::StoreArchive(const std::string& name, const Poco::Path& archiveFile) {
    C_LogManager* log = C_LogManager::GetInstance();
    const std::string& scheme = uri.getScheme();
    if (scheme != "http" && scheme != "ftp") {
        log->Error("Unknown sheme for URI %s", C_SecretScrubber::UriText(uri).c_str());
        return 2;
    }
    C_UploadSource source;
    std::string error;
    if (!source.OpenFile(archiveFile.toString(), error)) {
        log->Error("%s", error.c_str());
        return 2;
    }
    Poco::URI target = ArchiveTarget(name);
    if (scheme == "ftp") {
        try {
            FtpStore(uri, target.getPath(), source);
        } catch (const std::exception& failure) {
            return IsFtpRefusal(failure) ? 3 : 2;
        }
        log->Information("Content of %s successfully compressed and written to URI %s",
                         name.c_str(), C_SecretScrubber::UriText(uri).c_str());
        return 1;
    }
    target.setQuery("");
    target.setFragment("");
    int status = 0;
    try {
        Poco::Net::HTTPResponse response;
        status = SendHttpRequest(uri, Poco::Net::HTTPRequest::HTTP_PUT, target.getPathAndQuery(),
                                 &source, response);
    } catch (const std::exception& failure) {
        log->Error("%s", FailureText(failure, uri).c_str());
        return 2;
    }
    if (status >= 200 && status <= 299) {
        log->Information("Content of %s successfully compressed and written to URI %s",
                         name.c_str(), C_SecretScrubber::UriText(uri).c_str());
        return 1;
    }
    if (status == 403 || status == 405) {
        log->Information(
            "Failed to set compressed content %s to URI %s: Forbidden or method not allowed",
            name.c_str(), C_SecretScrubber::UriText(target).c_str());
        return 3;
    }
    return 2;
}
