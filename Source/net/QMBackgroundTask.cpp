#include "QMBackgroundTask.h"

#include "QMBackgroundWork.h"
#include "QMCurl.h"
#include "QMErrorCodes.h"
#include "QMFileMakerSQL.h"
#include "QMFrame.h"
#include "QMHostCalls.h"
#include "QMText.h"
#include "QMTransferState.h"

#include <Poco/JSON/Object.h>
#include <Poco/Timestamp.h>

#include <mutex>
#include <set>
#include <sstream>

const char kTaskResultMarker[] = "###RESULT###";

namespace {

// The ids handed out so far and those whose task has not finished.  Never destroyed: a task
// thread that outlives the host's quit still finishes its id.
struct QMTaskIds {
    std::mutex mutex;
    long last = 0;
    std::set<long> unfinished;
};

QMTaskIds& TaskIds() {
    static auto* ids = new QMTaskIds;
    return *ids;
}

long TakeTaskId() {
    QMTaskIds& ids = TaskIds();
    std::lock_guard<std::mutex> lock(ids.mutex);
    ids.unfinished.insert(ids.last + 1);
    return ++ids.last;
}

void FinishTaskId(long id) noexcept {
    QMTaskIds& ids = TaskIds();
    std::lock_guard<std::mutex> lock(ids.mutex);
    ids.unfinished.erase(id);
}

// Runs the statement in an environment of the task's own, as a text query; its result and its
// code are nobody's.  A schema statement waits for the next idle message like any other.
void RunTaskStatement(const std::string& statement, const std::string& sqlFile) {
    QMFileMakerSQL query(statement, sqlFile);
    fmx::ExprEnvUniquePtr env;
    if (FillCurrentEnvironment(*env) != 0) return;
    query.Execute(*env, true);
}

// One task: its request until it is sent, its statement and its id.  However the task ends
// (its statement ran, it failed, shutdown dropped it, it never started) its id ends finished,
// and a request never sent ends without touching the state of the thread that destroys it.
class QMBackgroundTask {
   public:
    QMBackgroundTask(long id, std::unique_ptr<QMCurl> request, std::string sql, std::string sqlFile)
        : id_(id), request_(std::move(request)), sql_(std::move(sql)), sqlFile_(std::move(sqlFile)) {}
    ~QMBackgroundTask() { Finish(); }
    QMBackgroundTask(const QMBackgroundTask&) = delete;
    QMBackgroundTask& operator=(const QMBackgroundTask&) = delete;

    // On the task's own thread: the request, then the statement, unless shutdown comes first.
    void Run(const QMWorkControl& control) {
        std::vector<char> body;
        {
            const std::unique_ptr<QMCurl> request = std::move(request_);
            request->PublishOutcome(true);
            request->StopWhen([&control] { return control.Stopping(); });
            body = request->Download();
        }  // its outcome lands on this thread: error, response code, header text
        if (control.Stopping()) return;
        const int lastError = g_last_error;
        const auto info = lastError == 0 ? g_curl_info.Items() : std::vector<std::pair<std::string, std::string>>();
        const std::string statement =
            TaskStatement(sql_, TaskResultJSON(id_, lastError, g_http_response_headers, body, info));
        control.WithHost([&] { RunTaskStatement(statement, sqlFile_); });
    }

    void Finish() noexcept { FinishTaskId(id_); }

   private:
    const long id_;
    std::unique_ptr<QMCurl> request_;
    const std::string sql_;
    const std::string sqlFile_;
};

}  // namespace

long StartBackgroundTask(std::unique_ptr<QMCurl> request, std::chrono::system_clock::time_point when, std::string sql,
                         std::string sqlFile) {
    request->PublishOutcome(false);
    const long id = TakeTaskId();
    std::shared_ptr<QMBackgroundTask> task;
    try {
        task = std::make_shared<QMBackgroundTask>(id, std::move(request), std::move(sql), std::move(sqlFile));
    } catch (...) {
        FinishTaskId(id);
        throw;
    }
    QMWorkOptions options;
    options.name = "task " + std::to_string(id);
    options.startAt = when;
    options.dropped = [task] { task->Finish(); };
    const bool started = StartBackgroundWork(
        [task](const QMWorkControl& control) {
            try {
                task->Run(control);
            } catch (...) {
                // A task's failure is its own; its id ends finished all the same.
            }
            task->Finish();
        },
        std::move(options));
    if (!started) throw QMPlugin_Exception(QMError::kUnexpected);
    return id;
}

std::vector<long> UnfinishedTaskIds() {
    QMTaskIds& ids = TaskIds();
    std::lock_guard<std::mutex> lock(ids.mutex);
    return std::vector<long>(ids.unfinished.begin(), ids.unfinished.end());
}

std::string TaskResultJSON(long id, int lastError, const std::string& responseHeaders, const std::vector<char>& body,
                           const std::vector<std::pair<std::string, std::string>>& info) {
    Poco::JSON::Object::Ptr information = new Poco::JSON::Object;
    information->set("id", id);
    Poco::JSON::Object::Ptr curlInfo = new Poco::JSON::Object;
    for (const auto& item : info) curlInfo->set(item.first, EscapeInvalidUTF8(item.second));
    Poco::JSON::Object::Ptr result = new Poco::JSON::Object;
    result->set("curl info", curlInfo);
    result->set("last error", lastError);
    result->set("response headers", EscapeInvalidUTF8(responseHeaders));
    result->set("result", EscapeInvalidUTF8(std::string(body.begin(), body.end())));
    result->set("timestamp", Poco::Timestamp());
    Poco::JSON::Object root;
    root.set("task information", information);
    root.set("task result", result);
    std::ostringstream out;
    root.stringify(out, 1);
    return out.str();
}

std::string TaskStatement(const std::string& sql, const std::string& json) {
    std::string quoted;
    quoted.reserve(json.size() + json.size() / 16);
    for (const char c : json) {
        quoted += c;
        if (c == '\'') quoted += '\'';
    }
    const std::string marker = kTaskResultMarker;
    std::string statement;
    std::string::size_type done = 0;
    for (std::string::size_type found = sql.find(marker); found != std::string::npos; found = sql.find(marker, done)) {
        statement.append(sql, done, found - done);
        statement += quoted;
        done = found + marker.size();
    }
    statement.append(sql, done, std::string::npos);
    return statement;
}
