#include "accessor/C_VirtualDataAccessor.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <unordered_set>
#include <utility>

#include "accessor/C_LocationBuilder.h"
#include "config/C_NameCheck.h"
#include "config/C_RepositoryReader.h"
#include "config/C_ZORConfig.h"
#include "config/Helpers.h"
#include "filemanager/C_ScratchFolder.h"
#include "platform/C_LogManager.h"
#include "platform/C_Platform.h"
#include "platform/C_SingletonHolder.h"
#include "storage/C_ContentOutput.h"
#include "storage/C_DistantFileAccessor.h"
#include "storage/C_LocalFileAccessor.h"
#include "threads/C_ThreadAddFile.h"
#include "threads/C_ThreadCloseFile.h"
#include "threads/C_ThreadCopyFile.h"
#include "transform/C_FileEncrypter.h"

namespace {

const int kDefaultNetworkTimeout = 30;
// Added to the network time-out for the wait for background tasks at exit.
const long kExitMarginMilliseconds = 2000;

}  // namespace

C_VirtualDataAccessor* C_VirtualDataAccessor::GetInstance() {
    // Destroyed at exit only once no background task can reach it any more.
    static C_SingletonHolder<C_VirtualDataAccessor> holder(new C_VirtualDataAccessor());
    return holder.Get();
}

C_VirtualDataAccessor::C_VirtualDataAccessor()
    : initialized(false), networkTimeout(kDefaultNetworkTimeout) {
    // Created before the facade so that they are destroyed after it: its
    // members log and read the configuration until the very end.
    C_LogManager::GetInstance();
    C_ZORConfig::GetInstance();
    // Likewise the key material and the crypto library (which tears itself
    // down at exit), both used by background tasks. The cipher itself is
    // fetched by the first encipherment or decipherment only.
    C_FileEncrypter::HasKey();
    C_FileEncrypter::PrepareCryptoLibrary();
}

C_VirtualDataAccessor::~C_VirtualDataAccessor() {
    std::lock_guard<std::mutex> lock(stateGuard);
    repositories.clear();
    locations.clear();
    applicationDir.clear();
}

int32_t C_VirtualDataAccessor::Init(const std::string& workingPath) {
    std::lock_guard<std::mutex> initLock(initGuard);
    C_LogManager* log = C_LogManager::GetInstance();
    C_ZORConfig* config = C_ZORConfig::GetInstance();
    // The table is emptied by every call, but only where the old one is
    // replaced: other threads never see it empty or half built while a new
    // configuration is read (InitRepositories swaps the new table in whole).
    int32_t result = 1;
    bool opened = false;

    const std::string& workingFolder = workingPath;
    std::string configPath;
    try {
        Poco::Path path(workingFolder);
        path.makeDirectory();
        path.setFileName("ZOR.xml");
        configPath = path.toString();
        // A missing or unreadable configuration is a failure, not a success
        // without repositories.
        const C_Status loaded = config->OpenFile(configPath);
        opened = loaded.IsOk();
        if (!opened) {
            result = loaded.Code();
            log->Error("C_VirtualDataAccessor: %s", loaded.Message().c_str());
        }
    } catch (const Poco::Exception& error) {
        opened = false;
        result = 3;
        log->Error("C_VirtualDataAccessor: configuration path error (%s).",
                   error.displayText().c_str());
    }

    if (!opened) {
        std::lock_guard<std::mutex> lock(stateGuard);
        repositories.clear();
        locations.clear();
    }

    if (opened) {
        std::string enabled;
        if (!config->GetData("//ZORConfiguration/ZOR/Log/@Enabled", enabled)) enabled = "No";
        if (enabled == "Yes") {
            std::string maxSize;
            if (config->GetData("//ZORConfiguration/ZOR/Log/MaxSize", maxSize)) {
                log->InitLog(workingFolder, maxSize);
            }
        }

        ReadExtraSettings(workingFolder);
        // The cipher layer takes its key as a process-wide value (the network
        // time-out is handed on by ReadExtraSettings); a configuration without
        // a key file leaves no key behind.
        const std::string keyFile = GetCipherKeyFile();
        if (keyFile.empty()) {
            C_FileEncrypter::ClearKey();
        } else {
            C_FileEncrypter::LoadKeyFile(keyFile);
        }
        // Every transfer of a task ends within the network time-out, so this
        // bound lets tasks finish in the normal case without letting the end
        // of the process hang.
        C_ThreadManager::SetProcessExitWait(GetNetworkTimeout() * 1000L + kExitMarginMilliseconds);

        if (!SetApplicationDir()) {
            {
                std::lock_guard<std::mutex> lock(stateGuard);
                repositories.clear();
                locations.clear();
            }
            log->Error("Error while initializing application directory.");
            return 4;
        }
        if (!InitRepositories()) {
            log->Error("Error while initializing virtual repositories.");
            return 5;
        }
        bool hasDefault = false;
        {
            std::lock_guard<std::mutex> lock(stateGuard);
            hasDefault = repositories.count("DEFAULT") != 0;
        }
        if (!hasDefault) {
            log->Error("Unable to find 'DEFAULT' repository.");
            return 5;
        }
    }

    initialized = opened;
    log->Information("C_VirtualDataAccessor: Init result: %d", result);
    return result;
}

void C_VirtualDataAccessor::ReadExtraSettings(const std::string& workingFolder) {
    C_ZORConfig* config = C_ZORConfig::GetInstance();

    std::string keyFile;
    if (!config->GetData("//ZORConfiguration/ZOR/Cipher/KeyFile", keyFile)) keyFile.clear();
    std::string resolvedKeyFile;
    if (!keyFile.empty()) {
        try {
            Poco::Path key(keyFile);
            if (key.isRelative()) {
                Poco::Path base(workingFolder);
                base.makeDirectory();
                key = base.resolve(key);
            }
            resolvedKeyFile = key.toString();
        } catch (const Poco::Exception& error) {
            C_LogManager::GetInstance()->Error("C_VirtualDataAccessor: key file path error (%s).",
                                               error.displayText().c_str());
        }
    }

    // Read as text first so that an absent element does not log a bad number.
    int timeout = kDefaultNetworkTimeout;
    std::string timeoutText;
    if (config->GetData("//ZORConfiguration/ZOR/Network/Timeout", timeoutText) &&
        !timeoutText.empty()) {
        int value = 0;
        if (config->GetIntData("//ZORConfiguration/ZOR/Network/Timeout", value) && value > 0) {
            timeout = value;
        }
    }

    unsigned long long maxDownload = C_DistantFileAccessor::kDefaultMaxDownloadSize;
    std::string maxDownloadText;
    if (config->GetData("//ZORConfiguration/ZOR/Network/MaxDownloadSize", maxDownloadText) &&
        !maxDownloadText.empty() && !Helpers::ParseByteSize(maxDownloadText, maxDownload)) {
        maxDownload = C_DistantFileAccessor::kDefaultMaxDownloadSize;
        C_LogManager::GetInstance()->Error(
            "Network/MaxDownloadSize '%s' is not a size; downloads are limited to %llu "
            "bytes.",
            maxDownloadText.c_str(), maxDownload);
    }

    std::lock_guard<std::mutex> lock(stateGuard);
    cipherKeyFile = resolvedKeyFile;
    networkTimeout = timeout;
    // Every HTTP and FTP session opened from now on obeys them.
    C_DistantFileAccessor::SetTimeout(timeout);
    C_DistantFileAccessor::SetMaxDownloadSize(maxDownload);
}

bool C_VirtualDataAccessor::IsInitialized() const { return initialized.load(); }

bool C_VirtualDataAccessor::SetApplicationDir() {
    std::string directory = C_Platform::ExecutableDirectory();
    if (directory.empty()) return false;
    {
        std::lock_guard<std::mutex> lock(stateGuard);
        applicationDir = directory;
    }
    C_LogManager::GetInstance()->InformationVerbatim(
        "C_VirtualDataAccessor::SetApplicationDir: Application directory: %s", directory.c_str());
    return true;
}

std::string C_VirtualDataAccessor::GetApplicationDir() const {
    std::lock_guard<std::mutex> lock(stateGuard);
    return applicationDir;
}

