// The host's function and script-step tables, its logs, and injected faults.
#include "HostTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace {

using hosttest::MakeText;
using hosttest::Quad;

// Serves as the callback for both functions and script steps. The tests here look at the tables
// and not at results, and one known function lets them compare the recorded pointer.
fmx::errcode Answer(short id, const fmx::ExprEnv&, const fmx::DataVect&, fmx::Data& result) {
    fmx::FixPtUniquePtr number;
    number->AssignInt(id);
    return result.SetAsNumber(*number);
}

// The one name is used as the prototype as well. The host's code is returned unchecked, because
// some tests expect a refusal.
fmx::errcode Register(const char* pluginId, short id, const char* name = "TestFunction") {
    return fmx::ExprEnv::RegisterExternalFunction(*Quad(pluginId), id, *MakeText(name), *MakeText(name), 0, -1,
                                                  fmx::kFunctionHidden, Answer);
}

class HostRegistryTest : public ::testing::Test {
   protected:
    // The tables, logs and armed faults belong to the process and outlive a test, so each test has
    // to start from a fresh host.
    void SetUp() override { qmhost::ResetHost(); }
};

TEST_F(HostRegistryTest, ASecondRegistrationOfTheSameIdIsRefusedWhileRegistered) {
    EXPECT_EQ(Register("Test", 10), 0);
    EXPECT_NE(Register("Test", 10), 0);
    EXPECT_EQ(Register("Othr", 10), 0);  // another plug-in may use the id
    EXPECT_EQ(fmx::ExprEnv::UnRegisterExternalFunction(*Quad("Test"), 10), 0);
    EXPECT_NE(fmx::ExprEnv::UnRegisterExternalFunction(*Quad("Test"), 10), 0);
    EXPECT_EQ(Register("Test", 10), 0);

    const auto log = qmhost::Registrations();
    // Every attempt is logged, also the refused one: three for "Test" and one for "Othr". The
    // order is the order of the calls, which the indexes below rely on.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_TRUE(log[0].accepted);
    EXPECT_FALSE(log[1].accepted);
    EXPECT_EQ(log[2].pluginId, "Othr");
    // The second removal failed but is logged all the same. The ids registered now also read 10
    // twice, here because two plug-ins each hold that id.
    EXPECT_EQ(qmhost::Unregistrations(), (std::vector<int16_t>{10, 10}));
    EXPECT_EQ(qmhost::RegisteredIds(), (std::vector<int16_t>{10, 10}));
}

TEST_F(HostRegistryTest, RegistrationsRecordWhatTheHostReceived) {
    // Makes the host refuse id 21 although nothing holds it, so a plug-in's handling of a refusal
    // can be tried without a clash.
    qmhost::RefuseRegistration(21);
    ASSERT_EQ(fmx::ExprEnv::RegisterExternalFunctionEx(*Quad("Test"), 20, *MakeText("Twenty"),
                                                       *MakeText("Twenty ( a { ; b } )"), *MakeText("Adds."), 1, 2,
                                                       fmx::kFunctionShown, Answer),
              0);
    EXPECT_NE(Register("Test", 21), 0);
    const auto log = qmhost::Registrations();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].pluginId, "Test");
    EXPECT_EQ(log[0].id, 20);
    EXPECT_EQ(log[0].name, "Twenty");
    EXPECT_EQ(log[0].prototype, "Twenty ( a { ; b } )");
    EXPECT_EQ(log[0].description, std::optional<std::string>("Adds."));
    EXPECT_EQ(log[0].minArgs, 1);
    EXPECT_EQ(log[0].maxArgs, 2);
    EXPECT_EQ(log[0].flags, fmx::kFunctionShown);
    EXPECT_EQ(log[0].function, &Answer);
    // Register uses the call that takes no description. The log keeps that apart from an empty
    // description by leaving the optional without a value.
    EXPECT_FALSE(log[1].description.has_value());
    EXPECT_FALSE(log[1].accepted);
    EXPECT_EQ(qmhost::RegisteredIds(), std::vector<int16_t>{20});
}

TEST_F(HostRegistryTest, ScriptStepRegistrationFillsTheStepTable) {
    // Only the id and the name vary, so a change in the table can be traced to one call.
    auto step = [](short id, const char* name) {
        return fmx::ExprEnv::RegisterScriptStep(*Quad("Test"), id, *MakeText(name), *MakeText("<def/>"),
                                                *MakeText("about"), 0x7E, Answer);
    };
    EXPECT_EQ(step(5, "First"), 0);
    EXPECT_EQ(step(6, "Second"), 0);
    EXPECT_EQ(step(5, "First again"), 0);  // installing again replaces the step
    auto steps = qmhost::ScriptSteps();
    // Unlike a function, a step with a taken id is accepted. It replaces the old entry in its
    // place, so id 5 is still first and there are two steps, not three.
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].name, "First again");
    EXPECT_EQ(steps[0].definition, "<def/>");
    EXPECT_EQ(steps[0].flags, 0x7Eu);
    EXPECT_EQ(fmx::ExprEnv::UnRegisterScriptStep(*Quad("Test"), 5), 0);
    EXPECT_NE(fmx::ExprEnv::UnRegisterScriptStep(*Quad("Test"), 5), 0);
    EXPECT_EQ(qmhost::ScriptSteps().size(), 1u);
    // As with functions, the log holds both removals, the refused one included.
    EXPECT_EQ(qmhost::ScriptStepUnregistrations(), (std::vector<int16_t>{5, 5}));
}

