// Extraction of zip entries into one folder: POCO parses the archive and hands
// each entry here.  Only entries the archive's central directory lists are
// extracted, as its directory names them (code page 437 names turned into
// UTF-8); names are checked before anything is created, every folder below the
// output folder is opened or made without following links, and each file is
// written to a new file beside its target and renamed over it only when
// complete and its checksum and size agree.
#ifndef QM_ZIP_EXTRACTOR_H
#define QM_ZIP_EXTRACTOR_H

#include "QMZipDirectory.h"

#include <Poco/FIFOEvent.h>
#include <Poco/Zip/ParseCallback.h>
#include <Poco/Zip/ZipLocalFileHeader.h>

#include <cstddef>
#include <cstdint>
#include <istream>
#include <map>
#include <string>
#include <utility>
#include <vector>

class QMZipExtractor : public Poco::Zip::ParseCallback {
   public:
    // Raised for an entry that cannot be extracted; a handler that returns lets extraction go on.
    Poco::FIFOEvent<std::pair<const Poco::Zip::ZipLocalFileHeader, const std::string>> EError;

    // `folder` is an open descriptor of the output folder; the caller keeps it open and owns it,
    // as it keeps `directory`, the archive's central directory.
    QMZipExtractor(int folder, const QMZipDirectory& directory) : folder_(folder), directory_(directory) {}

    bool handleZipEntry(std::istream& zipStream, const Poco::Zip::ZipLocalFileHeader& header) override;

    // The files extracted, keyed by their names in the archive (so in byte order of those), each
    // with the path below the output folder it was written to; folders are not among them.
    const std::map<std::string, std::string>& Files() const { return files_; }
    // Whether every entry of the directory was met in the archive.
    bool MetEveryEntry() const { return met_ == directory_.Entries().size(); }

    // The components of an entry name ("." and empty ones left out, so none for "./"), or false
    // for a name that could leave the output folder: empty, absolute, with "..", a backslash or a
    // 0 byte.
    static bool SplitEntryName(const std::string& name, std::vector<std::string>& components);
    // An entry name as stored, as UTF-8: valid UTF-8 as it is (tools on Unix write UTF-8 without
    // the flag), otherwise read as code page 437 unless it is flagged as UTF-8 (then false).
    static bool EntryNameAsUTF8(const std::string& stored, bool flaggedUTF8, std::string& name);

   private:
    bool Refuse(const Poco::Zip::ZipLocalFileHeader& header, const std::string& why);
    // Writes the file of the entry at `zipStream`; answers why it failed, or "" once it is in place.
    std::string ExtractFile(std::istream& zipStream, const Poco::Zip::ZipLocalFileHeader& header,
                            const std::vector<std::string>& components, std::uint64_t size);

    int folder_;
    const QMZipDirectory& directory_;
    std::map<std::string, std::string> files_;
    std::size_t met_ = 0;
};

#endif  // QM_ZIP_EXTRACTOR_H
