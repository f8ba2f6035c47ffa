/*
 * Checks that a C_NamedLock keeps out a second holder, be it a thread or another process, and that
 * C_LocalFileAccessor changes nothing while the lock on its file's name is taken. The
 * parameterised tests run one scenario over a table of holders, then one over a table of unusable
 * lock folders. The remaining tests cover how names are told apart and, on POSIX, where the lock
 * files live; on Windows the tests of lock files and folders are skipped.
 */
#include "platform/C_NamedLock.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/C_Platform.h"
#include "storage/C_LocalFileAccessor.h"
#include "support/LocalStorageTestSupport.h"
#include "support/LockHolder.h"

namespace {

using localtest::OwnerCanWrite;
using localtest::ReadFile;
using localtest::WriteFile;

// A thread that takes a lock and keeps it until told to end.
class ThreadHolder {
  public:
    // Returns only after the thread has tried the lock, so a caller can test for exclusion at
    // once. The wait is for the attempt, not for its success: a failed TryLock does not hang the
    // constructor but shows up in Holding().
    explicit ThreadHolder(const std::string& name)
        : worker([this, name] {
              C_NamedLock lock(name);
              std::unique_lock<std::mutex> guard(mutex);
              holding = lock.TryLock();
              taken = true;
              changed.notify_all();
              // Waiting gives the mutex back, so Holding() and End() can take it meanwhile. The
              // named lock is local to this function and is given up when the thread leaves it.
              changed.wait(guard, [this] { return done; });
          }) {
        std::unique_lock<std::mutex> guard(mutex);
        changed.wait(guard, [this] { return taken; });
    }
    ~ThreadHolder() { End(); }
    bool Holding() {
        std::lock_guard<std::mutex> guard(mutex);
        return holding;
    }
    // Sets the flag under the mutex so that the worker cannot miss it between testing it and
    // falling asleep. The mutex must be free again before the join, because the worker needs it to
    // wake up; holding it here would deadlock. The joinable test lets the destructor call this
    // again after an explicit End().
    void End() {
        {
            std::lock_guard<std::mutex> guard(mutex);
            done = true;
        }
        changed.notify_all();
        if (worker.joinable()) worker.join();
    }

