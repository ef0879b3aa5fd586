// Registration at init, unregistration at shutdown, and the strings the host
// reads with get-string.
#include "QMFunctionIds.h"
#include "QMFunctionTable.h"
#include "QMPlugin.h"

#include <qmhost/TestHost.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

const qmhost::Registration* FindRegistration(const std::vector<qmhost::Registration>& all, int16_t id) {
    for (const auto& r : all)
        if (r.id == id) return &r;
    return nullptr;
}

std::vector<int16_t> TableIds() {
    std::vector<int16_t> ids;
    for (const FunctionEntry& e : kFunctionTable) ids.push_back(e.id);
    return ids;
}

class PluginTest : public ::testing::Test {
   protected:
    void SetUp() override { qmhost::ResetHost(); }
};

TEST(FunctionTableTest, HoldsEveryFunctionOnceWithItsNameLeadingThePrototype) {
    std::set<int16_t> ids;
    std::set<std::string> names;
    for (const FunctionEntry& e : kFunctionTable) {
        ids.insert(e.id);
        names.insert(e.name);
        const std::string prototype = e.prototype;
        EXPECT_EQ(prototype.rfind(e.name, 0), 0u) << e.name;
        const std::string rest = prototype.substr(std::string(e.name).size());
        EXPECT_TRUE(rest.empty() || rest.rfind(" ( ", 0) == 0) << prototype;
        EXPECT_EQ(std::string(e.name).rfind("QM_", 0), 0u);
        EXPECT_NE(e.body, nullptr);
    }
    EXPECT_EQ(ids.size(), kFunctionCount);
    EXPECT_EQ(names.size(), kFunctionCount);
    EXPECT_EQ(kFunctionTable.front().id, 102);
    EXPECT_EQ(kFunctionTable.back().id, 5003);
}

TEST(FunctionTableTest, IdListAgreesWithTheTable) {
    // The ids the host knows the functions by, checked against the named list bodies branch on.
    const struct {
        short id;
        short expected;
        const char* name;
    } cases[] = {
        {FunctionId::QM_Version, 102, "QM_Version"},
        {FunctionId::QM_GetLastDDLError, 155, "QM_GetLastDDLError"},
        {FunctionId::QM_HTTP_POST, 180, "QM_HTTP_POST"},
        {FunctionId::QM_HTTP_PATCH, 192, "QM_HTTP_PATCH"},
        {FunctionId::QM_TimeZoneOffset, 222, "QM_TimeZoneOffset"},
        {FunctionId::QM_ScriptStepPerform, 852, "QM_ScriptStepPerform"},
        {FunctionId::QM_ScriptControlPause, 5003, "QM_ScriptControlPause"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.id, c.expected) << c.name;
        const auto row = std::find_if(kFunctionTable.begin(), kFunctionTable.end(),
                                      [&](const FunctionEntry& e) { return e.id == c.id; });
        ASSERT_NE(row, kFunctionTable.end()) << c.name;
        EXPECT_STREQ(row->name, c.name);
    }
}

TEST_F(PluginTest, InitRegistersAllFunctionsInTableOrderAndAnswers71) {
    qmhost::Plugin plugin;
    EXPECT_EQ(plugin.Init(57), 71u);
    EXPECT_EQ(uint64_t{plugin.Record().result}, 71u);

    const auto registrations = qmhost::Registrations();
    ASSERT_EQ(registrations.size(), kFunctionCount);
    std::vector<int16_t> order;
    for (const auto& r : registrations) {
        order.push_back(r.id);
        EXPECT_EQ(r.pluginId, "DvQM");
        EXPECT_TRUE(r.accepted);
    }
    EXPECT_EQ(order, TableIds());
    EXPECT_EQ(qmhost::RegisteredIds(), TableIds());
}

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
    for (const Case c : {Case{55, false, false}, Case{56, true, false}, Case{57, true, true}}) {
        SCOPED_TRACE(c.version);
        qmhost::ResetHost();
        qmhost::Plugin plugin;
        EXPECT_EQ(plugin.Init(c.version), 71u);
        const auto all = qmhost::Registrations();
        ASSERT_EQ(all.size(), kFunctionCount);
        for (const auto& r : all) EXPECT_EQ(r.description.has_value(), c.described) << r.name;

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
            const auto result = plugin.Call("QM_ScriptStepRemove", {qmhost::Value::Number(1)});
            EXPECT_EQ(result.rc, -1);
        }
    }
}

