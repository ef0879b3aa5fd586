/*
 * Carries out HTTP requests and keeps the settings and reports that surround them. The request
 * functions read their parameters by position, hand them to RunRequest and turn its outcome into a
 * return code and, except for the download to a file, a result. The setters store headers, a proxy
 * and libcurl options in shared globals for later requests, so they have to be called before the
 * request they should affect. The response code, headers, trace and info functions read globals
 * too, without starting a transfer.
 */
#include "QMHTTPFunctions.h"

#include "QMASCII.h"
#include "QMCurlOption.h"
#include "QMErrorCodes.h"
#include "QMFrame.h"
#include "QMFunctionIds.h"
#include "QMParameters.h"
#include "QMRequest.h"
#include "QMResults.h"
#include "QMTransferState.h"


// The body is kept in memory because the path argument is empty; the file name only shapes the
// result in SetResultFile and is not a place on disk.
fmx::errcode QM_HTTP_GET(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const std::string url = ParameterAsUTF8String(parameters, 0);
    const std::string fileName = ParameterAsUTF8String(parameters, 1);
    const std::string userName = ParameterAsUTF8String(parameters, 2);
    const std::string password = ParameterAsUTF8String(parameters, 3);
    const QMRequestOutcome outcome = RunRequest(&QMCurl::Download, url, QMCurlMethod::GET, std::string(), userName,
                                                password, std::string(), std::vector<char>());
    // A failed GET still answers an empty result of the asked form.
    SetResultFile(fileName, outcome.body, result);
    return outcome.code;
}

fmx::errcode QM_HTTP_GETFile(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data&) {
    const std::string url = ParameterAsUTF8String(parameters, 0);
    const std::string path = ParameterAsPath(parameters, 1);
    const std::string userName = ParameterAsUTF8String(parameters, 2);
    const std::string password = ParameterAsUTF8String(parameters, 3);
    // No file name would mean a download into memory: a download that writes nothing is no success.
    if (path.empty()) return CURLE_WRITE_ERROR;
    // Only the code of the outcome is used: the path sends the body to disk, so the result
    // parameter is left unnamed and unset.
    return RunRequest(&QMCurl::Download, url, QMCurlMethod::GET, path, userName, password, std::string(),
                      std::vector<char>())
        .code;
}

// Serves several functions that send a body. Parameter 1 holds that body in each case, but the id
// decides whether it is read as text, as a path or as binary data. An id that matches none of the
// three tests is handled as a PUT from memory.
fmx::errcode QM_HTTP_POST(short funcId, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const std::string url = ParameterAsUTF8String(parameters, 0);
    const std::string userName = ParameterAsUTF8String(parameters, 2);
    const std::string password = ParameterAsUTF8String(parameters, 3);
    std::string fileName;
    QMRequestOutcome outcome;
    if (funcId == FunctionId::QM_HTTP_PATCH) {
        // PATCH shares QMCurl::Download with GET and POST; the method value tells them apart, and
        // the text to send goes in the argument before the binary data.
        outcome = RunRequest(&QMCurl::Download, url, QMCurlMethod::PATCH, std::string(), userName, password,
                             ParameterAsUTF8String(parameters, 1), std::vector<char>());
    } else if (funcId == FunctionId::QM_HTTP_PUTFile) {
        const std::string path = ParameterAsPath(parameters, 1);
        // An empty path never uploads an empty body.
        if (path.empty()) return QMError::kUploadSourceMissing;
        outcome = RunRequest(&QMCurl::HttpPut, url, QMCurlMethod::PUT, path, userName, password, std::string(),
                             std::vector<char>());
    } else if (funcId == FunctionId::QM_HTTP_POST) {
        const std::string postParameters = ParameterAsUTF8String(parameters, 1);
        // Only POST reads a fifth parameter. In the other branches fileName stays empty when it
        // reaches SetResultFile.
        fileName = ParameterAsUTF8String(parameters, 4);
        outcome = RunRequest(&QMCurl::Download, url, QMCurlMethod::POST, std::string(), userName, password,
                             postParameters, std::vector<char>());
    } else {
        const std::vector<char> data = ParameterAsBinaryData(parameters, 1);
        // Data that could not be read is never sent as an empty body.
        if (g_last_error != 0) return g_last_error;
        outcome = RunRequest(&QMCurl::HttpPut, url, QMCurlMethod::PUT, std::string(), userName, password,
                             std::string(), data);
    }
    // A failed request leaves the result unset here, whereas QM_HTTP_GET sets it in either case.
    if (outcome.code == 0) SetResultFile(fileName, outcome.body, result);
    return outcome.code;
}

