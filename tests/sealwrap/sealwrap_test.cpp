/*
 * Runs the sealwrap library on real files and buffers and checks what comes back. The fixture
 * opens the library, owns a scratch folder and two nearly equal keys, and its Seal helper produces
 * the sealed bytes most tests start from. Those bytes are then deciphered to a file and to memory,
 * or changed first and expected to be refused without leaving output. Further tests cover argument
 * errors, the chunk size limit and parallel calls.
 */
#include <gtest/gtest.h>
#include <sealwrap.h>

#include <thread>
#include <vector>

#include "support/TransformTestFiles.h"

namespace {

using transform_test::RandomBytes;
using transform_test::ReadFile;
using transform_test::ScratchFolder;
using transform_test::TreeOf;
using transform_test::WriteFile;

const int32_t kUnit = 1024;
// The plain bytes one chunk holds when kUnit is passed. The header and tag sizes below complete
// the layout: a header, then chunks each followed by a tag.
const std::size_t kChunk = 1024 * 1024;
const std::size_t kHeader = 20;
const std::size_t kTag = 16;

struct Keys {
    unsigned char key[32];
    unsigned char other[32];
    // The keys differ in the lowest bit of the last byte, so a library that ignored any part of
    // the key's end would accept the wrong one. With i = 31 the byte is 218 in key and 219 in
    // other.
    Keys() {
        for (int i = 0; i < 32; ++i) {
            key[i] = static_cast<unsigned char>(i * 7 + 1);
            other[i] = key[i];
        }
        other[31] ^= 1;
    }
};

class Sealwrap : public ::testing::Test {
  protected:
    // The library has to be open before the first encryptFile, so this runs ahead of each test
    // body.
    void SetUp() override { ASSERT_EQ(openSealwrap(), SEALWRAP_OK); }
    std::string Path(const char* name) const { return (dir.Path() / name).string(); }
    // Enciphers `plain` into the file "sealed" and answers its bytes.
    std::string Seal(const std::string& plain) {
        // Leaves both "plain" and "sealed" in the folder, and tests that list the folder
        // afterwards must expect them. A failed encryption is reported with EXPECT, since ASSERT
        // cannot be used in a function that returns a value.
        WriteFile(Path("plain"), plain);
        EXPECT_EQ(encryptFile(Path("plain").c_str(), keys.key, kUnit, Path("sealed").c_str()),
                  SEALWRAP_OK);
        return ReadFile(Path("sealed"));
    }
    ScratchFolder dir;
    Keys keys;
};

class SealwrapRoundTrip : public Sealwrap, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(SealwrapRoundTrip, FileAndBufferGiveBackEveryByte) {
    std::string plain = RandomBytes(GetParam(), static_cast<unsigned>(GetParam()));
    std::string sealed = Seal(plain);
    // Rounds up, and counts one chunk for empty input: kChunk + 1 bytes make 2 chunks, and an
    // empty file seals to 20 + 0 + 16 = 36 bytes.
    std::size_t chunks = plain.empty() ? 1 : (plain.size() + kChunk - 1) / kChunk;
    EXPECT_EQ(sealed.size(), kHeader + plain.size() + chunks * kTag);
    ASSERT_EQ(decryptFile(Path("sealed").c_str(), keys.key, kUnit, Path("back").c_str()),
              SEALWRAP_OK);
    EXPECT_EQ(ReadFile(Path("back")), plain);
    unsigned char* buffer = nullptr;
    // Starts at -1 so that a length the library did not set cannot pass for an empty result.
    int32_t length = -1;
    ASSERT_EQ(decryptBuffer(reinterpret_cast<const unsigned char*>(sealed.data()),
                            static_cast<int32_t>(sealed.size()), keys.key, kUnit, &buffer, &length),
              SEALWRAP_OK);
    // Holds for empty plain text too, where the length is 0 but a buffer is still handed out.
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(length)),
              plain);
    // The buffer belongs to the library's allocator and goes back through this call, which also
    // clears the caller's pointer.
    clearDecryptBuffer(&buffer);
    EXPECT_EQ(buffer, nullptr);
}

