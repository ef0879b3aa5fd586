// Work that outlives the call that started it (XSLT jobs with a script, commands given up after
// their time-out, background tasks): one registry for all of it, so that there is one bound and
// one shutdown rule.
//
// - Each job runs on a thread of its own, made when the job starts, so it begins with fresh
//   per-thread state and that state ends with it.  A job has ended once its thread has: its
//   per-thread state (the libraries' among it) is gone before shutdown counts it as ended.
// - At most `kBackgroundWorkSlots` bounded jobs run at once; the rest wait in the order they
//   were started (a job with a start time waits until then as well, without holding a slot).
// - Nothing starts once shutdown begins.  Shutdown wakes every job (`Stopping`, `WaitUntil`),
//   drops the ones still waiting (their `dropped` handler runs), and waits once, with a bound,
//   for the running ones; a job still running then is cut off (its `cutOff` handler runs, so
//   that it can remove a temporary file) and may no longer call the host.
// - A job reaches the host only through `WithHost`, which refuses once shutdown has begun and
//   which shutdown waits for, so that no host call is made after it.
#ifndef QM_BACKGROUND_WORK_H
#define QM_BACKGROUND_WORK_H

#include <chrono>
#include <functional>
#include <string>
#include <vector>

class QMBackgroundJob;

// What a job is handed while it runs.
class QMWorkControl {
   public:
    explicit QMWorkControl(QMBackgroundJob& job) : job_(job) {}

    // True once shutdown has begun: the job should end as soon as it can.
    bool Stopping() const;
    // Waits until `when`; false (at once) when shutdown begins first.
    bool WaitUntil(std::chrono::system_clock::time_point when) const;
    // Waits up to `period`; false (at once) when shutdown begins first.
    bool WaitFor(std::chrono::milliseconds period) const;
    // Runs `call` (which calls the host) unless shutdown has begun; false when refused.
    // Shutdown waits for a call that is running.
    bool WithHost(const std::function<void()>& call) const;

   private:
    QMBackgroundJob& job_;
};

struct QMWorkOptions {
    std::string name;  // what the job is, for reports ("xslt", "command", "task 3", ...)
    // Bounded jobs share the slots; an unbounded one (a long-lived helper such as the command
    // reaper, whose own work is bounded elsewhere) starts at once and holds no slot.
    bool bounded = true;
    // Not before then (the default: at once).  A job waiting for its time holds no slot.
    std::chrono::system_clock::time_point startAt{};
    // Runs on the stopping thread when the job will never run (shutdown came first).  It must
    // not call the host.
    std::function<void()> dropped;
    // Runs on the stopping thread when shutdown's wait ended with the job still running: what it
    // would leave behind (a temporary file) should go.  The job itself runs on.
    std::function<void()> cutOff;
};

using QMBackgroundJobBody = std::function<void(const QMWorkControl&)>;

// Starts `body` under `options`; false when refused (shutdown has begun, or no thread could be
// made: then `dropped` has not run and the caller still owns the outcome).  The body's own
// exceptions never leave its thread.
bool StartBackgroundWork(QMBackgroundJobBody body, QMWorkOptions options);

// A job as reports see it.
struct QMBackgroundWorkInfo {
    std::string name;
    bool running;  // false: waiting for its time or for a slot
};
std::vector<QMBackgroundWorkInfo> ListBackgroundWork();

// False from the start of a shutdown until the next init: for work that is not a job (the
// command pool) but keeps the same rule, that nothing starts once shutdown has begun.
bool AcceptingBackgroundWork();

// Lets jobs start (init); a later init after a shutdown opens the registry again.
void AcceptBackgroundWork();
// Begins shutdown: refuses new jobs, wakes every job, drops the waiting ones and waits up to
// `limit` for the running ones (one bound: a second call in the same shutdown does not wait
// again).  True when none runs any more, nor any thread of the registry's own; false when some
// were cut off (the plug-in then stays loaded, KeepPluginLoaded).
bool StopBackgroundWork(std::chrono::milliseconds limit);

// Keeps the plug-in's code loaded until the process ends, for work that may run on after the host
// has let the plug-in go (a given-up command, a job cut off at shutdown).
void KeepPluginLoaded();

// How many bounded jobs run at once.
constexpr int kBackgroundWorkSlots = 16;

#endif  // QM_BACKGROUND_WORK_H
