/*
 * Checks C_FileEncrypter by enciphering files in a scratch folder and deciphering them again,
 * whole or piece by piece. The key is static state shared by the whole process: LoadKeyFile sets
 * it, HasKey reports it and ClearKey drops it, so the tests load it before use and most clear it
 * at the end. The rest covers which key files are accepted, and what fails and what is logged when
 * there is no key.
 */
#include "transform/C_FileEncrypter.h"

#include <gtest/gtest.h>
#include <sealwrap.h>

#include <fstream>
#include <string>

#include "platform/C_LogManager.h"
#include "support/TestSystem.h"
#include "support/TransformTestFiles.h"

namespace {

using transform_test::ReadFile;
using transform_test::ScratchFolder;
using transform_test::TreeOf;
using transform_test::WriteFile;

// 64 hex digits for 32 bytes, with small and capital letters mixed, so that both have to be read.
const char kHexKey[] = "00112233445566778899aabbccddeeff0123456789ABCDEF0f1e2d3c4b5a6978";

class Encrypter : public ::testing::Test {
  protected:
    void SetUp() override {
        // Blanks and line ends around the digits must be ignored, as an editor may well add them.
        WriteFile(dir.Path() / "key", std::string("  \n") + kHexKey + "\r\n\t");
        ASSERT_TRUE(C_FileEncrypter::LoadKeyFile((dir.Path() / "key").string()));
        std::filesystem::create_directories(dir.Path() / "loc");
        WriteFile(dir.Path() / "a.txt", plain);
    }
    // The key would otherwise outlive the fixture and be there for the next test in the same
    // process.
    void TearDown() override { C_FileEncrypter::ClearKey(); }
    std::string Loc() const { return (dir.Path() / "loc").string() + "/"; }
    ScratchFolder dir;
    // The length is given because the text holds NUL bytes and would end at the first one without
    // it: 5 + 1 + 4 + 1 = 11. With the run of p's the content spans more than two chunks of 1 MiB.
    std::string plain = std::string("plain\0text\0", 11) + std::string(3000000, 'p');
};

TEST_F(Encrypter, EncryptIntoSubFolderAndDecryptBothNames) {
    C_FileEncrypter encrypter;
    std::string folder = Loc();
    // The last argument works both ways: it goes in as the target folder and comes back as the
    // full path of the enciphered file, with ".kik" added. The folder sub is made on the way.
    ASSERT_TRUE(
        encrypter.Encrypt(Poco::Path((dir.Path() / "a.txt").string()), "sub\\b.txt", folder));
    EXPECT_EQ(folder, Loc() + testsystem::NativePath("sub/b.txt.kik"));
    ASSERT_TRUE(std::filesystem::exists(dir.Path() / "loc" / "sub" / "b.txt.kik"));
    std::string out = (dir.Path() / "out").string();
    ASSERT_TRUE(encrypter.Decrypt(Poco::Path(Loc()), "sub\\b.txt", out));
    EXPECT_EQ(ReadFile(out), plain);
    // Without the suffix the enciphered file is read under its plain name.
    std::filesystem::rename(dir.Path() / "loc" / "sub" / "b.txt.kik",
                            dir.Path() / "loc" / "sub" / "b.txt");
    // Removed so that the next comparison sees what the second call wrote, not what the first one
    // left.
    std::filesystem::remove(out);
    ASSERT_TRUE(encrypter.Decrypt(Poco::Path(Loc()), "sub\\b.txt", out));
    EXPECT_EQ(ReadFile(out), plain);
    // In place: the enciphered file deciphered over itself.
    std::string self = (dir.Path() / "loc" / "sub" / "b.txt").string();
    ASSERT_TRUE(encrypter.Decrypt(Poco::Path(Loc() + "sub/"), "b.txt", self));
    EXPECT_EQ(ReadFile(self), plain);
    // A plain file is no enciphered one: nothing is written.
    EXPECT_FALSE(encrypter.Decrypt(Poco::Path(Loc() + "sub/"), "b.txt", out + "2"));
    EXPECT_FALSE(std::filesystem::exists(out + "2"));
}

TEST_F(Encrypter, DecryptToHandsEveryChunkAndStopsWhenTold) {
    // Over two cipher chunks of 1 MiB, with NUL bytes, so that chunk
    // boundaries and binary content both show.
    std::string large(2 * 1024 * 1024 + 123, '\0');
    // Puts a letter at each seventh byte and leaves NUL between them, so a taker that treated the
    // data as C text would lose most of it.
    for (std::size_t i = 0; i < large.size(); i += 7) large[i] = static_cast<char>('a' + i % 26);
    std::ofstream(dir.Path() / "large.bin", std::ios::binary) << large;
    C_FileEncrypter encrypter;
    std::string folder = Loc();
    ASSERT_TRUE(
        encrypter.Encrypt(Poco::Path((dir.Path() / "large.bin").string()), "large.bin", folder));
    std::string content;
    int pieces = 0;
    ASSERT_TRUE(encrypter.DecryptTo(folder, [&](const char* data, std::size_t size) {
        content.append(data, size);
        ++pieces;
        return true;
    }));
    EXPECT_EQ(content, large);
    // 2 * 1048576 + 123 bytes come as two full chunks and one of 123.
    EXPECT_EQ(pieces, 3);

    // A taker that stops ends the read as a failure.
    pieces = 0;
    EXPECT_FALSE(encrypter.DecryptTo(folder, [&](const char*, std::size_t) {
        ++pieces;
        return false;
    }));
    EXPECT_EQ(pieces, 1);

    // A flipped bit in the last chunk: the earlier chunks are authentic and
    // handed over, the whole is a failure.
    std::string sealed = ReadFile(folder);
    // The last chunk holds 123 bytes of content, so a byte 40 from the end belongs to it and the
    // two before stay intact.
    sealed[sealed.size() - 40] ^= 1;
    std::ofstream(folder, std::ios::binary | std::ios::trunc) << sealed;
    content.clear();
    EXPECT_FALSE(encrypter.DecryptTo(folder, [&](const char* data, std::size_t size) {
        content.append(data, size);
        return true;
    }));
    // The taker has already received 2 MiB when the failure shows. Whoever uses DecryptTo must not
    // treat the data as complete until it has returned true.
    EXPECT_EQ(content, large.substr(0, 2 * 1024 * 1024));
    EXPECT_FALSE(encrypter.DecryptTo(dir.Text() + "missing.kik",
                                     [](const char*, std::size_t) { return true; }));
}

struct KeyFileCase {
    const char* label;
    std::string content;
    bool accepted;
};

class EncrypterKeyFile : public ::testing::TestWithParam<KeyFileCase> {};

// HasKey must agree with the result of the load, so a refused file leaves no key behind. ClearKey
// ends each row, since the key would carry over to the next.
TEST_P(EncrypterKeyFile, AcceptsOnlyKeyMaterial) {
    ScratchFolder dir;
    WriteFile(dir.Path() / "key", GetParam().content);
    EXPECT_EQ(C_FileEncrypter::LoadKeyFile((dir.Path() / "key").string()), GetParam().accepted);
    EXPECT_EQ(C_FileEncrypter::HasKey(), GetParam().accepted);
    C_FileEncrypter::ClearKey();
}

// Accepted are exactly 32 raw bytes, or 64 hex digits with blanks around them. One byte or digit
// more or less is refused, and so is a blank between the digits.
INSTANTIATE_TEST_SUITE_P(
    Contents, EncrypterKeyFile,
    ::testing::Values(KeyFileCase{"Raw32", std::string(32, '\0'), true},
                      KeyFileCase{"Hex64", kHexKey, true},
                      KeyFileCase{"Hex64Spaced", std::string(" ") + kHexKey + "\n", true},
                      KeyFileCase{"Raw31", std::string(31, 'k'), false},
                      KeyFileCase{"Raw33", std::string(33, 'k'), false},
                      KeyFileCase{"Hex63", std::string(kHexKey).substr(1), false},
                      KeyFileCase{"NotHex", std::string(64, 'g'), false},
                      KeyFileCase{"HexInnerSpace",
                                  std::string(kHexKey).substr(0, 32) + " " +
                                      std::string(kHexKey).substr(32),
                                  false},
                      KeyFileCase{"Empty", "", false}),
    [](const ::testing::TestParamInfo<KeyFileCase>& info) { return info.param.label; });

TEST(EncrypterWithoutKey, EveryOperationFailsAndTheLogNamesOnlyTheFile) {
    ScratchFolder dir;
    // Sends the log to the scratch folder, where its text is read back at the end.
    C_LogManager::GetInstance()->InitLog(dir.Text(), "1 M");
    WriteFile(dir.Path() / "key", kHexKey);
    ASSERT_TRUE(C_FileEncrypter::LoadKeyFile((dir.Path() / "key").string()));
    WriteFile(dir.Path() / "a.txt", "secret text");
    C_FileEncrypter encrypter;
    std::string folder = dir.Text();
    // Made while a key is loaded, so that the decryptions below fail for lack of the key and not
    // for lack of a file.
    ASSERT_TRUE(encrypter.Encrypt(Poco::Path(dir.Text() + "a.txt"), "e.txt", folder));

    // A missing key file drops the key that was loaded.
    std::string missing = dir.Text() + "no-such-key";
    EXPECT_FALSE(C_FileEncrypter::LoadKeyFile(missing));
    EXPECT_FALSE(C_FileEncrypter::HasKey());
    // Set again because the successful call above replaced it with the path of the enciphered
    // file. After a failure it must be unchanged, as checked below.
    folder = dir.Text();
    EXPECT_FALSE(encrypter.Encrypt(Poco::Path(dir.Text() + "a.txt"), "f.txt", folder));
    EXPECT_EQ(folder, dir.Text());
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "f.txt.kik"));
    EXPECT_FALSE(encrypter.Decrypt(Poco::Path(dir.Text()), "e.txt", dir.Text() + "out"));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "out"));
    EXPECT_FALSE(encrypter.DecryptTo(dir.Text() + "e.txt.kik",
                                     [](const char*, std::size_t) { return true; }));

    // Two digits short, 62 instead of 64, so the file is refused although it holds nearly the
    // whole key.
    WriteFile(dir.Path() / "bad", std::string(kHexKey).substr(2));
    EXPECT_FALSE(C_FileEncrypter::LoadKeyFile(dir.Text() + "bad"));
    std::string log = ReadFile(C_LogManager::GetInstance()->CurrentFile());
    EXPECT_NE(log.find(missing), std::string::npos);
    EXPECT_NE(log.find(dir.Text() + "bad"), std::string::npos);
    EXPECT_NE(log.find("Error while performing the encryption of " +
                       testsystem::NativePath(dir.Text() + "a.txt") + " file."),
              std::string::npos);
    // These 20 digits are in the good key file and open the bad one, so the check catches a log
    // line that quotes either.
    EXPECT_EQ(log.find(std::string(kHexKey).substr(2, 20)), std::string::npos);
}

}  // namespace
