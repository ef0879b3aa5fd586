// The zip bodies: which inputs go in under which names (the archive itself is written by
// QMZipWriter), where entries come out, and how failures become error codes.
#include "QMZipFunctions.h"

#include "QMASCII.h"
#include "QMErrorCodes.h"
#include "QMFileDescriptor.h"
#include "QMFileHelpers.h"
#include "QMFileRead.h"
#include "QMFileStreamBuf.h"
#include "QMFrame.h"
#include "QMFunctionIds.h"
#include "QMParameters.h"
#include "QMPath.h"
#include "QMResults.h"
#include "QMValueList.h"
#include "QMZipDirectory.h"
#include "QMZipExtractor.h"
#include "QMZipWriter.h"

#include <Poco/Delegate.h>
#include <Poco/Exception.h>
#include <Poco/MemoryStream.h>
#include <Poco/Zip/ZipArchive.h>

#include <boost/filesystem/path.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <istream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fs = boost::filesystem;

namespace {

// Turns the decompressor's error event into the call's error.
class Zip_Error {
   public:
    void OnError(const void*, std::pair<const Poco::Zip::ZipLocalFileHeader, const std::string>&) {
        throw QMPlugin_Exception(QMError::kZipExtraction);
    }
};

// Opens the output folder, making it and the folders above it when missing.
int OpenOutputFolder(const std::string& folder) {
    const std::string path = folder.empty() ? std::string(".") : folder;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != ENOENT) throw QMPlugin_Exception(FailureErrno());
    const std::string parent = fs::path(path).parent_path().string();
    if (!parent.empty() && parent != path) {
        const QMFileDescriptor above(OpenOutputFolder(parent));
    }
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) throw QMPlugin_Exception(FailureErrno());
    const int made = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (made < 0) throw QMPlugin_Exception(FailureErrno());
    return made;
}

// A path below the output folder as the caller gave the folder; an empty folder is the current one.
std::string Below(const std::string& folder, const std::string& relative) {
    return folder.empty() ? relative : JoinPath(folder, relative);
}

std::shared_ptr<QMValueList<std::string>> UnzipArchive(std::istream& in, const std::string& outputFolder) {
    // Input that is no archive, or one cut short, has no directory; an archive without entries
    // has nothing to extract.  Neither makes the output folder.
    QMZipDirectory directory;
    if (!directory.Read(in) || directory.Entries().empty()) throw QMPlugin_Exception(QMError::kZipExtraction);
    const QMFileDescriptor folder(OpenOutputFolder(outputFolder));
    QMZipExtractor extractor(folder.get(), directory);
    Zip_Error handler;
    extractor.EError += Poco::delegate(&handler, &Zip_Error::OnError);
    try {
        Poco::Zip::ZipArchive archive(in, extractor);
    } catch (const Poco::Exception&) {
        throw QMPlugin_Exception(QMError::kZipExtraction);  // a damaged header
    } catch (const std::ios_base::failure&) {
        throw QMPlugin_Exception(QMError::kZipExtraction);
    }
    extractor.EError -= Poco::delegate(&handler, &Zip_Error::OnError);
    // An entry the directory lists that the walk through the archive never met would be lost.
    if (!extractor.MetEveryEntry()) throw QMPlugin_Exception(QMError::kZipExtraction);

    auto list = std::make_shared<QMValueList<std::string>>(std::string(), "\r", true, true);
    for (const auto& file : extractor.Files()) list->values.push_back(Below(outputFolder, file.second));
    return list;
}

// An archive path that names nothing answers 2, whatever way its path fails; one that is there
// but cannot be opened answers why.
int NoArchiveCode(int opened) {
    return opened == ENOTDIR || opened == ELOOP || opened == ENAMETOOLONG ? ENOENT : opened;
}

std::shared_ptr<QMValueList<std::string>> UnzipFile(const std::string& archivePath, const std::string& outputFolder) {
    // Only a regular file is read: a pipe could hold the call forever.
    QMFileDescriptor fd;
    const int opened = OpenRegularFile(archivePath, fd);
    if (opened == kNotARegularFile) throw QMPlugin_Exception(QMError::kZipExtraction);
    if (opened != 0) throw QMPlugin_Exception(NoArchiveCode(opened));
    QMFileStreamBuf buffer(fd.get());
    std::istream in(&buffer);
    // Without a folder, the archive's own (with its "/", as the list shows it).
    std::string folder = outputFolder;
    if (folder.empty()) {
        folder = fs::path(archivePath).parent_path().string();
        if (!folder.empty() && folder.back() != '/') folder += '/';
    }
    return UnzipArchive(in, folder);
}

std::shared_ptr<QMValueList<std::string>> UnzipContainer(const std::vector<char>& bytes,
                                                         const std::string& outputFolder) {
    Poco::MemoryInputStream in(bytes.data(), bytes.size());
    return UnzipArchive(in, outputFolder);
}

}  // namespace

// The code for the caller: a zip that fails to start (an archive that cannot be created, a walk
// that cannot be read) answers its code like every other failure, and never 0.
template <class Work>
int AnswerOf(Work work) {
    try {
        return work();
    } catch (...) {
        return CodeOfFileFailure(-1);
    }
}

fmx::errcode QM_Zip(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const std::string archivePath = ParameterAsUTF8String(parameters, 1);
    int code;
    if (ParameterIsContainer(parameters, 0)) {
        const std::vector<char> bytes = ParameterAsBinaryData(parameters, 0);
        const std::string fileName = ParameterFileName(parameters, 0);
        code = AnswerOf([&] { return ZipContainer(bytes, fileName, archivePath); });
    } else {
        // Entries go in ordered by their lower-cased names; of two with one name the first stays.
        std::map<std::string, std::string> byName;
        bool duplicate = false;
        const auto list = ParameterAsValueList(parameters, 0, true, false);
        for (const std::string& given : list->values) {
            const std::string path = WithoutTrailingSlashes(given);
            duplicate |= !byName.emplace(LowerASCII(LastComponent(path)), path).second;
        }
        std::vector<std::string> paths;
        for (const auto& item : byName) paths.push_back(item.second);
        code = AnswerOf([&] { return ZipFiles(paths, archivePath); });
        if (code == 0 && duplicate) code = QMError::kDuplicateEntryName;
    }
    return AnswerCode(code, result);
}

fmx::errcode QM_Unzip(short funcId, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const std::string outputFolder = ParameterAsUTF8String(parameters, 1);
    std::shared_ptr<QMValueList<std::string>> files;
    if (ParameterIsContainer(parameters, 0))
        files = UnzipContainer(ParameterAsBinaryData(parameters, 0), outputFolder);
    else
        files = UnzipFile(ParameterAsUTF8String(parameters, 0), outputFolder);
    if (funcId == FunctionId::QM_Unzip_Deprecated)
        SetResultNumber(result, 0);
    else
        SetResultValueList(files->values, result);
    return 0;
}
