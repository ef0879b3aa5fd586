/*
 * Runs a script in a Duktape heap made for that one evaluation, with each of its memory blocks
 * counted and linked in a HeapGuard. EvaluateJavaScript keeps an Evaluation on its own stack and
 * passes it through RunInJavaScriptHeap and RunGuarded to EvaluateInHeap; functions the script
 * calls find the same object through the engine's global stash. Errors thrown in the script stay
 * inside protected engine calls, while fatal ones jump back to RunGuarded. C++ failures are
 * recorded in the Evaluation as codes and become exceptions again only after the heap is gone,
 * since none may cross the engine's frames.
 */
#include "QMJavaScript.h"

#include "QMHostCalls.h"
#include "QMFrame.h"
#include "QMScripts.h"
#include "QMText.h"

#include <duktape.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// ---- the heap's memory ----------------------------------------------------------------------
// Every block of a heap is linked into one list, so that a heap the engine gave up on (a fatal
// error leaves it in no state to be destroyed) can still be released whole.

struct alignas(std::max_align_t) BlockHeader {
    BlockHeader* previous;
    BlockHeader* next;
    // The size the engine asked for, without this header; `used` counts the same figure.
    std::size_t size;
};

// Owns the blocks of one heap, with `used` equal to the sum of the linked blocks' sizes. The
// destructor frees whatever is still linked: nothing after an orderly heap destruction, the whole
// heap after a fatal error. A copy would free the same blocks twice, so copying is disabled.
struct HeapGuard {
    std::jmp_buf fatalJump;
    BlockHeader* blocks = nullptr;
    std::size_t used = 0;
    std::size_t limit = 0;

    explicit HeapGuard(std::size_t memoryLimit) : limit(memoryLimit) {}
    HeapGuard(const HeapGuard&) = delete;
    HeapGuard& operator=(const HeapGuard&) = delete;
    ~HeapGuard() { ReleaseAll(); }

    void Link(BlockHeader* block) {
        block->previous = nullptr;
        block->next = blocks;
        if (blocks) blocks->previous = block;
        blocks = block;
        used += block->size;
    }
    // Must run before the block is freed or moved, because it reads the block's links and size.
    void Unlink(BlockHeader* block) {
        if (block->previous) block->previous->next = block->next;
        else blocks = block->next;
        if (block->next) block->next->previous = block->previous;
        used -= block->size;
    }
    // Compares by subtraction so that no sum can overflow; the first test keeps `limit - size`
    // from wrapping. With a limit of 100 and 70 in use, 30 fits and 31 does not.
    bool Fits(std::size_t size) const { return size <= limit && used <= limit - size; }
    void ReleaseAll() {
        while (blocks) {
            BlockHeader* block = blocks;
            Unlink(block);
            std::free(block);
        }
    }
};

// The header lies directly before the data. Its alignment makes its size a multiple of the
// strictest one, so the data after it is aligned for any ordinary type.
BlockHeader* HeaderOf(void* data) { return static_cast<BlockHeader*>(data) - 1; }
void* DataOf(BlockHeader* block) { return block + 1; }

