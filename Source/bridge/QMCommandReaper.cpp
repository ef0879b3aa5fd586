/*
 * Drains and discards the output of commands whose callers have stopped waiting, and drops each
 * command once its process has ended. Adopt puts a command in incoming_ under the lock and sees
 * that a background job runs. Each round, Run moves incoming_ into entries_ under the lock, then
 * lets Serve poll, read and erase without it. That works because running_ marks entries_ as the
 * job's own; Resume looks at them only while it is false.
 */
#include "QMCommandReaper.h"

#include "QMBackgroundWork.h"

#include <Poco/Exception.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

std::size_t ReadCommandOutput(int fd, char* buffer, std::size_t length) {
    for (;;) {
        const ssize_t got = read(fd, buffer, length);
        if (got >= 0) return std::size_t(got);
        if (errno != EINTR) throw Poco::SystemException("cannot read the command's output", errno);
    }
}

QMCommandReaper& QMCommandReaper::Instance() {
    static QMCommandReaper* const reaper = new QMCommandReaper();
    return *reaper;
}

void QMCommandReaper::Adopt(std::unique_ptr<QMCommandProcess> command) {
    std::lock_guard<std::mutex> lock(mutex_);
    incoming_.push_back(Entry{std::move(command), true});
    StartJob();
}

void QMCommandReaper::Resume() {
    std::lock_guard<std::mutex> lock(mutex_);
    // While a job runs the entries are its own, and it serves them already.
    if (!running_ && !entries_.empty()) StartJob();
}

void QMCommandReaper::StartJob() {
    if (running_) return;
    try {
        // The caller holds the lock, so a job that starts at once waits at its first lock until
        // running_ is set here; otherwise its own reset to false could be overwritten.
        running_ = StartBackgroundWork([this](const QMWorkControl& control) { Run(control); },
                                       QMWorkOptions{"command reaper", false, {}, [this] { Dropped(); }, nullptr});
    } catch (...) {
        running_ = false;
    }
    // Refused (shutdown has begun): nobody reads the output any more.
    if (!running_) StopReading(incoming_);
}

void QMCommandReaper::Dropped() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the pipes are closed; the entries stay in incoming_, where the next job picks them up.
    StopReading(incoming_);
    running_ = false;
}

void QMCommandReaper::StopReading(std::vector<Entry>& entries) noexcept {
    for (Entry& entry : entries) {
        if (!entry.reading) continue;
        entry.reading = false;
        entry.command->output.Reset();
    }
}

void QMCommandReaper::Run(const QMWorkControl& control) noexcept {
    std::vector<char> scratch;
    for (;;) {
        try {
            // Allocated inside the try, so that a failed allocation is retried after a pause
            // instead of leaving this noexcept function.
            if (scratch.empty()) scratch.resize(kReadBufferSize);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (Entry& entry : incoming_) entries_.push_back(std::move(entry));
                incoming_.clear();
                // Decided under the lock that took incoming_ over: a concurrent Adopt either got
                // its entry in before this test or finds running_ false and starts a new job.
                if (entries_.empty() || control.Stopping()) {
                    StopReading(entries_);
                    running_ = false;
                    return;
                }
            }
            Serve(entries_, scratch, control);
        } catch (...) {
            // A failure of one round leaves the entries for the next.
            control.WaitFor(std::chrono::milliseconds(kExitCheckMilliseconds));
        }
    }
}

void QMCommandReaper::Serve(std::vector<Entry>& entries, std::vector<char>& scratch, const QMWorkControl& control) {
    std::vector<pollfd> watched;
    for (const Entry& entry : entries) {
        if (entry.reading) watched.push_back(pollfd{entry.command->output.get(), POLLIN, 0});
    }
    if (watched.empty()) {
        control.WaitFor(std::chrono::milliseconds(kExitCheckMilliseconds));
    } else if (poll(watched.data(), nfds_t(watched.size()), kExitCheckMilliseconds) < 0 && errno != EINTR) {
        throw Poco::SystemException("cannot wait for given-up commands", errno);
    }
    // watched holds only the entries still being read, in the same order, so next advances for
    // those alone: with A read, B closed and C read, C is watched[1]. After an interrupted poll
    // the revents are still 0 and every entry is skipped.
    std::size_t next = 0;
    for (Entry& entry : entries) {
        if (!entry.reading) continue;
        const pollfd& polled = watched[next++];
        if ((polled.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        if (ReadCommandOutput(polled.fd, scratch.data(), scratch.size()) == 0) {
            entry.reading = false;  // every writer has closed it
            entry.command->output.Reset();
        }
    }
    // A process that has ended is let go; something it left running loses the output then, as
    // it would have when the call had waited for it.
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](Entry& entry) {
                                     int exitCode;
                                     return entry.command->process.Reaped(exitCode);
                                 }),
                  entries.end());
}
