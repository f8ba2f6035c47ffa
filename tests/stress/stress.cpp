// Host threads and background tasks working at once on shared repositories of
// every kind: a plain folder, a folder with its zip folder archive, an
// enciphered folder, an HTTP server and an FTP server. Each host thread owns
// a few file names (in every repository) and, round after round, starts a
// batch of operations on them, most in the background: write and close,
// copy, move, add, delete, read, list, and now and then a cache clear or a
// re-initialisation. A model keeps, per file, the contents it may hold: one
// value after a successful operation, more after a failed one (which need not
// be all-or-nothing). At the end every file is read back and must match
// exactly one of its values: nothing lost, nothing mixed.
#include <Poco/File.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/FtpServer.h"
#include "support/NginxServer.h"
#include "support/ServerProcess.h"
#include "zor.h"

namespace {

const int kHostThreads = 6;
const int kNamesPerThread = 3;
const int kMaxRounds = 200;
// No new round starts after this; keeps the run bounded on slow builds.
const double kRoundSeconds = 90.0;
const int kNetworkTimeoutSeconds = 10;
const char* const kFtpUser = "stress";
const char* const kFtpPassword = "secret";

// Stands for "the file does not exist" among a file's possible contents.
const char* const kAbsent = "\x01<absent>";
// Stands for "any content": a store to a server that fails half-way (the
// connection breaks) leaves what the server got, which the library cannot
// take back.
const char* const kAny = "\x01<any>";

bool Allows(const std::set<std::string>& candidates, const std::string& content) {
    return candidates.count(content) != 0 || candidates.count(kAny) != 0;
}

const char* const kRepositories[] = {"PLAIN", "ZIPPED", "CIPHER", "WEB", "FTP"};
const int kRepositoryCount = 5;

bool IsDistant(int repository) { return repository >= 3; }
bool IsConverted(int repository) { return repository == 1 || repository == 2; }

struct Statistics {
    std::atomic<int> succeeded{0};
    std::atomic<int> failed{0};
};

std::map<std::string, Statistics>& Stats() {
    static std::map<std::string, Statistics> stats;
    return stats;
}

std::mutex& StatsGuard() {
    static std::mutex guard;
    return guard;
}

void Count(const std::string& what, bool success) {
    std::lock_guard<std::mutex> lock(StatsGuard());
    Statistics& entry = Stats()[what];
    (success ? entry.succeeded : entry.failed)++;
}

std::string Describe(const std::string& content) {
    if (content == kAbsent) return "(absent)";
    if (content == kAny) return "(anything)";
    // The readable head that names the writer, then the size.
    std::string head = content.substr(0, std::min(content.find(':'), size_t(60)));
    for (char& c : head) {
        if (c < 32 || c > 126) c = '?';
    }
    return "\"" + head + "\" (" + std::to_string(content.size()) + " bytes)";
}

// The possible contents of one file.
using Candidates = std::set<std::string>;

struct FileKey {
    int repository;
    std::string name;
    bool operator<(const FileKey& other) const {
        return repository != other.repository ? repository < other.repository : name < other.name;
    }
};

int32_t Await(int32_t threadHandle) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    int32_t status = ZOR_GetStatusByThreadHandle(threadHandle);
    while (status == 19 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        status = ZOR_GetStatusByThreadHandle(threadHandle);
    }
    return status;
}

int32_t ReadStored(const char* repository, const std::string& name, std::string& content) {
    void* buffer = nullptr;
    uint32_t bufferSize = 0;
    uint32_t contentSize = 0;
    int32_t result = ZOR_GetContentEx(repository, name.c_str(), &buffer, &bufferSize, &contentSize);
    if (result == 1 && buffer != nullptr) {
        content.assign(static_cast<const char*>(buffer), contentSize);
    }
    ZOR_ReleaseBuffer(&buffer);
    return result;
}

// One pending operation of a round, finished when its task has ended.
struct Pending {
    std::string what;
    int32_t threadHandle = -1;
    int32_t started = 0;
    // Applied to the model with the final status (22 success).
    std::function<void(bool)> apply;
    std::vector<FileKey> touched;
};

