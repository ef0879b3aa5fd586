// One request as a body runs it: built with the calling thread's settings, run
// once, and ended, so that its outcome is published to the thread before the
// body and the code are handed back.
#ifndef QM_REQUEST_H
#define QM_REQUEST_H

#include "QMCurl.h"
#include "QMFrame.h"

#include <utility>
#include <vector>

struct QMRequestOutcome {
    fmx::errcode code = 0;   // the request's error, as published to the thread
    std::vector<char> body;  // empty when the request failed
};

// Which transfer of the request object runs.
using QMRequestRun = std::vector<char> (QMCurl::*)();

// Makes a QMCurl from `arguments`, runs `run` on it and ends it.  Exceptions of the request's
// construction pass through, after the request object (if made) has published its outcome.
template <class... Arguments>
QMRequestOutcome RunRequest(QMRequestRun run, Arguments&&... arguments) {
    QMRequestOutcome outcome;
    {
        QMCurl request(std::forward<Arguments>(arguments)...);
        outcome.body = (request.*run)();
    }
    outcome.code = g_last_error;
    if (outcome.code != 0) outcome.body.clear();
    return outcome;
}

#endif  // QM_REQUEST_H