fmx::errcode QM_HTTP_DELETE(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    const std::string url = ParameterAsUTF8String(parameters, 0);
    const std::string userName = ParameterAsUTF8String(parameters, 1);
    const std::string password = ParameterAsUTF8String(parameters, 2);
    QMRequestOutcome outcome = RunRequest(&QMCurl::HttpDelete, url, QMCurlMethod::DELETE, std::string(),
                                                userName, password, std::string(), std::vector<char>());
    // Set before the code is returned and without testing it, so a failed deletion also passes on
    // its body.
    SetResultChars(outcome.body, result);
    return outcome.code;
}

fmx::errcode QM_HTTP_ResponseCode(short, const fmx::ExprEnv&, const fmx::DataVect&, fmx::Data& result) {
    SetResultNumber(result, g_http_response_code);
    return 0;
}

// Without parameters the whole stored header text is the result; with one, FindResponseHeader
// picks the header of that name from the same text.
fmx::errcode QM_HTTP_ResponseHeaders(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    if (parameters.Size() == 0) {
        SetResult(g_http_response_headers, result);
    } else {
        SetResult(FindResponseHeader(g_http_response_headers, ParameterAsUTF8String(parameters, 0)), result);
    }
    return 0;
}

fmx::errcode QM_HTTP_SetCustomHeader(short funcId, const fmx::ExprEnv&, const fmx::DataVect& parameters,
                                     fmx::Data& result) {
    // A line break in a name or value would reach the server as header lines of its own
    // (FileMaker values often hold a ¶): such a header is refused and nothing is stored.
    if (parameters.Size() > 0 &&
        (BreaksHeaderLine(ParameterAsUTF8String(parameters, 0)) || BreaksHeaderLine(ParameterAsUTF8String(parameters, 1)))) {
        // A refusal is both the result and the return value. The normal path below differs: it
        // returns 0 and reports g_last_error through the result alone.
        SetResultNumber(result, QMError::kLineBreakRefused);
        return QMError::kLineBreakRefused;
    }
    // The id chooses the target map: custom HTTP headers for QM_HTTP_SetCustomHeader, mail headers
    // for any other id. A call without parameters skips the line break check and still gets here.
    ParametersToMap(parameters, funcId == FunctionId::QM_HTTP_SetCustomHeader ? g_http_custom_headers : g_smtp_headers);
    SetResultNumber(result, g_last_error);
    return 0;
}

// Stores the four values without contacting or checking the proxy. All four are overwritten on
// each call, so a changed password means passing the host, port and user name again.
fmx::errcode QM_HTTP_SetProxy(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    g_proxy_settings.host = ParameterAsUTF8String(parameters, 0);
    g_proxy_settings.port = ParameterAsUTF8String(parameters, 1);
    g_proxy_settings.username = ParameterAsUTF8String(parameters, 2);
    g_proxy_settings.password = ParameterAsUTF8String(parameters, 3);
    SetResultNumber(result, g_last_error);
    return 0;
}

fmx::errcode QM_CurlTrace(short, const fmx::ExprEnv&, const fmx::DataVect&, fmx::Data& result) {
    SetResult(g_curl_trace.Text(), result);
    return 0;
}

// The number of parameters selects the action: none clears all options, one removes the named
// option, and two or more set it from the second parameter.
fmx::errcode QM_CurlSetOption(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data&) {
    const fmx::uint32 count = parameters.Size();
    if (count == 0) {
        g_curl_options.clear();
        return 0;
    }
    const std::string name = ParameterAsUTF8String(parameters, 0);
    // erase returns how many entries it removed, so 0 means that the name was not set, which is
    // reported as an error.
    if (count == 1) return g_curl_options.erase(name) == 0 ? QMError::kCurlOptionNotSet : 0;
    try {
        // The constructor checks the name and converts the value, and may throw. It runs before
        // the map is touched, so a refused setting leaves an earlier value of the same name in
        // place.
        auto option = std::make_shared<QMCurlOption>(name, parameters.At(1));
        g_curl_options[name] = std::move(option);
    } catch (const std::out_of_range&) {
        return QMError::kUnknownCurlOption;
    } catch (const QMCurlOption_Exception& e) {
        return static_cast<fmx::errcode>(e.Code());
    }
    return 0;
}

fmx::errcode QM_CurlGetInfo(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    // The name is upper-cased before the lookup, so "curlinfo_total_time" asks for the same entry
    // as "CURLINFO_TOTAL_TIME".
    SetResult(g_curl_info.Text(UpperASCII(ParameterAsUTF8String(parameters, 0))), result);
    return 0;
}
