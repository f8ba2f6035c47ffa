/*
 * Drives the log through ZOR_Init on temporary working folders and checks the lines found in their
 * ZOR0.log to ZOR9.log files. A test writes a ZOR.xml, initialises on that folder, makes further
 * calls where it needs them and reads the log back. The log object behind
 * C_LogManager::GetInstance() outlives a single ZOR_Init, and several tests build on a log that an
 * earlier call opened, so the order of the Init calls within a test is part of what it checks.
 */
#include <gtest/gtest.h>

#include <Poco/File.h>

#include <string>
#include <vector>

#include "platform/C_LogManager.h"
#include "support/InitTestSupport.h"
#include "zor.h"

using inittest::Exists;
using inittest::HasLine;
using inittest::ReadLines;
using inittest::TempFolder;
using inittest::WriteFile;

namespace {

const char* const kBanner = "*****New session*******";

// The log element is pasted in unescaped, so it must be well-formed XML. The repository has to be
// called DEFAULT because the test of escaped names asks for a file in it.
std::string ConfigWithLog(const std::string& logElement) {
    return "<ZORConfiguration><ZOR>" + logElement +
           "</ZOR><VirtualRepositories><VirtualRepository name=\"DEFAULT\"><LocationRules>"
           "<LocationRule><Address><Path>/srv/zor</Path></Address></LocationRule>"
           "</LocationRules></VirtualRepository></VirtualRepositories></ZORConfiguration>";
}

// Compares whole lines: a line that merely contains the text does not count.
size_t CountLines(const std::vector<std::string>& lines, const std::string& line) {
    size_t count = 0;
    for (const std::string& candidate : lines) count += candidate == line ? 1 : 0;
    return count;
}

// Looks at all ten numbers, not just ZOR0.log, since a log that cannot use one file moves on to
// the next.
bool AnyLogFile(const TempFolder& folder) {
    for (int n = 0; n <= 9; ++n) {
        if (Exists(folder.File("ZOR" + std::to_string(n) + ".log"))) return true;
    }
    return false;
}

TEST(ZorLog, EnabledWritesTheBannerAtEveryInit) {
    TempFolder folder;
    WriteFile(folder.File("ZOR.xml"),
              ConfigWithLog("<Log Enabled=\"Yes\"><MaxSize>1 M</MaxSize></Log>"));
    ASSERT_EQ(1, ZOR_Init(folder.Path().c_str()));
    std::vector<std::string> lines = ReadLines(folder.File("ZOR0.log"));
    // Stops the test here if the file is too short, as the indexing below would read past the end
    // of the vector.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ("", lines[0]);
    EXPECT_EQ(kBanner, lines[1]);
    EXPECT_EQ("C_VirtualDataAccessor: Init result: 1", lines.back());

    // A second Init on the same folder must add to ZOR0.log: the counts of 2 hold only if the
    // first session's lines are still there.
    ASSERT_EQ(1, ZOR_Init(folder.Path().c_str()));
    lines = ReadLines(folder.File("ZOR0.log"));
    EXPECT_EQ(2u, CountLines(lines, kBanner));
    EXPECT_EQ(2u, CountLines(lines, "C_VirtualDataAccessor: Init result: 1"));
}

// The label becomes part of the test's name, where GoogleTest accepts letters, digits and
// underscores but no spaces or dashes.
struct LogOffCase {
    const char* label;
    const char* logElement;
};

class ZorLogOff : public testing::TestWithParam<LogOffCase> {};

// Only "Yes" turns the log on, and a rotation size the channel refuses keeps
// it off: no file appears in the working folder.
TEST_P(ZorLogOff, WritesNoFile) {
    TempFolder folder;
    WriteFile(folder.File("ZOR.xml"), ConfigWithLog(GetParam().logElement));
    // A log that stays off does not make the initialisation fail: the result is still 1.
    EXPECT_EQ(1, ZOR_Init(folder.Path().c_str()));
    EXPECT_FALSE(AnyLogFile(folder));
}

const LogOffCase kLogOffCases[] = {
    {"LowerCaseYes", "<Log Enabled=\"yes\"><MaxSize>1 M</MaxSize></Log>"},
    {"NoEnabled", "<Log><MaxSize>1 M</MaxSize></Log>"},
    {"RejectedMaxSize", "<Log Enabled=\"Yes\"><MaxSize>1 G</MaxSize></Log>"},
};

INSTANTIATE_TEST_SUITE_P(Table, ZorLogOff, testing::ValuesIn(kLogOffCases),
                         [](const testing::TestParamInfo<LogOffCase>& info) {
                             return std::string(info.param.label);
                         });

TEST(ZorLog, RejectedMaxSizeTurnsAnOpenLogOff) {
    TempFolder first;
    WriteFile(first.File("ZOR.xml"),
              ConfigWithLog("<Log Enabled=\"Yes\"><MaxSize>1 M</MaxSize></Log>"));
    ASSERT_EQ(1, ZOR_Init(first.Path().c_str()));
    // Without a log known to be open, the final check that it is closed would prove nothing.
    ASSERT_TRUE(C_LogManager::GetInstance()->IsInitialized());
    TempFolder second;
    WriteFile(second.File("ZOR.xml"),
              ConfigWithLog("<Log Enabled=\"Yes\"><MaxSize>ten</MaxSize></Log>"));
    EXPECT_EQ(1, ZOR_Init(second.Path().c_str()));
    EXPECT_FALSE(C_LogManager::GetInstance()->IsInitialized());
    EXPECT_FALSE(AnyLogFile(second));
}

TEST(ZorLog, UnusableFirstFileMovesToTheNext) {
    TempFolder folder;
    // A folder that bears the log's name cannot be opened as a file for writing, whatever the
    // user's rights, so the log has to go on to ZOR1.log.
    ASSERT_TRUE(Poco::File(folder.File("ZOR0.log")).createDirectory());
    WriteFile(folder.File("ZOR.xml"),
              ConfigWithLog("<Log Enabled=\"Yes\"><MaxSize>1 M</MaxSize></Log>"));
    ASSERT_EQ(1, ZOR_Init(folder.Path().c_str()));
    std::vector<std::string> lines = ReadLines(folder.File("ZOR1.log"));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(kBanner, lines[1]);
}

TEST(ZorLog, LongMessageIsCut) {
    TempFolder folder;
    WriteFile(folder.File("ZOR.xml"),
              ConfigWithLog("<Log Enabled=\"Yes\"><MaxSize>1 M</MaxSize></Log>"));
    ASSERT_EQ(1, ZOR_Init(folder.Path().c_str()));
    const std::string longText(3000, 'x');
    C_LogManager::GetInstance()->Information("%s", longText.c_str());
    C_LogManager::GetInstance()->Error("after");
    std::vector<std::string> lines = ReadLines(folder.File("ZOR0.log"));
    // Of the 3000 characters 1023 remain. The cut message still ends its line, or "after" would
    // not stand alone as the last one.
    EXPECT_TRUE(HasLine(lines, std::string(1023, 'x')));
    EXPECT_EQ("after", lines.back());
}

// A name holding control characters cannot start a line of its own: the
// line feed below would otherwise forge an export's result line.
TEST(ZorLog, ControlCharactersInNamesAreEscaped) {
    TempFolder folder;
    WriteFile(folder.File("ZOR.xml"),
              ConfigWithLog("<Log Enabled=\"Yes\"><MaxSize>1 M</MaxSize></Log>"));
    ASSERT_EQ(1, ZOR_Init(folder.Path().c_str()));
    // In the expected line below, a doubled backslash stands for escaped text: the line feed
    // becomes the two characters \n and the byte 0x01 becomes \x01. The byte 0xE9 has a single
    // backslash there because it is above the control characters and passes through unchanged.
    const std::string forged = "a\nZOR_Open result: 1\r\t\x01\x1F\x7F\xE9";
    char path[260] = {0};
    ZOR_GetPath("DEFAULT", forged.c_str(), path, sizeof path, 0);
    std::vector<std::string> lines = ReadLines(folder.File("ZOR0.log"));
    EXPECT_FALSE(HasLine(lines, "ZOR_Open result: 1"));
    EXPECT_TRUE(HasLine(lines,
                        "Path to file 'a\\nZOR_Open result: 1\\r\\t\\x01\\x1F\\x7F\xE9' in "
                        "'DEFAULT' repository required."));
    EXPECT_EQ("ZOR_GetPath result: 7", lines.back());
    // The length 2 is needed, as a null byte would otherwise end the string before the x. The null
    // comes out as the four characters \x00, followed by the x.
    EXPECT_EQ(C_LogManager::EscapeControls(std::string("\0x", 2)), "\\x00x");
}

// At exit a task still running may log after the logging library has gone:
// once the exit step says so, the log writes nothing and its holder keeps
// it. A host initialising again has not reached its exit.
TEST(ZorLog, StaysQuietAndAliveForTasksUntilTheNextInit) {
    TempFolder folder;
    WriteFile(folder.File("ZOR.xml"),
              ConfigWithLog("<Log Enabled=\"Yes\"><MaxSize>1 M</MaxSize></Log>"));
    ASSERT_EQ(1, ZOR_Init(folder.Path().c_str()));
    // The pointer is used again after the second ZOR_Init, so the test also relies on the instance
    // staying the same object.
    C_LogManager* log = C_LogManager::GetInstance();
    // Answers true while the log is open and false once it has been quieted, which is how the
    // check after the message tells the two states apart.
    EXPECT_TRUE(log->PrepareForExit());
    log->StayQuietForTasks();
    log->Information("from a task after the exit step");
    EXPECT_FALSE(log->IsInitialized());
    EXPECT_FALSE(log->PrepareForExit());
    EXPECT_FALSE(HasLine(ReadLines(folder.File("ZOR0.log")), "from a task after the exit step"));

    ASSERT_EQ(1, ZOR_Init(folder.Path().c_str()));
    EXPECT_TRUE(log->PrepareForExit());
    log->Information("after the next Init");
    EXPECT_EQ("after the next Init", ReadLines(folder.File("ZOR0.log")).back());
}

// With the log open, an Init that cannot read its configuration says why.
TEST(ZorLog, MissingConfigurationIsReported) {
    TempFolder logged;
    WriteFile(logged.File("ZOR.xml"),
              ConfigWithLog("<Log Enabled=\"Yes\"><MaxSize>1 M</MaxSize></Log>"));
    ASSERT_EQ(1, ZOR_Init(logged.Path().c_str()));
    TempFolder missing;
    TempFolder broken;
    WriteFile(broken.File("ZOR.xml"), "<ZORConfiguration><ZOR>");
    // The first folder has no ZOR.xml and the second has one with unclosed elements. Both give 3,
    // and only the logged lines tell them apart. Those lines land in the first folder's log,
    // because a failed Init leaves the open log where it was.
    EXPECT_EQ(3, ZOR_Init(missing.Path().c_str()));
    EXPECT_EQ(3, ZOR_Init(broken.Path().c_str()));
    std::vector<std::string> lines = ReadLines(logged.File("ZOR0.log"));
    EXPECT_TRUE(HasLine(lines, "C_VirtualDataAccessor: configuration file " +
                                   missing.File("ZOR.xml") + " not found."));
    EXPECT_TRUE(HasLine(lines, "C_ZORConfig: XPath error: Unable to parse file !!"));
    EXPECT_TRUE(HasLine(lines, "C_VirtualDataAccessor: configuration file " +
                                   broken.File("ZOR.xml") + " cannot be read."));
    EXPECT_EQ(2u, CountLines(lines, "C_VirtualDataAccessor: Init result: 3"));
}

}  // namespace
