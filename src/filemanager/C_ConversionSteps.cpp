/*
 * Runs an ordered list of zip and cipher steps to turn plain content into what a folder stores and
 * back, and maps file names to stored names the same way. In a read or a store, the last step
 * alone touches the target folder, through ReadLast and StoreLast; the steps before it work on
 * files in a scratch folder. Store runs those inner steps forward and ends with StoreLast, while
 * Read begins with ReadLast and undoes them backwards. The two directions must agree on names: the
 * steps already applied to a file determine the suffixes it carries.
 */
#include "filemanager/C_ConversionSteps.h"

#include <Poco/Exception.h>
#include <Poco/File.h>

#include "filemanager/C_ScratchFolder.h"
#include "filemanager/C_StoredFile.h"
#include "platform/C_LogManager.h"
#include "platform/C_Platform.h"
#include "storage/C_LocalFileAccessor.h"
#include "transform/C_FileCompressor.h"
#include "transform/C_FileEncrypter.h"
#include "zor.h"

namespace {

// Both suffixes begin with a dot, which FormName relies on when it drops the first character.
const char* SuffixOf(C_ConversionSteps::Step step) {
    return step == C_ConversionSteps::Step::kZip ? ".zip" : ".kik";
}

// The size test comes first because the subtraction would wrap around for a text shorter than the
// tail. An empty tail matches any text.
bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A path as Poco parses it from its text; a text it refuses is
// logged and fails the conversion.
bool ParsedPath(const std::string& text, Poco::Path& path) {
    try {
        // The assignment happens after the parse has succeeded, so a refused text leaves `path` as
        // it was.
        path = Poco::Path(text);
    } catch (const Poco::Exception& error) {
        C_LogManager::GetInstance()->Error("%s", error.displayText().c_str());
        return false;
    }
    return true;
}

}  // namespace

// The lists are in store order. Kind 3 on "a.txt" enciphers first and zips second, giving
// "a.txt.kik.zip"; kind 4 gives "a.txt.zip.kik".
C_ConversionSteps C_ConversionSteps::OfKind(uint32_t kind) {
    switch (kind) {
        case 0:
            return C_ConversionSteps();
        case 1:
            return C_ConversionSteps({Step::kZip});
        case 2:
            return C_ConversionSteps({Step::kCipher});
        case 3:
            return C_ConversionSteps({Step::kCipher, Step::kZip});
        case 4:
            return C_ConversionSteps({Step::kZip, Step::kCipher});
        default: {
            // Its step list is empty too, so the flag is what keeps it from passing for kind 0:
            // IsEmpty is false, and Read, Store and Delete fail instead of handling the file as
            // plain.
            C_ConversionSteps unknown;
            unknown.known = false;
            return unknown;
        }
    }
}

// The last step is enough to tell the two stackings apart because a step occurs at most once. An
// unknown kind also answers 0, so IsKnown has to be asked to distinguish it from "no steps".
uint32_t C_ConversionSteps::Kind() const {
    if (steps.empty()) return 0;
    if (steps.size() == 1) return steps[0] == Step::kZip ? 1 : 2;
    return steps.back() == Step::kZip ? 3 : 4;
}

std::string C_ConversionSteps::FolderArchiveName(const std::string& repositoryName) {
    return repositoryName + SuffixOf(Step::kZip);
}

std::string C_ConversionSteps::Suffix() const {
    std::string suffix;
    for (Step step : steps) suffix += SuffixOf(step);
    return suffix;
}

std::string C_ConversionSteps::StoredName(const std::string& name) const { return name + Suffix(); }

std::string C_ConversionSteps::FormName() const {
    return steps.empty() ? std::string("plain") : Suffix().substr(1);
}

// With the suffix ".kik.zip", the 13 characters of "a.txt.kik.zip" lose 8 and give "a.txt", while
// "a.txt.zip" is refused. "sub/.kik.zip" would leave "sub/", which names no file, and is refused
// as well. `name` changes only on success.
bool C_ConversionSteps::VirtualName(const std::string& stored, std::string& name) const {
    if (!known) return false;
    const std::string suffix = Suffix();
    // Only a name that ends with the whole suffix is a stored name; one that
    // merely holds it elsewhere would list a name no read can find.
    if (!EndsWith(stored, suffix)) return false;
    std::string plain = stored.substr(0, stored.size() - suffix.size());
    if (plain.empty() || EndsWith(plain, "/") || EndsWith(plain, "\\")) return false;
    name.swap(plain);
    return true;
}

