// Background tasks: one HTTP POST sent later on a thread of the plug-in's own, whose outcome an
// SQL statement of the caller's writes into the solution's database.  Tasks run on the registry
// of background work (QMBackgroundWork.h): a task waits there for its time without a slot,
// shutdown drops the waiting ones and stops the running ones, and no statement runs after it.
#ifndef QM_BACKGROUND_TASK_H
#define QM_BACKGROUND_TASK_H

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QMCurl;

// Every occurrence of it in a task's statement is replaced by the task's result.  It belongs
// inside a quoted SQL string ('###RESULT###'): the single quotes of the result are doubled.
extern const char kTaskResultMarker[];

// Hands `request` (built on the calling thread, not yet performed) to a new task that sends it
// at `when` (at once when that has passed) and then runs `sql` in `sqlFile`.  Answers the task's
// id: 1 for the first task of the process, then one more each time.  Throws
// QMPlugin_Exception(-1) when the task cannot start (shutdown has begun, no thread); the id is
// then finished at once.  Whatever happens, the request never publishes its outcome to the
// calling thread.
long StartBackgroundTask(std::unique_ptr<QMCurl> request, std::chrono::system_clock::time_point when, std::string sql,
                         std::string sqlFile);

// The ids of the tasks that have not finished (their statement has not run, and they were not
// given up at shutdown), ascending.
std::vector<long> UnfinishedTaskIds();

// The task's result as POCO's JSON writer puts it out with indent 1: "task information" with the
// id, and "task result" with the transfer information, the request's error, the response-header
// text, the body and the time of writing.  Bytes of the headers, the body or the information
// that are not UTF-8 are shown escaped (\xhh), so that the statement is always valid text.
std::string TaskResultJSON(long id, int lastError, const std::string& responseHeaders, const std::vector<char>& body,
                           const std::vector<std::pair<std::string, std::string>>& info);

// `sql` with every marker replaced, in one pass from left to right, by `json` with each single
// quote doubled.  What was put in is never searched again, so a result holding the marker
// changes nothing further.
std::string TaskStatement(const std::string& sql, const std::string& json);

#endif  // QM_BACKGROUND_TASK_H