class Host {
  public:
    Host(int index, const std::string& scratch) : index(index), scratch(scratch), random(index) {
        for (int n = 0; n < kNamesPerThread; ++n) {
            names.push_back("h" + std::to_string(index) + "_f" + std::to_string(n) + ".txt");
        }
        for (int r = 0; r < kRepositoryCount; ++r) {
            for (const std::string& name : names) model[{r, name}] = {kAbsent};
        }
    }

    void Run(std::chrono::steady_clock::time_point stopAt) {
        for (round = 0; round < kMaxRounds && std::chrono::steady_clock::now() < stopAt; ++round) {
            RunRound();
            if (index == 0 && round % 7 == 6) {
                Count("ClearCache", ZOR_ClearCache() == 1);
            }
            if (index == 1 && round % 11 == 10) {
                Count("Init", ZOR_Init(scratch.c_str()) == 1);
            }
        }
    }

    const std::map<FileKey, Candidates>& Model() const { return model; }
    // What happened to a file, for the report of a mismatch.
    std::string History(const FileKey& key) const {
        auto found = history.find(key);
        std::string text;
        if (found == history.end()) return text;
        for (const std::string& line : found->second) text += "      " + line + "\n";
        return text;
    }
    int Rounds() const { return round; }

  private:
    std::string NewContent(const std::string& name) {
        std::uniform_int_distribution<int> length(0, 3000);
        std::string content = "host " + std::to_string(index) + " round " + std::to_string(round) +
                              " " + name + " #" + std::to_string(serial++) + ":";
        int extra = length(random);
        for (int i = 0; i < extra; ++i) content.push_back(static_cast<char>(random() & 0xff));
        return content;
    }

    bool MaybePresent(const FileKey& key) { return model[key] != Candidates{kAbsent}; }
    bool SurelyAbsent(const FileKey& key) { return model[key] == Candidates{kAbsent}; }

    static Candidates Union(const Candidates& a, const Candidates& b) {
        Candidates result = a;
        result.insert(b.begin(), b.end());
        return result;
    }

    void RunRound() {
        std::vector<Pending> pending;
        std::uniform_int_distribution<int> pickRepository(0, kRepositoryCount - 1);
        std::uniform_int_distribution<int> pickOperation(0, 9);
        // One operation per name and round keeps the operations of a round
        // on disjoint files, so that each has a definite effect on the model.
        for (const std::string& name : names) {
            const int r = pickRepository(random);
            int other = pickRepository(random);
            if (other == r) other = (r + 1) % kRepositoryCount;
            const FileKey key{r, name};
            const FileKey target{other, name};
            const char* repository = kRepositories[r];
            const char* targetRepository = kRepositories[other];
            switch (pickOperation(random)) {
                case 0:
                case 1:
                case 2:
                    WriteAndClose(key, pending);
                    break;
                case 3:
                case 4: {
                    Pending p;
                    p.what = std::string("Copy ") + repository + ">" + targetRepository;
                    p.started = ZOR_Copy_Async(repository, targetRepository, name.c_str(), 1,
                                               nullptr, &p.threadHandle);
                    const Candidates source = model[key];
                    p.touched = {key, target};
                    p.apply = [this, target, source](bool ok) {
                        model[target] = ok ? source : Union(model[target], source);
                        if (!ok && IsDistant(target.repository)) model[target].insert(kAny);
                    };
                    pending.push_back(std::move(p));
                    break;
                }
                case 5: {
                    Pending p;
                    p.what = std::string("Move ") + repository + ">" + targetRepository;
                    // Without overwrite: a move whose source cannot be deleted
                    // (say, its archive is busy with another host's write)
                    // takes its new copy away again, and over an existing
                    // file that would take the file's former content too.
                    p.started = ZOR_Move_Async(repository, targetRepository, name.c_str(), 0,
                                               nullptr, &p.threadHandle);
                    const Candidates source = model[key];
                    p.touched = {key, target};
                    p.apply = [this, key, target, source](bool ok) {
                        if (ok) {
                            model[target] = source;
                            model[key] = {kAbsent};
                        } else {
                            model[target] = Union(model[target], source);
                            model[key].insert(kAbsent);
                            if (IsDistant(target.repository)) model[target].insert(kAny);
                        }
                    };
                    pending.push_back(std::move(p));
                    break;
                }
                case 6: {
                    const std::string content = NewContent(name);
                    const std::string local = scratch + "/add-" + name;
                    std::ofstream(local, std::ios::binary | std::ios::trunc) << content;
                    Pending p;
                    p.what = std::string("Add ") + repository;
                    p.started = ZOR_AddFileByPath_Async(local.c_str(), repository, 1, name.c_str(),
                                                        &p.threadHandle);
                    p.touched = {key};
                    p.apply = [this, key, content](bool ok) {
                        if (ok) {
                            model[key] = {content};
                        } else {
                            model[key].insert(content);
                            if (IsDistant(key.repository)) model[key].insert(kAny);
                        }
                    };
                    pending.push_back(std::move(p));
                    break;
                }
                case 7: {
                    int32_t result = ZOR_Delete(repository, name.c_str(), 0);
                    Count(std::string("Delete ") + repository, result == 1);
                    Note(key, "Delete", result);
                    if (result == 1) {
                        model[key] = {kAbsent};
                    } else {
                        model[key].insert(kAbsent);
                    }
                    break;
                }
                case 8: {
                    std::string content;
                    int32_t result = ReadStored(repository, name, content);
                    Count(std::string("Read ") + repository, result == 1);
                    // Readers of an archive may meet it half rewritten by
                    // another host: a failed read is no fault, a wrong
                    // content is.
                    if (result == 1 && !Allows(model[key], content)) {
                        Mismatch("read during the run", key, content);
                    }
                    break;
                }
                default: {
                    std::vector<ZOR_FileListEntry> entries(512);
                    uint32_t count = 0;
                    int32_t result =
                        ZOR_GetListOfFiles(repository, nullptr, entries.data(),
                                           static_cast<uint32_t>(entries.size()), &count);
                    Count(std::string("List ") + repository, result == 1);
                    break;
                }
            }
        }
        for (Pending& p : pending) {
            int32_t status = p.started == 19 ? Await(p.threadHandle) : p.started;
            if (status == 19) {
                std::printf("a task did not end: %s\n", p.what.c_str());
                std::exit(3);
            }
            Count(p.what, status == 22);
            for (const FileKey& touched : p.touched) Note(touched, p.what, status);
            p.apply(status == 22);
        }
    }

