// Names that would leave a rule's folder, or that no file system holds,
// through every export that takes a repository and a name: each is refused
// with its code, and nothing outside (or inside) the folders changes.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/ConversionFixture.h"
#include "support/InitTestSupport.h"
#include "zor.h"

namespace {

const char* const kKey = "00112233445566778899aabbccddeeff0123456789abcdeffedcba9876543210\n";

std::string Operation(const std::string& name, const std::string& value) {
    return "<ExtraOperation name=\"" + name + "\">" + value + "</ExtraOperation>";
}

// A code other than "running" means that the call was refused before a task existed, so it is the
// final answer. Otherwise the task is polled every millisecond for at most 60 seconds; at the
// deadline the unfinished status is returned, which equals none of the expected codes, so a stuck
// task fails the test instead of hanging it.
int32_t FinalStatus(int32_t started, int32_t threadHandle) {
    if (started != ZOR_RESULT_TASK_RUNNING) return started;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int32_t status = ZOR_GetStatusByThreadHandle(threadHandle);
    while ((status == ZOR_RESULT_TASK_RUNNING || status == ZOR_RESULT_TASK_CREATED) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        status = ZOR_GetStatusByThreadHandle(threadHandle);
    }
    return status;
}

// Every file below `root` with its content, the log files left out.
std::map<std::string, std::string> Tree(const std::string& root) {
    // A map is ordered by path, so two snapshots compare equal whatever order the file system
    // lists its entries in. Folders are recorded as well, so a stray empty folder shows up as a
    // difference.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string relative = std::filesystem::relative(entry.path(), root).string();
        // Both conditions are needed: ZOR0.log changes with the calls and is skipped, while
        // ZOR.xml also starts with "ZOR" but must stay in the snapshot, because some of the names
        // aim at it.
        if (entry.path().filename().string().rfind("ZOR", 0) == 0 &&
            entry.path().extension() == ".log") {
            continue;
        }
        files[relative] =
            entry.is_directory() ? "<folder>" : zortest::ReadFile(entry.path().string());
    }
    return files;
}

// The expected code depends on the name alone and is the same for each export and repository: 7
// for a name whose form is refused, 12 for one that is too long.
struct HostileName {
    std::string label;
    std::string name;
    int32_t code;
    // Also refused as a listing's sub-folder (a folder may end with a
    // separator).
    bool asFolder;
};

// One export called with a repository and a hostile name; answers its code.
struct Call {
    // Wrapping the exports in one signature lets the test cross each of them with each name;
    // arguments that a lambda adds itself are valid, so the hostile name is the only reason left
    // for a refusal.
    const char* label;
    std::function<int32_t(const std::string& repository, const std::string& name)> run;
};

