/*
 * Turns FTP uploads and deletions into calls to RunRequest, where a QMCurl member pointer and a
 * QMCurlMethod value select the transfer. Parameters are read by position; the outcome's code
 * becomes the return value and its body the result.
 */
#include "QMFTPFunctions.h"

#include "QMErrorCodes.h"
#include "QMFunctionIds.h"
#include "QMParameters.h"
#include "QMRequest.h"
#include "QMResults.h"

fmx::errcode QM_FTP_Upload(short funcId, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const std::string url = ParameterAsUTF8String(parameters, 0);
    const std::string userName = ParameterAsUTF8String(parameters, 2);
    const std::string password = ParameterAsUTF8String(parameters, 3);
    QMRequestOutcome outcome;
    if (funcId == FunctionId::QM_FTP_Upload) {
        const std::vector<char> data = ParameterAsBinaryData(parameters, 1);
        // Data that could not be read is never stored as an empty file.
        if (g_last_error != 0) return g_last_error;
        // The bytes travel in the last argument, so the path argument stays empty; the file branch
        // below fills these two the other way round.
        outcome = RunRequest(&QMCurl::FtpUpload, url, QMCurlMethod::FTP_UPLOAD, std::string(), userName, password,
                             std::string(), data);
    } else {
        const std::string path = ParameterAsPath(parameters, 1);
        // An empty path never uploads an empty file.
        if (path.empty()) return QMError::kUploadSourceMissing;
        outcome = RunRequest(&QMCurl::FtpUpload, url, QMCurlMethod::FTP_UPLOAD, path, userName, password,
                             std::string(), std::vector<char>());
    }
    // After a failed upload the result is left untouched and only the code is returned.
    if (outcome.code == 0) SetResultChars(outcome.body, result);
    return outcome.code;
}

fmx::errcode QM_FTP_Delete(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const std::string url = ParameterAsUTF8String(parameters, 0);
    const std::string userName = ParameterAsUTF8String(parameters, 1);
    const std::string password = ParameterAsUTF8String(parameters, 2);
    QMRequestOutcome outcome = RunRequest(&QMCurl::FtpDelete, url, QMCurlMethod::FTP_DELETE, std::string(), userName,
                                          password, std::string(), std::vector<char>());
    // Unlike an upload, a deletion sets the result whatever the code is.
    SetResultChars(outcome.body, result);
    return outcome.code;
}