void* HeapAlloc(void* udata, duk_size_t size) {
    auto* guard = static_cast<HeapGuard*>(udata);
    // The second test keeps the addition of the header from wrapping, whatever the limit. A null
    // answer tells the engine that memory ran out.
    if (!guard->Fits(size) || size > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
    auto* block = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
    if (block == nullptr) return nullptr;
    block->size = size;
    guard->Link(block);
    return DataOf(block);
}

void HeapFree(void* udata, void* data) {
    if (data == nullptr) return;
    auto* guard = static_cast<HeapGuard*>(udata);
    BlockHeader* block = HeaderOf(data);
    guard->Unlink(block);
    std::free(block);
}

void* HeapRealloc(void* udata, void* data, duk_size_t size) {
    if (data == nullptr) return HeapAlloc(udata, size);
    if (size == 0) {
        HeapFree(udata, data);
        return nullptr;
    }
    auto* guard = static_cast<HeapGuard*>(udata);
    BlockHeader* block = HeaderOf(data);
    // Taken out first for two reasons: the old size must not count against the new one, and
    // realloc may move the block while its neighbours still point to it. With a limit of 100, 80
    // in use and 50 of that in this block, growing to 70 passes because only 30 remain counted.
    guard->Unlink(block);
    if (!guard->Fits(size) || size > SIZE_MAX - sizeof(BlockHeader)) {
        // A failed resize leaves the old block valid and in the engine's hands, so it goes back
        // into the list and the count.
        guard->Link(block);
        return nullptr;
    }
    auto* moved = static_cast<BlockHeader*>(std::realloc(block, sizeof(BlockHeader) + size));
    if (moved == nullptr) {
        guard->Link(block);
        return nullptr;
    }
    // Set before linking, because Link adds this size to `used`.
    moved->size = size;
    guard->Link(moved);
    return DataOf(moved);
}

// The engine expects this never to return; jumping back ends the work that hit it.
void HeapFatal(void* udata, const char*) {
    auto* guard = static_cast<HeapGuard*>(udata);
    std::longjmp(guard->fatalJump, 1);
}

// Holds only trivially destructible locals, so that the jump back from a fatal error skips nothing.
QMJavaScriptOutcome RunGuarded(HeapGuard* guard, JavaScriptWork work, void* data) {
    // Armed before the heap is made, so a fatal error during creation lands here too. After the
    // jump the heap is not destroyed; its blocks are freed by the guard, which belongs to the
    // caller.
    if (setjmp(guard->fatalJump) != 0) return QMJavaScriptOutcome::kFatal;
    duk_context* context = duk_create_heap(HeapAlloc, HeapRealloc, HeapFree, guard, HeapFatal);
    if (context == nullptr) return QMJavaScriptOutcome::kNoHeap;
    work(context, data);
    duk_destroy_heap(context);
    return QMJavaScriptOutcome::kFinished;
}

// ---- one evaluation -----------------------------------------------------------------------

const char* const kEvaluationKey = "QM_Evaluation";

struct Evaluation {
    const char* source = nullptr;
    std::string result;
    // Text a global function hands to the script; kept here so that nothing of the function's own
    // outlives an engine call.
    std::string scratch;
    // A failure of a global function or of taking the result: it ends the whole evaluation.
    fmx::errcode failure = 0;
};

// Works for any function the script calls once SetUpAndEvaluate has stored the pointer. Both
// pushed values are popped again, leaving the caller's stack as it was.
Evaluation* EvaluationOf(duk_context* context) {
    duk_push_global_stash(context);
    duk_get_prop_string(context, -1, kEvaluationKey);
    auto* evaluation = static_cast<Evaluation*>(duk_get_pointer(context, -1));
    duk_pop_2(context);
    return evaluation;
}

// The engine's strings are CESU-8; the host reads UTF-8.
std::string HostText(const char* engineText) { return Cesu8ToUtf8(engineText, std::strlen(engineText)); }

// ExecuteScript does not throw, but converting the three texts can, and the exception must stop
// here before it reaches the engine.
fmx::errcode StartScript(const char* scriptName, const char* fileName, const char* parameter) noexcept {
    try {
        return ExecuteScript(HostText(scriptName), HostText(fileName), HostText(parameter), 3);
    } catch (...) {
        return CodeOfCurrentException();
    }
}

fmx::errcode EvaluateCalculation(const char* expression, std::string& text) noexcept {
    return Guarded([&] {
        fmx::TextUniquePtr calculation;
        calculation->Assign(HostText(expression).c_str());
        fmx::ExprEnvUniquePtr env;
        const fmx::errcode filled = FillCurrentEnvironment(*env);
        if (filled != 0) throw QMPlugin_Exception(filled);
        fmx::DataUniquePtr value;
        env->Evaluate(*calculation, *value);  // a failing calculation still answers its value's text
        text = TextAsUTF8String(value->GetAsText());
    });
}

duk_ret_t DukScriptExecute(duk_context* context) {
    // A non-string argument raises a TypeError in the script instead of being converted. The texts
    // belong to the engine and stay valid while the arguments are on its stack.
    const char* scriptName = duk_require_string(context, 0);
    const char* fileName = duk_require_string(context, 1);
    const char* parameter = duk_require_string(context, 2);
    // The script receives the start code as a number; a failed start neither throws nor ends the
    // evaluation.
    duk_push_int(context, StartScript(scriptName, fileName, parameter));
    return 1;
}

duk_ret_t DukEvaluateFileMakerCalculation(duk_context* context) {
    const char* expression = duk_require_string(context, 0);
    Evaluation* evaluation = EvaluationOf(context);
    // The first failure sticks: later calls skip the host and throw again at once. A script that
    // catches the error can run on, but EvaluateInHeap still discards its result.
    if (evaluation->failure == 0) evaluation->failure = EvaluateCalculation(expression, evaluation->scratch);
    if (evaluation->failure != 0) {
        return duk_error(context, DUK_ERR_ERROR, "the FileMaker calculation could not be evaluated");
    }
    duk_push_lstring(context, evaluation->scratch.data(), evaluation->scratch.size());
    return 1;
}

duk_ret_t SetUpAndEvaluate(duk_context* context, void* data) {
    auto* evaluation = static_cast<Evaluation*>(data);
    duk_push_global_stash(context);
    duk_push_pointer(context, evaluation);
    duk_put_prop_string(context, -2, kEvaluationKey);
    duk_pop(context);

    duk_push_global_object(context);
    // The fixed argument counts make missing arguments arrive as undefined, which the string
    // checks then reject.
    duk_push_c_function(context, DukScriptExecute, 3);
    duk_put_prop_string(context, -2, "QM_ScriptExecute");
    duk_push_c_function(context, DukEvaluateFileMakerCalculation, 1);
    duk_put_prop_string(context, -2, "QM_Evaluate_FileMaker_Calculation");
    duk_pop(context);

    // An error raised here unwinds to the protected call in EvaluateInHeap; otherwise the
    // completion value is left on top and handed over by the return.
    duk_eval_string(context, evaluation->source);
    return 1;
}

duk_ret_t ConvertToText(duk_context* context, void*) {
    // Conversion can run script code, such as an object's own toString, and so can throw. That is
    // why it has a protected call of its own.
    duk_to_string(context, -1);
    return 1;
}

void EvaluateInHeap(duk_context* context, void* data) {
    auto* evaluation = static_cast<Evaluation*>(data);
    // Each call leaves one value: its result, or what it threw.  The second turns a thrown error
    // into its text as well.
    duk_safe_call(context, SetUpAndEvaluate, evaluation, 0, 1);
    duk_safe_call(context, ConvertToText, nullptr, 1, 1);
    if (evaluation->failure != 0) return;
    // Reached when the conversion itself threw something other than a string, for example a
    // toString that throws the number 5; nothing converts that value again.
    if (!duk_is_string(context, -1)) {
        evaluation->failure = -1;
        return;
    }
    duk_size_t length = 0;
    const char* text = duk_get_lstring(context, -1, &length);
    try {
        // Copied while the value is still on the stack, since the engine may release the text once
        // it is popped.
        evaluation->result = Cesu8ToUtf8(text, length);
    } catch (...) {
        evaluation->failure = CodeOfCurrentException();
    }
    duk_pop(context);
}

// In three-byte form the high surrogates D800 to DBFF start with ED A0 to ED AF, and the low ones
// DC00 to DFFF with ED B0 to ED BF.
bool IsHighSurrogate(const unsigned char* p) { return p[0] == 0xED && (p[1] & 0xF0) == 0xA0 && (p[2] & 0xC0) == 0x80; }
bool IsLowSurrogate(const unsigned char* p) { return p[0] == 0xED && (p[1] & 0xF0) == 0xB0 && (p[2] & 0xC0) == 0x80; }
// The lead byte ED stands for the D000 part; the other two bytes add six bits each, so ED A0 BD
// gives D83D.
unsigned SurrogateValue(const unsigned char* p) { return 0xD000u | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu); }

}  // namespace