  private:
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    // Tells that the attempt is over, whereas holding tells how it went.
    bool taken = false;
    bool done = false;
    // Must stay the last member: members are built in the order of declaration, and the thread
    // uses all those above as soon as it starts.
    std::thread worker;
};

enum class Holder { Process, Thread };
// Only a process holder looks at this; a thread is always ended in the orderly way.
enum class Ending { Ends, Killed };

struct HolderCase {
    const char* label;
    Holder holder;
    Ending ending;
};

class NamedLockHeld : public ::testing::TestWithParam<HolderCase> {
  protected:
    localtest::ScratchFolder folder;
};

TEST_P(NamedLockHeld, LockedOperationsFailAndChangeNothingUntilTheHolderEnds) {
    const HolderCase& c = GetParam();
    std::string path = folder / "held.txt";
    WriteFile(path, "original");
    C_LocalFileAccessor accessor{Poco::Path(path)};
    // The holder takes the very name the accessor locks, which is what makes the two collide.
    const std::string name = accessor.LockName();

    std::unique_ptr<testsystem::LockHolder> child;
    std::unique_ptr<ThreadHolder> thread;
    if (c.holder == Holder::Process) {
        child = std::make_unique<testsystem::LockHolder>(name);
        ASSERT_TRUE(child->Held());
    } else {
        thread = std::make_unique<ThreadHolder>(name);
        ASSERT_TRUE(thread->Holding());
    }

    EXPECT_FALSE(accessor.SetContent("changed", false));
    EXPECT_FALSE(accessor.SetContent("changed", true));
    EXPECT_FALSE(accessor.Remove());
    EXPECT_FALSE(accessor.AcquireWriteAccess());
    EXPECT_EQ(ReadFile(path), "original");
    EXPECT_TRUE(OwnerCanWrite(path));
    // The refused AcquireWriteAccess must not leave the accessor believing that it may write.
    OpenFileRecord record;
    accessor.GetOpenFileRecord(record);
    EXPECT_FALSE(record.writeAccess);

    // The killed child is held to the same outcome as the released one: a lock must not outlive
    // the process that held it.
    if (child) {
        if (c.ending == Ending::Killed) {
            child->Kill();
        } else {
            child->Release();
        }
    } else {
        thread->End();
    }

    // The same accessor is used again, so the refusals above must not have left it in a failed
    // state.
    EXPECT_TRUE(accessor.SetContent("changed", false));
    EXPECT_EQ(ReadFile(path), "changed");
    EXPECT_TRUE(accessor.Remove());
    EXPECT_FALSE(localtest::Exists(path));
}

INSTANTIATE_TEST_SUITE_P(
    Table, NamedLockHeld,
    ::testing::Values(HolderCase{"ChildProcessEnds", Holder::Process, Ending::Ends},
                      HolderCase{"ChildProcessKilled", Holder::Process, Ending::Killed},
                      HolderCase{"OtherThread", Holder::Thread, Ending::Ends}),
    [](const ::testing::TestParamInfo<HolderCase>& info) { return std::string(info.param.label); });

TEST(NamedLock, IsNotRecursiveWithinOneThreadAndFreeAfterUnlock) {
    C_NamedLock first("some/name\\with:odd chars");
    C_NamedLock second("some/name\\with:odd chars");
    ASSERT_TRUE(first.TryLock());
    EXPECT_FALSE(second.TryLock());
    EXPECT_TRUE(second.FailureReason().empty()) << "busy is not a failure of the lock";
    first.Unlock();
    EXPECT_TRUE(second.TryLock());
    // Differs from the first name only by an underscore in place of the backslash, so a scheme
    // that replaced awkward characters would wrongly make the two collide.
    C_NamedLock other("some/name_with:odd chars");
    EXPECT_TRUE(other.TryLock()) << "different names do not exclude each other";
}

TEST(NamedLock, AnyLengthOfNameWorks) {
    // On POSIX the file is named after the digest, so even 5000 characters give a file name of 64
    // + 5 = 69, counting ".lock".
    C_NamedLock lock(std::string(5000, 'q'));
    EXPECT_TRUE(lock.TryLock());
}

#if defined(_WIN32)
// POSIX keeps a lock as a file; Windows as a named semaphore, which leaves
// nothing on disk to check.
const char* const kNoLockFiles =
    "a lock is a named semaphore on Windows: there are no lock files or lock folder";
#endif

TEST(NamedLock, LockFilesLiveInThePrivateFolderUnderTheDigestOfTheName) {
#if defined(_WIN32)
    GTEST_SKIP() << kNoLockFiles;
#else
    std::string name = "/a/lock name";
    C_NamedLock lock(name);
    ASSERT_TRUE(lock.TryLock());
    std::string file = C_Platform::PrivateFolder("locks") + C_NamedLock::Digest(name) + ".lock";
    EXPECT_TRUE(localtest::Exists(file));
    EXPECT_EQ(localtest::Mode(file), 0600u);
    lock.Unlock();
    // If unlocking removed the file, one process could hold a lock on the removed file while
    // another created and locked a new one at the same path.
    EXPECT_TRUE(localtest::Exists(file)) << "lock files are never deleted";
    EXPECT_EQ(C_NamedLock::Digest(name).size(), 64u);
#endif
}

enum class BadFolder { OpenToOthers, SymbolicLink, NotAFolder, OtherOwner };

// The reason is searched for as a part of both the lock's failure text and the log, so it need not
// be the whole message.
struct BadFolderCase {
    const char* label;
    BadFolder kind;
    const char* reason;
};

class NamedLockFolder : public ::testing::TestWithParam<BadFolderCase> {
  protected:
    localtest::ScratchFolder root;
    localtest::LogCapture log;
};

TEST_P(NamedLockFolder, AForeignOrOpenLockFolderIsRefusedWithTheReasonLogged) {
#if defined(_WIN32)
    GTEST_SKIP() << kNoLockFiles;
#else
    const BadFolderCase& c = GetParam();
    if (c.kind == BadFolder::OtherOwner && geteuid() != 0) {
        GTEST_SKIP() << "giving a folder to another user needs root";
    }
    // Must match the name that the lock code forms under the temporary root, for example
    // zor-locks-1000 for user id 1000; otherwise the prepared folder would never be looked at.
    std::string lockFolder = root / ("zor-locks-" + std::to_string(geteuid()));
    std::string elsewhere = root / "elsewhere";
    Poco::File(elsewhere).createDirectories();
    // The link's target is a private folder of the right owner, so that being a link is the only
    // ground left for refusing it.
    chmod(elsewhere.c_str(), 0700);
    switch (c.kind) {
        case BadFolder::OpenToOthers:
            ASSERT_EQ(mkdir(lockFolder.c_str(), 0700), 0);
            // The mode goes through chmod because mkdir applies the umask: with 022, a request for
            // 0777 would give 0755.
            ASSERT_EQ(chmod(lockFolder.c_str(), 0777), 0);
            break;
        case BadFolder::SymbolicLink:
            ASSERT_EQ(symlink(elsewhere.c_str(), lockFolder.c_str()), 0);
            break;
        case BadFolder::NotAFolder:
            WriteFile(lockFolder, "");
            break;
        case BadFolder::OtherOwner:
            ASSERT_EQ(mkdir(lockFolder.c_str(), 0700), 0);
            ASSERT_EQ(chown(lockFolder.c_str(), 65534, 65534), 0);
            break;
    }
    std::string path = root / "file.txt";
    WriteFile(path, "original");
    C_LocalFileAccessor accessor{Poco::Path(path)};
    {
        testsystem::TemporaryRootOverride override(root.Path());
        // The lock is tried directly for its reason, and then through the accessor, whose callers
        // learn of the refusal only as false.
        C_NamedLock lock("x");
        EXPECT_FALSE(lock.TryLock());
        EXPECT_NE(lock.FailureReason().find(c.reason), std::string::npos) << lock.FailureReason();
        EXPECT_FALSE(accessor.SetContent("changed", false));
        EXPECT_FALSE(accessor.Remove());
    }
    EXPECT_EQ(ReadFile(path), "original");
    EXPECT_TRUE(OwnerCanWrite(path));
    EXPECT_TRUE(log.Contains(c.reason)) << log.Text();
    EXPECT_TRUE(log.Contains(lockFolder)) << log.Text();
    // Nothing was created through the refused folder.
    std::vector<std::string> created;
    // In the link case, a lock file created through the link would turn up here.
    Poco::File(elsewhere).list(created);
    EXPECT_TRUE(created.empty());
    if (c.kind == BadFolder::OtherOwner) {
        EXPECT_EQ(chown(lockFolder.c_str(), 0, 0), 0);
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Table, NamedLockFolder,
    ::testing::Values(
        BadFolderCase{"OpenToOthers", BadFolder::OpenToOthers, "is open to other users"},
        BadFolderCase{"SymbolicLink", BadFolder::SymbolicLink, "is not a folder"},
        BadFolderCase{"NotAFolder", BadFolder::NotAFolder, "is not a folder"},
        BadFolderCase{"OtherOwner", BadFolder::OtherOwner, "belongs to another user"}),
    [](const ::testing::TestParamInfo<BadFolderCase>& info) {
        return std::string(info.param.label);
    });

TEST(NamedLock, ASymbolicLinkInPlaceOfALockFileIsNotFollowed) {
#if defined(_WIN32)
    GTEST_SKIP() << kNoLockFiles;
#else
    localtest::ScratchFolder root;
    std::string name = "followed?";
    std::string lockFile = C_Platform::PrivateFolder("locks") + C_NamedLock::Digest(name) + ".lock";
    std::string target = root / "target";
    // Lock files outlast their locks, so one from an earlier run may be there and would make
    // symlink fail.
    unlink(lockFile.c_str());
    ASSERT_EQ(symlink(target.c_str(), lockFile.c_str()), 0);
    C_NamedLock lock(name);
    EXPECT_FALSE(lock.TryLock());
    // The target does not exist beforehand: an open that followed the link and created the file
    // would have made it.
    EXPECT_FALSE(localtest::Exists(target));
    unlink(lockFile.c_str());
    // With the link gone the same object succeeds, so a failed attempt does not spoil it for a
    // later one.
    EXPECT_TRUE(lock.TryLock());
#endif
}

}  // namespace
