#include "filemanager/C_FileManager.h"

#include <Poco/Exception.h>
#include <Poco/File.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <utility>
#include <vector>

#include "config/Helpers.h"
#include "filemanager/C_ConversionSteps.h"
#include "filemanager/C_ScratchFolder.h"
#include "filemanager/C_StoredFile.h"
#include "platform/C_LogManager.h"
#include "platform/C_Platform.h"
#include "storage/C_DistantFileAccessor.h"
#include "storage/C_UploadSource.h"
#include "transform/C_FileCompressor.h"
#include "transform/C_FileEncrypter.h"

C_FileManager::~C_FileManager() {
    std::lock_guard<std::mutex> lock(tableGuard);
    for (auto& entry : openFiles) entry.second.ReleaseWriteAccess();
    openFiles.clear();
}

int32_t C_FileManager::FreeHandle() const {
    // The map is ordered: the first gap in 1, 2, 3 ... is the smallest free
    // number.
    int32_t handle = 1;
    for (const auto& entry : openFiles) {
        if (entry.first < handle) continue;
        if (entry.first != handle) break;
        if (handle == std::numeric_limits<int32_t>::max()) return 0;
        ++handle;
    }
    return handle;
}

template <typename Work>
bool C_FileManager::WithEntry(int32_t handle, Work&& work) {
    std::lock_guard<std::mutex> lock(tableGuard);
    auto entry = openFiles.find(handle);
    if (entry == openFiles.end()) return false;
    work(entry->second);
    return true;
}

C_Status C_FileManager::OpenLocalFile(const Poco::Path& path, int32_t& handle) {
    C_LocalFileAccessor accessor(path);
    OpenFileRecord record;
    accessor.GetOpenFileRecord(record);
    record.ruleNumber = -1;
    accessor.SetOpenFileRecord(record);
    if (!accessor.IsFile()) return C_Status::NotFound();
    // The named lock is only tried, never waited for, so it is taken before
    // the table lock and nothing waits on another thread while holding it.
    if (!accessor.AcquireWriteAccess()) return C_Status::Failure();
    std::lock_guard<std::mutex> lock(tableGuard);
    int32_t chosen = FreeHandle();
    if (chosen <= 0) {
        accessor.ReleaseWriteAccess();
        return C_Status::Failure();
    }
    openFiles.emplace(chosen, accessor);
    handle = chosen;
    return C_Status::Ok();
}

C_Status C_FileManager::CreateAndOpenLocalFile(const Poco::Path& path, int32_t& handle) {
    C_LocalFileAccessor accessor(path);
    if (!accessor.Create()) return C_Status::Failure();
    return OpenLocalFile(path, handle);
}

bool C_FileManager::CloseHandle(int32_t handle) {
    std::lock_guard<std::mutex> lock(tableGuard);
    auto entry = openFiles.find(handle);
    if (entry == openFiles.end()) return false;
    // A file whose lock is busy at this instant stays read-only.
    entry->second.ReleaseWriteAccess();
    openFiles.erase(entry);
    return true;
}

bool C_FileManager::GetRecord(int32_t handle, OpenFileRecord& record) {
    return WithEntry(handle,
                     [&](C_LocalFileAccessor& accessor) { accessor.GetOpenFileRecord(record); });
}

bool C_FileManager::SetRecord(int32_t handle, OpenFileRecord record) {
    return WithEntry(handle, [&](C_LocalFileAccessor& accessor) {
        accessor.SetOpenFileRecord(std::move(record));
    });
}

int32_t C_FileManager::WriteByHandle(int32_t handle, const std::string& content, char append) {
    bool written = false;
    // Held across the write so that a close cannot release the file half-way.
    bool known = WithEntry(handle, [&](C_LocalFileAccessor& accessor) {
        written = accessor.SetContent(content, append == 1);
    });
    if (!known) return ZOR_RESULT_INVALID_HANDLE;
    return written ? ZOR_RESULT_SUCCESS : ZOR_RESULT_WRITE_NOT_ALLOWED;
}

bool C_FileManager::IsOpen(const std::string& path) {
    std::lock_guard<std::mutex> lock(tableGuard);
    for (const auto& entry : openFiles) {
        Poco::Path open;
        if (!entry.second.GetPath(open)) continue;
        const std::string text = open.toString();
        if (text == path) return true;
    }
    return false;
}

