// Archive reading and rewriting on any archive bytes.
//
// The bytes are the folder archive DEFAULT.zip of a scratch folder and the
// file archive file.txt.zip beside it. The target lists the folder archive,
// locates and extracts what it lists, extracts the file archive's entry,
// then stores one entry (a new one, and one the archive lists) and takes the
// new one out again. Whatever the bytes:
//   - a store or removal that succeeds keeps every entry that was listed,
//     and a stored entry extracts to exactly what was stored;
//   - one that fails leaves the archive byte for byte as it was;
//   - no backup or temporary file is left in the folder.
#include <Poco/Path.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "FuzzScratch.h"
#include "platform/C_LogManager.h"
#include "transform/C_FileCompressor.h"

namespace {

const std::size_t kLargestExtracted = 8;  // entries extracted per input
const char kContent[] = "content stored by the fuzz target\n";

std::set<std::string> Listed(const Poco::Path& dir, bool& ok) {
    C_FileCompressor compressor;
    EntryList list;
    ok = compressor.ListEntries(dir, "DEFAULT", list);
    std::set<std::string> names;
    for (const auto& entry : list) names.insert(entry.first);
    return names;
}

bool Contains(const std::set<std::string>& outer, const std::set<std::string>& inner) {
    return std::includes(outer.begin(), outer.end(), inner.begin(), inner.end());
}

// Only the two archives, the stored file and extracted files may be there.
void CheckNoLeftovers(const FuzzScratch& scratch) {
    std::error_code code;
    for (const auto& child : std::filesystem::directory_iterator(scratch.Path() / "d", code)) {
        const std::string name = child.path().filename().string();
        if (name == "DEFAULT.zip" || name == "file.txt.zip") continue;
        std::fprintf(stderr, "left behind: %s\n", name.c_str());
        FUZZ_CHECK(false);
    }
}

// Stores kContent as `entry` and checks the outcome against the archive as
// it was before.
void StoreAndCheck(const FuzzScratch& scratch, const Poco::Path& dir, const std::string& entry,
                   const std::set<std::string>& before) {
    const std::string archiveBefore = scratch.Read("d/DEFAULT.zip");
    C_FileCompressor compressor;
    const bool stored = compressor.StoreEntry(Poco::Path((scratch.Path() / "source").string()),
                                              "DEFAULT", entry, dir.toString());
    CheckNoLeftovers(scratch);
    if (!stored) {
        FUZZ_CHECK(scratch.Read("d/DEFAULT.zip") == archiveBefore);
        return;
    }
    bool ok = false;
    const std::set<std::string> after = Listed(dir, ok);
    FUZZ_CHECK(ok);
    FUZZ_CHECK(Contains(after, before));
    FUZZ_CHECK(after.count(entry) == 1);
    bool writable = false;
    const std::string output = (scratch.Path() / "stored.out").string();
    FUZZ_CHECK(compressor.ExtractEntry(dir, "DEFAULT", entry, output, writable));
    FUZZ_CHECK(scratch.Read("stored.out") == kContent);
    std::filesystem::remove(output);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const FuzzScratch scratch("archive");
    // ZOR_FUZZ_LOG=FOLDER keeps the library's log there, to see why a check
    // failed when one input is run again.
    static const bool logged = [] {
        const char* folder = std::getenv("ZOR_FUZZ_LOG");
        if (folder != nullptr) C_LogManager::GetInstance()->InitLog(folder, "10 M");
        return folder != nullptr;
    }();
    (void)logged;
    scratch.Clear();
    std::filesystem::create_directory(scratch.Path() / "d");
    scratch.Write("d/DEFAULT.zip", data, size);
    scratch.Write("d/file.txt.zip", data, size);
    scratch.Write("source", kContent, sizeof kContent - 1);
    const Poco::Path dir((scratch.Path() / "d").string() + "/");

    bool listedOk = false;
    const std::set<std::string> before = Listed(dir, listedOk);

    std::size_t extracted = 0;
    for (const std::string& name : before) {
        if (extracted == kLargestExtracted) break;
        if (name.empty() || name.back() == '/') continue;
        C_FileCompressor compressor;
        std::string entry;
        int kind = 0;
        if (!compressor.LocateEntry(dir, "DEFAULT", name, entry, kind)) continue;
        if (kind != C_FileCompressor::kInFolderArchive) continue;
        bool writable = false;
        const std::string output = (scratch.Path() / "entry.out").string();
        compressor.ExtractEntry(dir, "DEFAULT", entry, output, writable);
        std::filesystem::remove(output);
        ++extracted;
    }
    {
        C_FileCompressor compressor;
        bool writable = false;
        const std::string output = (scratch.Path() / "file.out").string();
        compressor.ExtractEntry(dir, "", "file.txt", output, writable);
        std::filesystem::remove(output);
    }
    CheckNoLeftovers(scratch);

    if (!listedOk) return 0;
    // A new entry, then one the archive already lists (replaced in place).
    StoreAndCheck(scratch, dir, "added by fuzz.txt", before);
    bool ok = false;
    std::set<std::string> current = Listed(dir, ok);
    for (const std::string& name : before) {
        if (name.empty() || name.back() == '/' || name == "added by fuzz.txt") continue;
        StoreAndCheck(scratch, dir, name, current);
        break;
    }

    // Taking the new entry out again keeps the others.
    current = Listed(dir, ok);
    const std::string archiveBefore = scratch.Read("d/DEFAULT.zip");
    C_FileCompressor compressor;
    const bool removed = compressor.RemoveEntry(dir, "DEFAULT", "added by fuzz.txt");
    CheckNoLeftovers(scratch);
    if (!removed) {
        FUZZ_CHECK(scratch.Read("d/DEFAULT.zip") == archiveBefore);
    } else if (ok) {
        std::set<std::string> expected = current;
        expected.erase("added by fuzz.txt");
        const std::set<std::string> after = Listed(dir, ok);
        FUZZ_CHECK(ok);
        FUZZ_CHECK(Contains(after, expected));
        FUZZ_CHECK(after.count("added by fuzz.txt") == 0 || before.count("added by fuzz.txt"));
    }
    return 0;
}