bool C_VirtualDataAccessor::InitRepositories() {
    // Built aside and swapped in whole when done, also when building stops
    // half-way (the table then holds what was built).
    std::map<std::string, C_VirtualRepository> built;
    bool ok = BuildRepositories(built);
    std::map<std::string, C_LocationList> builtLocations;
    for (const auto& entry : built) {
        builtLocations[entry.first] =
            C_LocationBuilder::BuildAll(entry.second, fileManager, cacheManager);
    }
    std::lock_guard<std::mutex> lock(stateGuard);
    repositories.swap(built);
    locations.swap(builtLocations);
    return ok;
}

bool C_VirtualDataAccessor::BuildRepositories(std::map<std::string, C_VirtualRepository>& built) {
    return C_RepositoryReader(GetApplicationDir()).ReadAll(built);
}

std::vector<C_LocationRule> C_VirtualDataAccessor::CreateLocationRules(const std::string& name,
                                                                       bool& ok) {
    return C_RepositoryReader(GetApplicationDir()).ReadRules(name, ok);
}

C_LocationRule C_VirtualDataAccessor::CreateLocationRule(const std::string& name, int p, bool& ok) {
    return C_RepositoryReader(GetApplicationDir()).ReadRule(name, p, ok);
}

bool C_VirtualDataAccessor::FindRepository(const std::string& name,
                                           C_VirtualRepository& out) const {
    {
        std::lock_guard<std::mutex> lock(stateGuard);
        auto found = repositories.find(name);
        if (found != repositories.end()) {
            out = found->second;
            return true;
        }
    }
    C_LogManager::GetInstance()->Error("Unknown repository (%s).", name.c_str());
    return false;
}

bool C_VirtualDataAccessor::FindLocations(const std::string& name, C_VirtualRepository& out,
                                          C_LocationList& list) const {
    {
        std::lock_guard<std::mutex> lock(stateGuard);
        auto found = repositories.find(name);
        auto built = locations.find(name);
        if (found != repositories.end() && built != locations.end()) {
            out = found->second;
            list = built->second;
            return true;
        }
    }
    C_LogManager::GetInstance()->Error("Unknown repository (%s).", name.c_str());
    return false;
}

std::string C_VirtualDataAccessor::GetCipherKeyFile() const {
    std::lock_guard<std::mutex> lock(stateGuard);
    return cipherKeyFile;
}

int C_VirtualDataAccessor::GetNetworkTimeout() const {
    std::lock_guard<std::mutex> lock(stateGuard);
    return networkTimeout;
}

void C_VirtualDataAccessor::AddRepository(const C_VirtualRepository& repository) {
    C_LocationList built = C_LocationBuilder::BuildAll(repository, fileManager, cacheManager);
    std::lock_guard<std::mutex> lock(stateGuard);
    repositories[repository.GetName()] = repository;
    locations[repository.GetName()] = std::move(built);
}

std::map<std::string, C_VirtualRepository> C_VirtualDataAccessor::GetRepositories() const {
    std::lock_guard<std::mutex> lock(stateGuard);
    return repositories;
}

C_CacheManager& C_VirtualDataAccessor::GetCacheManager() { return cacheManager; }

C_FileManager& C_VirtualDataAccessor::GetFileManager() { return fileManager; }

// ---- Resolution --------------------------------------------------------------

namespace {

// The host writes names with "\" or "/"; the short name is what follows the
// last of either. A name ending with a separator names a folder.
bool EndsWithSeparator(const std::string& text) {
    return !text.empty() && (text.back() == '\\' || text.back() == '/');
}

std::string ShortName(const std::string& fileName) {
    std::string::size_type last = fileName.find_last_of("\\/");
    return last == std::string::npos ? fileName : fileName.substr(last + 1);
}

C_LogManager* Log() { return C_LogManager::GetInstance(); }

// 1 when a host's name stays inside every rule's folder and the file system
// can hold it; otherwise the refusal's code, with a line naming the name.
int32_t CheckedName(const std::string& name, bool folder = false) {
    const std::size_t limit = C_Platform::MaxPathBytes();
    const C_NameCheck::Verdict verdict = folder ? C_NameCheck::CheckFolderName(name, limit)
                                                : C_NameCheck::CheckFileName(name, limit);
    if (verdict == C_NameCheck::Verdict::kAccepted) return ZOR_RESULT_SUCCESS;
    Log()->Error("Name '%s' refused: %s.", name.c_str(), C_NameCheck::Reason(verdict));
    return C_NameCheck::Code(verdict);
}

// A path text as Poco parses it; a text it refuses ends the operation with
// 12 and one error line.
int32_t ParsedPath(const std::string& text, Poco::Path& path) {
    return C_LocalFileAccessor::ParsePath(text, path).Code();
}

}  // namespace

int32_t C_VirtualDataAccessor::GetValidPath(const std::string& repositoryName,
                                            const std::string& subFolder,
                                            const std::string& fileName, std::string& path) {
    bool cipherOnly = false;
    LocationPtr found;
    return Resolve(repositoryName, subFolder, fileName, true, path, cipherOnly, found);
}

int32_t C_VirtualDataAccessor::GetValidPathNoCipher(const std::string& repositoryName,
                                                    const std::string& subFolder,
                                                    const std::string& fileName, std::string& path,
                                                    bool& cipherOnly) {
    LocationPtr found;
    return Resolve(repositoryName, subFolder, fileName, false, path, cipherOnly, found);
}

int32_t C_VirtualDataAccessor::Resolve(const std::string& repositoryName,
                                       const std::string& subFolder, const std::string& fileName,
                                       bool decipher, std::string& path, bool& cipherOnly,
                                       LocationPtr& found, Lookup* lookup) {
    Lookup own;
    Lookup& seen = lookup != nullptr ? *lookup : own;
    C_ContentOutput* output = seen.output;
    seen = Lookup();
    seen.output = output;
    if (!IsInitialized()) return ZOR_RESULT_NOT_INITIALIZED;
    int32_t checked = CheckedName(fileName);
    if (checked == ZOR_RESULT_SUCCESS && !subFolder.empty()) checked = CheckedName(subFolder, true);
    if (checked != ZOR_RESULT_SUCCESS) return checked;
    C_VirtualRepository repository;
    C_LocationList list;
    if (!FindLocations(repositoryName, repository, list)) return ZOR_RESULT_UNKNOWN_REPOSITORY;

    C_Location::Request request;
    request.repositoryName = repository.GetName();
    request.subFolder = subFolder;
    request.fileName = fileName;
    request.decipher = decipher;
    request.output = seen.output;
    int32_t result = ZOR_RESULT_FAILURE;
    for (size_t i = 0; i < list.size(); ++i) {
        const LocationPtr& location = list[i];
        if (!location) continue;
        const C_Location::Found answer = location->Find(request, path);
        if (answer.cipherOnly) cipherOnly = true;
        seen.streamed = answer.streamed;
        if (answer.endsWalk) {
            seen.Unreadable(answer.result.Code());
            return answer.result.Code();
        }
        switch (answer.answer) {
            case C_Location::Answer::kSkipped:
                continue;
            case C_Location::Answer::kMissed:
                if (!answer.keepsResult) result = answer.result.Code();
                if (answer.unreadable) seen.Unreadable(answer.failure.Code());
                continue;
            case C_Location::Answer::kInPlace:
                // A plain local file is served where it is stored: nothing
                // goes to the cache.
                found = location;
                return ZOR_RESULT_SUCCESS;
            case C_Location::Answer::kFound:
                break;
        }
        cacheManager.SetDescription(repositoryName, fileName, static_cast<uint32_t>(i));
        Log()->Error(
            "GetValidPath: Write acess of %s located in %s repository is %d (0 = false, 1 = "
            "true)",
            fileName.c_str(), repositoryName.c_str(), answer.writable ? 1 : 0);
        cacheManager.SetWriteAccess(repositoryName, fileName, answer.writable);
        found = location;
        return ZOR_RESULT_SUCCESS;
    }
    seen.absent = !seen.unreadable;
    return result;
}