    void WriteAndClose(const FileKey& key, std::vector<Pending>& pending) {
        const char* repository = kRepositories[key.repository];
        const std::string content = NewContent(key.name);
        const bool absent = SurelyAbsent(key);
        int32_t handle = 0;
        // Creating is asked for only when the file is surely not there: a
        // create over an existing file is not what this host means.
        int32_t opened = ZOR_Open(repository, key.name.c_str(), &handle, absent ? 1 : 0,
                                  static_cast<uint8_t>(random() & 1));
        Count(std::string("Open ") + repository, opened == 1);
        Note(key,
             std::string(absent ? "Open create" : "Open") + " handle " + std::to_string(handle),
             opened);
        if (opened != 1) {
            // A create may have left an empty file behind.
            if (absent) model[key].insert("");
            return;
        }
        const Candidates before = model[key];
        int32_t written =
            ZOR_SetContent(handle, content.data(), static_cast<uint32_t>(content.size()));
        if (written != 1 && content.empty()) written = 1;
        Count(std::string("SetContent ") + repository, written == 1);
        Note(key, "SetContent " + std::to_string(content.size()) + " bytes", written);
        if (random() & 1) {
            Pending p;
            p.what = std::string("CloseAsync ") + repository;
            p.started = ZOR_Close_Async(handle, &p.threadHandle);
            p.touched = {key};
            p.apply = [this, key, before, content, written](bool ok) {
                Closed(key, before, content, ok && written == 1);
            };
            pending.push_back(std::move(p));
        } else {
            int32_t closed = ZOR_Close(handle);
            bool ok = closed == 1;
            Count(std::string("Close ") + repository, ok);
            Note(key, "Close", closed);
            Closed(key, before, content, ok && written == 1);
        }
    }

