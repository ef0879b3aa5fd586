#include "QMJq.h"

#include "QMJqChannel.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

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

bool IsWordCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The position after the blanks and comments from `at`.
std::size_t SkipBlanks(const std::string& program, std::size_t at) {
    while (at < program.size()) {
        const char c = program[at];
        if (c == '#') {
            while (at < program.size() && program[at] != '\n' && program[at] != '\r') ++at;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            ++at;
        } else {
            break;
        }
    }
    return at;
}

// Whether the word at `at` is `word` alone.
bool WordAt(const std::string& program, std::size_t at, const char* word) {
    const std::size_t length = std::strlen(word);
    return program.compare(at, length, word) == 0 &&
           (at + length == program.size() || !IsWordCharacter(program[at + length]));
}

// The position after the directive `module METADATA;` that begins at `at`; npos when the
// metadata is not a constant (jq refuses the program then anyway).
std::size_t SkipModuleDirective(const std::string& program, std::size_t at) {
    int depth = 0;
    for (at += std::strlen("module"); at < program.size(); ++at) {
        const char c = program[at];
        if (c == '"') {
            for (++at; at < program.size() && program[at] != '"'; ++at) {
                if (program[at] != '\\') continue;
                if (++at < program.size() && program[at] == '(') return std::string::npos;  // interpolation
            }
        } else if (c == '#') {
            at = SkipBlanks(program, at) - 1;
        } else if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            --depth;
        } else if (c == ';' && depth == 0) {
            return at + 1;
        }
    }
    return std::string::npos;
}

// Whether the program imports or includes a module.  jq takes these directives only at the
// program's start, after its own `module` directive, and would look for the module's file in the
// worker's working folder or the folders the program names: the worker has no modules.
bool UsesModules(const std::string& program) {
    std::size_t at = SkipBlanks(program, 0);
    if (WordAt(program, at, "module")) {
        at = SkipModuleDirective(program, at);
        if (at == std::string::npos) return false;
        at = SkipBlanks(program, at);
    }
    return WordAt(program, at, "import") || WordAt(program, at, "include");
}

// A new state whose callbacks are all set: jq_init leaves the input and debug callbacks holding
// whatever its memory held before, and `input`, `inputs` and `debug` call them.
QMOwnedJqState NewState(std::string& initFailure) {
    errno = 0;
    QMOwnedJqState state(jq_init());
    if (!state) {
        initFailure = std::strerror(errno);
        return state;
    }
    jq_set_input_cb(state.get(), nullptr, nullptr);  // `input` then has no further input
    jq_set_debug_cb(state.get(), nullptr, nullptr);  // `debug` passes its input on
    jq_set_error_cb(state.get(), IgnoreMessage, nullptr);
    jq_set_nomem_handler(state.get(), OutOfMemory, nullptr);
    return state;
}

}  // namespace

QMJq::QMJq(std::size_t cachedPrograms, std::uint64_t outputLimit)
    : capacity_(cachedPrograms > 0 ? cachedPrograms : 1), outputLimit_(outputLimit) {}

jq_state* QMJq::Compiled(const std::string& program, std::string& initFailure) {
    const auto found = index_.find(program);
    if (found != index_.end()) {
        entries_.splice(entries_.begin(), entries_, found->second);
        return found->second->state.get();
    }

    // A program with a NUL byte would be compiled only up to it.
    QMOwnedJqState state;
    if (program.find('\0') == std::string::npos && !UsesModules(program)) {
        state = NewState(initFailure);
        if (!state) return nullptr;
        if (!jq_compile(state.get(), program.c_str())) state.reset();
    }

    jq_state* const compiled = state.get();
    entries_.push_front(Entry{program, std::move(state)});
    index_.emplace(entries_.front().program, entries_.begin());
    if (entries_.size() > capacity_) {
        index_.erase(entries_.back().program);
        entries_.pop_back();
    }
    return compiled;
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
        if (out.size() > outputLimit_) {
            withinLimit = false;
            out.clear();
            out.shrink_to_fit();
            break;
        }
    }
    if (jq_halted(jq)) {
        // `halt_error` answers its message as jq writes it out; `halt` and a null message keep
        // the outputs before them.
        jv message = jq_get_error_message(jq);
        if (jv_is_valid(message) && jv_get_kind(message) != JV_KIND_NULL) {
            out = MessageText(message);
        } else {
            jv_free(message);
        }
        // jq 1.6 frees a halted state's message at the next start without forgetting it, and again
        // at the start after: the state is torn down (that frees it once) instead of kept.
        Forget(program);
        return withinLimit;
    }
    // Lets go of the input and what the run still holds until the next run.
    jq_start(jq, jv_null(), 0);
    return withinLimit;
}

void QMJq::Forget(const std::string& program) {
    const auto found = index_.find(program);
    if (found == index_.end()) return;
    const std::list<Entry>::iterator entry = found->second;
    index_.erase(found);
    entries_.erase(entry);
}