void C_VirtualDataAccessor::ApplyExtraOperations(const LocationPtr& found,
                                                 const std::string& repositoryName,
                                                 const std::string& fileName,
                                                 const std::string& path) {
    // No location found the file: no rule asks for anything.
    if (!found) return;
    const C_LocationRule& rule = found->Rule();
    if (found->Steps().IsEmpty() && rule.IsCopyToCache()) {
        cacheManager.CopyFileToCache(path, repositoryName, fileName);
    }
    if (!rule.HasCopyToPath()) return;
    const std::string target = rule.GetCopyToPath().toString();
    // The second folder is stored into as the first rule that names it as
    // its folder stores (plain when none does).
    C_ConversionSteps steps;
    {
        std::lock_guard<std::mutex> lock(stateGuard);
        bool matched = false;
        for (const auto& entry : locations) {
            for (const LocationPtr& location : entry.second) {
                if (location && location->IsFolder(target)) {
                    steps = location->Steps();
                    matched = true;
                    break;
                }
            }
            if (matched) break;
        }
    }
    Poco::Path workingCopy;
    if (ParsedPath(path, workingCopy) != ZOR_RESULT_SUCCESS) return;
    fileManager.StoreLocal(workingCopy, rule.GetCopyToPath(), repositoryName, fileName, steps);
}

// ---- Queries ---------------------------------------------------------------

bool C_VirtualDataAccessor::FromCache(const std::string& repositoryName, const std::string& key,
                                      uint8_t refresh, std::string& path) {
    std::string cached;
    if (!cacheManager.GetCachedFile(repositoryName, key, cached)) return false;
    if (refresh == 1) {
        cacheManager.RemoveFromCache(repositoryName, key);
        return false;
    }
    path = cached;
    return true;
}

int32_t C_VirtualDataAccessor::GetPath(const std::string& repositoryName,
                                       const std::string& fileName, std::string& path,
                                       uint8_t refresh) {
    Log()->Information("Path to file '%s' in '%s' repository required.", fileName.c_str(),
                       repositoryName.c_str());
    if (!IsInitialized()) return ZOR_RESULT_NOT_INITIALIZED;
    const int32_t checked = CheckedName(fileName);
    if (checked != ZOR_RESULT_SUCCESS) return checked;
    const bool cached = FromCache(repositoryName, fileName, refresh, path);
    LocationPtr rule;
    int32_t result = ZOR_RESULT_SUCCESS;
    if (!cached) {
        bool cipherOnly = false;
        result = Resolve(repositoryName, "", fileName, true, path, cipherOnly, rule);
    }
    if (result != ZOR_RESULT_SUCCESS) return ZOR_RESULT_NOT_FOUND;
    Log()->Information("The path to '%s' in '%s' repository is %s.", fileName.c_str(),
                       repositoryName.c_str(), path.c_str());
    if (!cached) ApplyExtraOperations(rule, repositoryName, fileName, path);
    return ZOR_RESULT_SUCCESS;
}

int32_t C_VirtualDataAccessor::GetPathNoCipher(const std::string& repositoryName,
                                               const std::string& fileName, std::string& path,
                                               uint8_t refresh) {
    Log()->Information("Path to file '%s' in '%s' repository required.", fileName.c_str(),
                       repositoryName.c_str());
    if (!IsInitialized()) return ZOR_RESULT_NOT_INITIALIZED;
    const int32_t checked = CheckedName(fileName);
    if (checked != ZOR_RESULT_SUCCESS) return checked;
    if (FromCache(repositoryName, fileName, refresh, path)) return ZOR_RESULT_SUCCESS;
    bool cipherOnly = false;
    LocationPtr rule;
    return Resolve(repositoryName, "", fileName, false, path, cipherOnly, rule);
}

namespace {

// The exports that hand content over give its size in 32 bits; those that
// end it with a zero need room for that as well.
const std::uint64_t kLargestContent = 0xFFFFFFFFull;
const std::uint64_t kLargestTerminatedContent = 0xFFFFFFFEull;

// 1 when the file at `path` can be handed over whole, else 15 with
// a line naming it by `what`; checked before anything is read, so that a
// file too large is never held in memory. A size that cannot be read is left
// to the read itself to report.
int32_t CheckContentSize(const std::string& path, std::uint64_t largest, const std::string& what) {
    std::uint64_t size = 0;
    try {
        Poco::File file(path);
        if (!file.exists() || !file.isFile()) return ZOR_RESULT_SUCCESS;
        size = file.getSize();
    } catch (const Poco::Exception&) {
        return ZOR_RESULT_SUCCESS;
    }
    if (size <= largest) return ZOR_RESULT_SUCCESS;
    Log()->Error(
        "Content of %s is %llu bytes, more than the %llu bytes a content buffer of "
        "the interface can hold.",
        what.c_str(), static_cast<unsigned long long>(size),
        static_cast<unsigned long long>(largest));
    return ZOR_RESULT_BUFFER_TOO_SMALL;
}

std::string StoredName(const std::string& repositoryName, const std::string& fileName) {
    return "file '" + fileName + "' in '" + repositoryName + "' repository";
}

// The size of the file at `path`; 0 when it cannot be learnt,
// which leaves the read to find out.
std::size_t StoredSize(const std::string& path) {
    try {
        Poco::File file(path);
        if (file.exists() && file.isFile()) return static_cast<std::size_t>(file.getSize());
    } catch (const Poco::Exception&) {
    }
    return 0;
}

// A zero-filled buffer of the malloc family, freed when not released.
struct HostBuffer {
    char* bytes = nullptr;
    ~HostBuffer() { std::free(bytes); }
    bool Allocate(std::size_t capacity) {
        std::free(bytes);
        bytes = static_cast<char*>(std::calloc(capacity + 1, 1));
        return bytes != nullptr;
    }
    char* Release() {
        char* taken = bytes;
        bytes = nullptr;
        return taken;
    }
};

// The content of a download landing in one buffer of the malloc family,
// allocated once at the length the server announces (grown only when it
// announces none), with room for a terminating zero. More than the
// interface can hand over is refused as soon as it is known.
class BufferOutput : public C_ContentOutput {
  public:
    BufferOutput() : C_ContentOutput(-1, nullptr, nullptr) {}
    ~BufferOutput() override { std::free(bytes); }

    void Expect(uint64_t length) override {
        if (length > kLargestTerminatedContent) {
            tooLarge = length;
        } else if (length > capacity) {
            Reserve(static_cast<std::size_t>(length));
        }
    }
    bool Write(const char* data, std::size_t size) override {
        if (Failed()) return false;
        if (tooLarge > 0 || size > kLargestTerminatedContent - used) {
            if (tooLarge == 0) tooLarge = used + size;
            SetFailed();
            return false;
        }
        if (used + size > capacity &&
            !Reserve(std::max<std::size_t>(
                used + size,
                std::min<std::size_t>(2 * capacity + (1 << 20), kLargestTerminatedContent)))) {
            outOfMemory = true;
            SetFailed();
            return false;
        }
        std::memcpy(bytes + used, data, size);
        used += size;
        Moved(size);
        return true;
    }
    int PipeDescriptor() const override { return -1; }
    bool Rewind() override {
        used = 0;
        tooLarge = 0;
        outOfMemory = false;
        ResetCount();
        return true;
    }

    // Beyond what the interface can hand over: the size known so far, else 0.
    uint64_t TooLarge() const { return tooLarge; }
    bool OutOfMemory() const { return outOfMemory; }
    std::size_t Size() const { return used; }
    std::size_t Capacity() const { return capacity; }
    // The content, ended by a zero, for the host to free.
    char* Release() {
        if (!Reserve(used)) return nullptr;
        bytes[used] = '\0';
        char* taken = bytes;
        bytes = nullptr;
        used = capacity = 0;
        return taken;
    }

  private:
    bool Reserve(std::size_t size) {
        if (bytes != nullptr && size <= capacity) return true;
        char* grown = static_cast<char*>(std::realloc(bytes, size + 1));
        if (grown == nullptr) return false;
        bytes = grown;
        capacity = size;
        return true;
    }

    char* bytes = nullptr;
    std::size_t used = 0;
    std::size_t capacity = 0;
    uint64_t tooLarge = 0;
    bool outOfMemory = false;
};

std::string HandleName(int32_t handle) { return "file (handle " + std::to_string(handle) + ")"; }

}  // namespace

int32_t C_VirtualDataAccessor::LocateForRead(const std::string& repositoryName,
                                             const std::string& fileName, uint8_t refresh,
                                             bool decipher, std::string& path, LocationPtr& rule,
                                             bool& cached, Lookup* lookup) {
    Log()->Information("Content of file '%s' in '%s' repository required.", fileName.c_str(),
                       repositoryName.c_str());
    if (!IsInitialized()) return ZOR_RESULT_NOT_INITIALIZED;
    const int32_t checked = CheckedName(fileName);
    if (checked != ZOR_RESULT_SUCCESS) return checked;
    cached = FromCache(repositoryName, fileName, refresh, path);
    if (cached) return ZOR_RESULT_SUCCESS;
    bool cipherOnly = false;
    return Resolve(repositoryName, "", fileName, decipher, path, cipherOnly, rule, lookup);
}