TEST_F(PluginTest, ShutdownUnregistersExactlyTheAcceptedIdsInOrder) {
    qmhost::RefuseRegistration(124);
    qmhost::RefuseRegistration(600);
    {
        qmhost::Plugin plugin;
        plugin.Init();
        const auto accepted = qmhost::RegisteredIds();
        EXPECT_EQ(accepted.size(), kFunctionCount - 2);
        EXPECT_EQ(std::count(accepted.begin(), accepted.end(), 124), 0);
        plugin.Shutdown();

        std::vector<int16_t> expected = TableIds();
        expected.erase(std::remove_if(expected.begin(), expected.end(),
                                      [](int16_t id) { return id == 124 || id == 600; }),
                       expected.end());
        EXPECT_EQ(qmhost::Unregistrations(), expected);
        EXPECT_TRUE(qmhost::RegisteredIds().empty());

        plugin.Shutdown();  // a second shutdown does no more
        EXPECT_EQ(qmhost::Unregistrations(), expected);
    }
}

TEST_F(PluginTest, HostFailureDuringRegistrationEndsInitButShutdownStillCleansUp) {
    for (int kind : {1, 2}) {
        SCOPED_TRACE(kind);
        qmhost::ResetHost();
        qmhost::FailNextHostCall("FM_ExprEnv_RegisterExternalFunctionEx", kind, 10);
        qmhost::Plugin plugin;
        EXPECT_NE(plugin.Init(57), 71u);
        const auto accepted = qmhost::RegisteredIds();
        const auto all = TableIds();
        EXPECT_EQ(accepted, std::vector<int16_t>(all.begin(), all.begin() + 10));
        plugin.Shutdown();
        EXPECT_EQ(qmhost::Unregistrations(), accepted);
    }
}

TEST_F(PluginTest, SecondInitWithoutShutdownGivesBackTheFirstRegistrations) {
    qmhost::Plugin plugin;
    plugin.Init(57);
    EXPECT_EQ(plugin.Init(57), 71u);
    EXPECT_EQ(qmhost::Unregistrations(), TableIds());
    EXPECT_EQ(qmhost::RegisteredIds(), TableIds());
    EXPECT_EQ(qmhost::Registrations().size(), 2 * kFunctionCount);
    for (const auto& r : qmhost::Registrations()) EXPECT_TRUE(r.accepted) << r.name;
}

TEST_F(PluginTest, GetStringAnswersTheStringTable) {
    qmhost::Plugin plugin;  // get-string is answered before init as well
    struct Case {
        uint8_t id;
        std::string text;
    };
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
        EXPECT_EQ(written, c.text.size() + 1) << int(c.id);
    }
    const std::string about = plugin.GetString(129);
    EXPECT_NE(about.find("PLUGIN_DESCRIPTION_STRING_ID"), std::string::npos);
    EXPECT_EQ(about.find("%@"), std::string::npos);
    EXPECT_EQ(plugin.GetString(132).rfind("https://", 0), 0u);
}

TEST_F(PluginTest, GetStringStaysInsideTheHostBuffer) {
    qmhost::Plugin plugin;
    plugin.Init();
    size_t written = 0;
    EXPECT_EQ(plugin.GetString(128, 5, &written), "Quil");
    EXPECT_EQ(written, 5u);
    EXPECT_EQ(plugin.GetString(128, 1, &written), "");
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(plugin.GetString(128, 0, &written), "");
    EXPECT_EQ(written, 0u);
}

TEST(PluginStringsTest, LoadPluginStringResults) {
    std::vector<fmx::unichar16> buffer(64, 0xFFFF);
    EXPECT_EQ(LoadPluginString(128, buffer.data(), 64), 0);
    EXPECT_EQ(LoadPluginString(77, buffer.data(), 64), 10);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(LoadPluginString(128, nullptr, 64), -123);
    buffer.assign(64, 0xFFFF);
    EXPECT_EQ(LoadPluginString(128, buffer.data(), 1), -123);
    EXPECT_EQ(buffer[0], 0xFFFF);
    EXPECT_EQ(GetStringForHost(129, 64, buffer.data()), 0);
}

TEST(PluginStringsTest, LoadFunctionTextSplitsNamePrototypeAndDescription) {
    fmx::TextUniquePtr text;
    const std::string prototype = "QM_FileReadText ( pathOrContainer { ; start ; to ; eolChar } )";
    const std::pair<int, std::string> cases[] = {
        {0, "QM_FileReadText"}, {1, prototype}, {2, prototype}, {7, prototype}};
    for (const auto& c : cases) {
        LoadFunctionText(110, *text, c.first);
        std::vector<char> bytes(text->GetSize() * 4 + 1, 0);
        text->GetBytes(bytes.data(), fmx::uint32(bytes.size()));
        EXPECT_EQ(std::string(bytes.data()), c.second) << c.first;
    }
    LoadFunctionText(102, *text, 0);
    EXPECT_EQ(text->GetSize(), std::string("QM_Version").size());
}

TEST(PluginObjectTest, HostIsServerForServerApplicationTypes) {
    fmx::QuadCharUniquePtr id('D', 'v', 'Q', 'M');
    QMPlugin plugin(*id);
    for (unsigned char type = 0; type <= 8; ++type) {
        plugin.SetHostApplication(type);
        EXPECT_EQ(plugin.HostIsServer(), type == 3 || type == 4 || type == 7) << int(type);
    }
}

}  // namespace