class HostileNames : public ::testing::Test {
  protected:
    void SetUp() override {
        // The working folder lies one level below the temporary root, so a name that climbs out of
        // a rule's folder, or even out of the working folder, still lands inside the tree that is
        // compared.
        work = root.Path() + "/work/";
        for (const char* folder : {"plain/sub", "zip/sub", "vault/sub", "source"}) {
            std::filesystem::create_directories(work + folder);
        }
        inittest::WriteFile(work + "zor.key", kKey);
        // Three repositories hold the three stored forms, plain, zipped and enciphered, since each
        // looks for a different file name on disk. SOURCE is the valid other side of the copies
        // and moves.
        const std::string rules =
            "<VirtualRepository name=\"DEFAULT\"><LocationRules>" +
            inittest::LocalRuleXml(work + "plain") +
            "</LocationRules></VirtualRepository>"
            "<VirtualRepository name=\"ZIP\"><LocationRules>" +
            inittest::LocalRuleXml(work + "zip", Operation("Compression", "zip")) +
            "</LocationRules></VirtualRepository>"
            "<VirtualRepository name=\"CIPHER\"><LocationRules>" +
            inittest::LocalRuleXml(work + "vault", Operation("Cipher", "AES")) +
            "</LocationRules></VirtualRepository>"
            "<VirtualRepository name=\"SOURCE\"><LocationRules>" +
            inittest::LocalRuleXml(work + "source") + "</LocationRules></VirtualRepository>";
        inittest::WriteFile(work + "ZOR.xml",
                            "<ZORConfiguration><ZOR><Log Enabled=\"Yes\"><MaxSize>10 "
                            "M</MaxSize></Log><Cipher><KeyFile>zor.key</KeyFile></Cipher></"
                            "ZOR><VirtualRepositories>" +
                                rules + "</VirtualRepositories></ZORConfiguration>");
        // The library is initialised before the files below are made, because Enciphered needs the
        // key that this call loads from zor.key.
        ASSERT_EQ(ZOR_Init(work.c_str()), 1);

        // What a name escaping each rule's folder would reach, in the stored
        // form of that rule, so that an escape would be read or deleted.
        for (const std::string& at : {work, root.Path() + "/"}) {
            // From work/plain, "../victim.txt" and "sub\..\..\victim.txt" both reach
            // work/victim.txt, and "sub/../../x" reaches work/x. The ".zip" and ".kik" variants
            // stand where the other two repositories would look.
            inittest::WriteFile(at + "victim.txt", "outside");
            zortest::MakeZip(at + "victim.txt.zip", {{"victim.txt", "outside zipped"}});
            inittest::WriteFile(at + "victim.txt.kik", zortest::Enciphered("outside sealed"));
            inittest::WriteFile(at + "x", "outside x");
        }
        inittest::WriteFile(work + "source/ok.txt", "inside");
        inittest::WriteFile(root.Path() + "/local.txt", "a local file");
    }

    inittest::TempFolder root;
    std::string work;
};