int32_t C_VirtualDataAccessor::GetContent(const std::string& repositoryName,
                                          const std::string& fileName, char* buffer,
                                          std::size_t capacity, std::size_t& total,
                                          uint8_t refresh) {
    total = 0;
    std::string path;
    LocationPtr rule;
    bool cached = false;
    const int32_t located =
        LocateForRead(repositoryName, fileName, refresh, true, path, rule, cached);
    if (located != ZOR_RESULT_SUCCESS) return located;
    int32_t fits =
        CheckContentSize(path, kLargestTerminatedContent, StoredName(repositoryName, fileName));
    if (fits != ZOR_RESULT_SUCCESS) return fits;
    Poco::Path parsed;
    int32_t result = ParsedPath(path, parsed);
    if (result == ZOR_RESULT_SUCCESS) {
        result = fileManager.ReadLocalFile(parsed, buffer, capacity, total);
    }
    if (result == ZOR_RESULT_SUCCESS && !cached) {
        ApplyExtraOperations(rule, repositoryName, fileName, path);
    }
    return result;
}

int32_t C_VirtualDataAccessor::SendContent(const std::string& repositoryName,
                                           const std::string& fileName, int descriptor,
                                           ZOR_ContentWriter writer, void* context, uint8_t refresh,
                                           uint64_t& written) {
    written = 0;
    std::string path;
    LocationPtr rule;
    bool cached = false;
    // Resolved as GetContentEx resolves: only a cipher-only local rule reads
    // differently without deciphering, and its stored file is deciphered on
    // the way out, never as a plain copy on disk.
    // A plain distant file is written out as it arrives, not first into a
    // working copy (one is still made, from the same bytes, when the rule
    // asks for copies).
    C_ContentOutput output(descriptor, writer, context);
    Lookup lookup;
    lookup.output = &output;
    const int32_t located =
        LocateForRead(repositoryName, fileName, refresh, false, path, rule, cached, &lookup);
    written = output.Written();
    if (lookup.streamed) {
        if (located == ZOR_RESULT_SUCCESS && !path.empty()) {
            ApplyExtraOperations(rule, repositoryName, fileName, path);
        }
        return located;
    }
    if (located != ZOR_RESULT_SUCCESS) return located;
    const bool decipher = !cached && rule && rule->HandsOverEnciphered();
    Poco::Path parsed;
    int32_t result = ParsedPath(path, parsed);
    if (result != ZOR_RESULT_SUCCESS) return result;
    result = decipher ? fileManager.SendDeciphered(parsed, descriptor, writer, context, written)
                      : fileManager.SendLocalFile(parsed, descriptor, writer, context, written);
    if (result == ZOR_RESULT_SUCCESS && !cached) {
        ApplyExtraOperations(rule, repositoryName, fileName, path);
    }
    return result;
}

int32_t C_VirtualDataAccessor::GetContentEx(const std::string& repositoryName,
                                            const std::string& fileName, char*& content,
                                            std::size_t& size) {
    content = nullptr;
    size = 0;
    Log()->Information("Content of file '%s' in '%s' repository required.", fileName.c_str(),
                       repositoryName.c_str());
    if (!IsInitialized()) return ZOR_RESULT_NOT_INITIALIZED;
    std::string path;
    bool cipherOnly = false;
    LocationPtr rule;
    // A plain distant file is downloaded straight into the host's buffer,
    // not first into a working copy (one is still made, from the same bytes,
    // when the rule asks for copies).
    BufferOutput memory;
    Lookup lookup;
    lookup.output = &memory;
    int32_t resolved =
        Resolve(repositoryName, "", fileName, false, path, cipherOnly, rule, &lookup);
    if (memory.TooLarge() > 0) {
        Log()->Error(
            "Content of %s is %llu bytes, more than the %llu bytes a content buffer of "
            "the interface can hold.",
            StoredName(repositoryName, fileName).c_str(),
            static_cast<unsigned long long>(memory.TooLarge()),
            static_cast<unsigned long long>(kLargestTerminatedContent));
        return ZOR_RESULT_BUFFER_TOO_SMALL;
    }
    if (memory.OutOfMemory()) {
        Log()->Error("No memory for the %llu bytes of %s.",
                     static_cast<unsigned long long>(memory.Capacity()),
                     StoredName(repositoryName, fileName).c_str());
        return ZOR_RESULT_FAILURE;
    }
    if (resolved != ZOR_RESULT_SUCCESS) return resolved;
    if (lookup.streamed) {
        size = memory.Size();
        content = memory.Release();
        if (content == nullptr) {
            size = 0;
            return ZOR_RESULT_FAILURE;
        }
        ApplyExtraOperations(rule, repositoryName, fileName, path);
        return ZOR_RESULT_SUCCESS;
    }
    // A file of a cipher-only local rule is the stored enciphered file: it is
    // deciphered in memory, never as a plain copy on disk. Whether to decipher
    // is decided by the rule that found the file, not by `cipherOnly`, which
    // stays set after a cipher-only rule that lacked the file and would make
    // a plain file found by a later rule unreadable.
    const bool decipher = rule && rule->HandsOverEnciphered();
    // An enciphered file is a little larger than its plain content; near the
    // bound the stored size decides.
    int32_t fits =
        CheckContentSize(path, kLargestTerminatedContent, StoredName(repositoryName, fileName));
    if (fits != ZOR_RESULT_SUCCESS) return fits;
    // The stored size bounds the plain content (an enciphered file is the
    // larger), so the one buffer is allocated before the read. A file that
    // grew since is read once more at its new size.
    HostBuffer buffer;
    std::size_t capacity = StoredSize(path);
    Poco::Path parsed;
    int32_t result = ParsedPath(path, parsed);
    if (result != ZOR_RESULT_SUCCESS) return result;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!buffer.Allocate(capacity)) {
            Log()->Error("No memory for the %llu bytes of %s.",
                         static_cast<unsigned long long>(capacity),
                         StoredName(repositoryName, fileName).c_str());
            return ZOR_RESULT_FAILURE;
        }
        result = fileManager.ReadContent(parsed, decipher, buffer.bytes, capacity, size);
        if (size <= capacity) break;
        result = ZOR_RESULT_FAILURE;
        if (size > kLargestTerminatedContent) break;
        capacity = size;
    }
    if (result != ZOR_RESULT_SUCCESS) {
        size = 0;
        return result;
    }
    content = buffer.Release();
    ApplyExtraOperations(rule, repositoryName, fileName, path);
    return result;
}

int32_t C_VirtualDataAccessor::GetFileInfo(const std::string& repositoryName,
                                           const std::string& fileName, FileDescription& record,
                                           uint8_t refresh) {
    Log()->Information("Get %s information from %s repository required.", fileName.c_str(),
                       repositoryName.c_str());
    if (!IsInitialized()) return ZOR_RESULT_NOT_INITIALIZED;
    C_VirtualRepository repository;
    if (!FindRepository(repositoryName, repository)) return ZOR_RESULT_UNKNOWN_REPOSITORY;
    const int32_t checked = CheckedName(fileName);
    if (checked != ZOR_RESULT_SUCCESS) return checked;
    const std::string shortName = ShortName(fileName);

    std::string path;
    if (!FromCache(repositoryName, shortName, refresh, path)) {
        bool cipherOnly = false;
        LocationPtr rule;
        int32_t resolved = Resolve(repositoryName, "", fileName, true, path, cipherOnly, rule);
        if (resolved != ZOR_RESULT_SUCCESS) return resolved;
    }
    bool isFile = false;
    try {
        Poco::File file(path);
        isFile = file.exists() && file.isFile();
    } catch (const Poco::Exception&) {
        isFile = false;
    }
    // A resolved path that names no regular file (a vanished working copy)
    // is not a description: report it as not found.
    if (!isFile) return ZOR_RESULT_NOT_FOUND;
    Poco::Path parsed;
    const int32_t made = ParsedPath(path, parsed);
    if (made != ZOR_RESULT_SUCCESS) return made;
    fileManager.DescribeLocalFile(parsed, record);
    bool writable = false;
    if (cacheManager.GetWriteAccess(repositoryName, shortName, writable)) {
        record.canWrite = writable ? 1 : 0;
    }
    record.name = shortName;
    return ZOR_RESULT_SUCCESS;
}

