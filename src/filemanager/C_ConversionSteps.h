#pragma once

#include <Poco/Path.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The conversions a rule applies between a file's plain content and what a
// folder stores, as an ordered list of steps: zip and cipher, each at most
// once, in the order a store applies them (the first step works on the plain
// content). Reading undoes them from the last step back. The two orders of
// zip and cipher are the two stackings of the same two steps.
//
// Every step adds its suffix to the stored name (".zip", ".kik"), so the
// stored name of a file is its name followed by the suffixes in store order
// ("a.txt.kik.zip" for cipher then zip). A zip step that is the last one may
// instead keep the file as an entry of the repository's folder archive.
//
// Folders and names are UTF-8; a name may hold sub-folders written with
// "\" or "/". Intermediate files live in a folder of the call's own and are
// gone when the call returns. Results are ZOR_RESULT_* codes.
class C_ConversionSteps {
  public:
    enum class Step { kZip, kCipher };
    using EntryList = std::vector<std::pair<std::string, bool>>;

    // No step: the file is stored as it is.
    C_ConversionSteps() = default;
    // The steps of a rule's conversion kind (C_LocationRule::GetConversionType:
    // 0 none, 1 zip, 2 cipher, 3 cipher then zip, 4 zip then cipher). An
    // unknown kind gives no usable steps (IsKnown false).
    static C_ConversionSteps OfKind(uint32_t kind);

    bool IsKnown() const { return known; }
    // No step of a known kind: the file is stored as it is.
    bool IsEmpty() const { return known && steps.empty(); }
    // The number the stored forms, logs and messages know this stacking by.
    uint32_t Kind() const;
    const std::vector<Step>& Steps() const { return steps; }
    // Only a cipher: the stored file can be deciphered on the way out.
    bool IsCipherOnly() const { return steps.size() == 1 && steps[0] == Step::kCipher; }
    // Only a zip: the one stacking a server holds in a form of its own (a
    // one-file archive beside the name).
    bool IsZipOnly() const { return steps.size() == 1 && steps[0] == Step::kZip; }
    // The last step is a zip: the folder archive of the repository may hold
    // the file.
    bool EndsWithZip() const { return !steps.empty() && steps.back() == Step::kZip; }

    // The folder archive of a repository: its name + ".zip".
    static std::string FolderArchiveName(const std::string& repositoryName);
    // The suffixes in store order (".kik.zip"); empty without steps.
    std::string Suffix() const;
    // The name of what the steps store for `name`: name + Suffix().
    std::string StoredName(const std::string& name) const;
    // The stored form's text without the leading dot ("kik.zip"), or "plain".
    std::string FormName() const;
    // The virtual name a stored name stands for; false when `stored` is not a
    // stored name of these steps (it does not end with the whole suffix, or
    // nothing that names a file is left before it).
    bool VirtualName(const std::string& stored, std::string& name) const;
    // Keeps the stored names of the list and turns them into virtual names.
    void FilterStoredNames(EntryList& list) const;
    // The steps before the last one: what the last step's input is stored as.
    C_ConversionSteps Inner() const;

    // Turns the stored form of `fileName` in `folder` into the plain content
    // of the (empty) working copy `workingPath`; `writable` tells whether the
    // stored file or its archive may be written. 1 read; 7 no stored form;
    // 13 folder not in folder form; 0 any other failure.
    int32_t Read(const std::string& repositoryName, const Poco::Path& folder,
                 const std::string& fileName, const std::string& workingPath, bool& writable) const;
    // Stores `source` into `folder` under the stored form of `fileName`.
    // `writeBack` says whether the store writes back an open file: a zip
    // whose archive cannot be chosen is then 7, and a failed encipherment
    // is logged by the caller. 1 stored; 0 failure.
    int32_t Store(const Poco::Path& source, const Poco::Path& folder,
                  const std::string& repositoryName, const std::string& fileName,
                  bool writeBack) const;
    // Deletes the stored form of `fileName` from `folder`. 1 deleted; 7 not
    // found; 0 failure.
    int32_t Delete(const std::string& repositoryName, const Poco::Path& folder,
                   const std::string& fileName) const;

  private:
    explicit C_ConversionSteps(std::vector<Step> ordered) : steps(std::move(ordered)) {}

    // The last step read out of the stored file into `target`.
    int32_t ReadLast(const std::string& repositoryName, const Poco::Path& folder,
                     const std::string& innerName, const std::string& target, bool& writable) const;
    // The last step's store of `input` into the folder.
    int32_t StoreLast(const Poco::Path& input, const Poco::Path& folder,
                      const std::string& repositoryName, const std::string& innerName,
                      bool writeBack) const;

    std::vector<Step> steps;
    bool known = true;
};