    void Closed(const FileKey& key, const Candidates& before, const std::string& content, bool ok) {
        if (ok) {
            model[key] = {content};
            // Nobody else touches the file: it must read back as written
            // (a read may still fail while another host rewrites an archive).
            std::string stored;
            if (ReadStored(kRepositories[key.repository], key.name, stored) == 1 &&
                stored != content) {
                Mismatch("read right after a successful close", key, stored);
            }
            return;
        }
        Candidates possible = before;
        possible.insert(content);
        possible.insert("");
        if (IsDistant(key.repository)) possible.insert(kAny);
        model[key] = possible;
        // The handle is not used again, whatever the close answered: after a
        // close it may stand for another host's file already.
    }

    void Note(const FileKey& key, const std::string& what, int32_t result) {
        std::vector<std::string>& lines = history[key];
        lines.push_back("round " + std::to_string(round) + ": " + what + " -> " +
                        std::to_string(result));
        if (lines.size() > 12) lines.erase(lines.begin());
    }

    void Mismatch(const char* when, const FileKey& key, const std::string& content) {
        std::lock_guard<std::mutex> lock(StatsGuard());
        std::printf("MISMATCH %s: %s/%s holds %s; expected one of:\n", when,
                    kRepositories[key.repository], key.name.c_str(), Describe(content).c_str());
        for (const std::string& candidate : model[key]) {
            std::printf("    %s\n", Describe(candidate).c_str());
        }
        std::printf("  history:\n%s", History(key).c_str());
        mismatches++;
    }

  public:
    static std::atomic<int> mismatches;

  private:
    int index;
    std::string scratch;
    std::mt19937 random;
    std::vector<std::string> names;
    std::map<FileKey, Candidates> model;
    std::map<FileKey, std::vector<std::string>> history;
    int round = 0;
    int serial = 0;
};

std::atomic<int> Host::mismatches{0};

std::string LocalRule(const std::string& folder, const std::string& operation = "") {
    return "<LocationRule><Address><Path>" + folder + "/</Path></Address><ExtraOperations>" +
           operation + "</ExtraOperations></LocationRule>";
}

std::string UriRule(const std::string& scheme, int port, const std::string& path,
                    const std::string& login = "", const std::string& password = "") {
    std::string xml = "<LocationRule><Address><Scheme>" + scheme +
                      "</Scheme><Authority>127.0.0.1:" + std::to_string(port) +
                      "</Authority><URIPath>" + path + "</URIPath>";
    if (!login.empty()) xml += "<Login>" + login + "</Login><Password>" + password + "</Password>";
    return xml + "<ListFormat>Unix</ListFormat></Address></LocationRule>";
}

void WriteConfiguration(const std::string& folder, int httpPort, int ftpPort) {
    std::string key(64, '0');
    for (size_t i = 0; i < key.size(); ++i) key[i] = "0123456789abcdef"[(i * 7 + 3) % 16];
    std::ofstream(folder + "/key.hex") << key << "\n";
    for (const char* sub : {"plain", "zipped", "cipher"}) {
        Poco::File(folder + "/" + sub).createDirectories();
    }
    // The zip repository keeps its files in a folder archive named after it.
    std::ofstream(folder + "/seed.txt") << "seed";
    std::string command = "cd '" + folder + "' && zip -q zipped/ZIPPED.zip seed.txt";
    if (std::system(command.c_str()) != 0) std::printf("could not make the folder archive\n");

    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZORConfiguration>\n"
        "<ZOR><Log Enabled=\"Yes\"><MaxSize>50 M</MaxSize></Log><Network><Timeout>" +
        std::to_string(kNetworkTimeoutSeconds) +
        "</Timeout></Network><Cipher><KeyFile>key.hex</KeyFile></Cipher></ZOR>\n"
        "<VirtualRepositories>\n";
    auto repository = [&xml](const std::string& name, const std::string& rules) {
        xml += "<VirtualRepository name=\"" + name + "\"><LocationRules>" + rules +
               "</LocationRules></VirtualRepository>\n";
    };
    repository("DEFAULT", LocalRule(folder + "/plain"));
    repository("PLAIN", LocalRule(folder + "/plain"));
    repository("ZIPPED", LocalRule(folder + "/zipped",
                                   "<ExtraOperation name=\"Compression\">zip</ExtraOperation>"));
    repository("CIPHER", LocalRule(folder + "/cipher",
                                   "<ExtraOperation name=\"Cipher\">kik</ExtraOperation>"));
    repository("WEB", UriRule("http", httpPort, "/"));
    repository("FTP", UriRule("ftp", ftpPort, "/", kFtpUser, kFtpPassword));
    xml += "</VirtualRepositories>\n</ZORConfiguration>\n";
    std::ofstream(folder + "/ZOR.xml") << xml;
}

}  // namespace

