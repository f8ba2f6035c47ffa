#pragma once

#include <Poco/URI.h>

#include <string>

#include "filemanager/C_ConversionSteps.h"

// Where a location rule keeps a virtual file: the stored file (a local path
// or a distant URI) and the form the content takes inside it. Two rules of
// different repositories may share a folder, an archive or a server folder;
// copying or moving between them must notice when both ends are the same
// stored file, which names alone do not tell (a folder reached by two
// spellings, a link, two logins to one server folder).
class C_StoredLocation {
  public:
    // What the file manager does with the location: reading through the
    // rule, storing into it, or deleting from it. They differ only for
    // distant rules, whose reads append the name to the path while writes and
    // deletions resolve it as a relative reference.
    enum class Use { Read, Store, Delete };

    // Nowhere: never the same as, and never overlapping, another location.
    C_StoredLocation();
    virtual ~C_StoredLocation();
    C_StoredLocation(const C_StoredLocation&) = default;
    C_StoredLocation& operator=(const C_StoredLocation&) = default;

    // The stored file of `fileName` of the repository
    // `repositoryName` in the folder `folder` (UTF-8) under `steps`. When the
    // last step is a zip the choice between the folder archive and the file
    // archive follows what is on disk now, as the store does.
    static C_StoredLocation OfFolder(const std::string& repositoryName, const std::string& folder,
                                     const C_ConversionSteps& steps, const std::string& fileName);
    // The stored file of `fileName` on the server folder `uri`.
    static C_StoredLocation OfServer(const Poco::URI& uri, const C_ConversionSteps& steps,
                                     const std::string& fileName, Use use);
    // A plain local file given by its path.
    static C_StoredLocation OfLocalFile(const std::string& path);

    bool IsKnown() const { return where != Where::Nowhere; }

    // Both are the same stored file holding the content in the same form:
    // storing one onto the other would write the file onto itself.
    bool IsSameAs(const C_StoredLocation& other) const;
    // Both touch the same stored file and one of them covers the other:
    // deleting one would take the other's content with it. Two different
    // entries of one folder archive do not overlap.
    bool Overlaps(const C_StoredLocation& other) const;

    // For messages: the stored file's path or URI, without credentials.
    std::string Describe() const;

  private:
    enum class Where { Nowhere, Local, Distant };

    bool SameStoredFile(const C_StoredLocation& other) const;
    bool IsEntry() const;

    Where where;
    // Local: the UTF-8 path of the stored file. Distant: a canonical text of
    // the URI (scheme, user, host, port, path), compared as text.
    std::string file;
    // How the content is held in the file: "plain", "kik", "zip", "kik.zip",
    // "zip.kik", or "entry:" followed by the entry's virtual name inside a
    // folder archive.
    std::string form;
    // The text shown in messages.
    std::string shown;
};
