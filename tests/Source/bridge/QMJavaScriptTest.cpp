// The guard around each engine heap, and the engine's texts made into UTF-8.
#include "QMJavaScript.h"

#include <duktape.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

duk_ret_t ThrowingFunction(duk_context* context) { return duk_error(context, DUK_ERR_ERROR, "thrown"); }

void HitFatal(duk_context* context, void*) { duk_fatal(context, "a fatal engine error"); }

// An error with no protected call around it: the engine treats it as fatal.
void ThrowUnprotected(duk_context* context, void*) {
    duk_push_c_function(context, ThrowingFunction, 0);
    duk_call(context, 0);
}

void Add(duk_context* context, void* data) {
    duk_eval_string(context, "20 + 22");
    *static_cast<int*>(data) = duk_get_int(context, -1);
}

TEST(JavaScriptHeapTest, AFatalEngineErrorEndsTheWorkNotTheProcess) {
    EXPECT_EQ(RunInJavaScriptHeap(HitFatal, nullptr), QMJavaScriptOutcome::kFatal);
    EXPECT_EQ(RunInJavaScriptHeap(ThrowUnprotected, nullptr), QMJavaScriptOutcome::kFatal);
    int sum = 0;
    EXPECT_EQ(RunInJavaScriptHeap(Add, &sum), QMJavaScriptOutcome::kFinished);
    EXPECT_EQ(sum, 42);
}

TEST(JavaScriptHeapTest, NoHeapFitsInTooLittleMemory) {
    int sum = 0;
    EXPECT_EQ(RunInJavaScriptHeap(Add, &sum, 64), QMJavaScriptOutcome::kNoHeap);
    EXPECT_EQ(sum, 0);
}

TEST(JavaScriptHeapTest, SurrogatePairsBecomeUtf8) {
    struct Case {
        std::string cesu8;
        std::string utf8;
    };
    const std::vector<Case> cases = {
        {"plain", "plain"},
        {"\xED\xA0\xBD\xED\xB8\x80", "\xF0\x9F\x98\x80"},
        {"a\xED\xAF\xBF\xED\xBF\xBFz", "a\xF4\x8F\xBF\xBFz"},
        {"\xED\xA0\xBD", "\xED\xA0\xBD"},                  // a lone half stays as it is
        {"\xED\xB8\x80\xED\xA0\xBD", "\xED\xB8\x80\xED\xA0\xBD"},  // halves in the wrong order too
        {std::string("\0\xC3\xA9", 3), std::string("\0\xC3\xA9", 3)},
    };
    for (const Case& c : cases) EXPECT_EQ(Cesu8ToUtf8(c.cesu8.data(), c.cesu8.size()), c.utf8);
}

}  // namespace
