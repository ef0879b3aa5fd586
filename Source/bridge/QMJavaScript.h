// JavaScript evaluation in the embedded Duktape engine, with two global
// functions that reach back into FileMaker.
#ifndef QM_JAVASCRIPT_H
#define QM_JAVASCRIPT_H

#include <cstddef>
#include <string>

struct duk_hthread;
typedef struct duk_hthread duk_context;

// Memory one evaluation's heap may hold; past it the engine's allocations fail (a RangeError inside
// the script) instead of exhausting the host.
const std::size_t kJavaScriptMemoryLimit = std::size_t(512) << 20;

// Runs `source` (up to its first zero byte) as global code in a fresh heap and answers, as UTF-8,
// the script's completion value converted to text, or the text of what it threw (syntax errors
// included).  The script sees QM_ScriptExecute(scriptName, fileName, parameter) and
// QM_Evaluate_FileMaker_Calculation(expression).  Throws std::bad_alloc when memory runs out outside
// the script, and QMPlugin_Exception (-1, or a bridge function's code) when the evaluation fails.
std::string EvaluateJavaScript(const std::string& source);

// Work done on a heap.  It must catch every C++ exception itself and keep no C++ object with a
// destructor alive across an engine call that may fail.
typedef void (*JavaScriptWork)(duk_context* context, void* data);

enum class QMJavaScriptOutcome {
    kFinished,  // the work ran and the heap was destroyed
    kFatal,     // the engine hit a fatal error; the evaluation ended there and its memory was released
    kNoHeap,    // no heap could be made
};

// Makes a heap whose memory is counted against `memoryLimit` and whose fatal errors end the work
// instead of the process, runs `work` on it and disposes of the heap on every path.
QMJavaScriptOutcome RunInJavaScriptHeap(JavaScriptWork work, void* data,
                                      std::size_t memoryLimit = kJavaScriptMemoryLimit) noexcept;

// The engine's strings keep characters outside the Basic Multilingual Plane as surrogate pairs
// (CESU-8); this joins every such pair into one UTF-8 character and leaves all other bytes alone.
std::string Cesu8ToUtf8(const char* bytes, std::size_t length);

#endif  // QM_JAVASCRIPT_H
