// The XSLT job runner: every job of one QM_XSLT_Apply call is background work of the plug-in
// (QMBackgroundWork.h), bounded with all other such work, and shutdown waits for it once.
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

// Starts one job per pair (stylesheets[i] written to outputPaths[i]; pairs beyond the shorter
// list are ignored), in order; at most the registry's bound run at once, the rest wait their
// turn.  Without a script name it waits for every job and answers their texts, the last job's
// first, with the first non-zero code in that order; with one the jobs run on by themselves,
// each starting the script with its output path afterwards (never once shutdown has begun), and
// the answer is code 0 and "".  When a job is refused (shutdown has begun) the call answers -1,
// and none of its jobs transforms or starts the script from then on.  A job dropped at shutdown
// before it ran answers -1; one still running when shutdown's wait ends is cut off: its new
// output file goes at once, and its target is left as it was.
QMXSLTJobResult xslt_task(const std::vector<std::string>& outputPaths, const std::vector<std::string>& stylesheets,
                          std::shared_ptr<const QMXSLTJobShared> shared);

// The jobs follow the registry's rule: these open it and stop it, as AcceptBackgroundWork and
// StopBackgroundWork do (within one shutdown there is one wait, whoever asks first).
void AcceptXSLTJobs();
// False when some work still runs after the wait: the libraries must stay up under it.
bool StopXSLTJobs(std::chrono::milliseconds limit);

#endif  // QM_XSLT_JOBS_H
