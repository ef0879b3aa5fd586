// Extraction of zip entries into one folder: POCO parses the archive and hands
// each entry here.  Entry names are checked before anything is created, every
// folder below the output folder is opened or made without following links,
// and each file is written to a new file beside its target and renamed over it
// only when complete and its checksum and size agree.
#ifndef QM_ZIP_EXTRACTOR_H
#define QM_ZIP_EXTRACTOR_H

#include <Poco/FIFOEvent.h>
#include <Poco/Zip/ParseCallback.h>
#include <Poco/Zip/ZipLocalFileHeader.h>

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

class QMZipExtractor : public Poco::Zip::ParseCallback {
   public:
    // Raised for an entry that cannot be extracted; a handler that returns lets extraction go on.
    Poco::FIFOEvent<std::pair<const Poco::Zip::ZipLocalFileHeader, const std::string>> EError;

    // `folder` is an open descriptor of the output folder; the caller keeps it open and owns it.
    explicit QMZipExtractor(int folder) : folder_(folder) {}

    bool handleZipEntry(std::istream& zipStream, const Poco::Zip::ZipLocalFileHeader& header) override;

    // The files extracted, keyed by their names in the archive (so in byte order of those), each
    // with the path below the output folder it was written to; folders are not among them.
    const std::map<std::string, std::string>& Files() const { return files_; }
    // Every entry seen, folders and refused entries included.
    std::size_t EntryCount() const { return entries_; }

    // The components of an entry name ("." and empty ones left out, so none for "./"), or false
    // for a name that could leave the output folder: empty, absolute, with "..", a backslash or a
    // 0 byte.
    static bool SplitEntryName(const std::string& name, std::vector<std::string>& components);

   private:
    bool Refuse(const Poco::Zip::ZipLocalFileHeader& header, const std::string& why);

    int folder_;
    std::map<std::string, std::string> files_;
    std::size_t entries_ = 0;
};

#endif  // QM_ZIP_EXTRACTOR_H