// The flag paired with a name is carried over but not looked at, so a folder whose name lacks the
// suffix is dropped like a file. The order of the kept entries does not change.
void C_ConversionSteps::FilterStoredNames(EntryList& list) const {
    if (!known) {
        list.clear();
        return;
    }
    // Without steps a stored name is the file's own name, so the list already holds the answer.
    if (steps.empty()) return;
    EntryList kept;
    for (const auto& element : list) {
        std::string name;
        if (VirtualName(element.first, name)) kept.emplace_back(std::move(name), element.second);
    }
    list.swap(kept);
}

C_ConversionSteps C_ConversionSteps::Inner() const {
    // Stepping back from the end of an empty list would be undefined. Returning the object itself
    // also keeps an unknown kind unknown, since the constructor used below sets up a known one.
    if (steps.empty()) return *this;
    return C_ConversionSteps(std::vector<Step>(steps.begin(), steps.end() - 1));
}

// Needs at least one step, which Read checks before calling. `innerName` already carries the
// suffixes of the inner steps, but not that of the last one.
int32_t C_ConversionSteps::ReadLast(const std::string& repositoryName, const Poco::Path& folder,
                                    const std::string& innerName, const std::string& target,
                                    bool& writable) const {
    if (steps.back() == Step::kCipher) {
        C_StoredFile::Presence presence = C_StoredFile::Find(
            C_StoredFile::LocalPath(folder, innerName + SuffixOf(Step::kCipher)), writable);
        if (presence == C_StoredFile::Presence::kAbsent) return ZOR_RESULT_NOT_FOUND;
        if (presence == C_StoredFile::Presence::kError) return ZOR_RESULT_FAILURE;
        C_FileEncrypter encrypter;
        // Decrypt takes the name without the cipher suffix, although the presence check above
        // looked for the name with it.
        return encrypter.Decrypt(folder, innerName, target) ? ZOR_RESULT_SUCCESS
                                                            : ZOR_RESULT_FAILURE;
    }
    C_FileCompressor compressor;
    std::string entry;
    int location = 0;
    // A failed search still sets `location`, which separates a missing archive (7) from one that
    // could not be searched (0).
    if (!compressor.LocateEntry(folder, repositoryName, innerName, entry, location)) {
        return location == C_FileCompressor::kNoArchive ? ZOR_RESULT_NOT_FOUND : ZOR_RESULT_FAILURE;
    }
    switch (location) {
        case C_FileCompressor::kInFolderArchive:
            return compressor.ExtractEntry(folder, repositoryName, entry, target, writable)
                       ? ZOR_RESULT_SUCCESS
                       : ZOR_RESULT_FAILURE;
        case C_FileCompressor::kInFileArchive:
            return compressor.ExtractEntry(folder, std::string(), entry, target, writable)
                       ? ZOR_RESULT_SUCCESS
                       : ZOR_RESULT_FAILURE;
        case C_FileCompressor::kNotInFolderArchive:
        case C_FileCompressor::kNoArchive:
            // No stored form is an absent file, not a failed read.
            return ZOR_RESULT_NOT_FOUND;
        default:
            return ZOR_RESULT_FAILURE;
    }
}