TEST_F(HostileNames, AreRefusedByEveryExportAndTouchNothing) {
    const std::string absolute = work + "victim.txt";
    // The two names ending in a separator are hostile only as files, since "sub/" is a proper
    // sub-folder for a listing. The long names start at 256 bytes, one more than the 255 a
    // component may have.
    const std::vector<HostileName> names = {
        {"parent to the configuration", "../ZOR.xml", 7, true},
        {"parent with a backslash", "..\\ZOR.xml", 7, true},
        {"parent", "../victim.txt", 7, true},
        {"parent of a sub-folder", "sub/../../x", 7, true},
        {"parent behind a sub-folder", "sub\\..\\..\\victim.txt", 7, true},
        {"absolute", absolute, 7, true},
        {"drive", "C:victim.txt", 7, true},
        {"current folder", "./victim.txt", 7, true},
        {"empty component", "sub//victim.txt", 7, true},
        {"folder", "sub/", 7, false},
        {"folder with a backslash", "sub\\", 7, false},
        {"256-byte component", std::string(256, 'n'), 12, true},
        {"300 characters", std::string(300, 'n'), 12, true},
        {"5000 characters", std::string(5000, 'n'), 12, true},
    };
    const std::string local = root.Path() + "/local.txt";
    // Overwrite is passed as 1 wherever an export takes it, so a refusal cannot come from a file
    // that is already there.
    const std::vector<Call> calls = {
        {"GetPath",
         [](const std::string& r, const std::string& n) {
             char path[512] = {0};
             return ZOR_GetPath(r.c_str(), n.c_str(), path, sizeof path, 1);
         }},
        {"GetPathNoCipher",
         [](const std::string& r, const std::string& n) {
             char path[512] = {0};
             return ZOR_GetPathNoCipher(r.c_str(), n.c_str(), path, sizeof path, 1);
         }},
        {"GetContent",
         [](const std::string& r, const std::string& n) {
             char buffer[256] = {0};
             uint32_t size = 0;
             return ZOR_GetContent(r.c_str(), n.c_str(), buffer, sizeof buffer, &size, 1);
         }},
        {"GetContentEx",
         [](const std::string& r, const std::string& n) {
             void* buffer = nullptr;
             uint32_t bufferSize = 0;
             uint32_t size = 0;
             int32_t result = ZOR_GetContentEx(r.c_str(), n.c_str(), &buffer, &bufferSize, &size);
             // The release runs whatever the result was; a buffer that is still null is accepted.
             ZOR_ReleaseBuffer(&buffer);
             return result;
         }},
        {"WriteContentToCallback",
         [](const std::string& r, const std::string& n) {
             return ZOR_WriteContentToCallback(
                 r.c_str(), n.c_str(), [](void*, const char*, uint32_t) -> int32_t { return 1; },
                 nullptr, 1, nullptr);
         }},
        {"WriteContentToDescriptor",
         [](const std::string& r, const std::string& n) {
             FILE* sink = std::tmpfile();
             if (sink == nullptr) return -1;
             int32_t result =
                 ZOR_WriteContentToDescriptor(r.c_str(), n.c_str(), fileno(sink), 1, nullptr);
             std::fclose(sink);
             return result;
         }},
        {"GetFileInfo",
         [](const std::string& r, const std::string& n) {
             ZOR_FileInfo info;
             return ZOR_GetFileInfo(r.c_str(), n.c_str(), &info, 1);
         }},
        {"Open",
         [](const std::string& r, const std::string& n) {
             int32_t handle = 0;
             int32_t result = ZOR_Open(r.c_str(), n.c_str(), &handle, 0, 1);
             if (handle > 0) ZOR_Close(handle);
             return result;
         }},
        {"Open creating",
         [](const std::string& r, const std::string& n) {
             int32_t handle = 0;
             int32_t result = ZOR_Open(r.c_str(), n.c_str(), &handle, 1, 1);
             if (handle > 0) {
                 // Content is written if the name was wrongly accepted, so that the escape leaves
                 // a visible file for the final comparison. Closing the handle keeps one wrong
                 // case from disturbing the next.
                 ZOR_SetContent(handle, "written", 7);
                 ZOR_Close(handle);
             }
             return result;
         }},
        {"AddFileByPath as",
         [local](const std::string& r, const std::string& n) {
             // The path is captured by value, so the stored function keeps its own copy for as
             // long as the table lives.
             return ZOR_AddFileByPath(local.c_str(), r.c_str(), 1, n.c_str());
         }},
        {"Copy as",
         [](const std::string& r, const std::string& n) {
             return ZOR_Copy("SOURCE", r.c_str(), "ok.txt", 1, n.c_str());
         }},
        {"Copy from",
         [](const std::string& r, const std::string& n) {
             return ZOR_Copy(r.c_str(), "SOURCE", n.c_str(), 1, "copied.txt");
         }},
        {"Move as",
         [](const std::string& r, const std::string& n) {
             return ZOR_Move("SOURCE", r.c_str(), "ok.txt", 1, n.c_str());
         }},
        {"Move from",
         [](const std::string& r, const std::string& n) {
             return ZOR_Move(r.c_str(), "SOURCE", n.c_str(), 1, "moved.txt");
         }},
        {"Delete", [](const std::string& r,
                      const std::string& n) { return ZOR_Delete(r.c_str(), n.c_str(), 0); }},
        {"AddFileByPath_Async as",
         [local](const std::string& r, const std::string& n) {
             int32_t thread = 0;
             const int32_t started =
                 ZOR_AddFileByPath_Async(local.c_str(), r.c_str(), 1, n.c_str(), &thread);
             // A refusal may come at once or only from the task; FinalStatus brings both to one
             // code that can be compared with the synchronous exports.
             return FinalStatus(started, thread);
         }},
        {"Copy_Async as",
         [](const std::string& r, const std::string& n) {
             int32_t thread = 0;
             const int32_t started =
                 ZOR_Copy_Async("SOURCE", r.c_str(), "ok.txt", 1, n.c_str(), &thread);
             return FinalStatus(started, thread);
         }},
        {"Move_Async from",
         [](const std::string& r, const std::string& n) {
             int32_t thread = 0;
             const int32_t started =
                 ZOR_Move_Async(r.c_str(), "SOURCE", n.c_str(), 1, "moved.txt", &thread);
             return FinalStatus(started, thread);
         }},
    };
    const Call listing = {"GetListOfFiles in", [](const std::string& r, const std::string& n) {
                              ZOR_FileListEntry entries[8];
                              uint32_t count = 0;
                              return ZOR_GetListOfFiles(r.c_str(), n.c_str(), entries, 8, &count);
                          }};

    // Taken after the fixture has placed its files and before the first call. One comparison after
    // all the combinations is enough, since the content of each file is part of it.
    const std::map<std::string, std::string> before = Tree(root.Path());
    for (const char* repository : {"DEFAULT", "ZIP", "CIPHER"}) {
        for (const HostileName& hostile : names) {
            for (const Call& call : calls) {
                EXPECT_EQ(call.run(repository, hostile.name), hostile.code)
                    << call.label << " in " << repository << ": " << hostile.label;
            }
            if (hostile.asFolder) {
                EXPECT_EQ(listing.run(repository, hostile.name), hostile.code)
                    << listing.label << " " << repository << ": " << hostile.label;
            }
        }
    }
    // This also proves that "ok.txt" was not deleted by the refused moves and that no "copied.txt"
    // or "moved.txt" appeared in SOURCE.
    EXPECT_EQ(Tree(root.Path()), before);

    const std::vector<std::string> log = inittest::ReadLines(work + "ZOR0.log");
    EXPECT_TRUE(inittest::HasLine(log, "Name '../ZOR.xml' refused: it holds a \"..\" component."));
    // 256 bytes stay within every system's path limit (a longer name, as 300
    // bytes on Windows, is refused as too long a path before its components
    // are looked at).
    EXPECT_TRUE(inittest::HasLine(log, "Name '" + std::string(256, 'n') +
                                           "' refused: a component is longer than 255 bytes."));
}

