// The container functions: files into containers and field data into files,
// the streams of a container, "ZLIB" compression and gzip.
#include "QMContainerFunctions.h"

#include "QMAtomicWrite.h"
#include "QMErrorCodes.h"
#include "QMFileDescriptor.h"
#include "QMFileHelpers.h"
#include "QMFileRead.h"
#include "QMFrame.h"
#include "QMGzip.h"
#include "QMNewFile.h"
#include "QMParameters.h"
#include "QMPath.h"
#include "QMResults.h"
#include "QMStreams.h"
#include "QMText.h"

#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace fs = boost::filesystem;

namespace {

const fmx::int32 kContainerType = fmx::kDTBinary;

// The host counts a stream's bytes in 32 bits: a longer one is refused, never cut short.
void CheckStreamSize(std::uintmax_t size) {
    if (size > std::numeric_limits<fmx::uint32>::max()) throw QMPlugin_Exception(EFBIG);
}

// A new file in the temporary folder, created exclusively and readable by the owner only, holding
// `bytes`, named after the model "%%%%-%%%%-%%%%-%%%%" of random hex digits.  Answers 0 or the
// errno of the failure (a failed file is removed); `path` names the file either way.
int WriteTemporaryFile(const std::vector<char>& bytes, std::string& path) {
    QMFileDescriptor file;
    try {
        const std::string folder = TemporaryFolder();
        const auto name = [&folder] { return JoinPath(folder, fs::unique_path("%%%%-%%%%-%%%%-%%%%").string()); };
        if (const int code = CreateExclusiveFile(AT_FDCWD, name, 0600, file, path)) return code;
    } catch (...) {
        return CodeOfFileFailure(EIO);
    }
    int code = WriteAll(file.get(), bytes.data(), bytes.size());
    const int closed = file.Close();
    if (code == 0) code = closed;
    if (code != 0) ::unlink(path.c_str());
    return code;
}

// `bytes` as the whole of the file at `path`, made with its missing folders: a new file that
// replaces the old one only when complete (a device or pipe is written into).  0 or an errno value.
int ExportToPath(const std::string& path, const std::vector<char>& bytes) {
    try {
        if (const int code = CreateParentFolders(path)) return code;
        QMAtomicFile file(path, QMSpecialTarget::kWriteInPlace);
        file.Write(bytes.data(), bytes.size());
        file.Commit();
    } catch (...) {
        return CodeOfFileFailure(EIO);
    }
    return 0;
}

// A container of `fileName` holding `bytes` unchanged under `type`: stream data that is copied,
// never converted or compressed again.
void SetResultStream(const std::string& fileName, const std::vector<char>& bytes, const std::string& type,
                     fmx::Data& result) {
    CheckStreamSize(bytes.size());
    fmx::TextUniquePtr name;
    name->Assign(fileName.c_str(), fmx::kEncodingUTF8);
    fmx::BinaryDataUniquePtr container;
    fmx::errcode rc = container->AddFNAMData(*name);
    if (rc != 0) throw QMPlugin_Exception(rc);
    static const char kNothing = 0;
    rc = container->Add(*QuadCharFromString(type), fmx::uint32(bytes.size()), bytes.empty() ? &kNothing : bytes.data());
    if (rc != 0) throw QMPlugin_Exception(rc);
    result.SetBinaryData(*container, true);
}

}  // namespace

fmx::errcode QM_ExportFieldContents(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const std::vector<char> bytes = ParameterAsBinaryData(parameters, 0);
    std::string path;
    int code;
    if (parameters.Size() == 2) {
        path = ParameterAsPath(parameters, 1);
        code = ExportToPath(path, bytes);
    } else {
        code = WriteTemporaryFile(bytes, path);
    }
    SetResultWide(fs::path(path).wstring(), result);
    return fmx::errcode(code);
}

fmx::errcode QM_FileImport(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const std::string path = ParameterAsPath(parameters, 0);
    const bool compress = ParameterAsBoolean(parameters, 1, false);
    std::vector<char> bytes;
    try {
        // Refused before a byte is read: the host could never hold it.
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) CheckStreamSize(std::uintmax_t(st.st_size));
        bytes = ReadFileAsBytes(path);
        CheckStreamSize(bytes.size());
    } catch (...) {
        return fmx::errcode(CodeOfFileFailure(EIO));
    }
    SetResultContainer(fs::path(path).filename().string(), bytes, compress ? "ZLIB" : "FILE", result);
    return 0;
}