int32_t C_ConversionSteps::Read(const std::string& repositoryName, const Poco::Path& folder,
                                const std::string& fileName, const std::string& workingPath,
                                bool& writable) const {
    // Having no steps is a failure here, not a plain copy.
    if (!known || steps.empty()) return ZOR_RESULT_FAILURE;
    // Poco answers this from the form of the path, without looking at the disk: it is true when
    // the path has no file name part.
    if (!folder.isDirectory()) return ZOR_RESULT_LOCATION_UNSUITABLE;
    const C_ConversionSteps inner = Inner();
    // A single step writes straight into the working copy and needs no scratch folder.
    if (inner.IsEmpty()) return ReadLast(repositoryName, folder, fileName, workingPath, writable);
    // What the last step gives back goes to a file of this call's own, so the
    // working copy never holds a half-converted form and no other call can
    // meet the file. It is named after the name's last component with the
    // inner suffixes, as the inner steps' own files are (a one-file archive
    // holds its entry under that last component).
    C_ScratchFolder scratch;
    if (!scratch.IsReady()) return ZOR_RESULT_FAILURE;
    const std::string last = C_StoredFile::LastComponent(fileName);
    Poco::Path here;
    if (!ParsedPath(scratch.GetPath(), here)) return ZOR_RESULT_FAILURE;
    // The full name finds the stored form, while the scratch file uses the last component, as the
    // scratch folder has no sub-folders. For "sub/a.txt" of kind 3, this takes "sub/a.txt.kik" out
    // of the zip into the scratch file "a.txt.kik".
    int32_t read = ReadLast(repositoryName, folder, inner.StoredName(fileName),
                            scratch.GetPath() + inner.StoredName(last), writable);
    if (read != ZOR_RESULT_SUCCESS) return read;
    // The inner steps are undone from the last back, each from the file the
    // one after it left in the scratch folder.
    for (std::size_t i = inner.steps.size(); i-- > 0;) {
        // `rest` holds the steps before i, so its stored name is what undoing step i yields. With
        // one inner step, i is 0, `rest` is empty and the name is the bare last component.
        const C_ConversionSteps rest(
            std::vector<Step>(inner.steps.begin(), inner.steps.begin() + i));
        const std::string name = rest.StoredName(last);
        const std::string out = i == 0 ? workingPath : scratch.GetPath() + name;
        bool done = false;
        if (inner.steps[i] == Step::kCipher) {
            C_FileEncrypter encrypter;
            done = encrypter.Decrypt(here, name, out);
        } else {
            C_FileCompressor compressor;
            // This would describe the scratch archive. `writable` must keep what ReadLast found
            // out about the stored file.
            bool ignored = false;
            done = compressor.ExtractEntry(here, std::string(), name, out, ignored);
        }
        if (!done) return ZOR_RESULT_FAILURE;
    }
    return ZOR_RESULT_SUCCESS;
}

// Needs at least one step, which Store checks before calling.
int32_t C_ConversionSteps::StoreLast(const Poco::Path& input, const Poco::Path& folder,
                                     const std::string& repositoryName,
                                     const std::string& innerName, bool writeBack) const {
    std::string folderText = C_StoredFile::FolderText(folder);
    if (steps.back() == Step::kCipher) {
        C_FileEncrypter encrypter;
        return encrypter.Encrypt(input, innerName, folderText) ? ZOR_RESULT_SUCCESS
                                                               : ZOR_RESULT_FAILURE;
    }
    C_FileCompressor compressor;
    std::string entry;
    int location = 0;
    // kNoArchive has two meanings here: with a false answer the archive could not be chosen and
    // the store ends, with a true one the file goes into a one-file archive below.
    if (!compressor.LocateEntry(folder, repositoryName, innerName, entry, location)) {
        return writeBack && location == C_FileCompressor::kNoArchive ? ZOR_RESULT_NOT_FOUND
                                                                     : ZOR_RESULT_FAILURE;
    }
    bool stored = false;
    if (location == C_FileCompressor::kInFolderArchive ||
        location == C_FileCompressor::kNotInFolderArchive) {
        // A folder archive that exists but lacks the file still receives it, under the entry name
        // the search gave, so the file does not end up in an archive beside it.
        stored = compressor.StoreEntry(input, repositoryName, entry, folderText);
    } else if (location == C_FileCompressor::kInFileArchive ||
               location == C_FileCompressor::kNoArchive) {
        stored = compressor.StoreEntry(input, std::string(), innerName, folderText);
    }
    return stored ? ZOR_RESULT_SUCCESS : ZOR_RESULT_FAILURE;
}