namespace {

// A by-path argument must name a file: the path layer must take it, and it
// must not end with a separator.
int32_t CheckFilePath(const std::string& text, Poco::Path& path) {
    try {
        path = Poco::Path(text);
    } catch (const Poco::Exception&) {
        return ZOR_RESULT_PATH_ERROR;
    }
    if (!path.isFile() || EndsWithSeparator(text)) return ZOR_RESULT_FAILURE;
    return ZOR_RESULT_SUCCESS;
}

}  // namespace

int32_t C_VirtualDataAccessor::GetFileInfoByPath(const std::string& path, FileDescription& record) {
    Log()->Information("Information of file '%s' required.", path.c_str());
    if (!IsInitialized()) return ZOR_RESULT_NOT_INITIALIZED;
    Poco::Path filePath;
    int32_t checked = CheckFilePath(path, filePath);
    if (checked != ZOR_RESULT_SUCCESS) return checked;
    return fileManager.DescribeLocalFile(filePath, record);
}

int32_t C_VirtualDataAccessor::GetContentByPath(const std::string& path, char* buffer,
                                                std::size_t capacity, std::size_t& total) {
    total = 0;
    Log()->Information("Content of file '%s' required.", path.c_str());
    if (!IsInitialized()) return ZOR_RESULT_NOT_INITIALIZED;
    Poco::Path filePath;
    int32_t checked = CheckFilePath(path, filePath);
    if (checked != ZOR_RESULT_SUCCESS) return checked;
    int32_t fits =
        CheckContentSize(filePath.toString(), kLargestTerminatedContent, "file '" + path + "'");
    if (fits != ZOR_RESULT_SUCCESS) return fits;
    return fileManager.ReadLocalFile(filePath, buffer, capacity, total);
}

int32_t C_VirtualDataAccessor::GetFileInfoByHandle(int32_t handle, FileDescription& record) {
    Log()->Information("Get information of file (handle %d) required.", handle);
    if (!IsInitialized()) return ZOR_RESULT_NOT_INITIALIZED;
    if (!fileManager.InfoByHandle(handle, record)) return ZOR_RESULT_INVALID_HANDLE;
    OpenFileRecord openRecord;
    if (fileManager.GetRecord(handle, openRecord)) {
        record.name = openRecord.fileName;
    }
    return ZOR_RESULT_SUCCESS;
}

int32_t C_VirtualDataAccessor::GetFileSize(int32_t handle, uint32_t& size) {
    Log()->Information("Size of file (handle '%d') required.", handle);
    if (!IsInitialized()) return ZOR_RESULT_NOT_INITIALIZED;
    Poco::Path open;
    if (!fileManager.PathByHandle(handle, open)) return ZOR_RESULT_INVALID_HANDLE;
    // A size beyond 32 bits is refused, not cut to its low bits.
    int32_t fits = CheckContentSize(open.toString(), kLargestContent, HandleName(handle));
    if (fits != ZOR_RESULT_SUCCESS) return fits;
    return fileManager.SizeByHandle(handle, size) ? ZOR_RESULT_SUCCESS : ZOR_RESULT_INVALID_HANDLE;
}

int32_t C_VirtualDataAccessor::GetContentByHandle(int32_t handle, char* buffer,
                                                  std::size_t capacity, std::size_t& total) {
    total = 0;
    Log()->Information("Content of file (handle '%d') required.", handle);
    if (!IsInitialized()) return ZOR_RESULT_NOT_INITIALIZED;
    Poco::Path open;
    if (!fileManager.PathByHandle(handle, open)) return ZOR_RESULT_INVALID_HANDLE;
    int32_t fits = CheckContentSize(open.toString(), kLargestContent, HandleName(handle));
    if (fits != ZOR_RESULT_SUCCESS) return fits;
    return fileManager.ReadByHandle(handle, buffer, capacity, total) ? ZOR_RESULT_SUCCESS
                                                                     : ZOR_RESULT_INVALID_HANDLE;
}

int32_t C_VirtualDataAccessor::GetPathByHandle(int32_t handle, std::string& path) {
    Log()->Information("Path to file (handle %d) required.", handle);
    if (!IsInitialized()) return ZOR_RESULT_NOT_INITIALIZED;
    Poco::Path filePath;
    if (!fileManager.PathByHandle(handle, filePath)) {
        path.clear();
        return ZOR_RESULT_INVALID_HANDLE;
    }
    path = filePath.toString();
    return ZOR_RESULT_SUCCESS;
}

// ---- Opening and closing -----------------------------------------------------

int32_t C_VirtualDataAccessor::Open(const std::string& repositoryName, const std::string& fileName,
                                    int32_t& handle, uint8_t refresh) {
    return OpenLooking(repositoryName, fileName, handle, refresh, nullptr);
}

int32_t C_VirtualDataAccessor::OpenOrCreate(const std::string& repositoryName,
                                            const std::string& fileName, int32_t& handle,
                                            uint8_t refresh) {
    Lookup lookup;
    const int32_t opened = OpenLooking(repositoryName, fileName, handle, refresh, &lookup);
    if (opened == ZOR_RESULT_SUCCESS) return opened;
    if (lookup.unreadable) {
        // Creating would hide the stored file behind a new one, or write
        // over it.
        Log()->Error("'%s' in '%s' repository exists but cannot be read: nothing is created.",
                     fileName.c_str(), repositoryName.c_str());
        return lookup.failure;
    }
    if (!lookup.absent) return opened;
    return CreateAndOpen(repositoryName, fileName, handle);
}

int32_t C_VirtualDataAccessor::OpenLooking(const std::string& repositoryName,
                                           const std::string& fileName, int32_t& handle,
                                           uint8_t refresh, Lookup* lookup) {
    Log()->Information("Open of file '%s' in '%s' repository required.", fileName.c_str(),
                       repositoryName.c_str());
    if (!IsInitialized()) return ZOR_RESULT_NOT_INITIALIZED;
    const int32_t checked = CheckedName(fileName);
    if (checked != ZOR_RESULT_SUCCESS) return checked;
    std::string path;
    const bool cached = FromCache(repositoryName, fileName, refresh, path);
    LocationPtr rule;
    if (!cached) {
        bool cipherOnly = false;
        int32_t resolved =
            Resolve(repositoryName, "", fileName, true, path, cipherOnly, rule, lookup);
        if (resolved != ZOR_RESULT_SUCCESS) return resolved;
    }
    Poco::Path parsed;
    int32_t opened = ParsedPath(path, parsed);
    if (opened != ZOR_RESULT_SUCCESS) return opened;
    C_CacheManager::Description description;
    cacheManager.OpenDescribed(
        repositoryName, fileName,
        [&]() {
            opened = fileManager.OpenLocalFile(parsed, handle).Code();
            return opened == ZOR_RESULT_SUCCESS;
        },
        description);
    if (opened != ZOR_RESULT_SUCCESS) return opened;
    if (description.known) {
        OpenFileRecord record;
        record.ruleNumber = static_cast<int32_t>(description.ruleNumber);
        record.repositoryName = repositoryName;
        record.fileName = fileName;
        record.writeAccess = description.writable;
        if (!fileManager.SetRecord(handle, record)) {
            Close(handle);
            return ZOR_RESULT_FAILURE;
        }
    } else if (cached) {
        // A working copy whose rule the cache does not know (one made by a
        // creating open whose close failed) cannot be stored back: its
        // close would drop the changes and answer success.
        fileManager.CloseHandle(handle);
        return ZOR_RESULT_FAILURE;
    }
    if (!cached) ApplyExtraOperations(rule, repositoryName, fileName, path);
    return ZOR_RESULT_SUCCESS;
}