bool C_FileManager::ReadByHandle(int32_t handle, char* buffer, std::size_t capacity,
                                 std::size_t& total) {
    total = 0;
    bool read = false;
    bool known = WithEntry(handle, [&](C_LocalFileAccessor& accessor) {
        read = accessor.ReadInto(buffer, capacity, total);
    });
    return known && read;
}

bool C_FileManager::SizeByHandle(int32_t handle, uint32_t& size) {
    bool sized = false;
    bool known =
        WithEntry(handle, [&](C_LocalFileAccessor& accessor) { sized = accessor.GetSize(size); });
    return known && sized;
}

bool C_FileManager::PathByHandle(int32_t handle, Poco::Path& path) {
    return WithEntry(handle, [&](C_LocalFileAccessor& accessor) { accessor.GetPath(path); });
}

bool C_FileManager::InfoByHandle(int32_t handle, FileDescription& info) {
    // A description that fails part-way is logged by the accessor; the
    // handle was known, which is what the answer reports.
    return WithEntry(handle, [&](C_LocalFileAccessor& accessor) { accessor.GetFileInfo(info); });
}

int32_t C_FileManager::ReadLocalFile(const Poco::Path& path, std::string& content) {
    C_LocalFileAccessor accessor(path);
    if (!accessor.IsFile()) return ZOR_RESULT_NOT_FOUND;
    return accessor.GetContent(content) ? ZOR_RESULT_SUCCESS : ZOR_RESULT_FAILURE;
}

int32_t C_FileManager::ReadLocalFile(const Poco::Path& path, char* buffer, std::size_t capacity,
                                     std::size_t& total) {
    total = 0;
    C_LocalFileAccessor accessor(path);
    if (!accessor.IsFile()) return ZOR_RESULT_NOT_FOUND;
    return accessor.ReadInto(buffer, capacity, total) ? ZOR_RESULT_SUCCESS : ZOR_RESULT_FAILURE;
}

int32_t C_FileManager::SendLocalFile(const Poco::Path& path, int descriptor,
                                     ZOR_ContentWriter writer, void* context, uint64_t& written) {
    written = 0;
    C_LocalFileAccessor accessor(path);
    if (!accessor.IsFile()) return ZOR_RESULT_NOT_FOUND;
    C_LocalFileAccessor::Sent sent = C_LocalFileAccessor::Sent::kReadFailed;
    if (writer != nullptr) {
        sent = accessor.HandBlocks([&](const char* block, std::size_t size) {
            // Blocks are at most 1 MiB, so the size fits the writer's.
            if (writer(context, block, static_cast<uint32_t>(size)) != 1) return false;
            written += size;
            return true;
        });
    } else {
        sent = accessor.SendTo(descriptor, written);
    }
    switch (sent) {
        case C_LocalFileAccessor::Sent::kDone:
            return ZOR_RESULT_SUCCESS;
        case C_LocalFileAccessor::Sent::kWriteFailed:
            return ZOR_RESULT_WRITE_NOT_ALLOWED;
        default:
            return ZOR_RESULT_FAILURE;
    }
}

int32_t C_FileManager::SendDeciphered(const Poco::Path& path, int descriptor,
                                      ZOR_ContentWriter writer, void* context, uint64_t& written) {
    written = 0;
    C_LocalFileAccessor accessor(path);
    if (!accessor.IsFile()) return ZOR_RESULT_NOT_FOUND;
    bool writeFailed = false;
    C_FileEncrypter encrypter;
    bool sent = encrypter.DecryptTo(path.toString(), [&](const char* chunk, std::size_t size) {
        if (writer != nullptr) {
            // Chunks are of the cipher's unit (1 MiB), so the size fits.
            writeFailed = writer(context, chunk, static_cast<uint32_t>(size)) != 1;
            if (!writeFailed) written += size;
        } else {
            writeFailed = !C_Platform::WriteToDescriptor(descriptor, chunk, size, written);
        }
        return !writeFailed;
    });
    if (sent) return ZOR_RESULT_SUCCESS;
    return writeFailed ? ZOR_RESULT_WRITE_NOT_ALLOWED : ZOR_RESULT_FAILURE;
}

