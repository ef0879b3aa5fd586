// jq programs run with the jq library over one JSON value, as the jq worker
// runs them.  Compiled programs are kept, the most recently used first, so a
// program that comes again costs no new state and no new compilation (jq
// parses its builtins for every state it makes).
#ifndef QM_JQ_H
#define QM_JQ_H

// The library's header declares C functions without saying so.
extern "C" {
#include <jq.h>
}

#include "QMFreeWith.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

// jq_teardown takes the state's address (and clears it), so the owner calls it through this.
inline void TearDownJqState(jq_state* state) { jq_teardown(&state); }
using QMOwnedJqState = QMOwned<jq_state, TearDownJqState>;

class QMJq {
   public:
    // `cachedPrograms` compiled programs are kept; a run whose outputs pass `outputLimit` bytes
    // stops.
    QMJq(std::size_t cachedPrograms, std::uint64_t outputLimit);
    QMJq(const QMJq&) = delete;
    QMJq& operator=(const QMJq&) = delete;

    // Runs `program` over the JSON text with the output options of QMJqChannel::Flags and puts
    // the result text in `out`: every output (its JSON text, or a string's characters when raw
    // or joined) followed by a line feed unless joined; "compile error"; "parse error: " and
    // jq's message; or a run-time error's message alone (a message that is not a string as its
    // compact JSON text); a program halted by `halt_error` gives the message as jq writes it
    // (a string's characters, other values as compact JSON text).  A program that imports or
    // includes a module does not compile: there are no modules.  False, with `out` empty, when
    // the outputs passed the limit.
    bool Run(const std::string& json, const std::string& program, std::uint32_t flags, std::string& out);

    // The compiled programs kept now.
    std::size_t CachedPrograms() const { return entries_.size(); }

   private:
    struct Entry {
        std::string program;
        QMOwnedJqState state;  // null: the program does not compile
    };

    // The program's state, compiled now or taken from the cache; nullptr when it does not
    // compile, or, with `initFailure` set, when no state could be made.
    jq_state* Compiled(const std::string& program, std::string& initFailure);
    // Drops the program's state from the cache, which tears it down.
    void Forget(const std::string& program);

    std::size_t capacity_;
    std::uint64_t outputLimit_;
    std::list<Entry> entries_;  // most recently used first
    std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
};

#endif  // QM_JQ_H
