#include "transform/C_FileCompressor.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/TemporaryFile.h>
#include <zip.h>

#include <algorithm>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "config/C_NameCheck.h"
#include "config/Helpers.h"
#include "platform/C_LogManager.h"
#include "platform/C_Platform.h"
#include "storage/C_FileLock.h"
#include "transform/C_ZipFileSource.h"
#include "transform/C_ZipRewriter.h"

namespace {

const int kDeflateLevel = 9;
// Entries are copied out in blocks of this size: memory stays bounded
// whatever the entry's size.
const std::size_t kCopyBlock = 1 << 20;

void LogError(const std::string& text) { C_LogManager::GetInstance()->Error("%s", text.c_str()); }

std::string ZipForm(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

std::string LastComponent(const std::string& name) {
    std::string::size_type slash = name.find_last_of("/\\");
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string ParentOf(const std::string& path) {
    std::string::size_type slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Entry names are written in UTF-8, the library's own spelling. Archives
// written without that conversion hold the raw Latin-1 bytes of the hosts'
// names instead; these two functions are the only places where entry names
// change encoding.

// Well-formed UTF-8 (shortest forms, no surrogates, at most U+10FFFF).
bool IsUtf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t more = 0;
        unsigned long code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        if (i + more >= text.size()) return false;
        for (std::size_t k = 1; k <= more; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        if ((more == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
            (more == 3 && (code < 0x10000 || code > 0x10FFFF))) {
            return false;
        }
        i += more + 1;
    }
    return true;
}

// The name of a stored entry as the library spells it: a UTF-8 name as it
// is; any other is the raw Latin-1 of an older archive.
std::string NameOfEntry(const std::string& raw) { return IsUtf8(raw) ? raw : Helpers::ToUtf8(raw); }

// The raw Latin-1 spelling of `name` that archives written without
// conversion hold.
std::string RawLatin1Entry(const std::string& name) { return Helpers::ToLatin1(name); }

bool IsDirectoryName(const std::string& name) { return !name.empty() && name.back() == '/'; }

// The zip library turns times into DOS times with localtime(), whose result
// is shared by the whole process; opening and writing archives (where it
// does so) are therefore serialised. Entries are read without this lock.
std::mutex& ZipTimeGuard() {
    static std::mutex guard;
    return guard;
}

std::filesystem::path FileSystemPath(const std::string& utf8) {
    return std::filesystem::u8path(utf8);
}

// The index of the entry named `name` among `count` raw names given by
// `nameAt`, or -1. Entries are written with UTF-8 names, so that spelling is
// looked for first; the raw Latin-1 spelling finds entries of archives
// written without conversion. The names are compared here: the zip
// library's own lookup goes through names it has converted from CP437, so a
// raw Latin-1 name ("\xe9t\xe9.txt") is never found there.
template <typename NameAt>
zip_int64_t FindName(zip_int64_t count, NameAt nameAt, const std::string& name) {
    if (name.empty()) return -1;
    const std::string latin1 = RawLatin1Entry(name);
    zip_int64_t raw = -1;
    for (zip_int64_t index = 0; index < count; ++index) {
        const char* candidate = nameAt(index);
        if (candidate == nullptr) continue;
        if (name == candidate) return index;
        if (raw < 0 && latin1 == candidate) raw = index;
    }
    return raw;
}

// A folder written from disk holds a directory entry for each sub-folder;
// these are the ones a new entry in a new sub-folder still lacks (ending
// with "/").
template <typename Find>
std::vector<std::string> MissingFolders(const std::string& entry, Find find) {
    std::vector<std::string> folders;
    for (std::string::size_type slash = entry.find('/'); slash != std::string::npos;
         slash = entry.find('/', slash + 1)) {
        std::string folder = entry.substr(0, slash + 1);
        if (folder.size() > 1 && find(folder) < 0) folders.push_back(folder);
    }
    return folders;
}

// Whether a failed opening (zip library code `code`) means that there is no
// archive. One that exists but cannot be opened (no permission, a read
// error) is not absent: taking it for absent would store beside it, or over
// it, as if it had never been.
// On Windows the zip library answers a read error, not "no such file", for
// an archive whose folder is missing.
bool IsAbsent(const std::string& pathUtf8, int code) {
    if (code == ZIP_ER_NOENT) return true;
    if (code != ZIP_ER_OPEN && code != ZIP_ER_READ) return false;
    std::error_code ignored;
    return !std::filesystem::exists(FileSystemPath(pathUtf8), ignored) && !ignored;
}

// An open archive, discarded unless closed.
class Archive {
  public:
    enum class Opened { kYes, kMissing, kError };

    Archive() = default;
    ~Archive() {
        if (handle != nullptr) {
            std::lock_guard<std::mutex> lock(ZipTimeGuard());
            zip_discard(handle);
        }
    }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // kMissing when the file does not exist or cannot be opened at all; kError
    // when it is there but is no readable archive (errorText says why).
    Opened Open(const std::string& pathUtf8, int flags) {
        Close();
        int code = 0;
        {
            std::lock_guard<std::mutex> lock(ZipTimeGuard());
            handle = zip_open(pathUtf8.c_str(), flags, &code);
        }
        if (handle != nullptr) return Opened::kYes;
        if (IsAbsent(pathUtf8, code)) return Opened::kMissing;
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        errorText = "Cannot open archive " + pathUtf8 + ": " + zip_error_strerror(&error);
        zip_error_fini(&error);
        return Opened::kError;
    }

    // The same for an archive that is to be rewritten: read and written
    // through large buffers.
    Opened OpenForWriting(const std::string& pathUtf8, int flags) {
        Close();
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = C_ZipFileSource::Create(pathUtf8, &error);
        if (source != nullptr) {
            std::lock_guard<std::mutex> lock(ZipTimeGuard());
            handle = zip_open_from_source(source, flags, &error);
            if (handle == nullptr) zip_source_free(source);
        }
        Opened opened = Opened::kYes;
        if (handle == nullptr) {
            int code = zip_error_code_zip(&error);
            if (IsAbsent(pathUtf8, code)) {
                opened = Opened::kMissing;
            } else {
                errorText = "Cannot open archive " + pathUtf8 + ": " + zip_error_strerror(&error);
                opened = Opened::kError;
            }
        }
        zip_error_fini(&error);
        return opened;
    }

    zip_t* Get() const { return handle; }

    // Lets the archive's file go without writing anything.
    void Close() {
        if (handle == nullptr) return;
        std::lock_guard<std::mutex> lock(ZipTimeGuard());
        zip_discard(handle);
        handle = nullptr;
    }

    // See FindName.
    zip_int64_t Find(const std::string& name) const {
        return FindName(
            zip_get_num_entries(handle, 0),
            [this](zip_int64_t index) {
                return zip_get_name(handle, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW);
            },
            name);
    }

    std::string NameOf(zip_uint64_t index) const {
        const char* name = zip_get_name(handle, index, ZIP_FL_ENC_RAW);
        return name == nullptr ? std::string() : std::string(name);
    }

    // Writes the changes (beside the archive, then renamed over it).
    bool Commit() {
        std::unique_lock<std::mutex> lock(ZipTimeGuard());
        if (zip_close(handle) == 0) {
            handle = nullptr;
            return true;
        }
        errorText = std::string("Cannot write archive: ") + zip_strerror(handle);
        return false;
    }

    // Adds (or replaces) `entry` with the content of the file `sourceUtf8`,
    // deflated at the highest level.
    bool AddFile(const std::string& entry, const std::string& sourceUtf8) {
        std::ifstream probe(FileSystemPath(sourceUtf8), std::ios::binary);
        if (!probe.is_open()) {
            errorText = "Cannot read file " + sourceUtf8;
            return false;
        }
        probe.close();
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = zip_source_file_create(sourceUtf8.c_str(), 0, -1, &error);
        if (source == nullptr) {
            errorText = "Cannot read file " + sourceUtf8 + ": " + zip_error_strerror(&error);
            zip_error_fini(&error);
            return false;
        }
        zip_error_fini(&error);
        // The entry is written under its UTF-8 name; one found under its raw
        // Latin-1 name is renamed on the way.
        const std::string& utf8 = entry;
        zip_int64_t index = Find(entry);
        if (index >= 0) {
            zip_uint64_t at = static_cast<zip_uint64_t>(index);
            if (zip_file_replace(handle, at, source, 0) != 0) {
                zip_source_free(source);
                errorText = std::string("Cannot replace ") + entry + ": " + zip_strerror(handle);
                return false;
            }
            if (NameOf(at) != utf8 &&
                zip_file_rename(handle, at, utf8.c_str(), ZIP_FL_ENC_UTF_8) != 0) {
                errorText = std::string("Cannot rename ") + entry + ": " + zip_strerror(handle);
                return false;
            }
        } else {
            AddParentFolders(entry);
            index = zip_file_add(handle, utf8.c_str(), source, ZIP_FL_ENC_UTF_8);
            if (index < 0) {
                zip_source_free(source);
                errorText = std::string("Cannot add ") + entry + ": " + zip_strerror(handle);
                return false;
            }
        }
        if (zip_set_file_compression(handle, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                     kDeflateLevel) != 0) {
            errorText = std::string("Cannot compress ") + entry + ": " + zip_strerror(handle);
            return false;
        }
        return true;
    }

    // How many entries the archive holds once its pending deletions are done.
    zip_int64_t LiveEntries() const {
        zip_int64_t count = zip_get_num_entries(handle, 0);
        zip_int64_t live = 0;
        for (zip_int64_t i = 0; i < count; ++i) {
            zip_stat_t st;
            if (zip_stat_index(handle, static_cast<zip_uint64_t>(i), 0, &st) == 0) ++live;
        }
        return live;
    }

    std::string errorText;

  private:
    void AddParentFolders(const std::string& entry) {
        for (const std::string& folder :
             MissingFolders(entry, [this](const std::string& name) { return Find(name); })) {
            zip_dir_add(handle, folder.substr(0, folder.size() - 1).c_str(), ZIP_FL_ENC_UTF_8);
        }
    }

    zip_t* handle = nullptr;
};

// Appends to the file `outputUtf8` what `produce` hands to the writer it is
// given (a function of data and size answering false when the write fails);
// when `produce` answers false, the file is put back as it was (cut to its
// former size, or removed when it was new).
template <typename Produce>
bool AppendToFile(const std::string& outputUtf8, std::string& errorText, Produce produce) {
    std::filesystem::path path = FileSystemPath(outputUtf8);
    std::error_code code;
    bool existed = std::filesystem::exists(path, code);
    std::uintmax_t formerSize = existed ? std::filesystem::file_size(path, code) : 0;
    if (code) formerSize = 0;
    bool done = false;
    {
        std::ofstream out(path, std::ios::binary | std::ios::out | std::ios::app);
        if (!out.is_open()) {
            errorText = "Cannot open file " + outputUtf8 + " for writing";
            return false;
        }
        auto write = [&out](const char* data, std::size_t size) {
            return static_cast<bool>(out.write(data, static_cast<std::streamsize>(size)));
        };
        if (produce(write)) {
            out.close();
            done = !out.fail();
        }
        if (!done && errorText.empty()) errorText = "Cannot write file " + outputUtf8;
    }
    if (!done) {
        if (existed) {
            std::filesystem::resize_file(path, formerSize, code);
        } else {
            std::filesystem::remove(path, code);
        }
    }
    return done;
}

// Streams one entry into `output` (appending); on a failure the file is put
// back as it was.
bool CopyEntry(Archive& archive, zip_uint64_t index, const std::string& outputUtf8,
               std::string& errorText) {
    zip_file_t* entry = zip_fopen_index(archive.Get(), index, 0);
    if (entry == nullptr) {
        errorText = std::string("Cannot read entry: ") + zip_strerror(archive.Get());
        return false;
    }
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> closer(entry, zip_fclose);
    // Left uninitialised: only the pages a read fills are touched, so a small
    // entry does not pay for clearing the whole block.
    std::unique_ptr<char[]> storage(new char[kCopyBlock]);
    char* block = storage.get();
    if (outputUtf8.empty()) {
        // Nothing to write, but the entry is still read whole and checked.
        zip_int64_t n;
        while ((n = zip_fread(entry, block, kCopyBlock)) > 0) {
        }
        if (n < 0) errorText = std::string("Cannot read entry: ") + zip_file_strerror(entry);
        return n == 0;
    }
    return AppendToFile(outputUtf8, errorText, [&](const auto& write) {
        for (;;) {
            zip_int64_t n = zip_fread(entry, block, kCopyBlock);
            if (n < 0) {
                errorText = std::string("Cannot read entry: ") + zip_file_strerror(entry);
                return false;
            }
            if (n == 0) return true;
            if (!write(block, static_cast<std::size_t>(n))) return false;
        }
    });
}

bool CanWrite(const std::string& pathUtf8) {
    try {
        return Poco::File(pathUtf8).canWrite();
    } catch (const Poco::Exception&) {
        return false;
    }
}

// An archive without entries: the end-of-directory record alone. Written
// beside the archive and renamed over it, like every rewrite.
bool WriteEmptyArchive(const std::string& archiveUtf8) {
    static const char record[22] = {'P', 'K', 5, 6};
    std::string temporary =
        archiveUtf8 + "." +
        Poco::Path(Poco::TemporaryFile::tempName(ParentOf(archiveUtf8))).getFileName();
    {
        std::ofstream out(FileSystemPath(temporary), std::ios::binary | std::ios::trunc);
        if (!out.write(record, sizeof record)) return false;
        out.close();
        if (out.fail()) return false;
    }
    if (C_Platform::RenameOver(temporary, archiveUtf8)) return true;
    std::error_code ignored;
    std::filesystem::remove(FileSystemPath(temporary), ignored);
    return false;
}

// A time as the zip format dates entries (local time, two-second steps,
// 1980 at the earliest).
void DosTime(std::time_t when, uint16_t& time, uint16_t& date) {
    std::lock_guard<std::mutex> lock(ZipTimeGuard());
    const std::tm* local = std::localtime(&when);
    if (local == nullptr || local->tm_year < 80) {
        time = 0;
        date = (1 << 5) | 1;
        return;
    }
    time =
        static_cast<uint16_t>((local->tm_hour << 11) | (local->tm_min << 5) | (local->tm_sec / 2));
    date = static_cast<uint16_t>(((local->tm_year - 80) << 9) | ((local->tm_mon + 1) << 5) |
                                 local->tm_mday);
}

// Finds an entry among the rewriter's names; see FindName.
zip_int64_t FindIn(const C_ZipRewriter& rewriter, const std::string& name) {
    const std::vector<std::string>& names = rewriter.Names();
    return FindName(
        static_cast<zip_int64_t>(names.size()),
        [&names](zip_int64_t index) { return names[static_cast<std::size_t>(index)].c_str(); },
        name);
}

// Rewrites the loaded archive with entry `index` (or, when -1, none)
// replaced by the file `sourceUtf8` under `entry`, or taken out
// when `sourceUtf8` is null, copying the other entries' bytes as they are.
// On kUnsupported nothing was changed.
C_ZipRewriter::Result Rewrite(C_ZipRewriter& rewriter, zip_int64_t index, const std::string& entry,
                              const std::string* sourceUtf8, std::string& errorText) {
    std::vector<std::string> folders;
    C_ZipRewriter::FileEntry file;
    uint16_t folderTime = 0;
    uint16_t folderDate = 0;
    if (sourceUtf8 != nullptr) {
        if (index < 0) {
            auto find = [&rewriter](const std::string& name) { return FindIn(rewriter, name); };
            for (const std::string& folder : MissingFolders(entry, find)) {
                folders.push_back(folder);
            }
        }
        file.nameUtf8 = entry;
        file.sourceUtf8 = *sourceUtf8;
        std::time_t modified = std::time(nullptr);
        DosTime(modified, folderTime, folderDate);
        try {
            modified = Poco::File(*sourceUtf8).getLastModified().epochTime();
        } catch (const Poco::Exception&) {
            // An unreadable source fails below, when it is read.
        }
        DosTime(modified, file.dosTime, file.dosDate);
        std::error_code code;
        auto permissions = std::filesystem::status(FileSystemPath(*sourceUtf8), code).permissions();
        if (!code) file.mode = 0100000 | (static_cast<uint32_t>(permissions) & 07777);
    }
    return rewriter.Write(index, folders, folderTime, folderDate,
                          sourceUtf8 != nullptr ? &file : nullptr, errorText);
}

template <typename Body>
auto Guarded(Body&& body, decltype(body()) failure) -> decltype(body()) {
    try {
        return body();
    } catch (const Poco::Exception& error) {
        LogError(error.displayText());
    } catch (const std::exception& error) {
        LogError(error.what());
    } catch (...) {
        LogError("unknown error");
    }
    return failure;
}

}  // namespace

C_FileCompressor::~C_FileCompressor() {
    try {
        if (!archivePath.empty() && Poco::File(archivePath + ".bak").exists()) {
            RestoreBackup();
        }
    } catch (...) {
    }
}

bool C_FileCompressor::LocateEntry(const Poco::Path& dir, const std::string& base,
                                   const std::string& name, std::string& entry, int& kind) {
    return Guarded(
        [&]() -> bool {
            std::string folder = dir.toString();
            std::string zipForm = ZipForm(name);
            bool decided = false;
            std::string folderArchive = C_Platform::JoinPath(folder, base + ".zip");
            // Whether the folder archive holds the name, by `find` (an index or -1).
            auto inFolderArchive = [&](auto find) {
                if (find(base + "/" + zipForm) >= 0) {
                    entry = base + "/" + zipForm;
                    kind = kInFolderArchive;
                    return true;
                }
                if (find(zipForm) >= 0) {
                    entry = name;
                    kind = kInFolderArchive;
                    return true;
                }
                entry = name;
                kind = kNotInFolderArchive;
                decided = true;
                return false;
            };
            // An archive of the plain form has its names read without the zip
            // library, whose opening converts every entry's time; the others
            // are opened through it.
            C_ZipRewriter directory;
            if (directory.Load(folderArchive)) {
                if (inFolderArchive(
                        [&directory](const std::string& n) { return FindIn(directory, n); })) {
                    return true;
                }
            } else {
                Archive archive;
                Archive::Opened opened = archive.Open(folderArchive, ZIP_RDONLY);
                if (opened == Archive::Opened::kError) {
                    LogError(archive.errorText);
                    kind = kError;
                    return false;
                }
                if (opened == Archive::Opened::kYes &&
                    inFolderArchive([&archive](const std::string& n) { return archive.Find(n); })) {
                    return true;
                }
            }
            Archive archive;
            Archive::Opened opened =
                archive.Open(C_Platform::JoinPath(folder, name + ".zip"), ZIP_RDONLY);
            if (opened == Archive::Opened::kError) {
                kind = kError;
                return false;
            }
            if (opened == Archive::Opened::kYes) {
                if (archive.Find(name) >= 0 || archive.Find(LastComponent(name)) >= 0) {
                    entry = name;
                    kind = kInFileArchive;
                    decided = true;
                }
            } else if (kind == kError) {
                entry = name;
                kind = kNoArchive;
                decided = true;
            }
            return decided;
        },
        false);
}

bool C_FileCompressor::ExtractEntry(const Poco::Path& dir, const std::string& base,
                                    const std::string& entry, const std::string& outputPath,
                                    bool& writable) {
    writable = false;
    return Guarded(
        [&]() -> bool {
            std::string folder = dir.toString();
            std::string archivePathText =
                C_Platform::JoinPath(folder, base.empty() ? entry + ".zip" : base + ".zip");
            std::string archiveUtf8 = archivePathText;
            writable = CanWrite(archiveUtf8);
            std::string name = base.empty() ? entry : ZipForm(entry);
            // An archive of the plain form is read without the zip library
            // (see LocateEntry) unless the entry is of a kind only it reads.
            C_ZipRewriter directory;
            if (directory.Load(archiveUtf8)) {
                zip_int64_t index = FindIn(directory, name);
                if (index < 0) index = FindIn(directory, LastComponent(name));
                if (index < 0) return false;
                std::size_t at = static_cast<std::size_t>(index);
                if (IsDirectoryName(directory.Names()[at])) return false;
                std::string errorText;
                C_ZipRewriter::Result result = C_ZipRewriter::Result::kUnsupported;
                bool copied = AppendToFile(outputPath, errorText, [&](const auto& write) {
                    result = directory.ReadEntry(at, write, errorText);
                    return result == C_ZipRewriter::Result::kDone;
                });
                if (copied) return true;
                if (result != C_ZipRewriter::Result::kUnsupported) {
                    LogError(errorText);
                    return false;
                }
            }
            Archive archive;
            Archive::Opened opened = archive.Open(archiveUtf8, ZIP_RDONLY);
            if (opened == Archive::Opened::kError) LogError(archive.errorText);
            if (opened != Archive::Opened::kYes) return false;
            zip_int64_t index = archive.Find(name);
            if (index < 0) index = archive.Find(LastComponent(name));
            if (index < 0) return false;
            if (IsDirectoryName(archive.NameOf(static_cast<zip_uint64_t>(index)))) return false;
            std::string errorText;
            if (!CopyEntry(archive, static_cast<zip_uint64_t>(index), outputPath, errorText)) {
                LogError(errorText);
                return false;
            }
            return true;
        },
        false);
}

bool C_FileCompressor::StoreEntry(const Poco::Path& source, const std::string& base,
                                  const std::string& entry, const std::string& dir) {
    return Guarded(
        [&]() -> bool {
            return base.empty() ? StoreInFileArchive(source, entry, dir)
                                : StoreInFolderArchive(source, base, entry, dir);
        },
        false);
}

bool C_FileCompressor::StoreInFolderArchive(const Poco::Path& source, const std::string& base,
                                            const std::string& entry, const std::string& dir) {
    std::string archiveText = C_Platform::JoinPath(dir, base + ".zip");
    std::string archiveUtf8 = archiveText;
    C_FileLock lock(archiveUtf8);
    if (!lock.TryLock()) return false;
    std::string name = ZipForm(entry);
    std::string sourceUtf8 = source.toString();
    std::string errorText;
    bool stored = false;
    bool done = false;
    // Archives of the plain form are rewritten by copying byte runs, without
    // the zip library (whose reading of a directory alone costs a time-zone
    // lookup per entry); others go through it.
    {
        // The rewriter holds the archive open until it ends, and Windows
        // renames nothing over an open file: it ends before the zip library
        // writes the archive.
        C_ZipRewriter rewriter;
        if (rewriter.Load(archiveUtf8)) {
            MakeBackup(archiveText);
            C_ZipRewriter::Result result =
                Rewrite(rewriter, FindIn(rewriter, name), name, &sourceUtf8, errorText);
            done = result != C_ZipRewriter::Result::kUnsupported;
            stored = result == C_ZipRewriter::Result::kDone;
        }
    }
    if (!done) {
        Archive archive;
        Archive::Opened opened = archive.OpenForWriting(archiveUtf8, 0);
        if (opened != Archive::Opened::kYes) {
            if (opened == Archive::Opened::kError) LogError(archive.errorText);
            RestoreBackup();
            archivePath.clear();
            return false;
        }
        if (archivePath.empty()) MakeBackup(archiveText);
        stored = archive.AddFile(name, sourceUtf8) && archive.Commit();
        errorText = archive.errorText;
    }
    if (stored) {
        RemoveBackup();
    } else {
        LogError(errorText.empty() ? "Cannot write archive " + archiveText : errorText);
        RestoreBackup();
    }
    archivePath.clear();
    return stored;
}

bool C_FileCompressor::StoreInFileArchive(const Poco::Path& source, const std::string& entry,
                                          const std::string& dir) {
    std::string target = C_Platform::JoinPath(dir, entry);
    std::string parent = ParentOf(target);
    try {
        if (!parent.empty()) Poco::File(parent).createDirectories();
    } catch (const Poco::Exception&) {
        // Writing the archive below fails and says why.
    }
    std::string archiveText = target + ".zip";
    C_FileLock lock(archiveText);
    if (!lock.TryLock()) return false;
    // A failed write leaves the former archive whole: the new one only
    // replaces it once complete.
    Archive archive;
    Archive::Opened opened = archive.OpenForWriting(archiveText, ZIP_CREATE | ZIP_TRUNCATE);
    if (opened != Archive::Opened::kYes) {
        LogError(archive.errorText.empty() ? "Cannot create archive " + archiveText
                                           : archive.errorText);
        return false;
    }
    if (!archive.AddFile(LastComponent(entry), source.toString()) || !archive.Commit()) {
        LogError(archive.errorText);
        return false;
    }
    return true;
}

bool C_FileCompressor::RemoveEntry(const Poco::Path& dir, const std::string& base,
                                   const std::string& entry) {
    return Guarded(
        [&]() -> bool {
            std::string archiveText = C_Platform::JoinPath(dir.toString(), base + ".zip");
            std::string archiveUtf8 = archiveText;
            C_FileLock lock(archiveUtf8);
            if (!lock.TryLock()) return false;
            std::string name = ZipForm(entry);
            {
                // Ends before the zip library writes the archive (see
                // StoreInFolderArchive).
                C_ZipRewriter rewriter;
                if (rewriter.Load(archiveUtf8)) {
                    zip_int64_t index = FindIn(rewriter, name);
                    if (index < 0 ||
                        IsDirectoryName(rewriter.Names()[static_cast<std::size_t>(index)])) {
                        return true;  // nothing to take out: the archive stays as it is
                    }
                    std::string errorText;
                    C_ZipRewriter::Result result =
                        Rewrite(rewriter, index, name, nullptr, errorText);
                    if (result == C_ZipRewriter::Result::kDone) return true;
                    if (result == C_ZipRewriter::Result::kFailed) {
                        LogError(errorText);
                        return false;
                    }
                }
            }
            Archive archive;
            Archive::Opened opened = archive.OpenForWriting(archiveUtf8, 0);
            if (opened == Archive::Opened::kError) LogError(archive.errorText);
            if (opened != Archive::Opened::kYes) return false;
            zip_int64_t index = archive.Find(name);
            if (index < 0 || IsDirectoryName(archive.NameOf(static_cast<zip_uint64_t>(index)))) {
                return true;  // nothing to take out: the archive stays as it is
            }
            if (zip_delete(archive.Get(), static_cast<zip_uint64_t>(index)) != 0) {
                LogError(std::string("Cannot remove entry: ") + zip_strerror(archive.Get()));
                return false;
            }
            // The zip library deletes an archive left without entries; an empty
            // archive is written instead.
            if (archive.LiveEntries() == 0) {
                if (WriteEmptyArchive(archiveUtf8)) return true;
                LogError("Cannot write archive " + archiveText);
                return false;
            }
            if (!archive.Commit()) {
                LogError(archive.errorText);
                return false;
            }
            return true;
        },
        false);
}

bool C_FileCompressor::ListEntries(const Poco::Path& dir, const std::string& base,
                                   EntryList& list) {
    return Guarded(
        [&]() -> bool {
            Archive archive;
            Archive::Opened opened =
                archive.Open(C_Platform::JoinPath(dir.toString(), base + ".zip"), ZIP_RDONLY);
            if (opened == Archive::Opened::kError) LogError(archive.errorText);
            if (opened != Archive::Opened::kYes) return false;
            zip_int64_t count = zip_get_num_entries(archive.Get(), 0);
            std::vector<std::string> names;
            names.reserve(static_cast<std::size_t>(std::max<zip_int64_t>(count, 0)));
            for (zip_int64_t i = 0; i < count; ++i) {
                std::string name = NameOfEntry(archive.NameOf(static_cast<zip_uint64_t>(i)));
                if (!name.empty()) names.push_back(name);
            }
            std::sort(names.begin(), names.end());
            names.erase(std::unique(names.begin(), names.end()), names.end());
            std::string marker = base + ".zip/";
            for (const std::string& name : names) {
                std::string listed = name;
                if (name.find(marker) != std::string::npos) {
                    listed = name.substr(name.find('/') + 1);
                }
                // An entry whose name would leave the folder (or that no
                // file system holds) is one no host may ask for.
                const bool directory = IsDirectoryName(name);
                const std::size_t limit = C_Platform::MaxPathBytes();
                const C_NameCheck::Verdict verdict =
                    directory ? C_NameCheck::CheckFolderName(listed, limit)
                              : C_NameCheck::CheckFileName(listed, limit);
                if (verdict != C_NameCheck::Verdict::kAccepted) {
                    C_LogManager::GetInstance()->Error(
                        "Entry '%s' of archive %s%s.zip left out of the listing: %s.", name.c_str(),
                        dir.toString().c_str(), base.c_str(), C_NameCheck::Reason(verdict));
                    continue;
                }
                list.emplace_back(listed, directory);
            }
            return true;
        },
        false);
}

void C_FileCompressor::MakeBackup(const std::string& archive) {
    archivePath = archive;
    try {
        std::string archiveUtf8 = archive;
        std::string backupUtf8 = archiveUtf8 + ".bak";
        Poco::File original(archiveUtf8);
        if (!original.exists()) return;
        Poco::File backup(backupUtf8);
        if (backup.exists()) backup.remove();
        // Rewrites never change the archive's file in place (the new archive
        // is renamed over it), so a hard link keeps the old bytes.
        if (!C_Platform::HardLink(archiveUtf8, backupUtf8)) original.copyTo(backupUtf8);
    } catch (...) {
    }
}

void C_FileCompressor::RemoveBackup() {
    if (archivePath.empty()) return;
    try {
        Poco::File backup(archivePath + ".bak");
        if (backup.exists()) backup.remove();
    } catch (const Poco::Exception& error) {
        // The archive is whole; the stale backup goes at its next rewrite.
        LogError("Cannot remove the backup of " + archivePath + ": " + error.displayText());
    } catch (...) {
    }
}

void C_FileCompressor::RestoreBackup() {
    if (archivePath.empty()) return;
    try {
        std::string archiveUtf8 = archivePath;
        std::string backupUtf8 = archiveUtf8 + ".bak";
        Poco::File backup(backupUtf8);
        // Without a backup the archive is left alone.
        if (!backup.exists()) return;
        if (C_Platform::SameFile(backupUtf8, archiveUtf8)) {
            backup.remove();  // the archive was never replaced
            return;
        }
        if (!C_Platform::RenameOver(backupUtf8, archiveUtf8)) {
            Poco::File archiveFile(archiveUtf8);
            if (archiveFile.exists()) archiveFile.remove();
            backup.renameTo(archiveUtf8);
        }
    } catch (...) {
    }
}

C_Status C_FileCompressor::UnpackEntry(const std::string& archivePath, const std::string& name,
                                       const std::string& outputPath, bool& opened) {
    opened = false;
    return Guarded(
        [&]() -> C_Status {
            Archive archive;
            if (archive.Open(archivePath, ZIP_RDONLY) != Archive::Opened::kYes) {
                return C_Status::Failure();
            }
            opened = true;
            // Only the entry of exactly the file's name is taken; other entries
            // (whatever their names) are never written.
            zip_int64_t index = archive.Find(name);
            if (index < 0 || IsDirectoryName(name)) return C_Status::NotFound();
            std::string errorText;
            if (!CopyEntry(archive, static_cast<zip_uint64_t>(index), outputPath, errorText)) {
                LogError(errorText);
                return C_Status::Failure();
            }
            return C_Status::Ok();
        },
        C_Status::Failure());
}

bool C_FileCompressor::BuildFileArchive(const std::string& sourcePath, const std::string& entryName,
                                        const std::string& archivePath) {
    return Guarded(
        [&]() -> bool {
            const std::string sourceUtf8 = sourcePath;
            {
                std::ifstream probe(FileSystemPath(sourceUtf8), std::ios::binary);
                if (!probe.is_open()) {
                    LogError("Cannot read file " + sourcePath);
                    return false;
                }
            }
            Archive archive;
            if (archive.OpenForWriting(archivePath, ZIP_CREATE | ZIP_TRUNCATE) !=
                Archive::Opened::kYes) {
                LogError(archive.errorText.empty() ? "Cannot create archive " + archivePath
                                                   : archive.errorText);
                return false;
            }
            if (!archive.AddFile(entryName, sourceUtf8) || !archive.Commit()) {
                LogError(archive.errorText);
                return false;
            }
            return true;
        },
        false);
}