int32_t C_FileManager::DescribeLocalFile(const Poco::Path& path, FileDescription& info) {
    C_LocalFileAccessor accessor(path);
    if (!accessor.IsFile()) return ZOR_RESULT_NOT_FOUND;
    return accessor.GetFileInfo(info) ? ZOR_RESULT_SUCCESS : ZOR_RESULT_FAILURE;
}

int32_t C_FileManager::FindLocalFile(const Poco::Path& folder, const std::string& fileName,
                                     Poco::Path& path) {
    if (!folder.isDirectory()) return ZOR_RESULT_LOCATION_UNSUITABLE;
    try {
        // The name is joined component by component: hosts separate folders
        // with "\" or "/", and a name is never parsed as a path of its own.
        Poco::Path found =
            C_LocalFileAccessor::PathFromText(C_Platform::JoinPath(folder.toString(), fileName));
        C_LocalFileAccessor accessor(found);
        if (!accessor.IsFile()) return ZOR_RESULT_NOT_FOUND;
        // Only an absolute path lacks a drive: on a relative one the drive
        // would turn it into a path from the drive's root.
        if (found.isAbsolute() && found.getDevice().empty() && found.getNode().empty()) {
            found.setDevice(C_Platform::CurrentDrive());
        }
        path = found;
        return ZOR_RESULT_SUCCESS;
    } catch (const Poco::Exception&) {
        return ZOR_RESULT_NOT_FOUND;
    }
}

// ===========================================================================
// Reading, writing back, storing, deleting and listing through conversions
// ===========================================================================