int32_t C_VirtualDataAccessor::CreateAndOpen(const std::string& repositoryName,
                                             const std::string& fileName, int32_t& handle) {
    if (!IsInitialized()) return ZOR_RESULT_NOT_INITIALIZED;
    const int32_t checked = CheckedName(fileName);
    if (checked != ZOR_RESULT_SUCCESS) return checked;
    C_VirtualRepository repository;
    C_LocationList list;
    if (!FindLocations(repositoryName, repository, list)) return ZOR_RESULT_UNKNOWN_REPOSITORY;
    size_t index = 0;
    while (index < list.size() && !list[index]) ++index;
    if (index >= list.size()) return ZOR_RESULT_FAILURE;
    const int32_t result = list[index]->CreateAndOpen(repositoryName, fileName, handle).Code();
    if (result == ZOR_RESULT_SUCCESS) {
        OpenFileRecord record;
        record.ruleNumber = static_cast<int32_t>(index);
        record.repositoryName = repositoryName;
        record.fileName = fileName;
        record.writeAccess = true;
        if (!fileManager.SetRecord(handle, record)) return ZOR_RESULT_FAILURE;
    }
    return result;
}

int32_t C_VirtualDataAccessor::OpenByPath(const std::string& path, int32_t& handle) {
    Log()->Information("Open of file '%s' required.", path.c_str());
    if (!IsInitialized()) return ZOR_RESULT_NOT_INITIALIZED;
    Poco::Path parsed;
    const int32_t checked = ParsedPath(path, parsed);
    if (checked != ZOR_RESULT_SUCCESS) return checked;
    return fileManager.OpenLocalFile(parsed, handle).Code();
}

int32_t C_VirtualDataAccessor::CreateAndOpenByPath(const std::string& path, int32_t& handle) {
    if (!IsInitialized()) return ZOR_RESULT_NOT_INITIALIZED;
    Poco::Path parsed;
    const int32_t checked = ParsedPath(path, parsed);
    if (checked != ZOR_RESULT_SUCCESS) return checked;
    return fileManager.CreateAndOpenLocalFile(parsed, handle).Code();
}

int32_t C_VirtualDataAccessor::SetContent(int32_t handle, const std::string& content) {
    Log()->Information("Set content to file (handle '%d') required.", handle);
    if (!IsInitialized()) return ZOR_RESULT_NOT_INITIALIZED;
    OpenFileRecord record;
    if (fileManager.GetRecord(handle, record)) {
        if (!record.writeAccess) return ZOR_RESULT_WRITE_NOT_ALLOWED;
        bool writable = true;
        if (cacheManager.GetWriteAccess(record.repositoryName, record.fileName, writable) &&
            !writable) {
            return ZOR_RESULT_WRITE_NOT_ALLOWED;
        }
    }
    return fileManager.WriteByHandle(handle, content, 0);
}

int32_t C_VirtualDataAccessor::AddContent(int32_t handle, const std::string& content) {
    Log()->Information("Add content to file (handle '%d') required.", handle);
    if (!IsInitialized()) return ZOR_RESULT_NOT_INITIALIZED;
    OpenFileRecord record;
    if (fileManager.GetRecord(handle, record)) {
        bool writable = true;
        if (cacheManager.GetWriteAccess(record.repositoryName, record.fileName, writable) &&
            !writable) {
            return ZOR_RESULT_WRITE_NOT_ALLOWED;
        }
    }
    return fileManager.WriteByHandle(handle, content, 1);
}

int32_t C_VirtualDataAccessor::Close(int32_t handle) {
    Log()->Information("Close of file (handle '%d') required.", handle);
    if (!IsInitialized()) return ZOR_RESULT_NOT_INITIALIZED;
    std::string path;
    int32_t located = GetPathByHandle(handle, path);
    if (located != ZOR_RESULT_SUCCESS) return located;
    OpenFileRecord record;
    if (!fileManager.GetRecord(handle, record)) return ZOR_RESULT_INVALID_HANDLE;
    C_VirtualRepository repository;
    C_LocationList list;
    if (!FindLocations(record.repositoryName, repository, list)) {
        // A file opened by path or a plain local file: nothing to store back.
        return fileManager.CloseHandle(handle) ? ZOR_RESULT_SUCCESS : ZOR_RESULT_INVALID_HANDLE;
    }
    LocationPtr location;
    if (record.ruleNumber >= 0 && static_cast<size_t>(record.ruleNumber) < list.size()) {
        location = list[static_cast<size_t>(record.ruleNumber)];
    }
    if (!record.writeAccess) {
        // Changes to a file that may not be written are dropped.
        if (!fileManager.CloseHandle(handle)) return ZOR_RESULT_INVALID_HANDLE;
        cacheManager.RemoveFromCache(record.repositoryName, record.fileName);
        return ZOR_RESULT_SUCCESS;
    }
    if (!location) {
        // The rule the file came from is gone (the configuration changed):
        // release the handle, keep the working copy in the cache.
        fileManager.CloseHandle(handle);
        return ZOR_RESULT_LOCATION_UNSUITABLE;
    }
    if (location->ServesStoredFile()) {
        return fileManager.CloseHandle(handle) ? ZOR_RESULT_SUCCESS : ZOR_RESULT_INVALID_HANDLE;
    }
    const int32_t result = location->WriteBack(handle).Code();
    if (result == ZOR_RESULT_SUCCESS) {
        cacheManager.RemoveFromCache(record.repositoryName, record.fileName);
    }
    return result;
}

int32_t C_VirtualDataAccessor::ClearCache() {
    Log()->Information("Clear of cache required.");
    if (!IsInitialized()) return ZOR_RESULT_NOT_INITIALIZED;
    // A working copy open under a handle (maybe of another thread, or of a
    // background close) is still written and stored back from: it stays, as
    // on Windows, where the open file's read-only mark keeps it. Lock order:
    // the cache's lock, then the table of open files.
    cacheManager.ClearCache([this](const std::string& path) { return fileManager.IsOpen(path); });
    return ZOR_RESULT_SUCCESS;
}

// ---- Adding, copying, moving, deleting and listing ----------------------------

struct C_VirtualDataAccessor::StoreOutcome {
    int32_t result = ZOR_RESULT_FAILURE;
    // The rule's location was the source's own stored file: nothing was
    // written, the file is already there.
    bool ontoItself = false;
    // Where the file now is in the destination, and the location that put it
    // there with its position counted from 1.
    C_StoredLocation written;
    std::shared_ptr<const C_Location> location;
    int position = 0;
};

// What the destination held under the stored name before a move wrote over
// it: its plain content, in a folder of the move's own that goes, with all
// it holds, when the move is over.
struct C_VirtualDataAccessor::FormerContent {
    C_ScratchFolder folder;
    // Path of the kept content; empty when the location held none.
    std::string path;
    // Each location tried gets a file of its own.
    int tried = 0;
    bool Held() const { return !path.empty(); }
};

void C_VirtualDataAccessor::KeepFormerContent(const std::string& repositoryName,
                                              const C_Location& location,
                                              const std::string& storedName,
                                              FormerContent& former) {
    // Only the location about to be written counts.
    former.path.clear();
    if (!former.folder.IsReady()) return;
    const std::string fileName = "former" + std::to_string(++former.tried);
    if (location.Keep(repositoryName, storedName, former.folder.GetPath(), fileName)) {
        former.path = former.folder.GetPath() + fileName;
    }
}

int32_t C_VirtualDataAccessor::RestoreFormerContent(const std::string& repositoryName,
                                                    const C_Location& location,
                                                    const std::string& storedName,
                                                    const FormerContent& former) {
    return location.Store(former.path, repositoryName, storedName).Code();
}

C_VirtualDataAccessor::StoreOutcome C_VirtualDataAccessor::StoreThroughRules(
    const Located& target, const std::string& sourcePath, const C_StoredLocation& source,
    const std::string& storedName, const std::string& shownName, const char* failureMessage,
    const char* successMessage, FormerContent* former) {
    StoreOutcome outcome;
    const std::string name = target.repository.GetName();
    const C_LocationList& list = target.locations;
    for (size_t i = 0; i < list.size(); ++i) {
        const int position = static_cast<int>(i) + 1;
        const LocationPtr& location = list[i];
        if (!location) {
            outcome.result = ZOR_RESULT_LOCATION_UNSUITABLE;
            continue;
        }
        if (!location->HasAddress()) continue;
        const C_StoredLocation destination =
            location->StoredAt(name, storedName, C_StoredLocation::Use::Store);
        // Storing a file onto its own stored file would at best rewrite it
        // and at worst truncate it; a move would then delete it.
        const bool ontoItself = destination.IsSameAs(source);
        if (ontoItself) {
            outcome.result = ZOR_RESULT_SUCCESS;
        } else {
            if (former != nullptr) KeepFormerContent(name, *location, storedName, *former);
            outcome.result = location->Store(sourcePath, name, storedName).Code();
            if (outcome.result != ZOR_RESULT_SUCCESS && location->NamesFailedStores()) {
                Log()->Error(failureMessage, shownName.c_str(), name.c_str(), position);
            }
        }
        if (outcome.result == ZOR_RESULT_SUCCESS) {
            if (ontoItself) {
                // The stored file's path is written as the file system spells it.
                Log()->InformationVerbatim("%s is already stored in %s: left as it is.",
                                           C_LogManager::HostForm(shownName).c_str(),
                                           destination.Describe().c_str());
            }
            Log()->Information(successMessage, shownName.c_str(), name.c_str(), position);
            outcome.ontoItself = ontoItself;
            outcome.written = destination;
            outcome.location = location;
            outcome.position = position;
            break;
        }
    }
    return outcome;
}