TEST_F(HostRegistryTest, ResetForgetsEverything) {
    Register("Test", 1);
    qmhost::RefuseRegistration(2);
    qmhost::SetCurrentFileName("Other");
    qmhost::ResetHost();
    EXPECT_TRUE(qmhost::Registrations().empty());
    EXPECT_TRUE(qmhost::RegisteredIds().empty());
    // Id 2 was set to be refused before the reset, so its acceptance shows that refusals are
    // forgotten along with the tables.
    EXPECT_EQ(Register("Test", 2), 0);
}

TEST_F(HostRegistryTest, TheNextNamedCallFailsWithTheChosenKind) {
    fmx::TextUniquePtr text;
    // The text is built before the fault is armed. Faults are matched by the name of the host
    // call, so other calls in between do not use it up.
    qmhost::FailNextHostCall("FM_Text_Assign", fmx::kErrorBadAlloc);
    EXPECT_THROW(text->Assign("a"), std::bad_alloc);
    EXPECT_NO_THROW(text->Assign("b"));  // only the next call

    // The last argument is how many matching calls to let through first: with 1, assigning "c"
    // works and assigning "d" fails.
    qmhost::FailNextHostCall("FM_Text_Assign", fmx::kErrorUnknown, 1);
    EXPECT_NO_THROW(text->Assign("c"));  // skipped
    try {
        text->Assign("d");
        ADD_FAILURE() << "no failure";
    } catch (const std::bad_alloc&) {
        ADD_FAILURE() << "kind 2 is not out of memory";
    } catch (const std::exception&) {
    }
    EXPECT_EQ(hosttest::Utf8(*text), "c");  // a failed call changes nothing
    // A kind of 3 is rejected when the fault is armed, so a mistake in a test shows at once and
    // not as a fault that never fires.
    EXPECT_THROW(qmhost::FailNextHostCall("FM_Text_Assign", 3), std::invalid_argument);
}

TEST_F(HostRegistryTest, EveryFamilyOfCallsCanBeMadeToFail) {
    auto data = hosttest::TextData("x");
    fmx::DataVectUniquePtr vect;
    vect->PushBack(*data);
    fmx::BinaryDataUniquePtr binary;
    binary->Add(*Quad("FILE"), 1, "z");
    fmx::ExprEnvUniquePtr env;
    fmx::FixPtUniquePtr fixpt;
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    // The names are those of the C entry points beneath the wrappers. Several lambdas also build
    // texts or other helpers, and those calls succeed because only the named one is armed.
    const Case cases[] = {
        {"FM_Text_Constructor1", [] { fmx::TextUniquePtr t; }},
        {"FM_Data_GetAsText", [&] { data->GetAsText(); }},
        {"FM_Data_SetAsText", [&] { data->SetAsText(*MakeText("y"), *fmx::LocaleUniquePtr()); }},
        {"FM_DataVect_Size", [&] { vect->Size(); }},
        {"FM_DataVect_AtAsText", [&] { vect->AtAsText(0); }},
        {"FM_BinaryData_GetData", [&] { char c; binary->GetData(0, 0, 1, &c); }},
        {"FM_BinaryData_Add", [&] { binary->Add(*Quad("FILE"), 0, nullptr); }},
        {"FM_FixPt_AsLong", [&] { fixpt->AsLong(); }},
        {"FM_QuadChar_operatorEQ", [&] { (void)(*Quad("a   ") == *Quad("b   ")); }},
        {"FM_ExprEnv_Evaluate", [&] { fmx::DataUniquePtr r; env->Evaluate(*MakeText("1"), *r); }},
        {"FM_ExprEnv_ExecuteFileSQLTextResult",
         [&] {
             fmx::DataUniquePtr r;
             env->ExecuteFileSQLTextResult(*MakeText("SELECT 1"), *MakeText(""), *vect, *r, 9, 13);
         }},
        {"FM_ExprEnv_RegisterExternalFunction", [&] { Register("Test", 99); }},
    };
    for (const Case& c : cases) {
        // Each call runs twice: the first must throw, and the second must pass, which shows that
        // the fault was used up and left nothing broken.
        qmhost::FailNextHostCall(c.name, fmx::kErrorBadAlloc);
        EXPECT_THROW(c.call(), std::bad_alloc) << c.name;
        EXPECT_NO_THROW(c.call()) << c.name;
    }
    // The SQL case ran twice but was logged once, so the fault strikes before the statement is
    // recorded.
    EXPECT_TRUE(qmhost::SqlLog().size() == 1u);  // the failed SQL call never reached the database
}

TEST_F(HostRegistryTest, AFaultArmedOnOneThreadHitsTheNextCallOnAnyThread) {
    // The eight threads make 8 * 50 = 400 calls in all. The first 100 pass, call 101 fails and the
    // rest pass, whichever thread makes them.
    qmhost::FailNextHostCall("FM_DataVect_Size", fmx::kErrorUnknown, 100);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            fmx::DataVectUniquePtr vect;
            for (int i = 0; i < 50; ++i) {
                // An exception that leaves a thread's function ends the whole program, so it is
                // caught and counted inside the thread.
                try {
                    vect->Size();
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // Exactly one failure proves that the skip count is shared between threads and that two of
    // them cannot both take the fault.
    EXPECT_EQ(failures, 1);
}

}  // namespace