namespace {

// Answers of the distant accessor and of the compressed upload.
const int kDistantDone = 1;
const int kDistantWriteRefused = 3;
const int kDistantDeleteRefused = 4;
const int kDistantReadFailed = 5;
const int kDistantAbsent = 6;
const int kDistantEmptyListing = 7;

// The names a downloaded archive and an archive built for an upload get in
// the call's own folder.
const char* const kFetchedArchive = "fetched.zip";
const char* const kBuiltArchive = "upload.zip";
// The distant accessor's answer for a write that failed.
const int kDistantWriteFailed = 2;

// The folder part of a relative host name ("sub\a.txt" gives "sub"); empty
// when the name is absolute or names no folder.
std::string ParentPart(const std::string& name) {
    if (name.empty() || name[0] == '\\' || name[0] == '/') return std::string();
    if (name.size() > 1 && name[1] == ':') return std::string();
    std::string::size_type cut = name.find_last_of("\\/");
    if (cut == std::string::npos || cut == 0) return std::string();
    return name.substr(0, cut);
}

// A file the server does not have is a failed read as well; `absent` tells
// the two apart for callers that must know.
int32_t ReadCode(int answer, bool* absent) {
    if (absent != nullptr) *absent = answer == kDistantAbsent;
    if (answer == kDistantDone) return ZOR_RESULT_SUCCESS;
    if (answer == kDistantReadFailed || answer == kDistantAbsent) {
        return ZOR_RESULT_DISTANT_READ_ERROR;
    }
    return ZOR_RESULT_FAILURE;
}

// The same for the reads that answer a status: NotFound is the server's
// answer that it has no such file.
int32_t ReadStatusCode(const C_Status& read, bool* absent) {
    const bool missing = read.Code() == ZOR_RESULT_NOT_FOUND;
    if (absent != nullptr) *absent = missing;
    return missing ? ZOR_RESULT_DISTANT_READ_ERROR : read.Code();
}

int32_t WriteCode(int answer) {
    if (answer == kDistantDone) return ZOR_RESULT_SUCCESS;
    if (answer == kDistantWriteRefused) return ZOR_RESULT_DISTANT_STORE_ERROR;
    return ZOR_RESULT_FAILURE;
}

// A distant write refused for a name in a sub-folder is tried once more after
// the folder has been created on the server (that is how a missing FTP folder
// shows).
template <typename Write>
int WriteWithFolderRetry(const Poco::URI& uri, const std::string& fileName, Write&& write) {
    int answer = write();
    if (answer != kDistantWriteRefused) return answer;
    std::string parent = ParentPart(fileName);
    if (parent.empty()) return answer;
    C_DistantFileAccessor folderMaker(uri);
    if (folderMaker.CreateDirectory(parent) != kDistantDone) return answer;
    return write();
}

// A zipped distant store: the one-file archive of `source` is built once in a
// folder of this call's own and handed to `send`, which sends it up from
// there in blocks (again after a retry) and answers the accessor's number.
template <typename Send>
int WithBuiltArchive(const Poco::Path& source, const std::string& fileName, Send&& send) {
    C_ScratchFolder scratch;
    if (!scratch.IsReady()) return kDistantWriteFailed;
    Poco::Path archive;
    try {
        archive = Poco::Path(scratch.GetPath() + kBuiltArchive);
    } catch (const Poco::Exception& error) {
        C_LogManager::GetInstance()->Error("%s", error.displayText().c_str());
        return kDistantWriteFailed;
    }
    C_FileCompressor compressor;
    if (!compressor.BuildFileArchive(source.toString(), C_StoredFile::LastComponent(fileName),
                                     archive.toString())) {
        return kDistantWriteFailed;
    }
    return send(archive);
}

// Stores the one-file archive of `source` as the zipped form of `fileName`
// on the server, making the name's folder there when it is refused once.
C_Status StoreZipped(const Poco::URI& uri, const Poco::Path& source, const std::string& fileName) {
    return C_Status(WriteCode(WithBuiltArchive(source, fileName, [&](const Poco::Path& archive) {
        return WriteWithFolderRetry(uri, fileName, [&]() {
            return C_DistantFileAccessor(uri).StoreArchive(fileName, archive);
        });
    })));
}

int32_t ReadConverted(const std::string& repositoryName, const Poco::Path& folder,
                      const std::string& fileName, const C_ConversionSteps& steps,
                      std::string& workingPath, bool& writable, bool decipher) {
    if (!folder.isDirectory()) return ZOR_RESULT_LOCATION_UNSUITABLE;
    if (!decipher && steps.IsCipherOnly()) {
        // The stored enciphered file itself is the answer.
        std::string stored = C_StoredFile::LocalPath(folder, steps.StoredName(fileName));
        C_StoredFile::Presence presence = C_StoredFile::Find(stored, writable);
        if (presence == C_StoredFile::Presence::kError) return ZOR_RESULT_FAILURE;
        if (presence == C_StoredFile::Presence::kAbsent) return ZOR_RESULT_NOT_FOUND;
        workingPath = stored;
        return ZOR_RESULT_SUCCESS;
    }
    return steps.Read(repositoryName, folder, fileName, workingPath, writable);
}

}  // namespace

bool C_FileManager::TakeForWriteBack(int32_t handle, Poco::Path& workingCopy,
                                     OpenFileRecord& record) {
    std::lock_guard<std::mutex> lock(tableGuard);
    auto entry = openFiles.find(handle);
    if (entry == openFiles.end()) return false;
    // A failed store leaves the working copy writable, so that the host can
    // go on and close again.
    entry->second.ReleaseWriteAccess();
    entry->second.GetPath(workingCopy);
    entry->second.GetOpenFileRecord(record);
    return true;
}

void C_FileManager::RemoveAfterWriteBack(int32_t handle, const Poco::Path& workingCopy) {
    std::lock_guard<std::mutex> lock(tableGuard);
    auto entry = openFiles.find(handle);
    if (entry == openFiles.end()) return;
    // Another thread may have closed the handle meanwhile and the number may
    // stand for another file now: only the entry that was stored goes.
    Poco::Path current;
    entry->second.GetPath(current);
    if (current.toString() == workingCopy.toString()) openFiles.erase(entry);
}

int32_t C_FileManager::ReadThroughConversions(const std::string& repositoryName,
                                              const Poco::Path& folder, const std::string& fileName,
                                              const C_ConversionSteps& steps,
                                              std::string& workingPath, bool& writable) {
    return ReadConverted(repositoryName, folder, fileName, steps, workingPath, writable, true);
}

int32_t C_FileManager::ReadThroughConversionsNoCipher(const std::string& repositoryName,
                                                      const Poco::Path& folder,
                                                      const std::string& fileName,
                                                      const C_ConversionSteps& steps,
                                                      std::string& workingPath, bool& writable) {
    return ReadConverted(repositoryName, folder, fileName, steps, workingPath, writable, false);
}

