/*
 * Builds a POST from the function's parameters, hands it to a background task and answers the
 * task's id, or lists the unfinished ids.
 */
#include "QMBackgroundTaskFunctions.h"

#include "QMBackgroundTask.h"
#include "QMCurl.h"
#include "QMParameters.h"
#include "QMResults.h"
#include "QMTransferState.h"

#include <memory>
#include <string>
#include <vector>

fmx::errcode QM_BackgroundTaskAdd(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    // The method and the interval are not read: every task sends one POST, once.
    const auto when = ParameterAsClockTime(parameters, 1);
    std::string sql = ParameterAsUTF8String(parameters, 3);
    std::string sqlFile = ParameterAsUTF8String(parameters, 4);
    const std::string url = ParameterAsUTF8String(parameters, 5);
    // A leading "@" names a file that the constructor below reads at once, not when the task runs.
    const std::string postArguments = ParameterAsUTF8String(parameters, 6);
    const std::string userName = ParameterAsUTF8String(parameters, 7);
    const std::string password = ParameterAsUTF8String(parameters, 8);
    // With an empty file name the task's download stays in memory, from where it goes into the
    // statement.
    auto request = std::make_unique<QMCurl>(url, QMCurlMethod::POST, std::string(), userName, password, postArguments,
                                            std::vector<char>());
    // If this throws, the thread's options and headers are not emptied here.
    const long id = StartBackgroundTask(std::move(request), when, std::move(sql), std::move(sqlFile));
    // The settings went with the task; the proxy stays for the thread's later requests.
    g_curl_options.clear();
    // The request's destructor empties only the headers of the task's thread.
    g_http_custom_headers.clear();
    SetResultNumber(result, double(id));
    return 0;
}

fmx::errcode QM_BackgroundTaskList(short, const fmx::ExprEnv&, const fmx::DataVect&, fmx::Data& result) {
    std::vector<std::string> ids;
    for (const long id : UnfinishedTaskIds()) ids.push_back(std::to_string(id));
    SetResultValueList(ids, result);
    return 0;
}