QMJavaScriptOutcome RunInJavaScriptHeap(JavaScriptWork work, void* data, std::size_t memoryLimit) noexcept {
    // The guard lives here and not in RunGuarded, so the jump out of a fatal error cannot skip its
    // destructor.
    HeapGuard guard(memoryLimit);
    return RunGuarded(&guard, work, data);
}

std::string EvaluateJavaScript(const std::string& source) {
    Evaluation evaluation;
    evaluation.source = source.c_str();
    switch (RunInJavaScriptHeap(EvaluateInHeap, &evaluation)) {
        case QMJavaScriptOutcome::kNoHeap:
            throw std::bad_alloc();
        case QMJavaScriptOutcome::kFatal:
            throw QMPlugin_Exception(-1);
        case QMJavaScriptOutcome::kFinished:
            break;
    }
    // Code 7 stands for exhausted memory and is raised as the matching standard exception; other
    // codes travel inside QMPlugin_Exception.
    if (evaluation.failure == 7) throw std::bad_alloc();
    if (evaluation.failure != 0) throw QMPlugin_Exception(evaluation.failure);
    return evaluation.result;
}

std::string Cesu8ToUtf8(const char* bytes, std::size_t length) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    std::string out;
    out.reserve(length);
    std::size_t i = 0;
    while (i < length) {
        // The length is checked before six bytes are read. A surrogate without its partner fails
        // the test and is copied byte by byte.
        if (length - i >= 6 && IsHighSurrogate(p + i) && IsLowSurrogate(p + i + 3)) {
            const unsigned high = SurrogateValue(p + i);
            const unsigned low = SurrogateValue(p + i + 3);
            // Each half carries ten bits. ED A0 BD ED B8 80 holds D83D and DE00, which give 10000
            // + F400 + 200 = 1F600 in hexadecimal, written as F0 9F 98 80.
            const unsigned code = 0x10000u + ((high - 0xD800u) << 10) + (low - 0xDC00u);
            out += char(0xF0 | (code >> 18));
            out += char(0x80 | ((code >> 12) & 0x3F));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
            i += 6;
        } else {
            out += char(p[i]);
            ++i;
        }
    }
    return out;
}
