#include "QMJq.h"

#include "QMJqChannel.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace {

const int kCompactDump = JV_PRINT_ASCII;
const int kPrettyDump = JV_PRINT_PRETTY | JV_PRINT_ASCII | JV_PRINT_INDENT_FLAGS(2);

// Compile errors would otherwise go to standard error.
void IgnoreMessage(void*, jv message) { jv_free(message); }

// jq cannot go on without memory; the exit code tells the plug-in why the worker ended.
void OutOfMemory(void*) { ::_exit(QMJqChannel::kExitOutOfMemory); }

// Appends a string value's bytes (NUL bytes included); consumes the value.
void AppendString(jv string, std::string& out) {
    out.append(jv_string_value(string), std::size_t(jv_string_length_bytes(jv_copy(string))));
    jv_free(string);
}

// A message's characters when it is a string, otherwise its compact JSON text; consumes it.
std::string MessageText(jv message) {
    std::string text;
    AppendString(jv_get_kind(message) == JV_KIND_STRING ? message : jv_dump_string(message, 0), text);
    return text;
}

}  // namespace

QMJq::QMJq(std::size_t cachedPrograms, std::uint64_t outputLimit)
    : capacity_(cachedPrograms > 0 ? cachedPrograms : 1), output_limit_(outputLimit) {}

QMJq::~QMJq() {
    for (Entry& entry : entries_) {
        if (entry.state != nullptr) jq_teardown(&entry.state);
    }
}

jq_state* QMJq::Compiled(const std::string& program, std::string& initFailure) {
    const auto found = index_.find(program);
    if (found != index_.end()) {
        entries_.splice(entries_.begin(), entries_, found->second);
        return found->second->state;
    }

    errno = 0;
    jq_state* state = jq_init();
    if (state == nullptr) {
        initFailure = std::strerror(errno);
        return nullptr;
    }
    jq_set_error_cb(state, IgnoreMessage, nullptr);
    jq_set_nomem_handler(state, OutOfMemory, nullptr);
    if (!jq_compile(state, program.c_str())) jq_teardown(&state);

    entries_.push_front(Entry{program, state});
    index_.emplace(entries_.front().program, entries_.begin());
    if (entries_.size() > capacity_) {
        Entry& last = entries_.back();
        index_.erase(last.program);
        if (last.state != nullptr) jq_teardown(&last.state);
        entries_.pop_back();
    }
    return state;
}

bool QMJq::Run(const std::string& json, const std::string& program, std::uint32_t flags, std::string& out) {
    out.clear();
    std::string initFailure;
    jq_state* jq = Compiled(program, initFailure);
    if (jq == nullptr) {
        out = initFailure.empty() ? "compile error" : initFailure;
        return true;
    }

    if (json.size() > std::size_t(INT_MAX)) {
        out = "parse error: the JSON text is longer than 2 GB";
        return true;
    }
    jv value = jv_parse_sized(json.data(), int(json.size()));
    if (!jv_is_valid(value)) {
        out = "parse error: " + MessageText(jv_invalid_get_msg(value));
        return true;
    }

    const bool rawStrings = (flags & (QMJqChannel::kJoin | QMJqChannel::kRaw)) != 0;
    const bool lineFeeds = (flags & QMJqChannel::kJoin) == 0;
    const int dumpFlags = (flags & QMJqChannel::kCompact) != 0 ? kCompactDump : kPrettyDump;
    bool withinLimit = true;
    jq_start(jq, value, 0);
    for (;;) {
        jv result = jq_next(jq);
        if (!jv_is_valid(result)) {
            if (jv_invalid_has_msg(jv_copy(result))) {
                out = MessageText(jv_invalid_get_msg(result));
            } else {
                jv_free(result);
            }
            break;
        }
        if (rawStrings && jv_get_kind(result) == JV_KIND_STRING) {
            AppendString(result, out);
        } else {
            AppendString(jv_dump_string(result, dumpFlags), out);
        }
        if (lineFeeds) out += '\n';
        if (out.size() > output_limit_) {
            withinLimit = false;
            out.clear();
            out.shrink_to_fit();
            break;
        }
    }
    // Lets go of the input and what the run still holds until the next run.
    jq_start(jq, jv_null(), 0);
    return withinLimit;
}