// Sub-folders inside a rule's folder keep working: the same exports with
// names that stay inside succeed.
TEST_F(HostileNames, SubFoldersInsideTheFolderKeepWorking) {
    // The second name uses backslashes and a folder "deeper" that does not exist yet, so the
    // creating open must both take the separator and make the folder. The content is read back
    // under the same name, through the repository's own stored form.
    for (const char* repository : {"DEFAULT", "ZIP", "CIPHER"}) {
        for (const std::string name : {"sub/inside.txt", "sub\\deeper\\inside.txt"}) {
            int32_t handle = 0;
            ASSERT_EQ(ZOR_Open(repository, name.c_str(), &handle, 1, 1), 1) << repository << name;
            ASSERT_EQ(ZOR_SetContent(handle, "deep", 4), 1);
            ASSERT_EQ(ZOR_Close(handle), 1);
            char buffer[16] = {0};
            uint32_t size = 0;
            ASSERT_EQ(ZOR_GetContent(repository, name.c_str(), buffer, sizeof buffer, &size, 1), 1);
            EXPECT_EQ(std::string(buffer, size), "deep");
            // All six rounds, three repositories by two names, copy to the same target with
            // overwrite on. That is why the listing below finds exactly one file.
            EXPECT_EQ(ZOR_Copy(repository, "SOURCE", name.c_str(), 1, "sub/copied.txt"), 1);
            EXPECT_EQ(ZOR_Delete(repository, name.c_str(), 0), 1);
        }
    }
    EXPECT_EQ(zortest::ReadFile(work + "source/sub/copied.txt"), "deep");
    ZOR_FileListEntry entries[8];
    uint32_t count = 0;
    // The trailing separator that is refused in a file name is accepted here, and the entry comes
    // back without its folder.
    EXPECT_EQ(ZOR_GetListOfFiles("SOURCE", "sub/", entries, 8, &count), 1);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(entries[0].entryName, "copied.txt");
}

}  // namespace
