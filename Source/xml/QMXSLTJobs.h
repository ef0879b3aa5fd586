// The XSLT job runner: every job of one QM_XSLT_Apply call transforms on a thread of its own.
// Running jobs are counted, so that shutdown waits for them before the XML libraries stop.
#ifndef QM_XSLT_JOBS_H
#define QM_XSLT_JOBS_H

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// A job's, or a whole call's, outcome: a code and a text.
using QMXSLTJobResult = std::pair<short, std::string>;

// What every job of one call shares, read only.
struct QMXSLTJobShared {
    std::string xml;         // the document's text
    std::string address;     // the document's address (its path)
    std::string baseFolder;  // what relative URIs of the stylesheets resolve against ("" none)
    std::string scriptName;  // "" when nothing runs after the jobs
    std::string fileName;    // the script's file ("" the current one)
};

// Starts one thread per job (stylesheets[i] written to outputPaths[i]; pairs beyond the shorter
// list are ignored), all at once.  Without a script name it waits for every job, joining the last
// first, and answers their texts in that order with the first non-zero code in that order; with
// one the jobs run on by themselves, each starting the script with its output path afterwards,
// and the answer is code 0 and "".  A job whose thread cannot be started, or that is refused
// because the plug-in is shutting down, makes the code -1; the jobs started before it still run.
QMXSLTJobResult xslt_task(const std::vector<std::string>& outputPaths, const std::vector<std::string>& stylesheets,
                          std::shared_ptr<const QMXSLTJobShared> shared);

// Lets jobs start (at init).
void AcceptXSLTJobs();
// Refuses new jobs and waits up to `limit` for the running ones; false when some still run.
bool StopXSLTJobs(std::chrono::milliseconds limit);

#endif  // QM_XSLT_JOBS_H
