// The desktop-only functions, which stay registered but are unavailable.
#include <qmhost/TestHost.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct DesktopFunction {
    int16_t id;
    const char* name;
    int16_t minArgs;
    int16_t maxArgs;
    bool shown;
    const char* prototype;
};

const std::vector<DesktopFunction>& DesktopFunctions() {
    static const std::vector<DesktopFunction> functions = {
        {105, "QM_ClipboardGetText", 1, 1, false, "QM_ClipboardGetText ( format )"},
        {106, "QM_ClipboardSetText", 2, 2, false, "QM_ClipboardSetText ( text ; format )"},
        {135, "QM_ClipboardGetFile", 1, 2, false, "QM_ClipboardGetFile ( format { ; fileName } )"},
        {136, "QM_ClipboardSetFile", 2, 2, false, "QM_ClipboardSetFile ( fileData ; format )"},
        {124, "QM_OpenURL", 1, 1, false, "QM_OpenURL ( url )"},
        {160, "QM_PreferenceSet", 2, 3, false, "QM_PreferenceSet ( key ; value { ; domain } )"},
        {161, "QM_PreferenceGet", 1, 2, false, "QM_PreferenceGet ( key { ; domain } )"},
        {162, "QM_PreferenceDelete", 1, 2, false, "QM_PreferenceDelete ( key { ; domain } )"},
        {150, "QM_ScriptExecute", 1, 4, true,
         "QM_ScriptExecute ( scriptName { ; fileName ; parameter ; scriptControl } )"},
        {137, "QM_GetSystemDrive", 0, 0, true, "QM_GetSystemDrive"},
        {104, "QM_ClipboardFormats", 0, 0, false, "QM_ClipboardFormats"},
        {112, "QM_FileSelectDialog", 1, 2, false, "QM_FileSelectDialog ( prompt { ; inFolderPath } )"},
        {113, "QM_FolderSelectDialog", 1, 2, false, "QM_FolderSelectDialog ( prompt { ; inFolderPath } )"},
        {230, "QM_FileSaveDialog", 1, 3, false, "QM_FileSaveDialog ( prompt { ; fileName ; inFolder } )"},
        {114, "QM_DialogDisplay", 3, 5, false,
         "QM_DialogDisplay ( title ; message ; defaultButton { ; cancelButton ; alternateButton } )"},
        {125, "QM_FileOpen", 1, 1, false, "QM_FileOpen ( path )"},
        {157, "QM_DialogProgress", 2, 3, false, "QM_DialogProgress ( title ; description { ; maximum } )"},
        {158, "QM_DialogProgressUpdate", 1, 2, false, "QM_DialogProgressUpdate ( number { ; description } )"},
        {540, "QM_Notification", 2, 3, false, "QM_Notification ( title ; message {; fmpURL } )"},
    };
    return functions;
}

std::vector<qmhost::Value> Arguments(int count) {
    return std::vector<qmhost::Value>(size_t(count), qmhost::Value::Text("x"));
}

class DesktopFunctionsTest : public ::testing::Test {
   protected:
    void SetUp() override {
        qmhost::ResetHost();
        plugin_.Init();
    }
    double LastError() const { return plugin_.Call("QM_GetLastError").number(); }

    qmhost::Plugin plugin_;
};

TEST_F(DesktopFunctionsTest, StayRegisteredWithTheirCountsAndVisibility) {
    ASSERT_EQ(DesktopFunctions().size(), 19u);
    const auto registrations = qmhost::Registrations();
    fmx::ExternalFunction shared = nullptr;
    for (const DesktopFunction& f : DesktopFunctions()) {
        const qmhost::Registration* r = nullptr;
        for (const auto& reg : registrations)
            if (reg.id == f.id) r = &reg;
        ASSERT_NE(r, nullptr) << f.name;
        EXPECT_EQ(r->name, f.name);
        EXPECT_EQ(r->prototype, f.prototype);
        EXPECT_EQ(r->minArgs, f.minArgs) << f.name;
        EXPECT_EQ(r->maxArgs, f.maxArgs) << f.name;
        EXPECT_EQ(r->flags, f.shown ? fmx::kFunctionShown : fmx::kFunctionHidden) << f.name;
        // One body serves all of them.
        if (shared == nullptr) shared = r->function;
        EXPECT_EQ(r->function, shared) << f.name;
    }
}

TEST_F(DesktopFunctionsTest, RecordThreeAfterASuccessfulCall) {
    for (const DesktopFunction& f : DesktopFunctions()) {
        for (int count : {int(f.minArgs), int(f.maxArgs)}) {
            ASSERT_EQ(plugin_.Call("QM_Version").rc, 0);
            const qmhost::CallResult r = plugin_.Call(f.name, Arguments(count));
            EXPECT_TRUE(r.error.empty()) << f.name << ": " << r.error;
            EXPECT_EQ(r.rc, -1) << f.name;
            EXPECT_EQ(r.type(), fmx::kDTInvalid) << f.name;  // no result is set
            EXPECT_EQ(LastError(), 3) << f.name;
        }
    }
}

TEST_F(DesktopFunctionsTest, KeepAnErrorRecordedBefore) {
    // A constant function whose result setter fails records 7 and leaves it for the next call.
    qmhost::FailNextHostCall("FM_Data_SetAsNumber", 1);
    ASSERT_EQ(plugin_.Call("QM_ButtonOK").rc, -1);
    for (const DesktopFunction& f : DesktopFunctions()) {
        EXPECT_EQ(plugin_.Call(f.name, Arguments(f.minArgs)).rc, -1) << f.name;
    }
    EXPECT_EQ(LastError(), 7);
}

}  // namespace
