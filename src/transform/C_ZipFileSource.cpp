/*
 * Lets libzip read and rewrite an archive file through a custom source. Create hands libzip a
 * state object, and libzip drives it by commands that arrive in Callback and are carried out in
 * Handle. Reads go through a buffered window over the existing file, while writes go to a
 * temporary file in the same folder. A commit renames that file over the archive, and a rollback
 * deletes it, so the archive's own bytes are not modified in place. Reading and writing keep
 * separate streams and positions, which allows libzip to copy old entries while it writes the new
 * archive.
 */
#include "transform/C_ZipFileSource.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/C_Platform.h"

namespace {

// 1 << 20 is 1048576 bytes, used for both the read window and the write stream's buffer.
const std::size_t kBuffer = 1 << 20;

std::string FolderOf(const std::string& path) {
    std::string::size_type slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

// On success the state belongs to the source and goes away with ZIP_SOURCE_FREE; on failure no
// source exists to free it, so it is deleted here.
zip_source_t* C_ZipFileSource::Create(const std::string& pathUtf8, zip_error_t* error) {
    C_ZipFileSource* state = new C_ZipFileSource(pathUtf8);
    zip_source_t* source = zip_source_function_create(&C_ZipFileSource::Callback, state, error);
    if (source == nullptr) delete state;
    return source;
}

// Size and time are taken once, here, and the size later bounds reads and seeks. A missing file is
// no error: it only leaves `exists` false.
C_ZipFileSource::C_ZipFileSource(const std::string& pathUtf8) : path(pathUtf8) {
    zip_error_init(&error);
    try {
        Poco::File file(path);
        if (file.exists() && file.isFile()) {
            exists = true;
            size = file.getSize();
            mtime = file.getLastModified().epochTime();
        }
    } catch (...) {
        // Needed because getSize or getLastModified may throw after `exists` was set to true.
        exists = false;
    }
}

C_ZipFileSource::~C_ZipFileSource() {
    if (in != nullptr) std::fclose(in);
    // A write neither committed nor rolled back is dropped together with its temporary file.
    CloseWrite(false);
    zip_error_fini(&error);
}

zip_int64_t C_ZipFileSource::Callback(void* state, void* data, zip_uint64_t length,
                                      zip_source_cmd_t command) {
    C_ZipFileSource* self = static_cast<C_ZipFileSource*>(state);
    // Handled apart from the other commands because the object deletes itself; nothing may touch
    // `self` afterwards.
    if (command == ZIP_SOURCE_FREE) {
        delete self;
        return 0;
    }
    return self->Handle(data, length, command);
}

// Stores the libzip code with the current errno; libzip fetches the pair afterwards through
// ZIP_SOURCE_ERROR.
zip_int64_t C_ZipFileSource::Fail(int code) {
    zip_error_set(&error, code, errno);
    return -1;
}

void C_ZipFileSource::CloseWrite(bool keep) {
    // A null `out` means no write is under way, so the destructor can call this after a commit or
    // rollback without effect.
    if (out == nullptr) return;
    std::fclose(out);
    out = nullptr;
    if (!keep) std::remove(temporary.c_str());
}

zip_int64_t C_ZipFileSource::Handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
    switch (command) {
        case ZIP_SOURCE_SUPPORTS:
            // libzip uses only the commands announced here, so a new case below must be added to
            // this list as well; -1 ends it.
            return zip_source_make_command_bitmap(
                ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_WRITE,
                ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_SEEK_WRITE,
                ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
        case ZIP_SOURCE_STAT: {
            if (length < sizeof(zip_stat_t)) return Fail(ZIP_ER_INVAL);
            if (!exists) {
                // How the zip library learns that a new archive is to be made.
                zip_error_set(&error, ZIP_ER_READ, ENOENT);
                return -1;
            }
            zip_stat_t* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = size;
            st->mtime = mtime;
            // libzip ignores stat fields whose bit is not set in `valid`.
            st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&error, data, length);
        case ZIP_SOURCE_OPEN:
            if (!exists) return Fail(ZIP_ER_NOENT);
            // The stream outlives ZIP_SOURCE_CLOSE, so a reopening normally just rewinds and keeps
            // the window. After a commit or removal it is null, and the file is opened afresh with
            // an empty window.
            if (in == nullptr) {
                in = C_Platform::OpenFile(path, "rb");
                if (in == nullptr) return Fail(ZIP_ER_OPEN);
                // inBuffer does the buffering, so a second buffer inside stdio would only add a
                // copy.
                std::setvbuf(in, nullptr, _IONBF, 0);
                inBuffer.resize(kBuffer);
                bufferStart = bufferEnd = 0;
            }
            position = 0;
            return 0;
        // The window holds the file's bytes from bufferStart up to, not including, bufferEnd. For
        // a size of 3000000, a first read of 100 bytes at 1500000 misses the empty window, loads
        // up to 1048576 bytes, making it 1500000 to 2548576, and copies 100 on the next pass. A
        // request larger than the window repeats this.
        case ZIP_SOURCE_READ: {
            char* target = static_cast<char*>(data);
            uint64_t done = 0;
            while (done < length) {
                if (position >= bufferStart && position < bufferEnd) {
                    uint64_t n = std::min<uint64_t>(bufferEnd - position, length - done);
                    std::memcpy(target + done, inBuffer.data() + (position - bufferStart),
                                static_cast<std::size_t>(n));
                    done += n;
                    position += n;
                    continue;
                }
                // The end gives a short count, or 0 when nothing is left, which libzip takes as
                // end of file.
                if (position >= size) break;
                if (!C_Platform::SeekFile(in, static_cast<int64_t>(position), SEEK_SET)) {
                    return Fail(ZIP_ER_SEEK);
                }
                std::size_t got = std::fread(inBuffer.data(), 1, inBuffer.size(), in);
                if (got == 0) {
                    if (std::ferror(in)) return Fail(ZIP_ER_READ);
                    // The file turned out shorter than the recorded size; what was gathered so far
                    // is returned.
                    break;
                }
                bufferStart = position;
                bufferEnd = position + got;
            }
            return static_cast<zip_int64_t>(done);
        }
        case ZIP_SOURCE_CLOSE:
            // Stream and window are kept for the next open; commit, removal or the destructor
            // closes the file.
            return 0;
        case ZIP_SOURCE_SEEK: {
            // Offsets outside 0 to `size` give -1 with `error` already filled in. Only `position`
            // moves; the file itself is sought at the next refill, so a jump inside the window
            // costs no disk access.
            zip_int64_t target =
                zip_source_seek_compute_offset(position, size, data, length, &error);
            if (target < 0) return -1;
            position = static_cast<uint64_t>(target);
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return static_cast<zip_int64_t>(position);
        case ZIP_SOURCE_BEGIN_WRITE:
            // The "x" mode refuses a name that already exists, so another file is never
            // overwritten; each retry tries a newly generated name, up to 16 times. Staying in the
            // archive's folder keeps the later rename within one file system.
            for (int attempt = 0; attempt < 16 && out == nullptr; ++attempt) {
                // Named after the archive, so that a file left by a killed
                // process tells where it comes from.
                temporary = path + "." +
                            Poco::Path(Poco::TemporaryFile::tempName(FolderOf(path))).getFileName();
                out = C_Platform::OpenFile(temporary, "wbx");
            }
            if (out == nullptr) return Fail(ZIP_ER_TMPOPEN);
            outBuffer.resize(kBuffer);
            writePosition = writeEnd = 0;
            // Must come before the first write to the stream, and outBuffer must not be resized or
            // freed until the stream is closed.
            std::setvbuf(out, outBuffer.data(), _IOFBF, outBuffer.size());
            return 0;
        case ZIP_SOURCE_WRITE:
            if (std::fwrite(data, 1, static_cast<std::size_t>(length), out) != length) {
                return Fail(ZIP_ER_WRITE);
            }
            writePosition += length;
            // Marks the furthest byte written, not the current place: after 100 bytes, a seek back
            // to 30 and 10 more, writePosition is 40 and writeEnd stays 100.
            writeEnd = std::max(writeEnd, writePosition);
            return static_cast<zip_int64_t>(length);
        case ZIP_SOURCE_SEEK_WRITE: {
            zip_int64_t target =
                zip_source_seek_compute_offset(writePosition, writeEnd, data, length, &error);
            if (target < 0) return -1;
            // Buffered bytes must reach the file at their old offset before the position moves; a
            // full disk may show up here first.
            if (std::fflush(out) != 0 || !C_Platform::SeekFile(out, target, SEEK_SET)) {
                return Fail(ZIP_ER_SEEK);
            }
            writePosition = static_cast<uint64_t>(target);
            return 0;
        }
        case ZIP_SOURCE_TELL_WRITE:
            return static_cast<zip_int64_t>(writePosition);
        case ZIP_SOURCE_COMMIT_WRITE: {
            bool written = std::fflush(out) == 0 && !std::ferror(out);
            // fclose stands first in the condition so that the stream is closed even when the
            // flush failed. It can report a late write error itself, so its result counts too.
            written = std::fclose(out) == 0 && written;
            out = nullptr;
            if (!written) {
                std::remove(temporary.c_str());
                return Fail(ZIP_ER_WRITE);
            }
            // Windows may refuse to replace a file that is still open, and elsewhere the old
            // stream would go on showing the replaced archive.
            if (in != nullptr) {
                std::fclose(in);
                in = nullptr;
            }
            if (exists) {
                // The new archive keeps the permissions of the one it replaces.
                std::error_code ignored;
                // Done on the temporary file, so the permissions are in place before it takes the
                // archive's name. An error here does not stop the commit.
                std::filesystem::permissions(
                    std::filesystem::u8path(temporary),
                    std::filesystem::status(std::filesystem::u8path(path), ignored).permissions(),
                    std::filesystem::perm_options::replace, ignored);
            }
            // Up to this step the old archive is still in place under its name; if the rename
            // fails, only the temporary file is removed.
            if (!C_Platform::RenameOver(temporary, path)) {
                std::remove(temporary.c_str());
                return Fail(ZIP_ER_RENAME);
            }
            exists = true;
            return 0;
        }
        case ZIP_SOURCE_ROLLBACK_WRITE:
            // The archive itself was not touched since the write began, so dropping the temporary
            // file undoes everything.
            CloseWrite(false);
            return 0;
        // libzip sends this when closing an archive that has no entries left. Clearing `exists`
        // then makes later stat commands report a missing file.
        case ZIP_SOURCE_REMOVE:
            if (in != nullptr) {
                std::fclose(in);
                in = nullptr;
            }
            if (std::remove(path.c_str()) != 0) return Fail(ZIP_ER_REMOVE);
            exists = false;
            return 0;
        default:
            return Fail(ZIP_ER_OPNOTSUPP);
    }
}