// The sizes lie on and beside the chunk boundaries, where a short, full or extra last chunk is
// decided.
INSTANTIATE_TEST_SUITE_P(Sizes, SealwrapRoundTrip,
                         ::testing::Values(0, 1, 4096, kChunk - 1, kChunk, kChunk + 1, 2 * kChunk,
                                           3 * kChunk + 12345));

TEST_F(Sealwrap, NulBytesAndSamePathInAndOut) {
    // NUL bytes at both ends would cut the data short if it were handled as a C string.
    std::string plain = std::string(1000, '\0') + "middle" + std::string(1000, '\0');
    WriteFile(Path("file"), plain);
    // Input and output are one path, so the source must be read before it is replaced.
    ASSERT_EQ(encryptFile(Path("file").c_str(), keys.key, kUnit, Path("file").c_str()),
              SEALWRAP_OK);
    EXPECT_NE(ReadFile(Path("file")), plain);
    ASSERT_EQ(decryptFile(Path("file").c_str(), keys.key, kUnit, Path("file").c_str()),
              SEALWRAP_OK);
    EXPECT_EQ(ReadFile(Path("file")), plain);
    // A single entry shows that no temporary file stays behind after the replacement.
    EXPECT_EQ(TreeOf(dir.Path()), (std::vector<std::string>{"file"}));
}

// Each change of a sealed file that must be refused.
struct Tamper {
    // Becomes part of the test's name, so it may hold just letters, digits and underscores.
    const char* label;
    void (*change)(std::string& sealed);
    // Picks keys.other for the decryption; the file itself can then stay unchanged.
    bool wrongKey;
};

// Byte 9 lies inside the 20-byte header.
void FlipHeader(std::string& s) { s[9] ^= 0x01; }
// In the file used here this is byte 1051110, inside the second chunk, which starts at byte
// 1048612.
void FlipMiddle(std::string& s) { s[s.size() / 2] ^= 0x20; }
void FlipTag(std::string& s) { s.back() ^= 0x01; }
void CutLastByte(std::string& s) { s.pop_back(); }
// Drops the last chunk whole: what is left ends at a chunk boundary.
void DropLastChunk(std::string& s) { s.resize(kHeader + 2 * (kChunk + kTag)); }
void HeaderOnly(std::string& s) { s.resize(kHeader); }
// Both chunks are full and keep their own tags, so their position is all that is wrong. The input
// must therefore have at least two full chunks.
void SwapChunks(std::string& s) {
    std::string first = s.substr(kHeader, kChunk + kTag);
    std::string second = s.substr(kHeader + kChunk + kTag, kChunk + kTag);
    s.replace(kHeader, kChunk + kTag, second);
    s.replace(kHeader + kChunk + kTag, kChunk + kTag, first);
}
void AppendByte(std::string& s) { s.push_back('x'); }
void Nothing(std::string&) {}

class SealwrapTamper : public Sealwrap, public ::testing::WithParamInterface<Tamper> {};