int32_t C_ConversionSteps::Store(const Poco::Path& source, const Poco::Path& folder,
                                 const std::string& repositoryName, const std::string& fileName,
                                 bool writeBack) const {
    if (!known || steps.empty()) return ZOR_RESULT_FAILURE;
    const C_ConversionSteps inner = Inner();
    if (inner.IsEmpty()) return StoreLast(source, folder, repositoryName, fileName, writeBack);
    // The inner steps' forms are made in a folder of this call's own, named
    // after the last component as Read expects them.
    C_ScratchFolder scratch;
    if (!scratch.IsReady()) return ZOR_RESULT_FAILURE;
    const std::string last = C_StoredFile::LastComponent(fileName);
    // `current` is the input of the next step: the source at first, then the file the previous
    // step made.
    Poco::Path current = source;
    for (std::size_t i = 0; i < inner.steps.size(); ++i) {
        // `done` holds the steps already applied, so `name` describes the input and step i adds
        // its own suffix. For "sub/a.txt" of kind 4, the zip step makes the scratch file
        // "a.txt.zip", and StoreLast then enciphers it as "sub/a.txt.zip.kik".
        const C_ConversionSteps done(
            std::vector<Step>(inner.steps.begin(), inner.steps.begin() + i));
        const std::string name = done.StoredName(last);
        if (inner.steps[i] == Step::kCipher) {
            // Goes in as the target folder and is read back after the call as the path of the
            // enciphered file.
            std::string made = scratch.GetPath();
            C_FileEncrypter encrypter;
            if (!encrypter.Encrypt(current, name, made)) {
                if (!writeBack) {
                    C_LogManager::GetInstance()->Error("Encryption of %s file to %s file failed!",
                                                       current.toString().c_str(),
                                                       (scratch.GetPath() + name).c_str());
                }
                return ZOR_RESULT_FAILURE;
            }
            if (!ParsedPath(made, current)) return ZOR_RESULT_FAILURE;
        } else {
            C_FileCompressor compressor;
            if (!compressor.StoreEntry(current, std::string(), name, scratch.GetPath())) {
                return ZOR_RESULT_FAILURE;
            }
            if (!ParsedPath(scratch.GetPath() + name + SuffixOf(Step::kZip), current)) {
                return ZOR_RESULT_FAILURE;
            }
        }
    }
    // The full name returns here, so that sub-folders lost in the scratch names count again in the
    // target folder.
    return StoreLast(current, folder, repositoryName, inner.StoredName(fileName), writeBack);
}

// An entry of the folder archive is removed inside that archive. In the other cases `stored` is
// set to the name of a file, which is deleted at the end.
int32_t C_ConversionSteps::Delete(const std::string& repositoryName, const Poco::Path& folder,
                                  const std::string& fileName) const {
    if (!known) return ZOR_RESULT_FAILURE;
    std::string stored;
    if (EndsWithZip()) {
        const C_ConversionSteps inner = Inner();
        const std::string name = inner.StoredName(fileName);
        C_FileCompressor compressor;
        std::string entry;
        int location = 0;
        // `location` alone decides what follows; the answer of the call is not used.
        compressor.LocateEntry(folder, repositoryName, name, entry, location);
        if (location == C_FileCompressor::kInFolderArchive) {
            return compressor.RemoveEntry(folder, repositoryName, entry) ? ZOR_RESULT_SUCCESS
                                                                         : ZOR_RESULT_FAILURE;
        }
        if (location == C_FileCompressor::kInFileArchive) {
            stored = name + SuffixOf(Step::kZip);
        } else if (location == C_FileCompressor::kError) {
            return ZOR_RESULT_NOT_FOUND;
        } else if (!inner.IsEmpty()) {
            // No archive holds it: the inner form may lie loose in the folder.
            stored = name;
        }
    } else {
        // Without steps this is the file name itself, so plain files are deleted here too.
        stored = StoredName(fileName);
    }
    // Still empty when zip is the sole step and no archive holds the file. A loose file with the
    // plain name is not its stored form and must stay.
    if (stored.empty()) return ZOR_RESULT_FAILURE;
    Poco::Path storedPath;
    if (!ParsedPath(C_StoredFile::LocalPath(folder, stored), storedPath)) return ZOR_RESULT_FAILURE;
    C_LocalFileAccessor accessor(storedPath);
    // A folder that happens to bear the stored name counts as not found and is not removed.
    if (!accessor.IsFile()) return ZOR_RESULT_NOT_FOUND;
    return accessor.Remove() ? ZOR_RESULT_SUCCESS : ZOR_RESULT_FAILURE;
}