int main() {
    // Lines go out at once, so that they stay in order with the library's
    // own output and survive an abort.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    NginxServer web;
    FtpServer::Options ftpOptions;
    ftpOptions.user = kFtpUser;
    ftpOptions.password = kFtpPassword;
    FtpServer ftp(ftpOptions);
    try {
        if (!web.Start()) {
            std::printf("nginx: %s\n", web.Error().c_str());
            return 2;
        }
        if (!ftp.Start()) {
            std::printf("ftp: %s\n", ftp.Error().c_str());
            return 2;
        }
    } catch (const std::exception& error) {
        // No free loopback port, for instance.
        std::printf("the servers could not be started: %s\n", error.what());
        return 2;
    }
    const std::string scratch = ServerProcess::ScratchFolder("stress");
    WriteConfiguration(scratch, web.Port(), ftp.Port());
    if (ZOR_Init(scratch.c_str()) != 1) {
        std::printf("ZOR_Init failed\n");
        return 2;
    }

    auto started = std::chrono::steady_clock::now();
    auto stopAt = started + std::chrono::milliseconds(static_cast<long>(kRoundSeconds * 1000));
    std::vector<std::unique_ptr<Host>> hosts;
    for (int i = 0; i < kHostThreads; ++i) hosts.push_back(std::make_unique<Host>(i, scratch));
    std::vector<std::thread> threads;
    for (auto& host : hosts) {
        Host* h = host.get();
        threads.emplace_back([h, stopAt] { h->Run(stopAt); });
    }
    for (std::thread& thread : threads) thread.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    // Quiet now: every file must hold one of the contents the model allows.
    int checked = 0;
    int present = 0;
    for (auto& host : hosts) {
        for (const auto& entry : host->Model()) {
            const FileKey& key = entry.first;
            std::string content;
            int32_t result = ReadStored(kRepositories[key.repository], key.name, content);
            ++checked;
            if (result == 1) {
                ++present;
            } else if (result == 7 || (result == 11 && IsDistant(key.repository)) ||
                       (result == 0 && IsConverted(key.repository))) {
                // A file that is not there: 7; through a server, which cannot
                // tell, 11; through a converting rule, whose read fails, 0.
                content = kAbsent;
            } else {
                std::printf("final read of %s/%s failed with %d\n", kRepositories[key.repository],
                            key.name.c_str(), result);
                Host::mismatches++;
                continue;
            }
            if (!Allows(entry.second, content)) {
                std::printf("MISMATCH at the end: %s/%s holds %s; expected one of:\n",
                            kRepositories[key.repository], key.name.c_str(),
                            Describe(content).c_str());
                for (const std::string& candidate : entry.second) {
                    std::printf("    %s\n", Describe(candidate).c_str());
                }
                std::printf("  history:\n%s", host->History(key).c_str());
                Host::mismatches++;
            }
        }
    }

    int totalSucceeded = 0;
    std::printf("%-22s %9s %9s\n", "operation", "succeeded", "failed");
    for (const auto& entry : Stats()) {
        std::printf("%-22s %9d %9d\n", entry.first.c_str(), entry.second.succeeded.load(),
                    entry.second.failed.load());
        totalSucceeded += entry.second.succeeded.load();
    }
    int rounds = 0;
    for (auto& host : hosts) rounds += host->Rounds();
    std::printf("%d host threads, %d rounds in %.1f s; %d files checked, %d present\n",
                kHostThreads, rounds, seconds, checked, present);
    if (Host::mismatches > 0 || totalSucceeded == 0) {
        // The folder stays for a look at the log and the stored files.
        std::printf("FAILED: %d mismatches (log and files in %s)\n", Host::mismatches.load(),
                    scratch.c_str());
        return 1;
    }
    ServerProcess::RemoveFolder(scratch);
    std::printf("all contents as last written\n");
    return 0;
}