TEST_P(SealwrapTamper, IsRefusedAndWritesNothing) {
    // Makes two full chunks and a short third one, the layout DropLastChunk and SwapChunks count
    // on.
    std::string sealed = Seal(RandomBytes(2 * kChunk + 5000, 1));
    GetParam().change(sealed);
    WriteFile(Path("sealed"), sealed);
    const unsigned char* key = GetParam().wrongKey ? keys.other : keys.key;
    EXPECT_NE(decryptFile(Path("sealed").c_str(), key, kUnit, Path("out").c_str()), SEALWRAP_OK);
    WriteFile(Path("kept"), "kept before");
    // The same refusal with an output file that already exists, whose old content has to survive.
    EXPECT_NE(decryptFile(Path("sealed").c_str(), key, kUnit, Path("kept").c_str()), SEALWRAP_OK);
    EXPECT_EQ(ReadFile(Path("kept")), "kept before");
    // "out" must be missing from the list: the refused decryption may not leave even a partial
    // file.
    EXPECT_EQ(TreeOf(dir.Path()), (std::vector<std::string>{"kept", "plain", "sealed"}));
    unsigned char* buffer = nullptr;
    int32_t length = 0;
    EXPECT_NE(decryptBuffer(reinterpret_cast<const unsigned char*>(sealed.data()),
                            static_cast<int32_t>(sealed.size()), key, kUnit, &buffer, &length),
              SEALWRAP_OK);
    // Still null, so after a refusal there is nothing for the caller to release.
    EXPECT_EQ(buffer, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Changes, SealwrapTamper,
                         ::testing::Values(Tamper{"FlippedHeader", FlipHeader, false},
                                           Tamper{"FlippedMiddle", FlipMiddle, false},
                                           Tamper{"FlippedTag", FlipTag, false},
                                           Tamper{"CutLastByte", CutLastByte, false},
                                           Tamper{"DroppedLastChunk", DropLastChunk, false},
                                           Tamper{"HeaderOnly", HeaderOnly, false},
                                           Tamper{"SwappedChunks", SwapChunks, false},
                                           Tamper{"AppendedByte", AppendByte, false},
                                           Tamper{"WrongKey", Nothing, true}),
                         [](const ::testing::TestParamInfo<Tamper>& info) {
                             return info.param.label;
                         });

TEST_F(Sealwrap, SameInputTwiceGivesDifferentFiles) {
    // Key and text are the same both times, so any difference comes from the sealing itself.
    std::string first = Seal("same text");
    std::string second = Seal("same text");
    EXPECT_NE(first, second);
    EXPECT_NE(first.find("same text"), 0u);
}

TEST_F(Sealwrap, BadArgumentsAndMissingInput) {
    EXPECT_EQ(encryptFile(Path("missing").c_str(), keys.key, kUnit, Path("out").c_str()),
              SEALWRAP_ERROR_READ);
    // A failed read of the source must not create the target.
    EXPECT_FALSE(std::filesystem::exists(Path("out")));
    EXPECT_EQ(encryptFile(nullptr, keys.key, kUnit, Path("out").c_str()), SEALWRAP_ERROR_ARGUMENT);
    WriteFile(Path("plain"), "x");
    EXPECT_EQ(encryptFile(Path("plain").c_str(), keys.key, 0, Path("out").c_str()),
              SEALWRAP_ERROR_ARGUMENT);
    EXPECT_EQ(encryptFile(Path("plain").c_str(), nullptr, kUnit, Path("out").c_str()),
              SEALWRAP_ERROR_ARGUMENT);
    // A file sealed in chunks larger than the reader accepts is refused.
    ASSERT_EQ(encryptFile(Path("plain").c_str(), keys.key, 2048, Path("big").c_str()), SEALWRAP_OK);
    // The reader's unit is a limit: this file was sealed with 2048 and is refused at 1024, yet the
    // next call opens it with 2048.
    EXPECT_EQ(decryptFile(Path("big").c_str(), keys.key, kUnit, Path("out").c_str()),
              SEALWRAP_ERROR_FORMAT);
    EXPECT_EQ(decryptFile(Path("big").c_str(), keys.key, 2048, Path("out").c_str()), SEALWRAP_OK);
}

class SealwrapConcurrent : public Sealwrap {};

TEST_F(SealwrapConcurrent, CallsFromManyThreads) {
    std::vector<std::thread> threads;
    // int elements are separate objects that threads may write at the same time; vector<bool>
    // would pack them into shared words.
    std::vector<int> good(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // Every thread opens the library again, on top of the fixture's call, so repeated and
            // simultaneous opening has to work.
            openSealwrap();
            std::string name = (dir.Path() / ("t" + std::to_string(t))).string();
            std::string plain = RandomBytes(300000 + t, t);
            WriteFile(name, plain);
            for (int i = 0; i < 5; ++i) {
                // An early return leaves this thread's entry at 0, which the final comparison
                // reports.
                if (encryptFile(name.c_str(), keys.key, kUnit, (name + ".s").c_str()) != 0) return;
                // Writes back over the source, so each round works on the result of the one before
                // and an error would carry through to the end.
                if (decryptFile((name + ".s").c_str(), keys.key, kUnit, name.c_str()) != 0) return;
            }
            good[t] = ReadFile(name) == plain;
        });
    }
    // The threads use the folder, the keys and the vector by reference, so they must end before
    // any of these is read or destroyed.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(good, std::vector<int>(8, 1));
}

}  // namespace
