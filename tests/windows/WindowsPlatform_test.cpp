// What only the Windows build does, run under wine: drive letters and
// backslashes in rules and names, the "\" separator, the read-only attribute,
// Latin-1 names through the wide system calls, private folders for the
// current user alone and named locks between two processes.
// Winsock (through Poco) must come before windows.h.
#include <winsock2.h>

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/C_NamedLock.h"
#include "platform/C_Platform.h"
#include "storage/C_FileLock.h"
#include "support/TestSystem.h"
#include "zor.h"

namespace {

// Passing -1 as the length makes the system count the terminating null too, so "C:\a" gives 5. The
// last resize drops that null, since a wstring with it at the end would not compare or join as
// expected. An empty string gives 1 and comes out empty.
std::wstring Wide(const std::string& utf8) {
    int length = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, NULL, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &wide[0], length);
    wide.resize(static_cast<size_t>(length) - 1);
    return wide;
}

// Binary mode keeps the text byte for byte, without turning "\n" into "\r\n". An existing file is
// replaced. The stream closes on return, so a caller can read the file or start the library on it
// at once.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(std::filesystem::path(Wide(path)), std::ios::binary);
    out << text;
}

// A folder of the user's temporary folder, C:\...\zor-win-XXXXXX, removed
// with the object.
class DriveFolder {
  public:
    // GetTempPathW gives a path that ends in a backslash, so the prefix can be joined on directly.
    // Each wide character is narrowed to one char, which holds for ASCII paths.
    DriveFolder() {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        std::string base(temp, temp + wcslen(temp));  // ASCII under wine
        path = testsystem::MakeTemporaryFolder(base + "zor-win-");
    }
    // Runs on an early return from a failed ASSERT too. Whatever would block the removal, such as
    // a read-only file or a current directory inside the folder, has to be undone by the test
    // before its end.
    ~DriveFolder() { testsystem::RemoveTree(path); }
    const std::string& Path() const { return path; }

  private:
    std::string path;
};

// Initialises the library on a ZOR.xml whose DEFAULT rule is `rulePath`.
int32_t InitWithRule(const DriveFolder& folder, const std::string& rulePath) {
    // The rule is pasted into the XML unescaped, so it must not hold characters such as & or <.
    // ZOR_Init is given the folder that holds ZOR.xml, not the file, so the file has to be written
    // first.
    WriteText(folder.Path() + "\\ZOR.xml",
              "<ZORConfiguration><ZOR/><VirtualRepositories><VirtualRepository "
              "name=\"DEFAULT\"><LocationRules><LocationRule><Address><Path>" +
                  rulePath +
                  "</Path></Address></LocationRule></LocationRules></VirtualRepository>"
                  "</VirtualRepositories></ZORConfiguration>");
    return ZOR_Init(folder.Path().c_str());
}

// "<failed>" cannot be a real path, because Windows forbids < and > in names. A failed call
// therefore shows up as a plain mismatch in EXPECT_EQ.
std::string GetPath(const char* name) {
    char path[MAX_PATH] = {0};
    if (ZOR_GetPath("", name, path, sizeof path, 0) != ZOR_RESULT_SUCCESS) return "<failed>";
    return path;
}

// --- Rules and names ---------------------------------------------------------

struct RuleCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores.
    const char* label;
    // How the rule spells the folder C:\...\zor-win-XXXXXX\store: %s stands for
    // the test folder without its drive ("\users\...\zor-win-XXXXXX").
    const char* rule;
    // Chooses what replaces %s: the full folder, or the folder with its first two characters cut
    // off.
    bool withDrive;
};

class WindowsRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(WindowsRules, FindTheFileAndGiveItsPathWithDriveAndBackslashes) {
    const RuleCase& c = GetParam();
    DriveFolder folder;
    const std::string& root = folder.Path();
    ASSERT_EQ(root.substr(1, 2), ":\\");
    CreateDirectoryW(Wide(root + "\\store").c_str(), NULL);
    CreateDirectoryW(Wide(root + "\\store\\sub").c_str(), NULL);
    WriteText(root + "\\store\\sub\\a.txt", "in sub");
    std::string withoutDrive = root.substr(2);
    std::string rule(c.rule);
    // Replaces the first %s, and each rule in the table has exactly one. "%s/store/" becomes
    // "C:\...\zor-win-XXXXXX/store/", a rule that mixes both separators.
    rule.replace(rule.find("%s"), 2, c.withDrive ? root : withoutDrive);
    // The folder without a drive is found on the drive of the current folder.
    std::wstring previous(MAX_PATH, L'\0');
    // On success the call returns the length without the terminating null, so the resize trims the
    // buffer to the path itself.
    previous.resize(GetCurrentDirectoryW(MAX_PATH, &previous[0]));
    SetCurrentDirectoryW(Wide(root.substr(0, 3)).c_str());
    ASSERT_EQ(InitWithRule(folder, rule), ZOR_RESULT_SUCCESS);
    // Both separators split the host's name; the answer uses "\" throughout.
    const std::string expected = root + "\\store\\sub\\a.txt";
    EXPECT_EQ(GetPath("sub\\a.txt"), expected);
    EXPECT_EQ(GetPath("sub/a.txt"), expected);
    char buffer[16] = {0};
    uint32_t size = 0;
    EXPECT_EQ(ZOR_GetContent("", "sub\\a.txt", buffer, sizeof buffer, &size, 0),
              ZOR_RESULT_SUCCESS);
    EXPECT_EQ(std::string(buffer, size), "in sub");
    // The current directory belongs to the whole process, so it is put back for the tests that run
    // afterwards.
    SetCurrentDirectoryW(previous.c_str());
}

// The cases run as Table/WindowsRules.<test>/<label>, which keeps them apart from the plain
// WindowsRules suite below and is the form a --gtest_filter needs.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowsRules,
    ::testing::Values(RuleCase{"BackslashesWithoutFinalSeparator", "%s\\store", true},
                      RuleCase{"BackslashesWithFinalSeparator", "%s\\store\\", true},
                      RuleCase{"ForwardSlashes", "%s/store/", true},
                      RuleCase{"NoDrive", "%s\\store", false}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return info.param.label; });

TEST(WindowsRules, RelativeFolderIsTheCurrentFoldersAndGetsNoDrive) {
    DriveFolder folder;
    CreateDirectoryW(Wide(folder.Path() + "\\store").c_str(), NULL);
    WriteText(folder.Path() + "\\store\\a.txt", "relative");
    std::wstring previous(MAX_PATH, L'\0');
    previous.resize(GetCurrentDirectoryW(MAX_PATH, &previous[0]));
    // The rule "store" has no root of its own, so the test means nothing unless this change of
    // directory worked.
    ASSERT_TRUE(SetCurrentDirectoryW(Wide(folder.Path()).c_str()));
    ASSERT_EQ(InitWithRule(folder, "store"), ZOR_RESULT_SUCCESS);
    char buffer[16] = {0};
    uint32_t size = 0;
    // A drive put before "store\" would have made it C:\store\.
    EXPECT_EQ(ZOR_GetContent("", "a.txt", buffer, sizeof buffer, &size, 0), ZOR_RESULT_SUCCESS);
    EXPECT_EQ(std::string(buffer, size), "relative");
    // Must come before the end of the scope: Windows does not delete a folder that is a process's
    // current directory, and the destructor of folder runs next.
    SetCurrentDirectoryW(previous.c_str());
}