int32_t C_FileManager::ReadDistantFile(const Poco::URI& uri, std::string& content, bool* absent) {
    C_DistantFileAccessor accessor(uri);
    return ReadCode(accessor.GetContent(content), absent);
}

int32_t C_FileManager::ReadDistantFile(const Poco::URI& uri, std::ostream& out, bool* absent) {
    C_DistantFileAccessor accessor(uri);
    return ReadCode(accessor.GetContent(out), absent);
}

int32_t C_FileManager::SendDistantFile(const Poco::URI& uri, C_ContentOutput& output,
                                       std::ostream* copy, bool* absent) {
    C_DistantFileAccessor accessor(uri);
    return ReadStatusCode(accessor.SendContent(output, copy), absent);
}

C_Status C_FileManager::ReadDistantZip(const Poco::URI& uri, const std::string& fileName,
                                       const std::string& workingPath, bool* absent) {
    if (absent != nullptr) *absent = false;
    const std::string last = C_StoredFile::LastComponent(fileName);
    if (last.empty() || last == "." || last == "..") {
        C_LogManager::GetInstance()->Error("Invalid file name %s", fileName.c_str());
        return C_Status(ZOR_RESULT_FAILURE);
    }
    // The archive is downloaded into a folder of this call's own, removed
    // with whatever it holds when the call ends, and read there as a
    // local one; its entry goes straight into the working copy.
    C_ScratchFolder scratch;
    if (!scratch.IsReady()) return C_Status(ZOR_RESULT_FAILURE);
    C_DistantFileAccessor distant(uri);
    const int32_t fetched =
        ReadStatusCode(distant.FetchArchive(fileName, scratch.GetPath() + kFetchedArchive), absent);
    if (fetched != ZOR_RESULT_SUCCESS) return C_Status(fetched);
    C_FileCompressor compressor;
    bool opened = false;
    const C_Status unpacked =
        compressor.UnpackEntry(scratch.GetPath() + kFetchedArchive, last, workingPath, opened);
    if (unpacked.Code() == ZOR_RESULT_NOT_FOUND) {
        // The archive holds no entry of that name.
        if (absent != nullptr) *absent = true;
        return C_Status(ZOR_RESULT_FAILURE);
    }
    if (!opened) return C_Status(ZOR_RESULT_DISTANT_READ_ERROR);
    return C_Status(unpacked.IsOk() ? ZOR_RESULT_SUCCESS : ZOR_RESULT_FAILURE);
}

int32_t C_FileManager::ReadContent(const Poco::Path& path, bool decipher, char* buffer,
                                   std::size_t capacity, std::size_t& total) {
    total = 0;
    C_LocalFileAccessor accessor(path);
    if (!accessor.IsFile()) return ZOR_RESULT_FAILURE;
    if (!decipher) {
        return accessor.ReadInto(buffer, capacity, total) ? ZOR_RESULT_SUCCESS : ZOR_RESULT_FAILURE;
    }
    C_FileEncrypter encrypter;
    bool deciphered =
        encrypter.DecryptTo(path.toString(), [&](const char* chunk, std::size_t size) {
            if (size > capacity - std::min(total, capacity)) {
                total += size;
                return false;
            }
            if (size > 0) std::memcpy(buffer + total, chunk, size);
            total += size;
            return true;
        });
    return deciphered ? ZOR_RESULT_SUCCESS : ZOR_RESULT_FAILURE;
}

C_Status C_FileManager::WriteBackLocal(int32_t handle, const C_ConversionSteps& steps,
                                       const Poco::Path& folder) {
    Poco::Path workingCopy;
    OpenFileRecord record;
    if (!TakeForWriteBack(handle, workingCopy, record)) return C_Status(ZOR_RESULT_INVALID_HANDLE);
    int32_t result = steps.Store(workingCopy, folder, record.repositoryName, record.fileName, true);
    if (result == ZOR_RESULT_SUCCESS) RemoveAfterWriteBack(handle, workingCopy);
    return C_Status(result);
}