int32_t C_VirtualDataAccessor::AddFile(const std::string& sourcePath,
                                       const std::string& repositoryName, bool overwrite,
                                       const std::string& newName) {
    Log()->Information("Add %s file to %s repository required.", sourcePath.c_str(),
                       repositoryName.c_str());
    if (!IsInitialized()) {
        Log()->Information(
            "ZOR has not been initialized yet. Impossible to perform the operation.");
        return ZOR_RESULT_NOT_INITIALIZED;
    }
    Located target;
    if (!FindLocations(repositoryName, target.repository, target.locations)) {
        return ZOR_RESULT_UNKNOWN_REPOSITORY;
    }

    bool namesFile = false;
    std::string baseName;
    try {
        Poco::Path source(sourcePath);
        namesFile = source.isFile();
        baseName = source.getFileName();
    } catch (const Poco::Exception&) {
        return ZOR_RESULT_PATH_ERROR;
    }
    if (!namesFile) return ZOR_RESULT_FAILURE;

    const std::string storedName = newName.empty() ? baseName : newName;
    const int32_t checked = CheckedName(storedName);
    if (checked != ZOR_RESULT_SUCCESS) return checked;
    if (!overwrite) {
        const int32_t free = CheckFreeName(repositoryName, storedName);
        if (free == ZOR_RESULT_ALREADY_EXISTS) {
            Log()->Error(
                "Impossible to add this file : a file with the same name already exists "
                "into the virtual repository!");
        }
        if (free != ZOR_RESULT_SUCCESS) return free;
    }
    return StoreThroughRules(target, sourcePath, C_StoredLocation::OfLocalFile(sourcePath),
                             storedName, baseName,
                             "AddFile: Unable to add %s to %s repository in LR number (%d).",
                             "AddFile: %s successfully added to %s repository in LR number "
                             "(%d).")
        .result;
}

int32_t C_VirtualDataAccessor::PrepareTransfer(const std::string& sourceRepository,
                                               const std::string& targetRepository,
                                               const std::string& fileName, bool overwrite,
                                               const std::string& newName, Transfer& transfer) {
    int32_t checked = CheckedName(fileName);
    if (checked == ZOR_RESULT_SUCCESS && !newName.empty()) checked = CheckedName(newName);
    if (checked != ZOR_RESULT_SUCCESS) return checked;
    if (!FindLocations(targetRepository, transfer.target.repository, transfer.target.locations)) {
        return ZOR_RESULT_UNKNOWN_REPOSITORY;
    }
    bool cipherOnly = false;
    LocationPtr found;
    int32_t resolved =
        Resolve(sourceRepository, "", fileName, true, transfer.sourcePath, cipherOnly, found);
    if (resolved != ZOR_RESULT_SUCCESS) return resolved;
    // A plain local hit is the stored file itself; anything else is a working
    // copy of what the rule that found it stores.
    if (found->ServesStoredFile()) {
        transfer.source = C_StoredLocation::OfLocalFile(transfer.sourcePath);
    } else {
        transfer.source = found->StoredAt(sourceRepository, fileName, C_StoredLocation::Use::Read);
    }
    transfer.storedName = newName.empty() ? fileName : newName;
    if (!overwrite) return CheckFreeName(targetRepository, transfer.storedName);
    return ZOR_RESULT_SUCCESS;
}

int32_t C_VirtualDataAccessor::CheckFreeName(const std::string& repositoryName,
                                             const std::string& storedName) {
    std::string existing;
    bool cipherOnly = false;
    LocationPtr found;
    Lookup lookup;
    if (Resolve(repositoryName, "", storedName, true, existing, cipherOnly, found, &lookup) ==
        ZOR_RESULT_SUCCESS) {
        return ZOR_RESULT_ALREADY_EXISTS;
    }
    if (lookup.unreadable) {
        // Storing would write over a file that is there, which is what
        // declining to overwrite asks not to do.
        Log()->Error("'%s' in '%s' repository exists but cannot be read: nothing is stored.",
                     storedName.c_str(), repositoryName.c_str());
        return lookup.failure;
    }
    return ZOR_RESULT_SUCCESS;
}

int32_t C_VirtualDataAccessor::CopyFile(const std::string& sourceRepository,
                                        const std::string& targetRepository,
                                        const std::string& fileName, bool overwrite,
                                        const std::string& newName) {
    Log()->Information("Copy %s from %s repository to %s repository required.", fileName.c_str(),
                       sourceRepository.c_str(), targetRepository.c_str());
    if (!IsInitialized()) return ZOR_RESULT_NOT_INITIALIZED;
    Transfer transfer;
    const int32_t prepared =
        PrepareTransfer(sourceRepository, targetRepository, fileName, overwrite, newName, transfer);
    if (prepared != ZOR_RESULT_SUCCESS) return prepared;
    return StoreThroughRules(transfer.target, transfer.sourcePath, transfer.source,
                             transfer.storedName, fileName,
                             "CopyFile: Unable to copy %s to %s repository in LR number (%d).",
                             "CopyFile: %s successfully copied to %s repository in LR number "
                             "(%d).")
        .result;
}

int32_t C_VirtualDataAccessor::MoveFile(const std::string& sourceRepository,
                                        const std::string& targetRepository,
                                        const std::string& fileName, bool overwrite,
                                        const std::string& newName) {
    Log()->Information("Move file from %s repository to %s repository required.",
                       sourceRepository.c_str(), targetRepository.c_str());
    if (!IsInitialized()) return ZOR_RESULT_NOT_INITIALIZED;
    Transfer transfer;
    const int32_t prepared =
        PrepareTransfer(sourceRepository, targetRepository, fileName, overwrite, newName, transfer);
    if (prepared != ZOR_RESULT_SUCCESS) return prepared;
    const Located& target = transfer.target;
    const C_StoredLocation& source = transfer.source;
    const std::string& storedName = transfer.storedName;
    FormerContent former;
    StoreOutcome outcome = StoreThroughRules(
        target, transfer.sourcePath, source, storedName, fileName,
        "MoveFile: Unable to move %s to %s repository in LR number (%d).",
        "MoveFile: %s successfully moved to %s repository in LR number (%d).", &former);
    // A destination that is the source's own stored file already is the
    // moved file: deleting the source would delete it.
    if (outcome.result != ZOR_RESULT_SUCCESS || outcome.ontoItself) return outcome.result;
    if (DeleteExcept(sourceRepository, fileName, false, &outcome.written) != ZOR_RESULT_SUCCESS) {
        if (former.Held()) {
            // The store replaced a file the destination already held:
            // deleting the new copy would lose it, so its former content
            // goes back where it was, in its stored form.
            if (RestoreFormerContent(target.repository.GetName(), *outcome.location, storedName,
                                     former) == ZOR_RESULT_SUCCESS) {
                Log()->Information(
                    "MoveFile: former content of %s restored in %s repository in LR number "
                    "(%d).",
                    storedName.c_str(), targetRepository.c_str(), outcome.position);
            } else {
                Log()->Error(
                    "MoveFile: Unable to restore the former content of %s in %s repository "
                    "in LR number (%d).",
                    storedName.c_str(), targetRepository.c_str(), outcome.position);
            }
        } else {
            // The undo must not take the source with it where the two
            // repositories share a location. With overwrite, the other
            // locations of the destination may hold files of that name
            // the move never touched: only the new copy goes.
            DeleteExcept(targetRepository, storedName, true, &source,
                         overwrite ? outcome.position : 0);
        }
        Log()->Error("MoveFile failed: Unable to delete %s from (%s).", fileName.c_str(),
                     sourceRepository.c_str());
        return ZOR_RESULT_FAILURE;
    }
    return outcome.result;
}