TEST(WindowsFiles, Latin1NamesReachTheSystemAsTheirCharacters) {
    DriveFolder folder;
    CreateDirectoryW(Wide(folder.Path() + "\\store").c_str(), NULL);
    ASSERT_EQ(InitWithRule(folder, folder.Path() + "\\store"), ZOR_RESULT_SUCCESS);
    // "été.txt" in Latin-1, as hosts pass it.
    int32_t handle = 0;
    ASSERT_EQ(ZOR_Open("", "\xe9t\xe9.txt", &handle, 1, 0), ZOR_RESULT_SUCCESS);
    ASSERT_EQ(ZOR_SetContent(handle, "accent", 6), ZOR_RESULT_SUCCESS);
    ASSERT_EQ(ZOR_Close(handle), ZOR_RESULT_SUCCESS);
    // Looks past the library at the name the system holds. Latin-1 byte E9 has to arrive as the
    // single character U+00E9, not as a character of some other code page.
    std::wstring stored = Wide(folder.Path()) + L"\\store\\\u00e9t\u00e9.txt";
    EXPECT_NE(GetFileAttributesW(stored.c_str()), INVALID_FILE_ATTRIBUTES);
    // And back: a file the system names with those characters is listed in
    // Latin-1.
    std::wstring other = Wide(folder.Path()) + L"\\store\\na\u00efve.txt";
    // CREATE_NEW fails if the name exists, so this file is surely the test's own. It is opened
    // without sharing and closed again before the listing.
    HANDLE file = CreateFileW(other.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    ZOR_FileListEntry entries[4];
    uint32_t count = 0;
    ASSERT_EQ(ZOR_GetListOfFiles("", NULL, entries, 4, &count), ZOR_RESULT_SUCCESS);
    ASSERT_EQ(count, 2u);
    std::string names = std::string(entries[0].entryName) + "|" + entries[1].entryName;
    // Either order is accepted, as the test does not count on the listing being sorted. The escape
    // \xef ends before "v" because that is not a hexadecimal digit.
    EXPECT_TRUE(names == "\xe9t\xe9.txt|na\xefve.txt" || names == "na\xefve.txt|\xe9t\xe9.txt")
        << names;
}

TEST(WindowsFiles, ReadOnlyAttributeMeansNoWriteAccess) {
    DriveFolder folder;
    CreateDirectoryW(Wide(folder.Path() + "\\store").c_str(), NULL);
    const std::string file = folder.Path() + "\\store\\fixed.txt";
    WriteText(file, "keep");
    ASSERT_EQ(InitWithRule(folder, folder.Path() + "\\store"), ZOR_RESULT_SUCCESS);
    ZOR_FileInfo info;
    ASSERT_EQ(ZOR_GetFileInfo("", "fixed.txt", &info, 0), ZOR_RESULT_SUCCESS);
    // Checked before the attribute is set, so that the 0 further down can be put down to the
    // attribute.
    EXPECT_EQ(info.canWrite, 1);
    ASSERT_TRUE(SetFileAttributesW(Wide(file).c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_EQ(ZOR_GetFileInfo("", "fixed.txt", &info, 1), ZOR_RESULT_SUCCESS);
    EXPECT_EQ(info.canWrite, 0);
    EXPECT_EQ(info.canRead, 1);
    // Windows refuses to delete a read-only file, so the attribute is cleared before the folder is
    // removed.
    SetFileAttributesW(Wide(file).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// --- Private folders -----------------------------------------------------------

std::string CurrentUserSid() {
    HANDLE token = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "";
    DWORD size = 0;
    // This first call is expected to fail; it is made for the size it stores. The second call then
    // fills a buffer of that size.
    GetTokenInformation(token, TokenUser, NULL, 0, &size);
    std::unique_ptr<char[]> buffer(new char[size]);
    std::string text;
    if (GetTokenInformation(token, TokenUser, buffer.get(), size, &size)) {
        LPSTR sid = NULL;
        // User.Sid points into buffer, so the buffer must live until the SID is converted. The
        // text is allocated by the system and goes back through LocalFree.
        if (ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &sid)) {
            text = sid;
            LocalFree(sid);
        }
    }
    CloseHandle(token);
    return text;
}

// Wine's own ntdll.dll exports wine_get_version and the one of Windows does not.
bool UnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != NULL && GetProcAddress(ntdll, "wine_get_version") != NULL;
}

TEST(WindowsPrivateFolders, GrantTheCurrentUserAloneAndInheritNothing) {
    for (const char* purpose : {"work", "locks"}) {
        SCOPED_TRACE(purpose);
        // Made with its access list, then found and checked: under wine too.
        std::string folder = C_Platform::PrivateFolder(purpose);
        ASSERT_FALSE(folder.empty());
        std::string reason;
        // The second call meets the folder the first one made, so it must accept that folder and
        // return the same path.
        EXPECT_EQ(C_Platform::PrivateFolder(purpose, reason), folder) << reason;
        if (UnderWine()) continue;
        PACL dacl = NULL;
        PSECURITY_DESCRIPTOR descriptor = NULL;
        // dacl points into descriptor, which the system allocates. Hence descriptor is freed last,
        // after the entry has been read.
        ASSERT_EQ(
            GetNamedSecurityInfoW(Wide(folder).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                  NULL, NULL, &dacl, NULL, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        GetSecurityDescriptorControl(descriptor, &control, &revision);
        EXPECT_TRUE(control & SE_DACL_PROTECTED) << "the folder inherits its parent's access";
        // A null list would mean full access for everyone, and the next line reads through the
        // pointer.
        ASSERT_NE(dacl, nullptr);
        ASSERT_EQ(dacl->AceCount, 1) << "one entry: the current user";
        ACCESS_ALLOWED_ACE* ace = NULL;
        ASSERT_TRUE(GetAce(dacl, 0, reinterpret_cast<LPVOID*>(&ace)));
        EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        LPSTR sid = NULL;
        // The SID is stored inside the entry itself: SidStart is its first part, so its address
        // serves as the SID pointer.
        ASSERT_TRUE(ConvertSidToStringSidA(&ace->SidStart, &sid));
        EXPECT_EQ(std::string(sid), CurrentUserSid());
        LocalFree(sid);
        LocalFree(descriptor);
    }
    // Placed after the loop, so that under wine both purposes still go through the create and find
    // checks before the test is marked as skipped.
    if (UnderWine()) {
        GTEST_SKIP() << "wine 8 accepts the folder's access list (SetNamedSecurityInfo "
                        "succeeds) but neither keeps it nor maps it to the mode bits: it reads "
                        "back one entry per owner, group and others; the list is read back on "
                        "Windows only";
    }
}

// --- Named locks between two processes ----------------------------------------

const char* const kHolderVariable = "ZOR_TEST_LOCK_HOLDER";

// Run as the child of the test below: takes the lock named in the variable,
// tells so through a file and keeps it until a second file appears.
TEST(WindowsLockContention, Holder) {
    // Not set in an ordinary run. The parent test sets both variables before it starts this
    // process.
    const char* name = std::getenv(kHolderVariable);
    if (name == nullptr) {
        GTEST_SKIP() << "runs only as the second process of WindowsLockContention.OneFailsAtOnce";
    }
    const std::string flags = std::getenv("ZOR_TEST_LOCK_FLAGS");
    C_NamedLock lock(name);
    // Written whether or not the lock was taken, so the parent learns of a refusal at once instead
    // of waiting for its time limit.
    WriteText(flags + "\\held", lock.TryLock() ? "y" : "n");
    // Gives up after 3000 waits of 10 ms, about 30 seconds, so this process ends even if the
    // parent stops early. The lock lasts until the scope is left.
    for (int i = 0; i < 3000 && GetFileAttributesW(Wide(flags + "\\release").c_str()) ==
                                    INVALID_FILE_ATTRIBUTES;
         ++i) {
        Sleep(10);
    }
}

TEST(WindowsLockContention, OneFailsAtOnce) {
    DriveFolder flags;
    const std::string name = C_FileLock::NameOf(flags.Path() + "\\file.txt");
    // Backslashes are not allowed in names of the system's objects.
    EXPECT_EQ(name.find('\\'), std::string::npos);
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    // The child gets a copy of this process's environment, so both variables must be in place
    // before CreateProcessW.
    _putenv_s(kHolderVariable, name.c_str());
    _putenv_s("ZOR_TEST_LOCK_FLAGS", flags.Path().c_str());
    // CreateProcessW may write to the command line, which is why it gets a modifiable string. The
    // quotes keep a program path with spaces in one piece.
    std::wstring command =
        L"\"" + std::wstring(self) + L"\" --gtest_filter=WindowsLockContention.Holder";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child = {};
    BOOL started =
        CreateProcessW(NULL, &command[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &child);
    // An empty value removes the variable on Windows, so Holder skips if it runs in this process
    // later. It comes before the ASSERT to take effect even when the start failed.
    _putenv_s(kHolderVariable, "");
    ASSERT_TRUE(started);
    const std::wstring held = Wide(flags.Path() + "\\held");
    for (int i = 0; i < 3000 && GetFileAttributesW(held.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) {
        Sleep(10);
    }
    std::ifstream answer{std::filesystem::path(held)};
    std::string text;
    answer >> text;
    EXPECT_EQ(text, "y");
    {
        C_NamedLock mine(name);
        EXPECT_FALSE(mine.TryLock()) << "the other process holds it";
        // Tells a lock held elsewhere, which leaves no reason, from a system call that went wrong.
        EXPECT_TRUE(mine.FailureReason().empty()) << mine.FailureReason();
    }
    // The file's existence is the signal, so its content stays empty.
    WriteText(flags.Path() + "\\release", "");
    EXPECT_EQ(WaitForSingleObject(child.hProcess, 30000), WAIT_OBJECT_0);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    // Tried after the child has ended and after mine has left its scope, so neither can still be
    // holding the name.
    C_NamedLock after(name);
    EXPECT_TRUE(after.TryLock()) << "released when its holder ended";
}

}  // namespace