C_Status C_FileManager::WriteBackDistant(int32_t handle, const C_ConversionSteps& steps,
                                         Poco::URI uri) {
    Poco::Path workingCopy;
    OpenFileRecord record;
    if (!TakeForWriteBack(handle, workingCopy, record)) return C_Status(ZOR_RESULT_INVALID_HANDLE);
    int32_t result = ZOR_RESULT_FAILURE;
    // Files of URI rules with a cipher are read as plain files and are
    // never written back.
    if (steps.IsEmpty()) {
        // Sent as it is read: a large working copy is never held whole.
        C_DistantFileAccessor accessor(uri);
        result = WriteCode(accessor.SetContentFromFile(record.fileName, workingCopy));
    } else if (steps.IsZipOnly()) {
        result = WriteCode(
            WithBuiltArchive(workingCopy, record.fileName, [&](const Poco::Path& archive) {
                return C_DistantFileAccessor(uri).StoreArchive(record.fileName, archive);
            }));
    }
    if (result == ZOR_RESULT_SUCCESS) RemoveAfterWriteBack(handle, workingCopy);
    return C_Status(result);
}

C_Status C_FileManager::StoreLocal(const Poco::Path& source, const Poco::Path& folder,
                                   const std::string& repositoryName, const std::string& fileName,
                                   const C_ConversionSteps& steps) {
    if (!steps.IsEmpty())
        return C_Status(steps.Store(source, folder, repositoryName, fileName, false));
    if (source.toString() == folder.toString()) return C_Status(ZOR_RESULT_ALREADY_EXISTS);
    // The copy leaves a destination that is the source itself (whatever the
    // spelling) untouched.
    C_LocalFileAccessor accessor(source);
    return C_Status(accessor.CopyTo(folder, fileName) ? ZOR_RESULT_SUCCESS : ZOR_RESULT_FAILURE);
}

C_Status C_FileManager::StoreDistant(const Poco::Path& source, const Poco::URI& uri,
                                     const std::string& fileName, const C_ConversionSteps& steps) {
    C_LocalFileAccessor accessor(source);
    if (!accessor.IsFile()) return C_Status(ZOR_RESULT_NOT_FOUND);
    // The source is read while it is sent, by every attempt from its
    // start; a source that cannot be read fails before anything else.
    {
        C_UploadSource probe;
        std::string error;
        if (!probe.OpenFile(source.toString(), error)) {
            return C_Status(ZOR_RESULT_FAILURE);
        }
    }
    if (steps.IsEmpty()) {
        if (uri.getPath().empty()) return C_Status(ZOR_RESULT_LOCATION_UNSUITABLE);
        if (fileName.empty()) return C_Status(ZOR_RESULT_FAILURE);
        return C_Status(WriteCode(WriteWithFolderRetry(uri, fileName, [&]() {
            C_DistantFileAccessor distant(uri);
            return distant.SetContentFromFile(fileName, source);
        })));
    }
    if (steps.IsZipOnly()) return StoreZipped(uri, source, fileName);
    return C_Status(ZOR_RESULT_FAILURE);
}

C_Status C_FileManager::CreateDistant(Poco::URI uri, Poco::Path workingCopy,
                                      const std::string& fileName, const C_ConversionSteps& steps) {
    if (steps.IsEmpty()) {
        if (uri.getPath().empty() || fileName.empty()) return C_Status(ZOR_RESULT_FAILURE);
        return C_Status(WriteCode(WriteWithFolderRetry(uri, fileName, [&]() {
            C_DistantFileAccessor distant(uri);
            return distant.SetContent(fileName, std::string());
        })));
    }
    if (steps.IsZipOnly()) return StoreZipped(uri, workingCopy, fileName);
    return C_Status(ZOR_RESULT_FAILURE);
}

C_Status C_FileManager::DeleteLocal(const std::string& repositoryName, const Poco::Path& folder,
                                    const std::string& fileName, const C_ConversionSteps& steps) {
    return C_Status(steps.Delete(repositoryName, folder, fileName));
}