int32_t C_VirtualDataAccessor::Delete(const std::string& repositoryName,
                                      const std::string& fileName, bool keepCacheEntry) {
    return DeleteExcept(repositoryName, fileName, keepCacheEntry, nullptr);
}

int32_t C_VirtualDataAccessor::DeleteExcept(const std::string& repositoryName,
                                            const std::string& fileName, bool keepCacheEntry,
                                            const C_StoredLocation* keep, int onlyPosition) {
    Log()->Information("Delete file in %s repository required.", repositoryName.c_str());
    if (!IsInitialized()) return ZOR_RESULT_NOT_INITIALIZED;
    const int32_t checked = CheckedName(fileName);
    if (checked != ZOR_RESULT_SUCCESS) return checked;
    if (!keepCacheEntry) cacheManager.RemoveFromCache(repositoryName, fileName);
    C_VirtualRepository repository;
    C_LocationList list;
    if (!FindLocations(repositoryName, repository, list)) return ZOR_RESULT_UNKNOWN_REPOSITORY;

    // Every location answers its own path and server errors as codes.
    const std::string name = repository.GetName();
    int32_t last = ZOR_RESULT_FAILURE;
    bool deleted = false;
    for (size_t i = 0; i < list.size(); ++i) {
        if (onlyPosition > 0 && static_cast<int>(i) + 1 != onlyPosition) continue;
        const LocationPtr& location = list[i];
        if (!location) continue;
        location->LogDeleteRequest();
        if (!location->HasAddress()) continue;
        if (keep != nullptr) {
            const C_StoredLocation here =
                location->StoredAt(name, fileName, C_StoredLocation::Use::Delete);
            if (here.Overlaps(*keep)) {
                // This location holds the file the caller keeps; what
                // was to be deleted from it is gone already.
                Log()->InformationVerbatim("%s kept: it holds the file just stored.",
                                           here.Describe().c_str());
                deleted = true;
                continue;
            }
        }
        last = location->Delete(name, fileName).Code();
        if (last == ZOR_RESULT_SUCCESS) deleted = true;
    }
    return deleted ? ZOR_RESULT_SUCCESS : last;
}

int32_t C_VirtualDataAccessor::GetListOfFiles(const std::string& repositoryName,
                                              const std::string& subFolder, FileList& list) {
    Log()->Information("Get list of files in %s repository required.", repositoryName.c_str());
    if (!IsInitialized()) return ZOR_RESULT_NOT_INITIALIZED;
    C_VirtualRepository repository;
    if (!subFolder.empty()) {
        const int32_t checked = CheckedName(subFolder, true);
        if (checked != ZOR_RESULT_SUCCESS) return checked;
    }
    C_LocationList locationList;
    if (!FindLocations(repositoryName, repository, locationList)) {
        return ZOR_RESULT_UNKNOWN_REPOSITORY;
    }

    list.clear();
    const std::string name = repository.GetName();
    int32_t overall = ZOR_RESULT_FAILURE;
    int32_t ruleResult = ZOR_RESULT_FAILURE;
    // Beside the ordered list, so that merging stays linear in the number
    // of names: the places of the names in the list, hashed by the name
    // they hold, so that no name is copied. A repository of one rule has
    // nothing to merge and needs none.
    const bool merging = locationList.size() > 1;
    const auto nameHash = [&list](size_t place) {
        return std::hash<std::string>()(list[place].first);
    };
    const auto sameName = [&list](size_t one, size_t other) {
        return list[one].first == list[other].first;
    };
    std::unordered_set<size_t, decltype(nameHash), decltype(sameName)> seen(0, nameHash, sameName);
    FileList perRule;
    for (size_t i = 0; i < locationList.size(); ++i) {
        const LocationPtr& location = locationList[i];
        const int position = static_cast<int>(i) + 1;
        if (!location) {
            // Rules without an address are not listed.
            ruleResult = ZOR_RESULT_FAILURE;
            continue;
        }
        C_Status listed(ruleResult);
        const bool walked = location->List(name, subFolder, perRule, listed);
        ruleResult = listed.Code();
        if (!walked) continue;
        if (ruleResult == ZOR_RESULT_SUCCESS) {
            Log()->Information("Listing of location rule number %d of %s repository succeeded.",
                               position, name.c_str());
        } else {
            Log()->Information("Listing of location rule number %d of %s repository failed.",
                               position, name.c_str());
        }
        if (ruleResult == ZOR_RESULT_FAILURE && overall == ZOR_RESULT_SUCCESS) {
            overall = ZOR_RESULT_PARTIAL_LISTING;
        } else if (ruleResult == ZOR_RESULT_SUCCESS && overall == ZOR_RESULT_FAILURE) {
            overall = ZOR_RESULT_SUCCESS;
        }
        if (!merging) {
            list.swap(perRule);
        } else {
            seen.reserve(list.size() + perRule.size());
            list.reserve(list.size() + perRule.size());
            for (auto& element : perRule) {
                // Placed first, taken back when its name is there already.
                list.push_back(std::move(element));
                if (!seen.insert(list.size() - 1).second) list.pop_back();
            }
        }
        perRule.clear();
    }
    return overall;
}

// ---- Background operations ---------------------------------------------------

// The tasks run the facade's own operations, bound here: the background
// floor knows nothing above it. The facade outlives every task that runs
// (see PrepareForExit), so binding `this` is safe.
int32_t C_VirtualDataAccessor::CloseAsync(int32_t handle, int32_t& threadHandle) {
    return threadManager.StartTask(
        std::make_unique<C_ThreadCloseFile>(handle, [this](int32_t open) { return Close(open); }),
        threadHandle);
}

int32_t C_VirtualDataAccessor::AddFileAsync(const std::string& path,
                                            const std::string& repositoryName, uint8_t overwrite,
                                            const std::string& newName, int32_t& threadHandle) {
    C_ThreadAddFile::Operation add = [this](const std::string& from, const std::string& into,
                                            bool replace, const std::string& as) {
        return AddFile(from, into, replace, as);
    };
    return threadManager.StartTask(
        std::make_unique<C_ThreadAddFile>(std::move(add), path, repositoryName, newName, overwrite),
        threadHandle);
}

int32_t C_VirtualDataAccessor::CopyAsync(const std::string& sourceRepository,
                                         const std::string& targetRepository,
                                         const std::string& fileName, uint8_t overwrite,
                                         const std::string& newName, int32_t& threadHandle) {
    C_ThreadCopyFile::Operation copy = [this](const std::string& from, const std::string& into,
                                              const std::string& name, bool replace,
                                              const std::string& as) {
        return CopyFile(from, into, name, replace, as);
    };
    return threadManager.StartTask(
        std::make_unique<C_ThreadCopyFile>(std::move(copy), sourceRepository, targetRepository,
                                           fileName, newName, overwrite),
        threadHandle);
}

int32_t C_VirtualDataAccessor::MoveAsync(const std::string& sourceRepository,
                                         const std::string& targetRepository,
                                         const std::string& fileName, uint8_t overwrite,
                                         const std::string& newName, int32_t& threadHandle) {
    C_ThreadCopyFile::Operation move = [this](const std::string& from, const std::string& into,
                                              const std::string& name, bool replace,
                                              const std::string& as) {
        return MoveFile(from, into, name, replace, as);
    };
    return threadManager.StartTask(
        std::make_unique<C_ThreadCopyFile>(std::move(move), sourceRepository, targetRepository,
                                           fileName, newName, overwrite),
        threadHandle);
}

int32_t C_VirtualDataAccessor::GetStatusByThreadHandle(int32_t threadHandle) {
    return threadManager.GetStatus(threadHandle);
}

bool C_VirtualDataAccessor::PrepareForExit() {
    // Within the one bound of the exit (usually already waited for by the exit
    // handlers of the task starts); then the finished threads are reclaimed.
    const bool finished =
        C_ThreadManager::WaitAtProcessExit() && threadManager.WaitForTasks(kExitMarginMilliseconds);
    // A task still running may log, and the log goes after the facade.
    if (!finished) C_LogManager::GetInstance()->StayQuietForTasks();
    return finished;
}
