// Registration of the loaded plug-in as the host sees it, and the strings the host
// reads with get-string.

#include "QMPluginTestSupport.h"

#include <qmhost/TestHost.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qmtest::kFunctionCount;

// Answers the first registration with the id, or null if there is none. The pointer leads into the
// caller's vector, which has to outlive it.
const qmhost::Registration* FindRegistration(const std::vector<qmhost::Registration>& all, int16_t id) {
    for (const auto& r : all)
        if (r.id == id) return &r;
    return nullptr;
}

class PluginTest : public ::testing::Test {
   protected:
    void SetUp() override { qmhost::ResetHost(); }
};

TEST_F(PluginTest, RegistrationCarriesNamePrototypeCountsAndVisibility) {
    qmhost::Plugin plugin;
    plugin.Init(57);
    const auto all = qmhost::Registrations();
    struct Expected {
        int16_t id;
        const char* name;
        const char* prototype;
        int16_t min, max;
        uint32_t flags;
    };
    // The counts follow the prototype: QM_FileReadText has one required and three optional
    // parameters, so 1 and 4, and QM_BackgroundTaskAdd seven and two, so 7 and 9. An open-ended
    // list, as in QM_XSLT_Apply, has -1 as its maximum. Flags are 0xFF00 for a function that is
    // shown and 0 for a hidden one.
    const Expected cases[] = {
        {102, "QM_Version", "QM_Version", 0, 0, 0xFF00},
        {110, "QM_FileReadText", "QM_FileReadText ( pathOrContainer { ; start ; to ; eolChar } )", 1, 4, 0xFF00},
        {115, "QM_XSLT_Apply",
         "QM_XSLT_Apply ( xmlFilePath ; xsltText ; outputFilePath {; scriptName ; databaseName ; [xsltText ; "
         "outputPath] ; ... } )",
         3, -1, 0xFF00},
        {124, "QM_OpenURL", "QM_OpenURL ( url )", 1, 1, 0},
        {150, "QM_ScriptExecute", "QM_ScriptExecute ( scriptName { ; fileName ; parameter ; scriptControl } )", 1, 4,
         0xFF00},
        {137, "QM_GetSystemDrive", "QM_GetSystemDrive", 0, 0, 0xFF00},
        {212, "QM_SplitQMFileNodes", "QM_SplitQMFileNodes ( path )", 1, 1, 0},
        {352, "QM_ValuesContainsDuplicates", "QM_ValuesContainsDuplicates ( listOfValues  { ; caseSensitiveBoolean } )",
         1, 2, 0xFF00},
        {195, "QM_BackgroundTaskAdd",
         "QM_BackgroundTaskAdd ( request_method ; when ; interval ; sql ; sql_file ; url ; post_args {; username ; "
         "password } )",
         7, 9, 0xFF00},
        {540, "QM_Notification", "QM_Notification ( title ; message {; fmpURL } )", 2, 3, 0},
        {5003, "QM_ScriptControlPause", "QM_ScriptControlPause", 0, 0, 0xFF00},
    };
    for (const auto& c : cases) {
        const auto* r = FindRegistration(all, c.id);
        ASSERT_NE(r, nullptr) << c.id;
        EXPECT_EQ(r->name, c.name);
        EXPECT_EQ(r->prototype, c.prototype);
        // An ASSERT, because the next line reads the optional's value and must not do so when it
        // is empty.
        ASSERT_TRUE(r->description.has_value());
        EXPECT_EQ(*r->description, c.prototype);
        EXPECT_EQ(r->minArgs, c.min) << c.name;
        EXPECT_EQ(r->maxArgs, c.max) << c.name;
        EXPECT_EQ(r->flags, c.flags) << c.name;
    }
    // Nineteen desktop-only functions, all but two of them hidden.
    int hidden = 0;
    for (const auto& r : all) hidden += r.flags == 0;
    EXPECT_EQ(hidden, 18);
}