C_Status C_FileManager::DeleteDistant(Poco::URI uri, const std::string& fileName,
                                      const C_ConversionSteps& steps) {
    C_DistantFileAccessor accessor(uri);
    int answer = accessor.Delete(steps.IsZipOnly() ? steps.StoredName(fileName) : fileName);
    if (answer == kDistantDone) return C_Status(ZOR_RESULT_SUCCESS);
    if (answer == kDistantDeleteRefused) return C_Status(ZOR_RESULT_DISTANT_STORE_ERROR);
    return C_Status(ZOR_RESULT_FAILURE);
}

void C_FileManager::FilterStoredNames(EntryList& list, const C_ConversionSteps& steps) {
    steps.FilterStoredNames(list);
}

C_Status C_FileManager::ListLocal(const Poco::Path& folder, const std::string& repositoryName,
                                  EntryList& list, const C_ConversionSteps& steps) {
    C_LogManager::GetInstance()->Information("List files contained in %s",
                                             folder.toString().c_str());
    EntryList working;
    int32_t result = ZOR_RESULT_FAILURE;
    try {
        bool archivePresent = false;
        if (steps.EndsWithZip()) {
            try {
                Poco::File archive(C_StoredFile::LocalPath(
                    folder, C_ConversionSteps::FolderArchiveName(repositoryName)));
                archivePresent = archive.exists() && archive.isFile();
            } catch (const Poco::Exception&) {
                archivePresent = false;
            }
        }
        if (archivePresent) {
            C_FileCompressor compressor;
            if (compressor.ListEntries(folder, repositoryName, working)) {
                result = ZOR_RESULT_SUCCESS;
                // The folder archive holds the entries in the inner steps' form.
                steps.Inner().FilterStoredNames(working);
            }
        } else {
            std::string utf8Folder = C_StoredFile::FolderText(folder);
            // The system's listing gives most children's folder flag without
            // a look-up each; Poco's listing tells why a folder cannot be read.
            std::vector<std::pair<std::string, bool>> children;
            if (!C_Platform::ListFolder(utf8Folder, children)) {
                children.clear();
                std::vector<std::string> names;
                try {
                    Poco::File(utf8Folder).list(names);
                } catch (const Poco::Exception& error) {
                    C_LogManager::GetInstance()->Error("List files of path %s failed (%s)",
                                                       folder.toString().c_str(),
                                                       error.displayText().c_str());
                    return C_Status(ZOR_RESULT_PATH_ERROR);
                }
                for (const std::string& child : names) {
                    try {
                        bool directory =
                            Poco::File(C_Platform::JoinPath(utf8Folder, child)).isDirectory();
                        children.emplace_back(child, directory);
                    } catch (const Poco::Exception&) {
                        // A child that cannot be described is left out.
                    }
                }
            }
            working.reserve(children.size());
            for (auto& child : children) {
                // A name Latin-1 cannot hold is one no host can ask for; cut
                // short it would name another file, or merge with one.
                if (!Helpers::IsLatin1AsUtf8(child.first)) {
                    C_LogManager::GetInstance()->Error(
                        "'%s' in %s left out of the listing: its name has no Latin-1 form.",
                        child.first.c_str(), folder.toString().c_str());
                    continue;
                }
                working.emplace_back(std::move(child.first), child.second);
            }
            steps.FilterStoredNames(working);
            result = ZOR_RESULT_SUCCESS;
        }
    } catch (const Poco::Exception& error) {
        C_LogManager::GetInstance()->Error("%s", error.displayText().c_str());
        result = ZOR_RESULT_FAILURE;
    }
    list.swap(working);
    return C_Status(result);
}

C_Status C_FileManager::ListDistant(const Poco::URI& uri, const std::string& remoteFolder,
                                    const std::string& listFormat, EntryList& list,
                                    const C_ConversionSteps& steps) {
    list.clear();
    try {
        C_DistantFileAccessor accessor(uri);
        int answer = accessor.ListFiles(remoteFolder, listFormat, list);
        if (answer == kDistantEmptyListing) return C_Status(ZOR_RESULT_PATH_ERROR);
        if (answer != kDistantDone) return C_Status::Failure();
        // Only a zip has a stored form of its own at a distant location.
        if (steps.IsZipOnly()) steps.FilterStoredNames(list);
        return C_Status::Ok();
    } catch (const Poco::Exception& error) {
        C_LogManager::GetInstance()->Error("%s", error.displayText().c_str());
        return C_Status::Failure();
    }
}