fmx::errcode QM_ContainerIsCompressed(short, const fmx::ExprEnv&, const fmx::DataVect& parameters,
                                      fmx::Data& result) {
    if (parameters.At(0).GetNativeType() != kContainerType) return QMError::kNotOneContainer;
    SetResultNumber(result, IsCompressedContainer(parameters.AtAsBinaryData(0)) ? 1 : 0);
    return 0;
}

fmx::errcode QM_ContainerCompress(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const std::vector<char> bytes = ParameterAsBinaryData(parameters, 0);
    CheckStreamSize(bytes.size());  // a gzip input is counted in 32 bits too
    SetResultContainer(ParameterAsUTF8String(parameters, 1), bytes, "ZLIB", result);
    return 0;
}

fmx::errcode QM_ContainerUncompress(short, const fmx::ExprEnv&, const fmx::DataVect& parameters,
                                    fmx::Data& result) {
    const std::vector<char> bytes = ParameterAsBinaryData(parameters, 0);
    CheckStreamSize(bytes.size());
    SetResultFile(ParameterAsUTF8String(parameters, 1), bytes, result);
    return 0;
}

fmx::errcode QM_ContainerListTypes(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const fmx::BinaryData& data = parameters.AtAsBinaryData(0);
    std::vector<std::string> types;
    const int count = data.GetCount();
    for (int i = 0; i < count; ++i) types.push_back(QuadCharToString(*StreamTypeAt(data, i)));
    SetResultValueList(types, result);
    return 0;
}

fmx::errcode QM_ContainerGetType(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const fmx::BinaryData& data = parameters.AtAsBinaryData(0);
    const std::string type = ParameterAsUTF8String(parameters, 1);
    const int index = StreamTypeIndex(data, type, false);
    if (index < 0) return 0;

    fmx::TextUniquePtr fileName;
    const fmx::errcode nameCode = data.GetFNAMData(*fileName);
    fmx::int16 width = 0, height = 0;
    const fmx::errcode sizeCode = data.GetSIZEData(width, height);

    if (type == "SIZE") {
        // Stored as unsigned 16-bit numbers: 40000 pixels is no negative width.
        SetResult(std::to_string(fmx::uint16(width)) + "\r" + std::to_string(fmx::uint16(height)), result);
        return sizeCode;
    }
    if (type == "FNAM") {
        SetResultText(*fileName, result);
        return nameCode;
    }
    std::vector<char> bytes = StreamData(data, index);
    if (type == "MAIN") {
        SetResultChars(bytes, result);
        return 0;
    }
    // The name without the host's "file:" prefix, as every container result is named.
    std::string name = ParameterFileName(parameters, 0);
    if (name.empty()) name = type;
    if (type == "ZLIB")
        SetResultStream(name, bytes, type, result);  // compressed already
    else
        SetResultContainer(name, bytes, type, result);
    return 0;
}

fmx::errcode QM_Gzip(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const std::vector<char> bytes = ParameterAsBinaryData(parameters, 0);
    if (bytes.empty()) return 0;
    const std::vector<char> compressed = GzipCompress(bytes);
    CheckStreamSize(compressed.size());
    std::string fileName = ParameterAsPath(parameters, 1);
    if (fileName.empty()) fileName = ParameterFileName(parameters, 0) + ".gz";
    SetResultFile(fileName, compressed, result);
    return 0;
}

fmx::errcode QM_UnGzip(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const std::vector<char> bytes = ParameterAsBinaryData(parameters, 0);
    if (bytes.empty()) return 0;
    const std::vector<char> plain = GzipDecompress(bytes);
    CheckStreamSize(plain.size());
    std::string fileName = ParameterAsPath(parameters, 1);
    if (fileName.empty()) {
        fs::path name(ParameterFileName(parameters, 0));
        if (name.extension() == ".gz") name.replace_extension();
        fileName = name.string();
    }
    SetResultFile(fileName, plain, result);
    return 0;
}

fmx::errcode QM_ConvertContainer(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    if (parameters.AtAsBinaryData(0).GetCount() < 1) return QMError::kNotOneContainer;
    const std::string type = ParameterAsUTF8String(parameters, 1, "FILE");
    const std::vector<char> bytes = ParameterAsBinaryData(parameters, 0);
    CheckStreamSize(bytes.size());
    SetResultContainer(ParameterFileName(parameters, 0), bytes, type, result);
    return 0;
}
