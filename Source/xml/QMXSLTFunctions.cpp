/*
 * Turns a host call into XSLT transformations. The in-memory function runs a single one and
 * answers its text; the other gathers the document, its folder and a script into one shared block,
 * pairs stylesheets with output paths and hands both lists to xslt_task, whose code and text
 * become the answer. The document is read before any job starts, so the jobs of a call work on the
 * same bytes.
 */
#include "QMXSLTFunctions.h"

#include "QMFileDescriptor.h"
#include "QMFileRead.h"
#include "QMFunctionIds.h"
#include "QMParameters.h"
#include "QMResults.h"
#include "QMXMLParse.h"
#include "QMXSLT.h"
#include "QMXSLTJobs.h"

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

const fmx::uint32 kScriptName = 3;
const fmx::uint32 kDatabaseName = 4;
// From here on the parameters come in pairs, stylesheet then output path: 5 and 6 make the second
// job, 7 and 8 the third.
const fmx::uint32 kFurtherJobs = 5;

// Relative URIs of the stylesheets resolve against the document's folder, when it has one.
std::string FolderOf(const std::string& path) {
    if (path.empty()) return std::string();
    const std::string absolute = std::filesystem::absolute(path).string();
    // Keeps the trailing slash: "/a/b.xml" gives "/a/".
    return absolute.substr(0, absolute.find_last_of('/') + 1);
}

// Looks at no more than the first 1024 bytes. A file that cannot be opened, or is empty, counts as
// declaring nothing, so DocumentText goes on to read it as text.
bool FileDeclaresEncoding(const std::string& path) {
    QMFileDescriptor file;
    if (OpenRegularFile(path, file) != 0) return false;
    char head[1024];
    const ssize_t n = ::pread(file.get(), head, sizeof head, 0);
    return n > 0 && DeclaresEncoding(head, std::size_t(n));
}

// The document: bytes that declare their encoding as they are, for libxml2 to read in it; any
// other in the thread's text encoding, made UTF-8.
std::string DocumentText(const fmx::DataVect& parameters) {
    if (ParameterIsContainer(parameters, 0)) {
        const std::vector<char> bytes = ParameterAsBinaryData(parameters, 0);
        if (DeclaresEncoding(bytes.data(), bytes.size())) return std::string(bytes.begin(), bytes.end());
    } else {
        const std::string path = ParameterAsPath(parameters, 0);
        if (FileDeclaresEncoding(path)) return ReadFileAsByteString(path, nullptr);
    }
    return ParameterAsTextFromFileOrContainer(parameters, 0);
}

}  // namespace

fmx::errcode QM_XSLT_Apply(short funcId, const fmx::ExprEnv& /*env*/, const fmx::DataVect& parameters,
                           fmx::Data& result) {
    if (funcId == short(FunctionId::QM_XSLT_ApplyInMemory)) {
        // The text itself is the document's address, so reports name it.
        const std::string xml = ParameterAsUTF8String(parameters, 0);
        const std::string stylesheet = ParameterAsUTF8String(parameters, 1);
        int fileError = 0;
        // Without an output path fileError stays 0, so a failed transformation shows only in the
        // answered text, and the code returned is 0 either way.
        SetResult(ApplyXSLT(xml, stylesheet, std::string(), xml, QMXSLTAddress::kText, std::string(), fileError),
                  result);
        return 0;
    }

    auto shared = std::make_shared<QMXSLTJobShared>();
    shared->address = ParameterAsPath(parameters, 0);
    std::vector<std::string> stylesheets{ParameterAsUTF8String(parameters, 1)};
    std::vector<std::string> outputPaths{ParameterAsPath(parameters, 2)};
    shared->xml = DocumentText(parameters);
    // A container has no folder.
    if (!ParameterIsContainer(parameters, 0)) shared->baseFolder = FolderOf(shared->address);
    shared->scriptName = ParameterAsUTF8String(parameters, kScriptName);
    shared->fileName = ParameterAsUTF8String(parameters, kDatabaseName);
    for (fmx::uint32 i = kFurtherJobs; i < parameters.Size(); i += 2) {
        stylesheets.push_back(ParameterAsUTF8String(parameters, i));
        outputPaths.push_back(ParameterAsPath(parameters, i + 1));
    }
    const QMXSLTJobResult merged = xslt_task(outputPaths, stylesheets, std::move(shared));
    SetResult(merged.second, result);
    return merged.first;
}