TEST_F(PluginTest, InterfaceVersionDecidesDescriptionsAndScriptSteps) {
    struct Case {
        int16_t version;
        bool described;
        bool scriptSteps;
    };
    // Each version adds to the one before: 55 has neither feature, 56 brings the descriptions and
    // 57 the script step functions as well. The number of registered functions is the same for all
    // three.
    for (const Case c : {Case{55, false, false}, Case{56, true, false}, Case{57, true, true}}) {
        SCOPED_TRACE(c.version);
        // Without a reset in each round the registrations of the earlier versions would be counted
        // too.
        qmhost::ResetHost();
        qmhost::Plugin plugin;
        EXPECT_EQ(plugin.Init(c.version), 71u);
        const auto all = qmhost::Registrations();
        ASSERT_EQ(all.size(), kFunctionCount);
        for (const auto& r : all) EXPECT_EQ(r.description.has_value(), c.described) << r.name;

        // QM_OpenURL is unavailable here, so its function pointer serves as the mark of an
        // unavailable function. Below version 57 the three script step ids are registered with
        // that same pointer and hidden; from 57 they have functions of their own.
        const auto* unavailable = FindRegistration(all, 124);  // QM_OpenURL
        for (int16_t id : {850, 851, 852}) {
            const auto* r = FindRegistration(all, id);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->flags, c.scriptSteps ? 0xFF00u : 0u);
            if (c.scriptSteps) {
                EXPECT_NE(r->function, unavailable->function);
            } else {
                EXPECT_EQ(r->function, unavailable->function);
            }
        }
        if (!c.scriptSteps) {
            // The id is still registered below version 57, so the call reaches a function and is
            // refused with -1.
            const auto result = plugin.Call("QM_ScriptStepRemove", {qmhost::Value::Number(1)});
            EXPECT_EQ(result.rc, -1);
        }
    }
}

TEST_F(PluginTest, GetStringAnswersTheStringTable) {
    qmhost::Plugin plugin;  // get-string is answered before init as well
    struct Case {
        uint8_t id;
        std::string text;
    };
    // Ids 1 and 131 answer the same text, function ids answer their prototype, and the unknown id
    // 77 answers an empty string.
    const Case cases[] = {
        {128, "Quillmate"},
        {131, "DvQM1nnYYnn"},
        {1, "DvQM1nnYYnn"},
        {110, "QM_FileReadText ( pathOrContainer { ; start ; to ; eolChar } )"},
        {102, "QM_Version"},
        {77, ""},
    };
    for (const auto& c : cases) {
        size_t written = 0;
        EXPECT_EQ(plugin.GetString(c.id, 1024, &written), c.text) << int(c.id);
        // The count includes the terminating zero: 10 for the nine characters of "Quillmate", and
        // 1 for the empty string.
        EXPECT_EQ(written, c.text.size() + 1) << int(c.id);
    }
    const std::string about = plugin.GetString(129);
    EXPECT_NE(about.find("PLUGIN_DESCRIPTION_STRING_ID"), std::string::npos);
    EXPECT_EQ(about.find("%@"), std::string::npos);
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    EXPECT_EQ(plugin.GetString(132).rfind("https://", 0), 0u);
}

TEST_F(PluginTest, GetStringStaysInsideTheHostBuffer) {
    qmhost::Plugin plugin;
    plugin.Init();
    size_t written = 0;
    // The size counts the terminating zero, so 5 leaves room for four characters. With size 1 or 0
    // no character fits and nothing is written at all, not even the zero: the count is 0, where an
    // unknown id gives 1.
    EXPECT_EQ(plugin.GetString(128, 5, &written), "Quil");
    EXPECT_EQ(written, 5u);
    EXPECT_EQ(plugin.GetString(128, 1, &written), "");
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(plugin.GetString(128, 0, &written), "");
    EXPECT_EQ(written, 0u);
}

}  // namespace
